// Pacing of the playback: the budget per tick, the recorded delays scaled by speed, the
// watchers' tick with smoothing and stall, speed-up of the tick base, pause and unpause.
#include <gtest/gtest.h>

#include "playback_rig.h"

namespace kvx::playback_test {
namespace {

TEST(PlaybackPacing, BudgetPerTickFollowsIntervalPlayersAndSpeed) {
  struct Case {
    const char* name;
    std::int32_t interval;
    int players;
    std::int32_t speed;
    std::size_t expected;
  } cases[] = {
      {"defaults with four players", 90, 4, 100, 12},
      {"zero interval, one player", 0, 1, 100, 1},
      {"long interval at top speed", 200, 2, 1000, 111},
      {"slowest speed", 90, 10, 5, 2},
      {"interval out of range reads as the default", 500, 4, 100, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRig rig(Players(c.players), 250, TickRecords(400, 100, c.players));
    rig.host.SettingsValue.Interval = c.interval;
    rig.Start();
    rig.playback.FSpeed = c.speed;
    rig.Tick();
    EXPECT_EQ(rig.host.Records().size(), c.expected);
  }
}

TEST(PlaybackPacing, ClassicPacingFollowsRecordedDelaysScaledBySpeed) {
  // The delay precedes its record: each record is due once the sum of the delays up to and
  // including its own has passed (scaled by speed), on a clock that may wrap.
  struct Case {
    const char* name;
    std::int32_t speed;
    std::uint32_t clockStart;
    std::vector<std::uint32_t> sentAfter;  // ms after the start, per record
  } cases[] = {
      {"normal speed", 100, 10000, {600, 600, 1600, 1800}},
      {"double speed", 200, 10000, {300, 300, 800, 900}},
      {"half speed", 50, 10000, {1100, 1100, 3100, 3600}},
      {"clock wrapping during the replay", 100, 0xFFFFFE00u, {600, 600, 1600, 1800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TRecordSpec> records = {
        {500, 1, UnitState(10)}, {0, 1, UnitState(11)}, {1000, 1, UnitState(12)}, {250, 1, UnitState(13)}};
    TRig rig(Players(1), 250, records);
    rig.host.Clock_.Set(c.clockStart);
    rig.Start();
    rig.playback.FSpeed = c.speed;
    for (int i = 0; i < 40; ++i) rig.Tick();
    const auto sent = rig.host.Records();
    ASSERT_EQ(sent.size(), c.sentAfter.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].Time - c.clockStart, c.sentAfter[i]) << "record " << i;
      EXPECT_EQ(FirstTick(sent[i].Run), 10 + i);
    }
  }
}

TEST(PlaybackPacing, RecordedPauseIsWaitedOutBeforeTheRecordAfterIt) {
  // Sixty seconds of recorded silence: nothing goes out for a minute, then the next record.
  std::vector<TRecordSpec> records = {{0, 1, UnitState(10)}, {60000, 1, UnitState(11)}, {0, 1, UnitState(12)}};
  TRig rig(Players(1), 250, records);
  rig.Start();
  rig.Tick();
  EXPECT_EQ(rig.host.Records().size(), 1u);
  for (int i = 0; i < 598; ++i) rig.Tick();  // 59.9 s
  EXPECT_EQ(rig.host.Records().size(), 1u);
  rig.Tick();
  rig.Tick();
  EXPECT_EQ(rig.host.Records().size(), 3u);
}

// Records sent in each of the next `ticks` ticks.
std::vector<std::size_t> SentPerTick(TRig& rig, int ticks) {
  std::vector<std::size_t> counts;
  for (int i = 0; i < ticks; ++i) {
    const std::size_t before = rig.host.Records().size();
    rig.Tick();
    counts.push_back(rig.host.Records().size() - before);
  }
  return counts;
}

TEST(PlaybackPacing, AReplayOfAnyNumberOfPlayersKeepsTheRecordedPace) {
  // Every game sends one packet per game tick, 30 a second: more than the budget lets through
  // per event with 8 or more players. The replay still ends within a second of the game, in
  // either pacing, and never before it; in tick pacing two watchers' games report their tick at
  // every game tick (above 100 % each report moves the tick base on). Halfway
  // the game stood still for ten seconds (a pause), which only the classic pacing waits out.
  struct Case {
    int players;
    std::int32_t speed;
    bool tickPacing;
  } cases[] = {{3, 100, false}, {8, 100, false}, {10, 100, false}, {8, 200, false}, {10, 200, false},
               {3, 100, true},  {8, 100, true},  {10, 100, true},  {8, 200, true},  {10, 200, true}};
  constexpr std::uint32_t kGameTicks = 40 * 30;
  constexpr std::uint32_t kPauseMs = 10000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.players) + " players at " + std::to_string(c.speed) + " %" +
                 (c.tickPacing ? ", tick pacing" : ""));
    std::vector<TRecordSpec> records;
    std::uint32_t recordedMs = 0;
    for (std::uint32_t t = 0; t < kGameTicks; ++t) {
      const std::uint32_t due = t * 1000 / 30;
      for (int p = 1; p <= c.players; ++p)
        records.push_back({static_cast<std::uint16_t>(p != 1 ? 0 : due - recordedMs + (t == kGameTicks / 2 ? kPauseMs : 0)),
                           static_cast<std::uint8_t>(p), UnitState(100 + t)});
      recordedMs = due;
    }
    TRig rig(Players(c.players), 250, records, c.tickPacing, {200, 201});
    rig.Start();
    rig.playback.FSpeed = c.speed;
    std::uint32_t watcherTick = 0;
    for (std::uint32_t elapsed = 100; !rig.playback.Complete() && elapsed < 1000000; elapsed += 100) {
      for (; c.tickPacing && watcherTick < elapsed * 30 / 1000; ++watcherTick)
        for (std::uint32_t watcher : {200u, 201u}) rig.host.Say(watcher, UnitState(watcherTick));
      rig.Tick();
    }
    const auto sent = rig.host.Records();
    ASSERT_EQ(sent.size(), records.size());
    const std::uint32_t played = sent.back().Time - 10000;
    const std::uint32_t recorded =
        (recordedMs + (c.tickPacing ? 0 : kPauseMs)) * 100 / static_cast<std::uint32_t>(c.speed);
    EXPECT_GE(played, recorded);
    // Above 100 % the watchers' tick lead is a record allowance shared by all players, so tick
    // pacing settles a constant lag behind (under 2 s with 10 players), one that does not grow
    // with the length of the game.
    const std::uint32_t slack = c.tickPacing && c.speed > 100 ? 2000 : 1000;
    EXPECT_LE(played, recorded + slack);
  }
}

