// The recorder-to-recorder messages one packet at a time: extension messages and map positions as
// they arrive, the shared-block service step, the chat relay's rule, and what a broken message or
// a sender missing from the table cannot make the recorder do.
#include <gtest/gtest.h>

#include "recorder/peers/peer_messages.h"
#include "recorder/recorder_rig.h"

namespace kvx::recorder::test {
namespace {

struct TAnalysed {
  bool Modified = false;
  std::string Run;
};

TAnalysed Analyse(TDPlay& proxy, const std::string& run, dp::DPID sender, dp::DPID recipient = 0) {
  TAnalysed a;
  std::string out;
  const std::string wire = Wire(run);
  proxy.AnalysePacket(wire, sender, recipient, out);
  a.Modified = proxy.State().Modified;
  proxy.State().Modified = false;
  a.Run = RunOf(a.Modified ? out : wire);
  return a;
}

std::string Extension(std::uint8_t subType, const std::string& payload) {
  return std::string{'\xFB', static_cast<char>(payload.size()), static_cast<char>(subType)} + payload;
}
std::string MapPosition(std::uint16_t x, std::uint16_t y) {
  std::string s(5, '\0');
  s[0] = '\xFC';
  PutU16(s, 1, x);
  PutU16(s, 3, y);
  return s;
}

// A recorded game in play with two other players: Alice (entry 2) hosts, Carol is entry 3.
struct PeerTable : ::testing::Test {
  TRig rig;
  std::unique_ptr<TTable> table;
  dp::DPID alice = 0, carol = 0;

