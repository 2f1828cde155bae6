// The figures of a demo: a scripted game's demo gives back what the games did (units,
// resources, shares, chat, pauses, durations); a game without statistics, a cut demo, a
// damaged one and hostile records give what can be read and say what cannot.
#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "demo/record_form.h"
#include "reader_fixtures.h"
#include "sim/game_subpackets.h"
#include "stats/demo_figures.h"
#include "stats/scripted_demo.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using reader_test::TTempDir;
using stats::ReadDemoFigures;
using stats::TDemoFigures;

// One scripted three-player game for the whole suite (it takes a moment to play).
struct ScriptedFigures : ::testing::Test {
  static inline std::unique_ptr<TTempDir> dir;
  static inline std::string demoFile;
  static inline statstest::TGameTruth truth;

  static void SetUpTestSuite() {
    dir = std::make_unique<TTempDir>("figures");
    demoFile = dir->File("game.kvx");
    truth = statstest::PlayScriptedDemo(dir->Path(), demoFile);
  }
  static void TearDownTestSuite() { dir.reset(); }

  static const stats::TPlayerFigures& Of(const TDemoFigures& f, const std::string& name) {
    for (const auto& p : f.Players)
      if (p.Name == name) return p;
    throw std::runtime_error("no player " + name);
  }
};

