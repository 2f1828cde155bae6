// Taking over recorded players: ".TAKE" claims one for the watcher who typed it,
// ".DONETAKE" stops the recording, and the hand-over then gives each claimed player's units
// to its watcher and lets the recorded players leave, a few packets per tick.
#include "demo/savefile.h"
#include "protocol/builder_forms.h"
#include "replayer/engine/playback.h"
#include "replayer/engine/playback_support.h"
#include "wire/logging.h"

namespace kvx {

bool TPlayback::TakeCommand(const TCommandLine& line) {
  if (FDoneTake) return false;  // the hand-over has begun; claims are closed
  const int watcher = FHost.FindWatcher(line.Sender);
  if (watcher < 0) return false;
  const std::string wanted = playback::UpperCase(line.Argument);
  const int n = PlayerCount();
  for (int k = 1; k <= n; ++k) {
    if (playback::UpperCase(playback::Trim(PlayerName(k))) != wanted) continue;
    if (FClaimed[k]) {
      FHost.SendChat(k, "Player " + PlayerName(k) + " is already claimed");
    } else if (FHost.WatcherHasTaken(watcher)) {
      FHost.SendChat(k, "You can only take control of one player");
    } else {
      // The name first: nothing is queued for a claim that could not be announced.
      const std::string name = FHost.PlayerShortName(line.Sender).value_or(std::to_string(line.Sender));
      const std::int32_t base = FHost.UnitBase(k);
      for (std::int32_t u = 1; u <= FUnitsPerPlayer; ++u) FTakes.push_back({k, line.Sender, base + u});
      FHost.SendChat(k, "Giving " + PlayerName(k) + " to " + name);
      if (!FTakeAnnounced) {
        FHost.SendChat(k, "Issue a .donetake when everyone is done with .take");
        FTakeAnnounced = true;
      }
      FHost.SetWatcherHasTaken(watcher);
      FClaimed[k] = true;
    }
    return true;
  }
  FHost.SendChat(1, "Use like this: \".take playername\"");
  return false;
}

bool TPlayback::DoneTakeCommand(const TCommandLine&) {
  if (FDoneTake) return false;
  FDoneTake = true;
  Log.Add(" numwatchers is " + std::to_string(FHost.WatcherCounter()));
  Log.Add(" players.count  " + std::to_string(FHost.WatcherCount()));
  const int n = PlayerCount();
  if (FHost.NoCheat()) {
    // Every watcher keeps only its first unit (the commander) for the game played on.
    const std::int32_t units = FUnitsPerPlayer;
    const int watchers = FHost.WatcherCount();
    for (int s = 0; s < watchers; ++s) {
      const std::int32_t base = units * (n + s);
      for (std::int32_t u = base + 2; u <= base + units; ++u) FKillList.push_back(u);
      Log.Add("just added " + std::to_string(units) + " units");
      Log.Add("kill.count is now " + std::to_string(FKillList.size()));
    }
  }
  for (int k = 1; k <= n; ++k) FTakes.insert(FTakes.begin(), TTake{k, 0, -1});
  FHost.SendChat(1, "Handing out stuff. Good luck all. :)");
  return false;
}

void TPlayback::RunHandOver() {
  for (int i = 0; i < kHandOverPerTick && !FTakes.empty() && FDoneTake && FKillList.empty(); ++i) {
    const TTake take = FTakes.back();
    FTakes.pop_back();
    if (!ValidPlayer(take.Player)) continue;
    if (take.Unit == -1) {
      const std::uint32_t id = FHost.LiveId(take.Player);
      FHost.SendGuaranteedFrom(take.Player, 0, PlayerOutPacket(id));
      FHost.SendGuaranteedFrom(take.Player, 0, PlayerOutPacket(id));
      FPlayerOut[take.Player] = true;
      continue;
    }
    const int watcher = FHost.FindWatcher(take.Watcher);
    if (watcher >= 0 && FHost.WatcherLeft(watcher)) continue;
    const TUnitValueTable& table = FUnitValues[take.Player];
    const std::int64_t slot = static_cast<std::int64_t>(take.Unit) - FHost.UnitBase(take.Player);
    const std::uint16_t value = slot >= 1 && static_cast<std::size_t>(slot) < table.size() ? table[slot] : 42;
    FHost.SendGuaranteedFrom(take.Player, take.Watcher,
                             UnitGiftPacket(static_cast<std::uint16_t>(take.Unit), take.Watcher, value));
  }
}

}  // namespace kvx
