// The whole loop: a scripted three-player game with the recorder in every game writes three
// demos, and the replayer engine plays them to scripted watchers who must receive exactly what
// the demo holds, at the recorded pace; and the comparison does catch a loss or a wrong demo.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "demo/savefile.h"
#include "scenario/replay_check.h"
#include "scenario/recorded_match.h"

namespace kvx {
namespace {

constexpr std::uint32_t kTicks = 25 * 30;  // 25 s of play: the script runs once and starts again

struct RecordReplay : ::testing::Test {
  static void SetUpTestSuite() {
    // A folder of this run's own: several build trees may run the tests at once.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("kvx-e2e-record-replay-" + std::to_string(stamp)));
    std::filesystem::remove_all(*dir_);
    sim::TMatchOptions options;
    options.Ticks = kTicks;
    options.OutDir = *dir_;
    match_ = new sim::TMatchResult(sim::PlayRecordedMatch(options));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete match_;
    delete dir_;
  }
  static std::filesystem::path* dir_;
  static sim::TMatchResult* match_;
};
std::filesystem::path* RecordReplay::dir_ = nullptr;
sim::TMatchResult* RecordReplay::match_ = nullptr;

TEST_F(RecordReplay, EveryPlayersDemoPlaysToTheEndAndEveryWatcherReceivesItExactly) {
  ASSERT_TRUE(match_->Ok) << match_->Problem;
  ASSERT_EQ(match_->Demos.size(), 3u);
  EXPECT_GT(match_->PacketsSent, 3u * kTicks);
  for (const auto& demo : match_->Demos) {
    SCOPED_TRACE(demo.Player);
    ASSERT_FALSE(demo.Demo.empty());
    EXPECT_FALSE(demo.Summary.empty());
    EXPECT_EQ(demo.Demo.parent_path().filename(), demo.Player);

    scenario::TReplayCheckOptions options;
    options.Demo = demo.Demo.string();
    const scenario::TReplayCheck check = scenario::CheckReplay(options);
    ASSERT_TRUE(check.Playable) << check.Problem;
    EXPECT_TRUE(check.PlayedToEnd);
    EXPECT_TRUE(check.Errors.empty()) << check.Errors.front();
    EXPECT_EQ(check.Players, 3);
    EXPECT_EQ(check.PlayerNames.front(), demo.Player);  // the recording player comes first
    // Every record goes out but the few holding only what the replayer holds back (speed changes).
    EXPECT_GE(check.RecordsSent + 10, check.Records);
    EXPECT_GT(check.Withheld, 0u);  // the script's speed changes and pauses
    ASSERT_EQ(check.Watchers.size(), 2u);
    for (const auto& w : check.Watchers) {
      SCOPED_TRACE(w.Name);
      EXPECT_TRUE(w.Synchronised && w.Started && w.SawEnd);
      EXPECT_EQ(w.Records, check.RecordsSent);
      EXPECT_EQ(w.Compared, check.ExpectedSubPackets);
      EXPECT_EQ(w.Faults(), 0u) << w.FirstMismatch;
      for (std::uint8_t kind : {0x05, 0x09, 0x0B, 0x0C, 0x12, 0x16, 0x28, 0x2C}) EXPECT_GT(w.PerKind.count(kind), 0u) << int(kind);
      // Every player's unit state of every tick reached the watcher.
      EXPECT_GE(w.PerKind.at(0x2C), 3u * kTicks);
      ASSERT_TRUE(w.TickSeen);
      EXPECT_GE(w.LastTick - w.FirstTick + 1, kTicks);
    }
    EXPECT_TRUE(check.Faithful());
    // The replayer keeps the game's own pace: the game time of the ticks, within one second.
    const std::uint64_t gameMs = (check.Watchers[0].LastTick - check.Watchers[0].FirstTick) * 1000ull / 30;
    EXPECT_NEAR(static_cast<double>(check.PlaybackMs), static_cast<double>(gameMs), 1000.0);
  }
}

TEST_F(RecordReplay, ALostRecordOrAnotherDemoIsReportedAsMismatches) {
  ASSERT_TRUE(match_->Ok) << match_->Problem;
  const std::string alpha = match_->Demos[0].Demo.string();

  scenario::TReplayCheckOptions lossy;
  lossy.Demo = alpha;
  lossy.LoseRecord = 500;
  const scenario::TReplayCheck lost = scenario::CheckReplay(lossy);
  ASSERT_TRUE(lost.Playable);
  EXPECT_FALSE(lost.Faithful());
  for (const auto& w : lost.Watchers) {
    EXPECT_EQ(w.Records + 1, lost.RecordsSent);
    EXPECT_GT(w.Faults(), 0u);
    EXPECT_FALSE(w.FirstMismatch.empty());
  }

  scenario::TReplayCheckOptions other;
  other.Demo = alpha;
  other.CompareWith = match_->Demos[1].Demo.string();  // Bravo's view of the same game
  other.Watchers = {"Eye"};
  const scenario::TReplayCheck wrong = scenario::CheckReplay(other);
  ASSERT_TRUE(wrong.Playable);
  EXPECT_TRUE(wrong.PlayedToEnd);
  EXPECT_GT(wrong.Watchers.at(0).Mismatches, 0u);
  EXPECT_FALSE(wrong.Faithful());
}

TEST(ReplayCheck, ADemoTheReaderRefusesIsNotPlayed) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto path = std::filesystem::temp_directory_path() / ("kvx-e2e-not-a-demo-" + std::to_string(stamp) + ".kvx");
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a demo at all", f);
  std::fclose(f);
  scenario::TReplayCheckOptions options;
  options.Demo = path.string();
  const scenario::TReplayCheck check = scenario::CheckReplay(options);
  EXPECT_FALSE(check.Playable);
  EXPECT_FALSE(check.Problem.empty());
  EXPECT_FALSE(check.Faithful());
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kvx
