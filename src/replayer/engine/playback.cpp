// The playback phase: pacing (recorded delays or the watchers' tick), the send loop, the end
// of the recording, the kill list, keep-alives for silent players and the watchers' input.
#include "replayer/engine/playback.h"

#include <algorithm>
#include <limits>

#include "demo/savefile.h"
#include "platform/clock.h"
#include "protocol/builder_forms.h"
#include "replayer/engine/playback_support.h"
#include "stats/clock_text.h"
#include "stats/demo_figures.h"
#include "wire/logging.h"

namespace kvx {

namespace {

// A player whose last record comes this late is kept alive and finished when it falls silent.
constexpr std::int32_t kSilentPlayerMinRecord = 200;
// Playback ticks without a record before a keep-alive goes out.
constexpr std::int32_t kKeepAliveTicks = 50;
// Ticks without allowance before one tick's worth of records is let through anyway.
constexpr std::int32_t kStallTicks = 10;
// Watchers' ticks the playback may run ahead.
constexpr std::int64_t kTickLead = 60;
// How far behind the recorded pace (ms) the budget per event may hold the playback; records due
// longer ago go out beyond the budget.
constexpr std::int64_t kMostBehindMs = 500;
constexpr std::int32_t kMostBehindTicks = 6;  // a fifth of a second of game time
constexpr double kGameTicksPerSecond = 30;

std::uint8_t TypeOf(const char* sub) { return static_cast<std::uint8_t>(sub[0]); }

}  // namespace

TPlayback::TPlayback(TPlaybackHost& host) : FHost(host) {}
TPlayback::~TPlayback() = default;

int TPlayback::PlayerCount() { return std::clamp(FHost.RecordedCount(), 0, kMaxPlayers); }

std::string TPlayback::PlayerName(int k) { return ValidPlayer(k) ? FHost.Recorded(k).Name : std::string(); }

std::uint32_t TPlayback::Now() { return FHost.Clock().TickCount(); }

std::int32_t TPlayback::PositionMaximum() const {
  const std::uint32_t r = RecordCount();
  return r == 0 ? 0 : static_cast<std::int32_t>(std::min<std::uint32_t>(r - 1, std::numeric_limits<std::int32_t>::max()));
}

bool TPlayback::IsRecordedId(std::uint32_t id) {
  const int n = PlayerCount();
  for (int k = 1; k <= n; ++k)
    if (FHost.LiveId(k) == id) return true;
  return false;
}

int TPlayback::FindRecordedIndex(std::uint32_t id) {
  const int n = PlayerCount();
  for (int k = 1; k <= n; ++k)
    if (FHost.Recorded(k).RecordedId == id) return k;
  return 0;
}

void TPlayback::ResetForSession(std::uint16_t unitsPerPlayer) {
  FUnitsPerPlayer = unitsPerPlayer;
  FLoader.reset();
  FLastRecord.fill(0);
  FCounter = 0;
  FPhaseDone = FComplete = FPaused = FDoneTake = FTakeAnnounced = false;
  FWatcherTick = 0;
  FStall = 0;
  TickBase = 0;
  FTick.fill(0);
  FTickLimit.fill(0);
  FResync.fill(false);
  FTickKnown.fill(false);
  FFinished.fill(false);
  FPlayerOut.fill(false);
  FSilence.fill(0);
  for (auto& chat : FLastChat) chat.clear();
  FRejected.fill(false);
  FClaimed.fill(false);
  for (auto& table : FUnitValues) {
    table = MakeUnitValueTable(unitsPerPlayer);
    std::fill(table.begin() + 1, table.end(), 42);
  }
  FPlayerTick.fill(0);
  FStatsTick.fill(0);
  for (auto* a : {&FMetalIncome, &FEnergyIncome, &FMetalShared, &FEnergyShared, &FMetalSharedLast, &FEnergySharedLast,
                  &FMetalTotal, &FEnergyTotal, &FMetalSharedTotal, &FEnergySharedTotal})
    a->fill(0.0f);
  FKillList.clear();
  FTakes.clear();
  FSonarCount = 0;
  FReadErrorReported = FReadFailed = false;
}

void TPlayback::TakeLoader(std::unique_ptr<TContLoad> loader,
                           const std::array<std::uint32_t, kMaxSenders + 1>& lastMove) {
  FLoader = std::move(loader);
  for (std::size_t s = 0; s < lastMove.size(); ++s)
    FLastRecord[s] = static_cast<std::int32_t>(std::min<std::uint32_t>(lastMove[s], std::numeric_limits<std::int32_t>::max()));
  FReadErrorReported = FReadFailed = false;
  if (FLoader) FLoader->Open();
  // Read while the watchers load their maps, not when the playback starts.
  if (FLoader) {
    const stats::TDemoFigures figures = stats::ReadDemoFigures(FLoader->DemoFile());
    SetGameTimeSpan(figures.HasTicks, figures.FirstTick, figures.LastTick);
  } else {
    SetGameTimeSpan(false, 0, 0);
  }
}

void TPlayback::SetGameTimeSpan(bool hasTicks, std::uint32_t firstTick, std::uint32_t lastTick) {
  FHasGameTime = hasTicks && lastTick >= firstTick;
  FFirstGameTick = firstTick;
  FLastGameTick = lastTick;
}

std::string TPlayback::GameTimeText() const {
  if (!FHasGameTime) return {};
  const std::uint32_t total = FLastGameTick - FFirstGameTick;
  // The lowest tick leaves out players whose records are over, so at the end it stops short.
  const std::uint32_t played = FPhaseDone                   ? total
                               : FTick[0] <= FFirstGameTick ? 0
                                                            : std::min<std::uint32_t>(FTick[0] - FFirstGameTick, total);
  return stats::ClockText(played / stats::kTicksPerSecond) + " of " +
         stats::ClockText(total / stats::kTicksPerSecond);
}

void TPlayback::ShowGameTime() {
  std::string text = GameTimeText();
  if (text == FShownGameTime) return;
  FShownGameTime = std::move(text);
  FHost.ShowGameTime(FShownGameTime);
}

void TPlayback::StartPlayback() {
  FTargetTime = Now();
  FTick[0] = 0;
  TickBase = 0;
  FHost.ShowPlayPage();
  FHost.AddEvent("Starting playback..");
  const std::uint32_t r = RecordCount();
  FPositionUpdating = true;
  FHost.SetupPositionSlider(PositionMaximum(), static_cast<int>(std::max<std::uint32_t>(r / 20, 1)));
  FHost.SetPositionSlider(0);
  FHost.EnablePositionSlider(true);
  FPositionUpdating = false;
  FShownGameTime.clear();
  FHost.ShowGameTime(FShownGameTime);
  FCounter = 0;
  FSpeed = 100;
  FSilence.fill(0);
  FStall = 0;
  FPaused = FDoneTake = FPhaseDone = FComplete = FTakeAnnounced = false;
  FTimeModeAtStart = FHost.TimeModeChecked();
  FLastTimeMode = FTimeModeAtStart;
  FHost.SortWatchersById();
  // The watchers' game counts its ticks from its own start, the recording from wherever the
  // recorded game was: anchor the two on the first recorded tick.
  std::uint32_t index = 0;
  std::uint32_t tick = 0;
  if (FindTickAnchor(0, true, index, tick)) {
    TickBase = static_cast<std::int32_t>(tick - FWatcherTick);
    FTick[0] = tick;
  }
  RestartGamePace();
  ShowGameTime();
  FHost.StartPlaybackTimer();
}

const TMove* TPlayback::FetchMove(std::uint32_t n) {
  if (!FLoader || FReadFailed) return nullptr;
  try {
    return FLoader->GetMove(n);
  } catch (const std::exception& e) {
    // The file changed or vanished under the replay: say so once and wind the game down.
    FReadFailed = true;
    if (!FReadErrorReported) {
      FReadErrorReported = true;
      Log.Add(std::string("playback read error: ") + e.what());
      FHost.AddEvent(e.what());
      FHost.ReportError(e.what());
    }
    return nullptr;
  }
}

void TPlayback::RestartGamePace() {
  FGamePace = FTick[0];
  FGamePaceAt = Now();
}

void TPlayback::FollowGamePace() {
  const std::uint32_t now = Now();
  const std::uint32_t elapsed = now - FGamePaceAt;
  FGamePaceAt = now;
  FGamePace += elapsed * (kGameTicksPerSecond / 1000.0) * std::max(FSpeed, 0) / 100.0;
  // Watchers that cannot keep up hold the playback back: it is not caught up in one burst later.
  FGamePace = std::min(FGamePace, static_cast<double>(FTick[0]) + kTickLead);
}

std::uint32_t TPlayback::ScaledDelay(std::uint32_t delta) const {
  const std::int32_t speed = FSpeed > 0 ? FSpeed : 100;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(delta) * 100 / static_cast<std::uint32_t>(speed));
}

