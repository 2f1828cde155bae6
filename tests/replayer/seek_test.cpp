// Seeking: the position moves, the tick pacing re-anchors on the first recorded tick found
// there, every player re-establishes its tick before anything of it goes out again, and a
// backward seek revives players whose records lie ahead.
#include <gtest/gtest.h>

#include "playback_rig.h"

namespace kvx::playback_test {
namespace {

// Two players taking turns; player p's n-th record carries tick 1000 * p + n and a chat line.
// Records listed in `chatOnly` hold only the chat line.
std::vector<TRecordSpec> Game(int records, std::vector<int> chatOnly = {}, int lastOfSecond = -1,
                              std::uint16_t delay = 0) {
  std::vector<TRecordSpec> out;
  std::uint32_t ticks[3] = {0, 1000, 2000};
  for (int i = 0; i < records; ++i) {
    std::uint8_t p = static_cast<std::uint8_t>(i % 2 + 1);
    if (lastOfSecond >= 0 && i > lastOfSecond) p = 1;
    const std::string chat = ChatSub("<p" + std::to_string(p) + "> line " + std::to_string(i));
    const bool onlyChat = std::find(chatOnly.begin(), chatOnly.end(), i) != chatOnly.end();
    out.push_back({delay, p, onlyChat ? chat : UnitState(ticks[p]++) + chat});
  }
  return out;
}

bool HasChat(const std::string& run) {
  return run.find('\x05') != std::string::npos && run.find("line") != std::string::npos;
}

TEST(Seek, ForwardAndBackwardSeeksReanchorAndResynchronise) {
  struct Case {
    const char* name;
    int playFirst;     // records played before the seek
    int position;
    int anchored;      // record the position moves to
    std::uint32_t tick;  // the tick after that record
  } cases[] = {
      {"forward onto a record with a tick", 10, 100, 100, 1051},
      {"forward onto a chat-only record moves on to the next tick", 10, 101, 103, 2051},
      {"backward", 300, 20, 20, 1011},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRig rig(Players(2), 250, Game(600, {101, 102}), true);
    rig.host.SettingsValue.Interval = 200;
    rig.Start();
    rig.playback.FSpeed = 1000;
    std::uint32_t watcher = 0;
    while (rig.playback.FCounter < c.playFirst) {
      rig.host.Say(200, UnitState(watcher += 30));
      rig.Tick();
    }
    const std::uint32_t watcherTick = rig.playback.FWatcherTick;
    rig.host.ClearSent();

    rig.playback.SeekTo(c.position);
    EXPECT_EQ(rig.playback.FCounter, c.anchored);
    EXPECT_EQ(rig.playback.FTick[0], c.tick);
    EXPECT_EQ(rig.playback.TickBase, static_cast<std::int32_t>(c.tick - watcherTick));
    EXPECT_TRUE(rig.playback.FResync[1] && rig.playback.FResync[2]);

    rig.Tick();
    const auto sent = rig.host.Records();
    ASSERT_FALSE(sent.empty());
    // Each player's first record after the seek only re-establishes its tick; then its unit
    // states go out (the orders and chat only once a full unit cycle has been restored).
    std::uint32_t expected[3] = {0, 0, 0};
    for (const TSent& s : sent) {
      const std::uint32_t tick = FirstTick(s.Run);
      if (expected[s.From] == 0) expected[s.From] = tick;
      EXPECT_EQ(tick, expected[s.From]++);
      EXPECT_FALSE(HasChat(s.Run));
    }
    EXPECT_FALSE(rig.playback.FResync[1] || rig.playback.FResync[2]);
  }
}

TEST(Seek, ClassicSeekOnlyMovesAndRearms) {
  TRig rig(Players(2), 250, Game(300));
  rig.Start();
  for (int i = 0; i < 5; ++i) rig.Tick();
  const std::int32_t base = rig.playback.TickBase;
  const std::uint32_t low = rig.playback.FTick[0];
  rig.playback.SeekTo(201);
  EXPECT_EQ(rig.playback.FCounter, 201);
  EXPECT_EQ(rig.playback.TickBase, base);
  EXPECT_EQ(rig.playback.FTick[0], low);
  EXPECT_TRUE(rig.playback.FResync[1] && rig.playback.FResync[2]);
}

TEST(Seek, ResynchronisationWaitsForAUnitState) {
  // Player 1's first record after the position holds only chat.
  TRig rig(Players(2), 250, Game(300, {100}), true);
  rig.Start();
  rig.playback.FSpeed = 1000;
  rig.playback.SeekTo(99);  // record 99 is player 2's
  EXPECT_EQ(rig.playback.FCounter, 99);
  rig.host.ClearSent();
  rig.Tick();
  ASSERT_GT(rig.playback.FCounter, 110);
  // 99 re-arms player 2 and 101 goes out; 100 (chat only) leaves player 1 waiting, 102
  // re-arms it (tick 1050) and 104 (tick 1051) is its first record sent.
  std::uint32_t first[3] = {0, 0, 0};
  for (const TSent& s : rig.host.Records())
    if (first[s.From] == 0) first[s.From] = FirstTick(s.Run);
  EXPECT_EQ(first[2], 2050u);
  EXPECT_EQ(first[1], 1051u);
  EXPECT_FALSE(rig.playback.FResync[1] || rig.playback.FResync[2]);
}

TEST(Seek, NoTickUpToTheEndEndsTheRecording) {
  std::vector<int> chatOnly;
  for (int i = 250; i < 300; ++i) chatOnly.push_back(i);
  TRig rig(Players(2), 250, Game(300, chatOnly), true);
  rig.Start();
  rig.Tick();
  rig.playback.SeekTo(260);
  EXPECT_EQ(rig.playback.FCounter, 300);
  rig.host.ClearSent();
  rig.Tick();
  EXPECT_TRUE(rig.playback.FPhaseDone);
  EXPECT_TRUE(rig.host.Records().empty());
  // Beyond the end is the end, in either mode.
  TRig classic(Players(2), 250, Game(30));
  classic.Start();
  classic.playback.SeekTo(5000);
  EXPECT_EQ(classic.playback.FCounter, 30);
}

TEST(Seek, BackwardSeekRevivesPlayersAndTakesBackTheirKills) {
  // Birch's last record is 499; Ash goes on to 699. Records 20 ms apart, 2 ms at 1000 %: fewer
  // than the budget lets through, so the game lasts a few seconds.
  TRig rig(Players(2), 250, Game(700, {}, 500, 20));
  rig.Start();
  rig.playback.FSpeed = 1000;
  while (!rig.playback.FFinished[2]) rig.Tick();
  ASSERT_FALSE(rig.playback.FKillList.empty());
  rig.playback.SeekTo(600);
  EXPECT_TRUE(rig.playback.FFinished[2]);
  rig.playback.SeekTo(400);
  EXPECT_FALSE(rig.playback.FFinished[2]);
  for (std::int32_t u : rig.playback.FKillList) EXPECT_FALSE(u > 250 && u <= 500) << u;
  // Birch's records play again and it is finished again when they run out.
  while (rig.playback.FCounter <= 505) rig.Tick();
  EXPECT_TRUE(rig.playback.FFinished[2]);
}

TEST(Seek, IgnoredWithoutLoaderAndWhilePlaybackMovesTheSlider) {
  // Records 40 ms apart, 4 ms at 1000 %: fewer than the budget lets through.
  TRig rig(Players(1), 250, TickRecords(400, 0, 1, 40));
  rig.playback.ResetForSession(250);
  rig.playback.FCounter = 7;
  rig.playback.SeekTo(3);
  EXPECT_EQ(rig.playback.FCounter, 7);
  // The slider moves every 100 records; the window's change handler must not seek then.
  rig.playback.TakeLoader(std::move(rig.demo.Save().Loader), rig.demo.Save().LastMove);
  rig.playback.StartPlayback();
  rig.playback.FSpeed = 1000;
  while (rig.playback.FCounter < 250) rig.Tick();
  EXPECT_EQ(rig.host.SliderPosition, 200);
  // A seek would have cost a record (the one re-establishing the tick).
  EXPECT_EQ(rig.host.Records().size(), static_cast<std::size_t>(rig.playback.FCounter));
}

TEST(GameTime, ThePlayPageShowsTheLowestTickAgainstTheDemosGameTime) {
  // 2 700 ticks of one player from tick 5000: 90 s of game time, read as the demo's information reads it.
  TRig rig(Players(1), 250, TickRecords(2701, 5000), /*timeMode=*/true);
  rig.Start();
  EXPECT_EQ(rig.host.GameTimes.back(), "0:00 of 1:30");
  rig.playback.SeekTo(1350);
  EXPECT_EQ(rig.host.GameTimes.back(), "0:45 of 1:30");
  rig.playback.SeekTo(30);
  EXPECT_EQ(rig.host.GameTimes.back(), "0:01 of 1:30");
  rig.playback.FSpeed = 1000;
  for (std::uint32_t watcher = 0; !rig.playback.Complete() && watcher < 100000; watcher += 30) {
    rig.host.Say(200, UnitState(watcher));
    rig.Tick();
  }
  EXPECT_EQ(rig.host.GameTimes.back(), "1:30 of 1:30");
  // Only changes are shown: one text per second of game time at most, never the same twice in a row.
  for (std::size_t i = 1; i < rig.host.GameTimes.size(); ++i) EXPECT_NE(rig.host.GameTimes[i], rig.host.GameTimes[i - 1]);

  // Records without unit states carry no game time: nothing is shown.
  TRig chatOnly(Players(1), 250, {{0, 1, ChatSub("<p1> hello")}, {0, 1, ChatSub("<p1> bye")}});
  chatOnly.Start();
  EXPECT_EQ(chatOnly.host.GameTimes.back(), "");
}

TEST(GameTime, TextsOfTheClock) {
  struct Case {
    std::uint32_t first, last, lowest;
    bool ended;
    const char* expected;
  } cases[] = {
      {100, 100 + 30 * 2700, 100 + 30 * 754, false, "12:34 of 45:00"},
      {0, 30 * 3723, 30 * 61, false, "1:01 of 1:02:03"},
      {500, 800, 400, false, "0:00 of 0:10"},       // before the first tick
      {500, 800, 5000, false, "0:10 of 0:10"},      // a tick past the last (an out-of-line tick)
      {500, 800, 600, true, "0:10 of 0:10"},        // the end of the recording
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TRig rig(Players(1), 250, TickRecords(10, 0));
    rig.playback.SetGameTimeSpan(true, c.first, c.last);
    rig.playback.FTick[0] = c.lowest;
    rig.playback.FPhaseDone = c.ended;
    EXPECT_EQ(rig.playback.GameTimeText(), c.expected);
  }
  TRig rig(Players(1), 250, TickRecords(10, 0));
  rig.playback.SetGameTimeSpan(false, 0, 0);
  EXPECT_EQ(rig.playback.GameTimeText(), "");
}

}  // namespace
}  // namespace kvx::playback_test
