// The playback engine: releases the recorded records to the watchers by time or by the
// watchers' game tick, rewrites what must change, seeks, answers the watchers' chat
// commands and hands recorded players' units over. It reaches the session through
// TPlaybackHost and owns everything it keeps between ticks, the demo's loader included.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo/contload.h"
#include "demo/expand_record.h"
#include "replayer/engine/playback_host.h"

namespace kvx {

// One pending hand-over step.
struct TTake {
  std::int32_t Player = 0;     // recorded player number
  std::uint32_t Watcher = 0;   // receiving watcher's id; 0 when the entry is free
  std::int32_t Unit = -1;      // unit number, or -1: recorded player `Player` leaves the game
};

class TPlayback {
 public:
  static constexpr int kMaxPlayers = 10;
  static constexpr int kMaxSenders = 13;
  // The largest decoded game packet a watcher's game takes: header and 10000-byte body.
  static constexpr std::size_t kMaxGamePacket = 3 + kMaxBody;
  // Per tick at most this many hand-over steps and this many kills.
  static constexpr int kHandOverPerTick = 20;
  static constexpr int kKillsPerTick = 20;

  explicit TPlayback(TPlaybackHost& host);
  ~TPlayback();
  TPlayback(const TPlayback&) = delete;
  TPlayback& operator=(const TPlayback&) = delete;

  // When a session opens: every per-player state cleared (ticks, limits, flags, chat,
  // statistics, claims, rejections), the sonar count 0, the unit-value tables made for
  // `unitsPerPlayer` (entry 0 = U, entries 1..U = 42), the kill list and hand-over emptied.
  void ResetForSession(std::uint16_t unitsPerPlayer);
  // When loading starts: the demo's loader and its last-record table (LastMove) are taken
  // over. The loader's file is opened and its first block loaded (errors reach the caller).
  void TakeLoader(std::unique_ptr<TContLoad> loader, const std::array<std::uint32_t, kMaxSenders + 1>& lastMove);

  // Starts the playback phase (the loading phase calls it when every watcher has loaded).
  void StartPlayback();
  // One timer tick of the playback phase.
  void PlaybackTick();
  // Jumps to record `position` (the position slider and ".POS").
  void SeekTo(std::int32_t position);
  // The names the host session uses.
  void OpenSession(int /*recordedCount: the host's*/, std::uint16_t unitsPerPlayer) { ResetForSession(unitsPerPlayer); }
  void Start(std::unique_ptr<TContLoad> loader, const std::array<std::uint32_t, kMaxSenders + 1>& lastMove) {
    TakeLoader(std::move(loader), lastMove);
    StartPlayback();
  }
  void Tick() { PlaybackTick(); }
  void SetSpeed(std::int32_t percent) { FSpeed = percent; }

  // A chat sub-packet from a watcher; true when the playback tick must end now.
  bool HandleWatcherChat(const std::string& chat, std::uint32_t sender);
  // Up to 20 hand-over steps, only after ".DONETAKE" and while no kill is pending.
  void RunHandOver();

  // A watcher's chat line, parsed.
  struct TCommandLine {
    std::string Line;                    // after the sender's name
    std::string Upper;                   // the same, upper-cased
    std::string Argument;                // from the first blank, trimmed; empty without a blank
    std::optional<std::int32_t> Number;  // the argument as a decimal integer
    std::uint32_t Sender = 0;
  };

  // The first recorded player whose recorded id is `id`, or 0 when none.
  int FindRecordedIndex(std::uint32_t id);
  // R: the number of records (0 without a loader).
  std::uint32_t RecordCount() const { return FLoader ? FLoader->MoveCount : 0; }
  // The position slider's maximum: max(R - 1, 0).
  std::int32_t PositionMaximum() const;
  bool Complete() const { return FComplete; }
  // The demo's game time as its information reads it: the first and the last unit-state tick.
  void SetGameTimeSpan(bool hasTicks, std::uint32_t firstTick, std::uint32_t lastTick);
  // "m:ss of m:ss" (hours from an hour on) for the lowest recorded player's tick; empty without ticks.
  std::string GameTimeText() const;
  TContLoad* Loader() { return FLoader.get(); }