void TPlayback::FollowTimeMode() {
  const bool checked = FHost.TimeModeChecked();
  if (checked == FLastTimeMode) return;
  // Classic pacing counts from now on, not from a target time the tick pacing left behind, and
  // tick pacing from where the playback is.
  if (!checked) FTargetTime = Now();
  else RestartGamePace();
  FLastTimeMode = checked;
}

void TPlayback::SetTimeMode(bool checked) {
  FHost.SetTimeModeChecked(checked);
  FollowTimeMode();
}

void TPlayback::ReceiveWatcherMessages(bool& endTick) {
  const std::uint32_t player1 = PlayerCount() >= 1 ? FHost.LiveId(1) : 0;
  TPlaybackMessage message;
  while (!endTick && FHost.ReceiveMessage(message)) {
    // Only watchers' packets to recorded player 1; our own sends to everyone come back to
    // the other recorded players and are dropped here, and so are system messages.
    if (message.To != player1 || message.From == 0 || IsRecordedId(message.From)) continue;
    if (message.Data.size() < 8) continue;
    Log.Add("processing input packets");
    std::string plain = TPacket::Unscramble(message.Data);
    if (plain == kChecksumErrorText) continue;
    plain = TPacket::Decompress(plain);
    if (plain.size() <= 7) continue;
    playback::ForEachSubPacket(plain, 7, [&](const char* sub, std::size_t length) {
      switch (TypeOf(sub)) {
        case 0x05:
          if (HandleWatcherChat(std::string(sub, length), message.From)) {
            endTick = true;
            return false;
          }
          break;
        case 0x19:
          if (length < 3) break;
          if (sub[1] != 0) {
            FPaused = false;
          } else if (sub[2] == 1) {
            FPaused = true;
            FHost.AddEvent("The playback is paused by user");
          } else if (sub[2] == 0) {
            FPaused = false;
            FHost.AddEvent("The playback is unpaused by user");
            FTargetTime = Now();
            RestartGamePace();
          }
          break;
        case 0x2C:
          if (length < 7) break;
          FWatcherTick = playback::U32At(sub, 3);
          if (FSpeed > 100) TickBase += (FSpeed - 100) / 100;
          break;
        default:
          break;
      }
      return true;
    });
  }
}