TEST(PlaybackPacing, TheBudgetSpreadsABurstUntilItHoldsThePlaybackHalfASecondBehind) {
  TRig rig(Players(4), 250, TickRecords(400, 100, 4));
  rig.Start();
  // 12 a tick while the burst is due for at most 500 ms, then what is left at once.
  EXPECT_EQ(SentPerTick(rig, 7), (std::vector<std::size_t>{12, 12, 12, 12, 12, 340, 0}));
}

TEST(PlaybackPacing, TickPacingAllowsSixtyTicksLeadSmoothed) {
  TRig rig(Players(1), 250, TickRecords(600, 5000), /*timeMode=*/true);
  rig.host.SettingsValue.Interval = 200;
  rig.Start();
  // Anchored on the first recorded tick: the watchers' tick 0 stands for tick 5001.
  EXPECT_EQ(rig.playback.TickBase, 5001);
  EXPECT_EQ(rig.playback.FTick[0], 5001u);
  rig.playback.FSpeed = 1000;  // a budget far above the allowance
  // (60 + 0) div 3 = 20 ticks ahead, plus the record that established the player's tick.
  EXPECT_EQ(SentPerTick(rig, 1), std::vector<std::size_t>{21});
  EXPECT_EQ(rig.playback.FTick[0], 5021u);
  // (5001 + 0 + 60 - 5021) div 3 = 13.
  EXPECT_EQ(SentPerTick(rig, 1), std::vector<std::size_t>{13});
  // The watchers report tick 100, which at 1000 % also moves the base on by 9:
  // (5010 + 100 + 60 - 5034) div 3 = 45.
  rig.host.Say(200, UnitState(100));
  EXPECT_EQ(SentPerTick(rig, 1), std::vector<std::size_t>{45});
  EXPECT_EQ(rig.playback.FWatcherTick, 100u);
  // The ticks went out restored and in order.
  const auto sent = rig.host.Records();
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(FirstTick(sent[i].Run), 5000 + i);
}

TEST(PlaybackPacing, TenTicksWithoutAllowanceLetOneTicksWorthThrough) {
  TRig rig(Players(1), 250, TickRecords(600, 5000), true);
  rig.host.SettingsValue.Interval = 200;
  rig.Start();
  rig.playback.FSpeed = 1000;
  int guard = 0;
  while (SentPerTick(rig, 1)[0] != 0 && ++guard < 100) {
  }
  ASSERT_LT(guard, 100);
  // The tick that sent nothing was the first without allowance.
  std::vector<std::size_t> expected(30, 0);
  expected[8] = expected[18] = expected[28] = 1;
  EXPECT_EQ(SentPerTick(rig, 30), expected);
}

