// Jumping to another record. The watchers' games cannot be rewound, so nothing is replayed:
// the position moves, the tick pacing is re-anchored on the first recorded tick found there,
// and every recorded player re-establishes its tick before anything of it is sent again.
#include <algorithm>

#include "replayer/engine/playback.h"

namespace kvx {

bool TPlayback::FindTickAnchor(std::uint32_t from, bool scratchTables, std::uint32_t& index, std::uint32_t& tick) {
  if (!FLoader) return false;
  const std::uint32_t r = RecordCount();
  for (std::uint32_t c = from; c < r; ++c) {
    const TMove* move = FetchMove(c);
    if (!move) return false;
    const int k = move->Sender;
    if (!ValidPlayer(k)) continue;  // speaks for nobody, carries no player's tick
    std::uint32_t t = FTick[k];
    TUnitValueTable scratch;
    TUnitValueTable* table = &FUnitValues[k];
    if (scratchTables) {
      scratch = *table;
      table = &scratch;
    }
    // Found once the whole record has been expanded and it restored a unit state.
    if (ExpandRecord(move->Bytes, FLoader->Version, TExpandMode::TickOnly, t, *table).size() > 1) {
      index = c;
      tick = t;
      return true;
    }
  }
  return false;
}

void TPlayback::DropKillsOf(int k) {
  const std::int32_t first = FHost.UnitBase(k) + 1;
  const std::int32_t last = FHost.UnitBase(k) + FUnitsPerPlayer;
  std::erase_if(FKillList, [&](std::int32_t u) { return u >= first && u <= last; });
}

void TPlayback::SeekTo(std::int32_t position) {
  if (FPositionUpdating || !FLoader) return;
  // Once the end was played (the watchers were told the game is over) or the units are being
  // handed over, there is nothing left to seek in.
  if (FPhaseDone || FDoneTake || FComplete) return;
  const std::uint32_t r = RecordCount();
  FCounter = static_cast<std::int32_t>(std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(position, 0)), r));
  if (FHost.TimeModeChecked()) {
    std::uint32_t index = 0;
    std::uint32_t tick = 0;
    if (FindTickAnchor(static_cast<std::uint32_t>(FCounter), false, index, tick)) {
      FCounter = static_cast<std::int32_t>(index);
      TickBase = static_cast<std::int32_t>(tick - FWatcherTick);
      FTick[0] = tick;
      RestartGamePace();
    } else {
      // No tick up to the end: the next playback tick ends the recording.
      FCounter = static_cast<std::int32_t>(r);
    }
  }
  const int n = PlayerCount();
  for (int k = 1; k <= n; ++k) {
    FResync[k] = true;
    // A player with records at or after the new position comes back to life; a backward
    // seek takes back the kills its finishing had queued.
    if (FFinished[k] && FLastRecord[k] >= FCounter) {
      FFinished[k] = false;
      DropKillsOf(k);
    }
  }
  ShowGameTime();
}

}  // namespace kvx
