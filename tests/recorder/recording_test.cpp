// A game recorded through the proxy: when the demo opens, its name, its header from the live
// tables, one record per run of the running game, and the end with the summary.
#include <fstream>

#include "recorder_rig.h"

namespace kvx::recorder::test {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Recording, AJoinedGameIsRecordedFromLoadingStartWithTheRunsAsTheyCame) {
  TRig rig;
  rig.Settings.SetOption("autorec", "1");
  rig.Settings.SetOption("createtxt", "1");
  TTable table(rig, {"Bob", "Alice", "Carol"});

  table.FromOther(0, HostAnnounce() + Status("Green Hills", 250, 1, 2));
  table.FromOther(1, Status("ignored map", 99, 0, 1));
  table.FromOther(1, Chat("<Carol> hello"));
  EXPECT_EQ(table.FromGame(Status("mine", 7, 1) + UnitListEntry(2, 0x1234, 5)), dp::DP_OK);
  table.Drain();
  ASSERT_EQ(rig.State().MapName, "Green Hills");
  EXPECT_EQ(rig.State().MaxUnits, 250);

  // The host's status reached the other players with byte 181 unchanged; the game's own went
  // out with 2 there, announcing the recorder.
  std::vector<testing::TReceived> atHost = table.DrainOther(0);
  ASSERT_FALSE(atHost.empty());
  const std::string sent = RunOf(atHost.back().Data);
  ASSERT_GE(sent.size(), 192u);
  EXPECT_EQ(GetU8(sent, 181), 2);

  table.FromOther(0, LoadingStart());
  table.Drain();
  ASSERT_EQ(rig.Demos().size(), 1u);
  EXPECT_EQ(rig.Demos()[0].filename().string(), "03_04_2001 17_05_09 - Green Hills.kvx");

  // Play: the first unit state starts it; then traffic both ways.
  rig.Clock.Advance(500);
  const std::string first = ShortUnitState(10) + ShortUnitState(11);
  table.FromOther(0, first);
  table.Drain();
  rig.Clock.Advance(40);
  const std::string mine = UnitStateFull(12, 77) + Chat("<Bob> gg");
  EXPECT_EQ(table.FromGame(mine), dp::DP_OK);
  rig.Clock.Advance(70000);
  const std::string theirs = ShortUnitState(13) + UnitCreated(252, 5, 6, 7);
  table.FromOther(1, theirs);
  table.Drain();
  EXPECT_EQ(table.Game->Close(), dp::DP_OK);

  const std::string file = rig.Demos()[0].string();
  TSaveFile demo(file, false);
  ASSERT_EQ(demo.Status, kStatusValid);
  EXPECT_EQ(demo.MapName, "Green Hills");
  EXPECT_EQ(demo.MaxUnits, 250);
  ASSERT_EQ(demo.PlayerCount, 3);
  EXPECT_EQ(demo.Players[1].Name, "Bob");
  EXPECT_EQ(demo.Players[2].Name, "Alice");
  EXPECT_EQ(demo.Players[3].Name, "Carol");
  EXPECT_EQ(demo.Players[1].Side, 1);
  EXPECT_EQ(demo.Players[2].Side, 1);
  EXPECT_EQ(demo.Players[2].RecordedId, 0u);  // the status sub-packets here carry no id
  EXPECT_FALSE(demo.Players[3].StatusPacket.empty());
  EXPECT_EQ(demo.VersionText, "0.98\xDF" "5");
  EXPECT_NE(demo.LobbyChat.find("<Carol> hello\r"), std::string::npos);
  EXPECT_EQ(demo.UnitList.substr(0, 14), UnitListEntry(2, 0x1234, 5));

  const std::vector<TRecordSeen> records = Records(file);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Sender, 2);
  EXPECT_EQ(records[0].Run, first);
  EXPECT_EQ(records[0].Delay, 0u);
  EXPECT_EQ(records[1].Sender, 1);
  EXPECT_EQ(records[1].Run, mine);  // before the recorder touched anything
  EXPECT_EQ(records[1].Delay, 40u);
  EXPECT_EQ(records[2].Sender, 3);
  EXPECT_EQ(records[2].Run, theirs);
  EXPECT_EQ(records[2].Delay, 65535u);  // a long pause is stored as the longest a record can say

  // The summary beside it, and the block says the session ended.
  const std::string summary = ReadFile(rig.Demos()[0].replace_extension(".txt"));
  EXPECT_NE(summary.find("Map played: Green Hills\r\n"), std::string::npos);
  EXPECT_NE(summary.find("Bob\r\nAlice\r\nCarol\r\n"), std::string::npos);
  EXPECT_EQ(rig.Block().Word(block::kPhase), block::kPhaseClosed);
}

}  // namespace
}  // namespace kvx::recorder::test