TEST(PlaybackPacing, FastSpeedsMoveTheTickBaseWithEveryWatcherReport) {
  struct Case {
    std::int32_t speed;
    std::int32_t perReport;
  } cases[] = {{250, 1}, {150, 0}, {100, 0}, {1000, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    TRig rig(Players(1), 250, TickRecords(10, 0), true);
    rig.Start();
    rig.playback.FSpeed = c.speed;
    const std::int32_t before = rig.playback.TickBase;
    rig.host.Say(200, UnitState(7) + UnitState(8));
    rig.Tick();
    EXPECT_EQ(rig.playback.TickBase - before, 2 * c.perReport);
  }
}

TEST(PlaybackPacing, WatcherPauseStopsEverythingUntilUnpause) {
  TRig rig(Players(1), 250, TickRecords(100, 0, 1, 10));
  rig.Start();
  rig.Tick();
  const std::size_t before = rig.host.Records().size();
  EXPECT_GT(before, 0u);
  rig.host.Say(200, Bytes({0x19, 0x00, 0x01}));
  for (int i = 0; i < 20; ++i) rig.Tick();
  EXPECT_EQ(rig.host.Records().size(), before);
  EXPECT_TRUE(rig.playback.FPaused);
  EXPECT_EQ(rig.host.Events.back(), "The playback is paused by user");
  rig.host.Say(200, Bytes({0x19, 0x00, 0x00}));
  rig.Tick();
  EXPECT_FALSE(rig.playback.FPaused);
  EXPECT_EQ(rig.host.Events.back(), "The playback is unpaused by user");
  // The target time restarts at the unpause: the pause is not caught up in one burst.
  EXPECT_EQ(rig.playback.FTargetTime, rig.host.Clock_.TickCount());
  rig.Tick();
  EXPECT_GT(rig.host.Records().size(), before);
  EXPECT_LE(rig.host.Records().size(), before + 3);
}

TEST(PlaybackPacing, WatcherInputIsCheckedBeforeItActs) {
  struct Case {
    const char* name;
    std::uint32_t from;
    std::uint32_t to;
    std::string run;
  } cases[] = {
      {"a cut-off speed sub-packet is no unpause", 200, 101, Bytes({0x19, 0x00})},
      {"a cut-off unit state carries no tick", 200, 101, Bytes({0x2C, 0x07, 0x00, 0x05})},
      {"another recorded player's own echo", 102, 101, Bytes({0x19, 0x01, 0x00})},
      {"addressed to a player other than the first", 200, 102, Bytes({0x19, 0x01, 0x00})},
      {"a system message", 0, 101, Bytes({0x19, 0x01, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRig rig(Players(2), 250, TickRecords(10, 0, 2));
    rig.Start();
    rig.playback.FPaused = true;
    rig.playback.FWatcherTick = 77;
    rig.host.Say(c.from, c.run, c.to);
    rig.Tick();
    EXPECT_TRUE(rig.playback.FPaused);
    EXPECT_EQ(rig.playback.FWatcherTick, 77u);
  }
  // A damaged packet (checksum wrong) is dropped whole.
  TRig rig(Players(1), 250, TickRecords(10, 0));
  rig.Start();
  rig.playback.FPaused = true;
  std::string wire = TPacket(PlainHeader() + Bytes({0x19, 0x01, 0x00})).ToWire();
  wire[1] = static_cast<char>(wire[1] ^ 0x55);
  rig.host.Queue.push_back({200, 101, wire});
  rig.Tick();
  EXPECT_TRUE(rig.playback.FPaused);
}

TEST(PlaybackPacing, SwitchingToClassicPacingStartsFromNow) {
  TRig rig(Players(1), 250, TickRecords(50, 0, 1, 1000), true);
  rig.Start();
  for (int i = 0; i < 5; ++i) rig.Tick();
  rig.host.TimeMode = false;
  rig.Tick();
  // The record after the switch waits its own delay from the switch.
  const std::uint32_t switchedAt = rig.host.Clock_.TickCount();
  EXPECT_EQ(rig.playback.FTargetTime, switchedAt);
  const std::size_t before = rig.host.Records().size();
  for (int i = 0; i < 9; ++i) rig.Tick();
  EXPECT_EQ(rig.host.Records().size(), before);
  rig.Tick();
  rig.Tick();
  EXPECT_EQ(rig.host.Records().size(), before + 1);
}

}  // namespace
}  // namespace kvx::playback_test