void TPlayback::PlaybackTick() {
  if (FComplete) return;
  Log.Add("entering doplay");
  bool endTick = false;
  ReceiveWatcherMessages(endTick);
  if (endTick || FPaused) return;
  FollowTimeMode();

  const TPlaybackSettings settings = FHost.Settings();
  const std::int64_t smooth = settings.Smooth >= 1 && settings.Smooth <= 10 ? settings.Smooth : 3;
  const std::int64_t interval = settings.Interval >= 0 && settings.Interval <= 200 ? settings.Interval : 90;
  const int n = PlayerCount();

  std::int64_t allowance =
      (static_cast<std::int64_t>(TickBase) + FWatcherTick + kTickLead - static_cast<std::int64_t>(FTick[0])) / smooth;
  if (allowance == 0) {
    if (++FStall >= kStallTicks) {
      FStall = 0;
      allowance += 1;
    }
  } else {
    FStall = 0;
  }
  std::int64_t budget = (interval + 20) * n * std::max(FSpeed, 0) / 4000 + 1;
  FollowGamePace();

  const std::uint32_t r = RecordCount();
  while (!FPhaseDone && !FDoneTake) {
    FollowTimeMode();
    const bool tickPacing = FLastTimeMode;
    // Once no recorded player has records left there is no tick to wait for.
    bool tickLimited = false;
    for (int k = 1; k <= n && !tickLimited; ++k) tickLimited = HasRecordsLeft(k);
    if (tickPacing && tickLimited && allowance <= 0) break;
    const TMove* move = FetchMove(static_cast<std::uint32_t>(FCounter));
    if (!move) {
      EndOfRecording();
      return;
    }
    // The delay precedes its record: a recorded pause is waited out before the record after it.
    const std::uint32_t delay = ScaledDelay(move->Delta);
    const std::int64_t overdue =
        static_cast<std::int64_t>(static_cast<std::int32_t>(Now() - FTargetTime)) - static_cast<std::int64_t>(delay);
    if (!tickPacing && overdue <= 0) break;
    // The budget spreads a burst over several events, but it must not hold the playback behind
    // its pace: games of many players bring more records than it lets through. The pace is the
    // recorded delays in classic pacing and game time at the chosen speed in tick pacing (where
    // the watchers' allowance still bounds what goes out beyond the budget).
    const bool behind = tickPacing ? FGamePace - static_cast<double>(FTick[0]) > kMostBehindTicks : overdue > kMostBehindMs;
    if (budget <= 0 && !behind) break;
    --budget;
    allowance += PlayRecord(*move);
    ++FCounter;
    UpdateLowestTick();
    if (static_cast<std::uint32_t>(FCounter) >= r) {
      EndOfRecording();
      return;
    }
    if (FCounter % 100 == 0) {
      FPositionUpdating = true;
      FHost.SetPositionSlider(FCounter);
      FPositionUpdating = false;
    }
    FTargetTime += delay;
  }
  Log.Add("done sendloop");
  ShowGameTime();
  RunHandOver();
  RunKillList();
  FinishOrKeepAlive();
}

