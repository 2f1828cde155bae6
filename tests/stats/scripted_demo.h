// A scripted game whose first player runs the recorder, and what that player's game itself did
// and saw while playing (from its own traffic log), to check the figures read from its demo.
// Shared by the figures' tests, the report's tests and the report's browser test.
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loopback/loopback_network.h"
#include "platform/fake_clock.h"
#include "platform/fake_datetime.h"
#include "platform/fake_game_memory.h"
#include "platform/fake_modules.h"
#include "platform/fake_settings.h"
#include "platform/fake_shared_memory.h"
#include "recorder/core/recorder_library.h"
#include "sim/game_subpackets.h"
#include "sim/scripted_game.h"
#include "wire/textdata.h"

namespace kvx::statstest {

// What one player's game did, as the recording player's game saw it during play.
struct TPlayerTruth {
  std::uint64_t Created = 0, Finished = 0, Lost = 0;
  std::uint64_t Statistics = 0;
  float Metal = 0, Energy = 0;  // the last statistics' cumulative figures
  float MetalGiven = 0, EnergyGiven = 0;
  std::uint64_t SubPackets = 0;  // other than unit states
  std::vector<std::string> Chat;  // the chat texts as sent ("<Name> text")
};

struct TGameTruth {
  std::vector<std::string> Names;  // in the demo's order: the recording player first
  std::map<std::string, TPlayerTruth> Players;
  std::uint32_t FirstTick = 0, LastTick = 0;
  std::uint64_t WallMs = 0;  // from the first to the last packet of play
  std::uint64_t Pauses = 0, SpeedChanges = 0;
};

struct TScriptedDemoOptions {
  std::vector<std::string> Names{"Alpha", "Bravo", "Charlie"};
  std::uint32_t Ticks = 300;
  bool Statistics = true;
  bool DefaultScript = true;
  bool KeepTraffic = true;  // false: no truth is gathered (long games)
  // Extra play actions (chat lines with awkward texts, ...).
  std::vector<sim::TPlayAction> Play;
};

// Plays the game and leaves the recording player's demo at `demoFile`. Returns the truth.
inline TGameTruth PlayScriptedDemo(const std::filesystem::path& dir, const std::string& demoFile,
                                   const TScriptedDemoOptions& options = {}) {
  namespace fs = std::filesystem;
  auto network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock{200000};
  TFakeSettings settings;
  TFakeDateTime dateTime;
  TFakeSharedMemory sharedMemory;
  TFakeModules modules;
  TFakeGameMemory gameMemory;
  const fs::path recordDir = dir / "recorder";
  fs::remove_all(recordDir);
  fs::create_directories(recordDir);
  settings.SetOption("defdir", recordDir.string() + "/");
  settings.SetOption("autorec", "1");
  auto library = std::make_unique<recorder::TRecorderLibrary>(
      recorder::TRecorderServices{settings, clock, dateTime, sharedMemory, modules, gameMemory, recordDir.string() + "/", {}},
      network->EntryPoints());

  sim::TGameSetup setup;
  for (std::size_t i = 0; i < options.Names.size(); ++i) {
    sim::TPlayerSetup player;
    player.Name = options.Names[i];
    player.Binding = i == 0 ? library->EntryPoints() : network->EntryPoints();
    player.Side = static_cast<std::uint8_t>(i % 2);
    if (!options.Statistics) player.Knobs.StatsPeriodTicks = 0;
    setup.Players.push_back(player);
  }
  if (options.DefaultScript) sim::AddDefaultScript(setup, options.Ticks);
  for (const auto& action : options.Play) setup.Play.push_back(action);

  TGameTruth truth;
  {
    sim::TScriptedGame game(clock, setup);
    for (int p = 0; p < game.PlayerCount(); ++p) game.Player(p).Client().KeepTraffic = options.KeepTraffic;
    game.Open();
    game.StepFor(1000);
    game.Launch();
    game.WaitForPlay();
    // Game time plus room for the pauses of the script.
    game.PlayUntilTick(options.Ticks, options.Ticks * 1000 / 30 + 600000);
    game.StepFor(300);
    game.Close();

    const sim::TGameClient& recording = game.Player(0).Client();
    for (const auto& known : recording.Players()) truth.Names.push_back(known.ShortName);
    auto nameOf = [&](dp::DPID id) {
      for (const auto& known : recording.Players())
        if (known.Id == id) return known.ShortName;
      return std::string();
    };
    bool playing = false, anyTick = false;
    std::uint32_t firstTime = 0, lastTime = 0;
    for (const auto& e : recording.Traffic()) {
      if (e.System || !e.Decoded) continue;
      for (const auto& s : e.SubPackets) playing = playing || s[0] == 0x2C || s[0] == 0x09;
      if (!playing) continue;
      if (truth.WallMs == 0 && firstTime == 0) firstTime = e.Time;
      lastTime = e.Time;
      TPlayerTruth& player = truth.Players[nameOf(e.Sent ? recording.LocalId() : e.From)];
      for (const auto& s : e.SubPackets) {
        const auto type = static_cast<std::uint8_t>(s[0]);
        switch (type) {
          case 0x2C: {
            const std::uint32_t tick = GetU32(s, 3);
            truth.FirstTick = anyTick ? std::min(truth.FirstTick, tick) : tick;
            truth.LastTick = anyTick ? std::max(truth.LastTick, tick) : tick;
            anyTick = true;
            continue;
          }
          case 0x09: ++player.Created; break;
          case 0x12: ++player.Finished; break;
          case 0x0C: ++player.Lost; break;
          case 0x28:
            ++player.Statistics;
            player.Metal = sim::GetFloat(s, 46);
            player.Energy = sim::GetFloat(s, 34);
            break;
          case 0x16: (s[1] == 2 ? player.MetalGiven : player.EnergyGiven) += sim::GetFloat(s, 13); break;
          case 0x05: player.Chat.push_back(s.substr(1, s.find('\0', 1) - 1)); break;
          case 0x19:
            if (s[1] != 0) ++truth.SpeedChanges;
            else if (s[2] == 1) ++truth.Pauses;
            break;
          default: break;
        }
        ++player.SubPackets;
      }
    }
    truth.WallMs = lastTime - firstTime;
  }
  library.reset();  // finishes the recording
  for (const auto& entry : fs::directory_iterator(recordDir)) {
    if (entry.path().extension() == ".kvx") {
      fs::copy_file(entry.path(), demoFile, fs::copy_options::overwrite_existing);
      break;
    }
  }
  fs::remove_all(recordDir);
  return truth;
}

}  // namespace kvx::statstest