  void SetUp() override {
    rig.Settings.SetOption("sharepos", "1");
    rig.Settings.SetOption("autorec", "1");
    table = std::make_unique<TTable>(rig, std::vector<std::string>{"Bob", "Alice", "Carol"});
    alice = table->OtherIds[0];
    carol = table->OtherIds[1];
    table->StartPlay();
    // Both others run a recorder that takes extension messages (their status said so).
    for (int k : {2, 3}) {
      rig.State().Players[static_cast<std::size_t>(k)].HasRecorder = true;
      rig.State().Players[static_cast<std::size_t>(k)].ExtRecorder = true;
    }
  }
  TPeerSession& Peers() { return rig.State().Peers; }
  // Every run sent to `machine` since the last call.
  std::vector<std::string> RunsAt(std::size_t machine) {
    std::vector<std::string> runs;
    for (const auto& got : table->DrainOther(machine)) runs.push_back(RunOf(got.Data));
    return runs;
  }
};

TEST(PeerInbox, KeepsAtMost64PayloadsOfAtMost100BytesDroppingTheOldest) {
  TPeerSession peers;
  for (int i = 0; i < 70; ++i) AddToInbox(peers, std::to_string(i) + std::string(150, 'x'));
  ASSERT_EQ(peers.Inbox.size(), kMaxInboxEntries);
  EXPECT_EQ(peers.Inbox.front().substr(0, 2), "6x");
  EXPECT_EQ(peers.Inbox.back().substr(0, 2), "69");
  for (const std::string& entry : peers.Inbox) EXPECT_EQ(entry.size(), kMaxPayload);
}

TEST_F(PeerTable, ExtensionMessagesByKindSenderAndAlliance) {
  struct Case {
    const char* Name;
    std::string Sub;
    int Sender;  // 0 the local player, 1 Alice, 2 Carol, -1 a stranger
    bool AliceAllied;
    bool Replay;
    std::size_t Inbox;
    bool AliceReady;
    std::uint32_t AliceMemory;
    bool Cut = false;  // the message's length runs past the packet: it takes the rest with it
  };
  const std::vector<Case> cases = {
      {"payload from an ally", Extension(0, "abc"), 1, true, false, 1, false, 0},
      {"payload from a player not allied", Extension(0, "abc"), 1, false, false, 0, false, 0},
      {"payload in a replay", Extension(0, "abc"), 1, false, true, 1, false, 0},
      {"payload from the local player", Extension(0, "abc"), 0, true, false, 0, false, 0},
      {"payload from a stranger", Extension(0, "abc"), -1, true, true, 0, false, 0},
      {"ready", Extension(1, ""), 1, false, false, 0, true, 0},
      {"memory word", Extension(2, std::string("\x05\x00\x00\x00", 4)), 1, false, false, 0, false, 5},
      {"memory word too short", Extension(2, "\x05"), 1, false, false, 0, false, 0},
      {"length beyond the packet", std::string("\xFB\x10\x00" "abc", 6), 1, true, false, 0, false, 0, true},
      {"header cut short", std::string("\xFB\x05", 2), 1, true, false, 0, false, 0, true},
  };
  const dp::DPID stranger = 0x7777;
  rig.State().Settings.ShareMapPos = false;  // no position after the local player's runs
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSessionState& s = rig.State();
    s.Peers = TPeerSession{};
    s.Players[2].Allied = c.AliceAllied;
    s.LiveGame = !c.Replay;
    const dp::DPID sender = c.Sender == 0 ? table->Me : c.Sender == 1 ? alice : c.Sender == 2 ? carol : stranger;
    const TAnalysed a = Analyse(rig.Proxy(), c.Sub + UnitFinished(7), sender);
    // Never for the game, whole or not; what follows it is untouched.
    ASSERT_TRUE(a.Modified);
    EXPECT_EQ(a.Run, std::string("\x2A\x64", 2) + (c.Cut ? "" : UnitFinished(7)));
    EXPECT_EQ(s.Peers.Inbox.size(), c.Inbox);
    EXPECT_EQ(s.Peers.Ready[2], c.AliceReady);
    EXPECT_EQ(s.Peers.Memory[2], c.AliceMemory);
    EXPECT_FALSE(s.Peers.Ready[0] || s.Peers.Memory[0] != 0);
  }
}

TEST_F(PeerTable, ExtensionMessagesPassUnreadBeforePlay) {
  TRig other;
  TTable room(other, {"Bob", "Alice"});
  const TAnalysed a = Analyse(other.Proxy(), Extension(0, "abc"), room.OtherIds[0]);
  EXPECT_FALSE(a.Modified);
  EXPECT_TRUE(other.State().Peers.Inbox.empty());
}

TEST_F(PeerTable, MapPositionsInAreKeptAndTakenOutAndSwitchOffIsMinusOne) {
  struct Case {
    const char* Name;
    std::string Sub;
    int Sender;  // 1 Alice, -1 a stranger
    bool Sharing;
    bool Dropped;
    std::uint32_t X, Y;  // Alice's words afterwards
  };
  const std::vector<Case> cases = {
      {"a position", MapPosition(0x1234, 0x0567), 1, true, true, 0x1234, 0x0567},
      {"sharing switched off", MapPosition(0xFFFF, 0xFFFF), 1, true, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"one coordinate at its largest", MapPosition(0xFFFF, 3), 1, true, true, 0xFFFF, 3},
      {"local sharing off: passes", MapPosition(9, 9), 1, false, false, 0, 0},
      {"from a stranger: nothing kept", MapPosition(9, 9), -1, true, true, 0, 0},
      {"cut short", std::string("\xFC\x01\x02", 3), 1, true, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    rig.Block().SetPlayerWord(block::kPosX, 2, 0);
    rig.Block().SetPlayerWord(block::kPosY, 2, 0);
    rig.State().Settings.ShareMapPos = c.Sharing;
    const TAnalysed a = Analyse(rig.Proxy(), c.Sub, c.Sender == 1 ? alice : 0x7777);
    EXPECT_EQ(a.Modified, c.Dropped);
    if (c.Dropped) {
      EXPECT_EQ(a.Run, std::string("\x2A\x64", 2));
    }
    EXPECT_EQ(rig.Block().PlayerWord(block::kPosX, 2), c.X);
    EXPECT_EQ(rig.Block().PlayerWord(block::kPosY, 2), c.Y);
  }
  // Nothing a stranger sent lands on any player's words.
  for (int p = 1; p <= kMaxPlayers; ++p) EXPECT_NE(rig.Block().PlayerWord(block::kPosX, p), 9u);
}

TEST_F(PeerTable, TheLocalPositionGoesOutAndNoStrangerGetsOneInTheDemo) {
  rig.Block().SetWord(block::kLocalPosX, 0x0102);
  rig.Block().SetWord(block::kLocalPosY, 0x0304);
  const TAnalysed own = Analyse(rig.Proxy(), ShortUnitState(5), table->Me);
  ASSERT_TRUE(own.Modified);
  EXPECT_EQ(own.Run, ShortUnitState(5) + MapPosition(0x0102, 0x0304));
  Analyse(rig.Proxy(), ShortUnitState(6), 0x7777);
  rig.Proxy().FinishRecording();
  const auto demos = rig.Demos();
  ASSERT_EQ(demos.size(), 1u);
  bool sawStranger = false;
  for (const auto& r : Records(demos[0].string())) {
    if (r.Run.find(ShortUnitState(6)) == std::string::npos) continue;
    sawStranger = true;
    EXPECT_EQ(r.Run.find('\xFC'), std::string::npos);
  }
  EXPECT_TRUE(sawStranger);
}

TEST_F(PeerTable, StopSharingTellsThePeersAndSetsEveryWordToMinusOne) {
  RunsAt(0);
  RunsAt(1);
  StopSharingMapPositions(rig.Proxy());
  EXPECT_FALSE(rig.State().Settings.ShareMapPos);
  for (int p = 1; p <= kMaxPlayers; ++p) {
    EXPECT_EQ(rig.Block().PlayerWord(block::kPosX, p), 0xFFFFFFFFu);
    EXPECT_EQ(rig.Block().PlayerWord(block::kPosY, p), 0xFFFFFFFFu);
  }
  EXPECT_EQ(RunsAt(0), std::vector<std::string>{MapPositionOffMessage()});
  EXPECT_EQ(RunsAt(1), std::vector<std::string>{MapPositionOffMessage()});
}

TEST_F(PeerTable, ServiceStepServesTheOutsideProgram) {
  TSharedBlock& b = rig.Block();
  RunsAt(0);
  RunsAt(1);
  // Only Alice's recorder takes extension messages.
  rig.State().Players[3].ExtRecorder = false;

  // A payload longer than its area is cut to 100 bytes; the request word is cleared.
  b.Memory().WriteBytes(760, std::string(120, 'p'));
  b.SetWord(860, 120);
  Analyse(rig.Proxy(), ShortUnitState(2), alice);
  EXPECT_EQ(b.Word(860), 0u);
  EXPECT_EQ(RunsAt(0), std::vector<std::string>{Extension(0, std::string(100, 'p'))});
  EXPECT_TRUE(RunsAt(1).empty());

  // Text for the local game only, up to its first zero byte.
  b.Memory().WriteBytes(0, std::string("hello there\0junk", 16));
  b.SetWord(100, 1);
  Analyse(rig.Proxy(), ShortUnitState(3), alice);
  EXPECT_EQ(b.Word(100), 0u);
  bool shown = false;
  for (const auto& got : table->Drain())
    shown = shown || RunOf(got.Data) == Chat("hello there");
  EXPECT_TRUE(shown);
  EXPECT_TRUE(RunsAt(0).empty());

  // The memory word: reported once while it stays the same.
  b.SetWord(block::kGameMemory, 0xFFFFFFFEu);
  Analyse(rig.Proxy(), ShortUnitState(4), alice);
  Analyse(rig.Proxy(), ShortUnitState(5), alice);
  const auto runs = RunsAt(0);
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(std::count(runs.begin(), runs.end(), Extension(2, std::string("\xFE\xFF\xFF\xFF", 4))), 1);
  EXPECT_NE(std::find(runs.begin(), runs.end(), Chat("Bob changed memory -2")), runs.end());
  EXPECT_EQ(Peers().Memory[1], 0xFFFFFFFEu);
}

TEST_F(PeerTable, MemoryReportsWaitForPlayAndForTheDate) {
  TRig other;
  other.DateTime.Set({2001, 4, 2, 12, 0, 0, 0});
  TTable room(other, {"Bob", "Alice"});
  Analyse(other.Proxy(), Status("m", 250, 0, 2), room.OtherIds[0]);
  other.Block().SetWord(block::kGameMemory, 7);
  Analyse(other.Proxy(), ShortUnitState(1), room.OtherIds[0]);
  EXPECT_EQ(other.State().Peers.LastMemory, 0u);  // the battle room reports nothing
  room.StartPlay();
  room.DrainOther(0);
  Analyse(other.Proxy(), ShortUnitState(2), room.OtherIds[0]);
  EXPECT_EQ(other.State().Peers.LastMemory, 7u);
  // Before 3 April 2001 the peers hear of it, nobody is shown a line.
  for (const auto& got : room.DrainOther(0)) EXPECT_EQ(static_cast<std::uint8_t>(RunOf(got.Data)[0]), 0xFB);
}

TEST_F(PeerTable, TheReadyHandshakeEndsWhenEveryPlayerIsReady) {
  TSharedBlock& b = rig.Block();
  RunsAt(0);
  RunsAt(1);
  b.SetWord(block::kHandshake, 2);
  Analyse(rig.Proxy(), ShortUnitState(2), alice);
  Analyse(rig.Proxy(), ShortUnitState(3), alice);
  EXPECT_EQ(RunsAt(0), std::vector<std::string>{Extension(1, "")});  // once
  EXPECT_EQ(b.Word(block::kHandshake), 2u);
  Analyse(rig.Proxy(), Extension(1, ""), alice);
  EXPECT_EQ(b.Word(block::kHandshake), 2u);  // Carol has not said so yet
  Analyse(rig.Proxy(), Extension(1, ""), carol);
  Analyse(rig.Proxy(), ShortUnitState(4), carol);
  EXPECT_EQ(b.Word(block::kHandshake), 3u);
  const std::string unpause("\x19\x00\x00", 3);
  const auto alicesRuns = RunsAt(0);
  EXPECT_NE(std::find(alicesRuns.begin(), alicesRuns.end(), unpause), alicesRuns.end());
  bool local = false;
  for (const auto& got : table->Drain()) local = local || RunOf(got.Data) == unpause;
  EXPECT_TRUE(local);
}

TEST_F(PeerTable, GameCodeChecksArePacedByLocalPacketsAndOnlyOnTheKnownBuildInALiveGame) {
  // The build probe matches at loading, then someone changes it: the fifth local packet's check
  // finds it and the next packet reports the word.
  rig.GameMemory.Map(0x4AD494, std::string("\x00\x55\xE8", 3));
  rig.State().KnownBuild = true;
  rig.GameMemory.Write(0x4AD494, "\x90");
  for (int i = 0; i < 4; ++i) Analyse(rig.Proxy(), ShortUnitState(10 + static_cast<std::uint32_t>(i)), table->Me);
  Analyse(rig.Proxy(), ShortUnitState(20), alice);  // the others' packets do not count
  EXPECT_EQ(rig.Block().Word(block::kGameMemory), 0u);
  Analyse(rig.Proxy(), ShortUnitState(14), table->Me);
  EXPECT_EQ(rig.Block().Word(block::kGameMemory), 1u);
  EXPECT_EQ(Peers().CheckCountdown, 20);
  RunsAt(0);
  Analyse(rig.Proxy(), ShortUnitState(15), table->Me);
  const auto runs = RunsAt(0);
  EXPECT_NE(std::find_if(runs.begin(), runs.end(),
                         [](const std::string& r) { return r.find(Extension(2, std::string("\x01\x00\x00\x00", 4))) == 0; }),
            runs.end());

  // In a replay the countdown runs on below 0 and no check is made.
  rig.Block().SetWord(block::kGameMemory, 0);
  Peers().CheckCountdown = 1;
  rig.State().LiveGame = false;
  for (int i = 0; i < 3; ++i) Analyse(rig.Proxy(), ShortUnitState(30 + static_cast<std::uint32_t>(i)), table->Me);
  EXPECT_EQ(Peers().CheckCountdown, -2);
  EXPECT_EQ(rig.Block().Word(block::kGameMemory), 0u);
}

TEST(ChatRelayRule, WhichLinesQualify) {
  struct Case {
    const char* Text;
    bool Relayed;
  };
  const Case cases[] = {
      {"<Bob> hello", true},
      {"<Bob->Allies> attack now", true},
      {"<Bob->Enemies> gg", true},
      {"<Bob->Carol> secret", false},
      {"<Bob> a->Allies> b", false},  // its first "> " stands before the "->"
      {"<Bob> 1->2", false},
      {"->Allies no prompt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ChatLineRelayable(c.Text), c.Relayed) << c.Text;
}

TEST_F(PeerTable, OnlyTheWritersRecorderRelaysAndAlliesLinesOnlyToAllies) {
  RunsAt(0);
  RunsAt(1);
  const auto relayedTo = [&](std::size_t machine) {
    std::vector<std::string> found;
    for (const std::string& run : RunsAt(machine))
      if (!run.empty() && static_cast<std::uint8_t>(run[0]) == 0xF9) found.push_back(run);
    return found;
  };
  std::string expected(9, '\0');
  expected[0] = '\xF9';
  PutU32(expected, 1, table->Me);
  PutU32(expected, 5, alice);
  const std::string line = Chat("<Bob> psst");

  // A line to Alice reaches Carol's recorder, not Alice's.
  Analyse(rig.Proxy(), line, table->Me, alice);
  EXPECT_EQ(relayedTo(1), std::vector<std::string>{expected + line.substr(1)});
  EXPECT_TRUE(relayedTo(0).empty());
  // A line to everybody, or one that came in from another player, is not relayed.
  Analyse(rig.Proxy(), line, table->Me, 0);
  Analyse(rig.Proxy(), Chat("<Alice> psst"), alice, table->Me);
  EXPECT_TRUE(relayedTo(1).empty());
  // "->Allies": only to players allied with Bob.
  const std::string allies = Chat("<Bob->Allies> plan");
  rig.State().Players[3].Allied = false;
  Analyse(rig.Proxy(), allies, table->Me, alice);
  EXPECT_TRUE(relayedTo(1).empty());
  rig.State().Players[3].Allied = true;
  Analyse(rig.Proxy(), allies, table->Me, alice);
  EXPECT_EQ(relayedTo(1), std::vector<std::string>{expected + allies.substr(1)});
}

}  // namespace
}  // namespace kvx::recorder::test