std::int64_t TPlayback::PlayRecord(const TMove& move) {
  const int k = move.Sender;
  if (!ValidPlayer(k)) {
    // Sender 0 is allowed by the file format and a damaged file can hold anything: such a
    // record counts as played but speaks for nobody.
    Log.Add("record " + std::to_string(FCounter) + " from sender " + std::to_string(k) + " skipped");
    return 0;
  }
  const std::uint32_t version = FLoader->Version;
  const std::uint32_t before = FTick[k];
  if (FResync[k]) {
    // After a seek the player's tick is re-established from its first record that restores
    // a unit state; nothing of the player goes out until then. One expansion only: a second
    // one over expanded bytes misreads version-3 records.
    const std::string restored = ExpandRecord(move.Bytes, version, TExpandMode::TickOnly, FTick[k], FUnitValues[k]);
    if (restored.size() > 1) {
      FResync[k] = false;
      FTickKnown[k] = true;
      FTickLimit[k] = FTick[k] + FUnitsPerPlayer;
    }
    return 0;
  }
  const bool full = static_cast<std::int32_t>(FTick[k] - FTickLimit[k]) >= 0;
  const std::string expanded =
      ExpandRecord(move.Bytes, version, full ? TExpandMode::Full : TExpandMode::TickOnly, FTick[k], FUnitValues[k]);
  const bool wasKnown = FTickKnown[k];
  if (FTick[k] != before) FTickKnown[k] = true;

  if (expanded.size() > 1) {
    // The formed packet: kind, two checksum bytes, serial, then the sub-packets.
    if (expanded.size() + 6 > kMaxGamePacket) {
      Log.Add("record " + std::to_string(FCounter) + " expands to " + std::to_string(expanded.size() + 6) +
              " bytes, more than a game packet: not sent");
    } else {
      std::string packet = PlainHeader();
      packet += RewriteRun(k, expanded, 1);
      if (packet.size() > 7) {
        if (FHost.CompressionChecked()) packet = TPacket::Compress(packet);
        FHost.SendWireFrom(k, 0, TPacket::Scramble(std::move(packet)));
        FSilence[k] = 0;
      }
    }
  }
  // A record that only establishes the player's first tick says nothing about pace.
  return wasKnown ? static_cast<std::int64_t>(static_cast<std::int32_t>(before - FTick[k])) : 0;
}