  // --- state (names of the playback's own fields; 1-based per-player arrays) ---
  std::int32_t FCounter = 0;          // index of the next record to send
  bool FPhaseDone = false;            // the end of the recording has been reached
  bool FComplete = false;             // game-end packets sent, timer stopped
  std::uint16_t FUnitsPerPlayer = 0;  // U
  std::array<std::int32_t, kMaxSenders + 1> FLastRecord{};
  std::uint32_t FTargetTime = 0;      // clock time the previous record was due (classic pacing)
  std::uint32_t FWatcherTick = 0;     // last tick a watcher reported
  std::int32_t FStall = 0;            // consecutive ticks without allowance
  std::int32_t TickBase = 0;          // added to the watchers' tick when pacing
  std::int32_t FSpeed = 120;          // percent
  bool FPositionUpdating = false;     // set while playback itself moves the position slider
  std::array<std::uint32_t, kMaxPlayers + 1> FTick{};  // [0]: lowest tick of the active players
  std::array<std::uint32_t, kMaxPlayers + 1> FTickLimit{};
  std::array<bool, kMaxPlayers + 1> FResync{};
  std::array<bool, kMaxPlayers + 1> FTickKnown{};     // a record of player k has given its tick
  std::array<bool, kMaxPlayers + 1> FFinished{};
  std::array<bool, kMaxPlayers + 1> FPlayerOut{};     // its PlayerOut has gone out (no keep-alives)
  std::array<std::int32_t, kMaxPlayers + 1> FSilence{};
  std::array<std::string, kMaxPlayers + 1> FLastChat{};
  std::array<bool, kMaxPlayers + 1> FRejected{};
  std::array<TUnitValueTable, kMaxPlayers + 1> FUnitValues{};
  std::array<std::uint32_t, kMaxPlayers + 1> FPlayerTick{};
  std::array<std::uint32_t, kMaxPlayers + 1> FStatsTick{};
  std::array<float, kMaxPlayers + 1> FMetalIncome{}, FEnergyIncome{};
  std::array<float, kMaxPlayers + 1> FMetalShared{}, FEnergyShared{};
  std::array<float, kMaxPlayers + 1> FMetalSharedLast{}, FEnergySharedLast{};
  std::array<float, kMaxPlayers + 1> FMetalTotal{}, FEnergyTotal{};
  std::array<float, kMaxPlayers + 1> FMetalSharedTotal{}, FEnergySharedTotal{};
  bool FPaused = false;
  bool FTimeModeAtStart = false;
  bool FDoneTake = false;
  std::vector<std::int32_t> FKillList;  // unit numbers, taken from the end
  // Watcher commands and take-over.
  std::array<bool, kMaxPlayers + 1> FClaimed{};
  std::int32_t FSonarCount = 0;
  std::vector<TTake> FTakes;  // taken from the end
  bool FTakeAnnounced = false;

 private:
  int PlayerCount();
  bool ValidPlayer(int k) { return k >= 1 && k <= PlayerCount(); }
  std::string PlayerName(int k);
  std::uint32_t Now();
  // The move at `n`, or null at the end; a read error is reported once and then read as the end.
  const TMove* FetchMove(std::uint32_t n);
  std::uint32_t ScaledDelay(std::uint32_t delta) const;
  void ReceiveWatcherMessages(bool& endTick);
  void FollowTimeMode();
  // The game tick the playback should have reached at the chosen speed (tick pacing), counted
  // from the start, a seek, an unpause or a switch to tick pacing.
  void RestartGamePace();
  void FollowGamePace();
  void SetTimeMode(bool checked);
  // Expands, rewrites and sends one record; the change of the allowance it causes.
  std::int64_t PlayRecord(const TMove& move);
  // The rewritten sub-packets of player k's expanded record (from offset `from`).
  std::string RewriteRun(int k, const std::string& expanded, std::size_t from);
  void RewriteSpeedOrPause(int k, const char* sub, std::size_t length, bool& keep);
  void Statistics(int k, const std::string& sub);
  void UpdateLowestTick();
  bool AnyPlayerWithRecordsLeft();
  void EndOfRecording();
  void FinishPlayer(int k);
  void RunKillList();
  void FinishOrKeepAlive();
  // The first record at or after `from` that restores a unit state: its index and the tick
  // after it. False when none is left.
  bool FindTickAnchor(std::uint32_t from, bool scratchTables, std::uint32_t& index, std::uint32_t& tick);
  void DropKillsOf(int k);
  // Shows GameTimeText on the window when it changed.
  void ShowGameTime();
  bool IsRecordedId(std::uint32_t id);
  bool HasRecordsLeft(int k) const { return FLastRecord[k] >= FCounter; }
  // Watcher commands.
  bool SpeedCommand(const TCommandLine& line);
  bool PositionCommand(const TCommandLine& line);
  bool WhereCommand(const TCommandLine& line);
  bool IncomeCommand(const TCommandLine& line);
  bool TotalCommand(const TCommandLine& line);
  bool SonarCommand(const TCommandLine& line);
  bool TakeCommand(const TCommandLine& line);
  bool DoneTakeCommand(const TCommandLine& line);
  bool FloodCommand(const TCommandLine& line);
  bool CheatCommand(const TCommandLine& line);
  std::string PaddedName(int k);

  TPlaybackHost& FHost;
  std::unique_ptr<TContLoad> FLoader;
  bool FLastTimeMode = false;     // timemode as seen at the previous tick
  bool FReadErrorReported = false;
  bool FReadFailed = false;
  double FGamePace = 0;
  std::uint32_t FGamePaceAt = 0;
  bool FHasGameTime = false;
  std::uint32_t FFirstGameTick = 0, FLastGameTick = 0;
  std::string FShownGameTime;
};

}  // namespace kvx