TEST_F(ScriptedFigures, EqualWhatTheGamesDid) {
  ASSERT_TRUE(fs::exists(demoFile));
  const TDemoFigures f = ReadDemoFigures(demoFile);
  ASSERT_TRUE(f.Valid()) << f.StatusDetail;
  EXPECT_FALSE(f.Problems.Any()) << f.Problems.Notes().front();
  ASSERT_EQ(f.Players.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(f.Players[k].Name, truth.Names[k]);

  // Durations: ticks as the games stamped them, wall time as the recording game met the packets.
  EXPECT_EQ(f.FirstTick, truth.FirstTick);
  EXPECT_EQ(f.LastTick, truth.LastTick);
  EXPECT_GE(f.GameTicks(), 300u);
  EXPECT_EQ(f.WallMs, truth.WallMs);
  EXPECT_GT(f.WallMs, f.GameTicks() * 1000ull / 30);  // the 2-second pause counts in wall time only

  for (const std::string& name : truth.Names) {
    SCOPED_TRACE(name);
    const auto& p = Of(f, name);
    const auto& t = truth.Players.at(name);
    // The script: the start unit and two more built and finished, one of them killed.
    EXPECT_EQ(t.Created, 3u);
    EXPECT_EQ(t.Lost, 1u);
    EXPECT_EQ(p.UnitsCreated, t.Created);
    EXPECT_EQ(p.UnitsFinished, t.Finished);
    EXPECT_EQ(p.UnitsLost, t.Lost);
    EXPECT_EQ(p.SubPackets, t.SubPackets);
    // Statistics: the cumulative figures of the last one; metal grows 0.75 and energy 12.5 a tick.
    ASSERT_GT(t.Statistics, 1u);
    EXPECT_EQ(p.StatisticsCount, t.Statistics);
    EXPECT_FLOAT_EQ(p.MetalTotal, t.Metal);
    EXPECT_FLOAT_EQ(p.EnergyTotal, t.Energy);
    ASSERT_EQ(p.Resources.size(), t.Statistics);
    const auto& first = p.Resources.front();
    const auto& last = p.Resources.back();
    const double seconds = (last.GameTick - first.GameTick) / 30.0;
    EXPECT_NEAR((last.Metal - first.Metal) / seconds, 22.5, 0.5);
    EXPECT_NEAR((last.Energy - first.Energy) / seconds, 375.0, 8.0);
    // Shares: 50 metal and 200 energy to the next player, so as much received from the one before.
    EXPECT_FLOAT_EQ(p.MetalGiven, t.MetalGiven);
    EXPECT_FLOAT_EQ(p.MetalGiven, 50);
    EXPECT_FLOAT_EQ(p.EnergyGiven, 200);
    EXPECT_FLOAT_EQ(p.MetalReceived, 50);
    EXPECT_FLOAT_EQ(p.EnergyReceived, 200);
    // Activity buckets add up to the totals.
    std::uint64_t created = 0, lost = 0, sub = 0;
    for (const auto& b : p.Activity) created += b.Created, lost += b.Lost, sub += b.SubPackets;
    EXPECT_EQ(created, p.UnitsCreated);
    EXPECT_EQ(lost, p.UnitsLost);
    EXPECT_EQ(sub, p.SubPackets);
    EXPECT_EQ(p.Activity.size(), f.Buckets());
  }

  // The play chat, each line with its sender and a game time inside the game.
  std::vector<std::string> chat;
  for (const auto& line : f.Chat) {
    chat.push_back(line.Text);
    EXPECT_EQ(line.Text, "<" + truth.Names[line.Player - 1u] + "> gg from " + truth.Names[line.Player - 1u]);
    EXPECT_GE(line.At.GameTick, 15u);
    EXPECT_LE(line.At.GameTick, 30u);
  }
  EXPECT_EQ(chat.size(), 3u);

  // One pause of two seconds by Bravo at tick 180; two speed changes by Alpha (+2, then normal).
  ASSERT_EQ(f.Pauses.size(), truth.Pauses);
  ASSERT_EQ(f.Pauses.size(), 1u);
  EXPECT_EQ(truth.Names[f.Pauses[0].By - 1u], "Bravo");
  EXPECT_TRUE(f.Pauses[0].Unpaused);
  EXPECT_GE(f.Pauses[0].DurationMs, 1950u);
  EXPECT_LE(f.Pauses[0].DurationMs, 2100u);
  EXPECT_NEAR(f.Pauses[0].At.GameTick, 180.0 - f.FirstTick, 3.0);
  ASSERT_EQ(f.SpeedChanges.size(), 2u);
  EXPECT_EQ(stats::SpeedText(f.SpeedChanges[0].Speed), "+2");
  EXPECT_EQ(stats::SpeedText(f.SpeedChanges[1].Speed), "Normal");
  EXPECT_EQ(truth.Names[f.SpeedChanges[0].By - 1u], "Alpha");
  EXPECT_EQ(f.Shares.size(), 6u);
}

TEST_F(ScriptedFigures, LimitsThinTheSeriesAndKeepTheTotals) {
  stats::TFigureLimits limits;
  limits.ResourcePoints = 2;
  limits.ActivityBuckets = 3;
  limits.ChatLines = 1;
  limits.Shares = 2;
  const TDemoFigures full = ReadDemoFigures(demoFile);
  const TDemoFigures f = ReadDemoFigures(demoFile, limits);
  EXPECT_GT(f.BucketTicks, full.BucketTicks);
  EXPECT_LE(f.Buckets(), 3u);
  for (std::size_t k = 0; k < f.Players.size(); ++k) {
    const auto& p = f.Players[k];
    const auto& q = full.Players[k];
    EXPECT_LE(p.Resources.size(), 3u);  // thinned to 2, plus one point since
    EXPECT_EQ(p.Resources.front().GameTick, q.Resources.front().GameTick);
    EXPECT_EQ(p.Resources.back().GameTick, q.Resources.back().GameTick);
    EXPECT_FLOAT_EQ(p.MetalTotal, q.MetalTotal);
    std::uint64_t created = 0, sub = 0;
    for (const auto& b : p.Activity) created += b.Created, sub += b.SubPackets;
    EXPECT_EQ(created, q.UnitsCreated);
    EXPECT_EQ(sub, q.SubPackets);
    EXPECT_FLOAT_EQ(p.MetalGiven, q.MetalGiven);  // totals count every share, kept or not
  }
  EXPECT_EQ(f.Chat.size(), 1u);
  EXPECT_EQ(f.Problems.ChatLinesNotKept, 2u);
  EXPECT_EQ(f.Shares.size(), 2u);
  EXPECT_EQ(f.Problems.SharesNotKept, 4u);
}

TEST_F(ScriptedFigures, ACutOrDamagedDemoGivesWhatCanBeReadAndSaysWhatCannot) {
  const TDemoFigures full = ReadDemoFigures(demoFile);
  const std::string bytes = reader_test::ReadFile(demoFile);
  const TSaveFile header(demoFile, true);
  const std::size_t middle = static_cast<std::size_t>(header.HeaderEnd + (bytes.size() - header.HeaderEnd) / 2);

  // Cut in the middle of the records (a crash while recording): the records before are read.
  TTempDir tmp("cut");
  const TDemoFigures cut = ReadDemoFigures(tmp.Write("cut.kvx", bytes.substr(0, middle)));
  ASSERT_TRUE(cut.Valid());
  EXPECT_EQ(cut.Problems.Tail.Kind, TTailKind::CutRecord);
  EXPECT_GT(cut.Records, full.Records / 3);
  EXPECT_LT(cut.Records, full.Records);
  EXPECT_LT(cut.GameTicks(), full.GameTicks());
  ASSERT_FALSE(cut.Problems.Notes().empty());
  EXPECT_NE(cut.Problems.Notes()[0].find("ends inside a record"), std::string::npos);

  // A record's length damaged in the middle: the records after the damage are read as well.
  std::size_t at = header.HeaderEnd;
  while (at < middle) at += GetU16(bytes, at);
  std::string damaged = bytes;
  damaged[at] = '\x01';
  damaged[at + 1] = '\x00';
  const TDemoFigures d = ReadDemoFigures(tmp.Write("damaged.kvx", damaged));
  EXPECT_EQ(d.Problems.DamagedRanges, 1u);
  EXPECT_GT(d.Problems.SkippedBytes, 0u);
  EXPECT_EQ(d.Problems.Tail.Kind, TTailKind::None);
  EXPECT_GE(d.Records + 2, full.Records);
  EXPECT_LT(d.Records, full.Records);
  EXPECT_EQ(d.LastTick, full.LastTick);
  EXPECT_NE(d.Problems.Notes().front().find("damaged in 1 place"), std::string::npos);

  // A header cut short: nothing but the reason.
  const TDemoFigures bad = ReadDemoFigures(tmp.Write("header.kvx", bytes.substr(0, 40)));
  EXPECT_FALSE(bad.Valid());
  EXPECT_EQ(bad.Status, kStatusUnreadable);
  EXPECT_FALSE(bad.StatusDetail.empty());
  EXPECT_TRUE(bad.Players.empty());
}

TEST(Figures, AGameWithoutStatisticsHasUnitsAndTimeButNoResources) {
  TTempDir dir("nostats");
  statstest::TScriptedDemoOptions options;
  options.Statistics = false;
  options.Names = {"Uno", "Dos"};
  options.Ticks = 150;
  const auto truth = statstest::PlayScriptedDemo(dir.Path(), dir.File("plain.kvx"), options);
  const TDemoFigures f = ReadDemoFigures(dir.File("plain.kvx"));
  ASSERT_TRUE(f.Valid());
  EXPECT_FALSE(f.HasStatistics());
  EXPECT_GE(f.GameTicks(), 150u);
  for (const auto& p : f.Players) {
    EXPECT_EQ(p.StatisticsCount, 0u);
    EXPECT_TRUE(p.Resources.empty());
    EXPECT_EQ(p.UnitsCreated, truth.Players.at(p.Name).Created);
    EXPECT_EQ(p.MetalPerSecond(f.GameSeconds()), 0);
  }
}

// Made-up records around one player: what a broken or hostile peer may put into a demo.
std::string Stored(const std::string& run) { return ToRecordForm(run, false); }

TEST(Figures, RecordsNobodyCanUseAreCountedAndChangeNoFigure) {
  using reader_test::PacketRec;
  const std::vector<reader_test::TPlayerSpec> players = {{1, 0, "Ash", 0x300}, {2, 1, "Birch", 0x200}};
  sim::TStatsFields nan;
  nan.MetalTotal = std::nanf("");
  sim::TStatsFields infinite, negative, unreachable;
  infinite.EnergyTotal = std::numeric_limits<float>::infinity();
  negative.MetalTotal = -1;
  unreachable.MetalTotal = 9.4e21f;
  sim::TStatsFields good;
  good.MetalTotal = 90;
  good.EnergyTotal = 900;
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::function<void(const TDemoFigures&)> check;
  };
  const Case cases[] = {
      {"a tick far ahead of the game's clock is ignored",
       {PacketRec(10, 1, Stored(sim::MissingUnitState(100))), PacketRec(10, 1, Stored(sim::MissingUnitState(0x7FFFFFF0))),
        PacketRec(10, 1, Stored(sim::MissingUnitState(130)))},
       [](const TDemoFigures& f) {
         EXPECT_EQ(f.GameTicks(), 30u);
         EXPECT_EQ(f.Problems.OutOfLineTicks, 1u);
       }},
      {"statistics and shares that are no usable number are not read",
       {PacketRec(10, 1, Stored(sim::MissingUnitState(10) + sim::Statistics(good))),
        PacketRec(10, 1, Stored(sim::MissingUnitState(40) + sim::Statistics(nan))),
        PacketRec(10, 1, Stored(sim::MissingUnitState(50) + sim::Statistics(infinite))),
        PacketRec(10, 1, Stored(sim::MissingUnitState(60) + sim::Statistics(negative))),
        PacketRec(10, 1, Stored(sim::MissingUnitState(70) + sim::Statistics(unreachable))),
        PacketRec(10, 1, Stored(sim::Share(true, 0x200, 0x300, -5))),
        PacketRec(10, 1, Stored(sim::Share(true, 0x200, 0x300, 9.4e21f)))},
       [](const TDemoFigures& f) {
         EXPECT_EQ(f.Problems.BadFigures, 6u);
         ASSERT_EQ(f.Problems.Notes().size(), 1u);
         EXPECT_NE(f.Problems.Notes()[0].find("not read"), std::string::npos);
         EXPECT_FLOAT_EQ(f.Players[0].MetalTotal, 90);
         EXPECT_EQ(f.Players[0].StatisticsCount, 1u);
         EXPECT_TRUE(f.Shares.empty());
       }},
      {"senders outside the list and units outside every block count for nobody",
       {PacketRec(10, 0, Stored(sim::Chat("<X> who am I"))), PacketRec(10, 9, Stored(sim::UnitFinished(7))),
        PacketRec(10, 1, Stored(sim::UnitCreate(1, 501, 0, 0, 0) + sim::UnitCreate(1, 250, 0, 0, 0)))},
       [](const TDemoFigures& f) {
         EXPECT_EQ(f.Problems.UnlistedSenderRecords, 2u);
         // Unit 250 is the last of the lower id's (Birch's) block; 501 lies beyond both blocks.
         EXPECT_EQ(f.Players[1].UnitsCreated, 1u);
         EXPECT_EQ(f.Players[0].UnitsCreated, 0u);
         EXPECT_EQ(f.Players[0].SubPackets, 2u);
         ASSERT_EQ(f.Chat.size(), 1u);
         EXPECT_EQ(f.Chat[0].Player, 0);
       }},
      {"an unknown sub-packet type ends the reading of its run, and a bad stored packet is counted",
       {PacketRec(10, 1, Stored(sim::UnitFinished(300)) + std::string("\xEE\x01\x02", 3)),
        PacketRec(10, 1, std::string("\x04\xFF\xFF\xFF", 4))},
       [](const TDemoFigures& f) {
         EXPECT_EQ(f.Problems.UnreadSubPacketBytes, 3u);
         EXPECT_EQ(f.Players[0].UnitsFinished, 1u);
         EXPECT_EQ(f.Records, 2u);
       }},
      {"a repeated chat line of one player shows once; a pause never ended lasts to the end",
       {PacketRec(10, 2, Stored(sim::Chat("<Birch> gg"))), PacketRec(10, 2, Stored(sim::Chat("<Birch> gg"))),
        PacketRec(10, 1, Stored(sim::Pause(true))), PacketRec(700, 1, Stored(sim::Pause(true))),
        PacketRec(300, 2, Stored(sim::Chat("<Birch> gg")))},
       [](const TDemoFigures& f) {
         EXPECT_EQ(f.Chat.size(), 1u);
         ASSERT_EQ(f.Pauses.size(), 1u);
         EXPECT_FALSE(f.Pauses[0].Unpaused);
         EXPECT_EQ(f.Pauses[0].DurationMs, 1000u);
         EXPECT_EQ(f.WallMs, 1030u);
       }},
      {"ticks going on long after the last counted sub-packet keep the activity within its bound",
       [] {
         // 160,000 ticks (89 minutes) in steps the clock accepts; one finished unit at the start.
         std::vector<std::string> records{PacketRec(10, 1, Stored(sim::MissingUnitState(10) + sim::UnitFinished(300)))};
         for (std::uint32_t step = 1; step <= 20; ++step)
           records.push_back(PacketRec(10, 1, Stored(sim::MissingUnitState(10 + step * 8000))));
         return records;
       }(),
       [](const TDemoFigures& f) {
         EXPECT_EQ(f.GameTicks(), 160000u);
         EXPECT_LE(f.Buckets(), stats::TFigureLimits{}.ActivityBuckets);
         EXPECT_GE(f.Buckets() * f.BucketTicks, f.GameTicks());
         std::uint64_t counted = 0;
         for (const auto& b : f.Players[0].Activity) counted += b.SubPackets;
         EXPECT_EQ(counted, f.Players[0].SubPackets);
         EXPECT_EQ(f.Players[1].Activity.size(), f.Buckets());
       }},
  };
  TTempDir dir("hostile");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = reader_test::Header(5, players);
    for (const auto& r : c.records) file += r;
    const TDemoFigures f = ReadDemoFigures(dir.Write("case.kvx", file));
    ASSERT_TRUE(f.Valid()) << f.StatusDetail;
    c.check(f);
  }
}

}  // namespace
}  // namespace kvx