void TPlayback::UpdateLowestTick() {
  const int n = PlayerCount();
  bool any = false;
  std::uint32_t lowest = 0;
  for (int k = 1; k <= n; ++k) {
    if (FFinished[k] || FResync[k] || !FTickKnown[k] || !HasRecordsLeft(k)) continue;
    if (!any || FTick[k] < lowest) lowest = FTick[k];
    any = true;
  }
  // With nobody to measure (everyone resynchronising after a seek, or not yet started) the
  // anchor holds.
  if (any) FTick[0] = lowest;
}

void TPlayback::FinishPlayer(int k) {
  FHost.SendChat(k, PlayerName(k) + " sends no more packets in this recording. Killing..");
  const std::int32_t base = FHost.UnitBase(k);
  for (std::int32_t u = 1; u <= FUnitsPerPlayer; ++u) FKillList.push_back(base + u);
  FFinished[k] = true;
}

void TPlayback::EndOfRecording() {
  FPositionUpdating = true;
  FHost.SetPositionSlider(std::min(FCounter, PositionMaximum()));
  FHost.EnablePositionSlider(false);
  FPositionUpdating = false;
  FHost.SendChat(1, "Game over man.. Game over..");
  FHost.AddEvent("Killing remaining units.");
  const int watchers = FHost.WatcherCount();
  for (int s = 0; s < watchers; ++s) {
    if (FHost.WatcherLeft(s)) continue;
    const std::uint32_t id = FHost.WatcherId(s);
    FHost.SendFrom(1, id, PlayerOutPacket(id));
  }
  FPhaseDone = true;
  ShowGameTime();
  // Whoever still has units in the game loses them now, not never.
  const int n = PlayerCount();
  for (int k = 1; k <= n; ++k)
    if (FLastRecord[k] >= kSilentPlayerMinRecord && !FFinished[k]) FinishPlayer(k);
}

void TPlayback::RunKillList() {
  const std::int64_t lastRecordedUnit = static_cast<std::int64_t>(FUnitsPerPlayer) * PlayerCount();
  for (int i = 0; i < kKillsPerTick && !FKillList.empty(); ++i) {
    Log.Add("killing stuff nr " + std::to_string(FKillList.size()));
    const auto unit = static_cast<std::uint16_t>(FKillList.back());
    FKillList.pop_back();
    // A watcher's own unit is hit, a recorded player's killed outright.
    if (unit > lastRecordedUnit)
      FHost.SendGuaranteedFrom(1, 0, UnitHitPacket(unit));
    else
      FHost.SendGuaranteedFrom(1, 0, UnitKillPacket(unit));
  }
}

void TPlayback::FinishOrKeepAlive() {
  const int n = PlayerCount();
  // Over once the end was played or the units handed over, and every kill and gift is out.
  const bool handOverDrained = !FDoneTake || FTakes.empty();
  if ((FPhaseDone || FDoneTake) && handOverDrained && FKillList.empty()) {
    FHost.AddEvent("Playback is complete.");
    for (int k = 1; k <= n; ++k) {
      if (FPlayerOut[k]) continue;
      FHost.SendFrom(k, 0, GameEndPacketA());
      FHost.SendFrom(k, 0, GameEndPacketB());
    }
    FHost.StopTimer();
    FComplete = true;
    return;
  }
  for (int k = 1; k <= n; ++k) {
    if (FLastRecord[k] < kSilentPlayerMinRecord) continue;
    if (!FPlayerOut[k] && ++FSilence[k] > kKeepAliveTicks) {
      FHost.SendFrom(k, 0, KeepAlivePacket());
      FSilence[k] = 0;
    }
    if (!FFinished[k] && FCounter > FLastRecord[k]) FinishPlayer(k);
  }
  Log.Add("done with doplay");
}

}  // namespace kvx
