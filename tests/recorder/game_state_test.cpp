// AnalysePacket through battle room, loading and play: what it learns, what it changes, and what
// hostile or broken packets cannot make it do.
#include "recorder_rig.h"
#include "test_bytes.h"

namespace kvx::recorder::test {
namespace {

struct TAnalysed {
  bool Modified = false;
  std::string Run;  // the run passed on (the original one when unchanged)
  dp::DPID Recipient = 0;
};

TAnalysed Analyse(TDPlay& proxy, const std::string& wire, dp::DPID sender, dp::DPID recipient = 0) {
  TAnalysed a;
  a.Recipient = recipient;
  std::string out;
  proxy.AnalysePacket(wire, sender, a.Recipient, out);
  a.Modified = proxy.State().Modified;
  // Clearing the flag after reading it matters: otherwise a change in one call would show as a
  // change in every later call on the same proxy.
  proxy.State().Modified = false;
  // The run is taken from the output only when the proxy changed the packet, so an unchanged
  // packet is compared exactly as it arrived.
  a.Run = RunOf(a.Modified ? out : wire);
  return a;
}

TEST(GameState, TheHostStatusGivesMapAndUnitLimitAndTheBlockMirrorsThem) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  // Alice's status is taken as the host's. The map name is twelve characters, the unit limit 250,
  // and the third argument ends up as entry 2's Side.
  Analyse(rig.Proxy(), Wire(Status("Twelve Chars", 250, 1)), table.OtherIds[0]);
  EXPECT_EQ(rig.State().MapName, "Twelve Chars");
  // Reading 13 bytes checks the twelve characters and also the terminating zero written after
  // them.
  EXPECT_EQ(rig.Block().Memory().ReadBytes(block::kMapName, 13), std::string("Twelve Chars") + '\0');
  EXPECT_EQ(rig.Block().Word(block::kMaxUnits), 250u);
  EXPECT_EQ(rig.Block().PlayerWord(block::kStatusByte, 2), 7u);
  EXPECT_EQ(rig.State().Players[2].Side, 1);
  // A status from someone who is not the host changes no map.
  Analyse(rig.Proxy(), Wire(Status("Other", 10)), table.Me);
  EXPECT_EQ(rig.State().MapName, "Twelve Chars");
}

TEST(GameState, StatusByte181AnnouncesRecorders) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice", "Carol"});
  // Our own status goes out with byte 181 rewritten to 2, so it counts as modified. Carol's with 1
  // passes unchanged but marks entry 3 as having a recorder. A 2 from Alice sets her ExtRecorder.
  TAnalysed own = Analyse(rig.Proxy(), Wire(Status("m", 1, 0, 0)), table.Me);
  ASSERT_TRUE(own.Modified);
  EXPECT_EQ(GetU8(own.Run, 181), 2);
  TAnalysed other = Analyse(rig.Proxy(), Wire(Status("m", 1, 0, 1)), table.OtherIds[1]);
  EXPECT_FALSE(other.Modified);
  EXPECT_TRUE(rig.State().Players[3].HasRecorder);
  EXPECT_FALSE(rig.State().Players[3].ExtRecorder);
  Analyse(rig.Proxy(), Wire(Status("m", 1, 0, 2)), table.OtherIds[0]);
  EXPECT_TRUE(rig.State().Players[2].ExtRecorder);
  // A watcher's side is 2 whatever byte 150 says.
  Analyse(rig.Proxy(), Wire(Status("m", 1, 1, 0, 0x40)), table.OtherIds[0]);
  EXPECT_EQ(rig.State().Players[2].Side, 2);
}

TEST(GameState, TheSeededUnitListEntryReachesTheGameDifferentEachTime) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  // The same entry is analysed twice. The first ten bytes must come through intact, while the
  // 32-bit value at offset 10 is replaced by one below 400000000 that differs between the two
  // calls.
  const std::string entry = UnitListEntry(2, 0x92549357u, 1234);
  TAnalysed first = Analyse(rig.Proxy(), Wire(entry), table.OtherIds[0], table.Me);
  TAnalysed second = Analyse(rig.Proxy(), Wire(entry), table.OtherIds[0], table.Me);
  ASSERT_TRUE(first.Modified);
  EXPECT_LT(GetU32(first.Run, 10), 400000000u);
  EXPECT_NE(GetU32(first.Run, 10), GetU32(second.Run, 10));
  EXPECT_EQ(first.Run.substr(0, 10), entry.substr(0, 10));
}

TEST(GameState, TheHostKeepsOnlyTheUnitListExchangedWithEntryTwo) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice", "Carol"}, true);
  const dp::DPID alice = table.OtherIds[0], carol = table.OtherIds[1];
  struct TCase {
    dp::DPID From, To;
    bool Kept;
  } cases[] = {{alice, table.Me, true}, {table.Me, alice, true}, {carol, table.Me, false},
               {table.Me, carol, false}, {alice, carol, false}, {table.Me, 0, false}};
  // Each case uses a fresh id, so one case's entry cannot replace another's by matching sub-type
  // and id.
  std::uint32_t id = 1;
  for (const TCase& c : cases) {
    rig.State().UnitList.clear();
    Analyse(rig.Proxy(), Wire(UnitListEntry(3, id++, 1)), c.From, c.To);
    // A kept entry is 14 bytes, so one kept entry leaves UnitList at size 14.
    EXPECT_EQ(rig.State().UnitList.size(), c.Kept ? 14u : 0u) << c.From << " to " << c.To;
  }
  // Entries with the same sub-type and id replace each other; sub-type 0 starts again.
  rig.State().UnitList.clear();
  // The second entry (sub-type 3, id 9) replaces the first. The third has sub-type 2, so it is
  // appended after it.
  Analyse(rig.Proxy(), Wire(UnitListEntry(3, 9, 1) + UnitListEntry(3, 9, 2) + UnitListEntry(2, 9, 3)), alice, table.Me);
  EXPECT_EQ(rig.State().UnitList, UnitListEntry(3, 9, 2) + UnitListEntry(2, 9, 3));
  Analyse(rig.Proxy(), Wire(UnitListEntry(0, 0, 0)), alice, table.Me);
  EXPECT_EQ(rig.State().UnitList, "");
}

TEST(GameState, UnitBlocksFollowTheOrderOfThePlayersIds) {
  TRig rig;
  // Ids are handed out as 900, 300 and 600. Join order and id order therefore differ: Alice joins
  // first but holds the largest id.
  rig.Network->SetNextPlayerId(900);
  TDirectPlayRef host = testing::NewMachine(*rig.Network);
  ASSERT_EQ(testing::Host(*host), dp::DP_OK);
  const dp::DPID alice = testing::NewPlayer(*host, "Alice");
  rig.Network->SetNextPlayerId(300);
  TDirectPlayRef game = rig.Game();
  ASSERT_EQ(testing::Join(*game), dp::DP_OK);
  const dp::DPID me = testing::NewPlayer(*game, "Bob");
  rig.Network->SetNextPlayerId(600);
  TDirectPlayRef third = testing::NewMachine(*rig.Network);
  ASSERT_EQ(testing::Join(*third), dp::DP_OK);
  const dp::DPID carol = testing::NewPlayer(*third, "Carol");
  ASSERT_EQ(alice, 900u);
  for (dp::DPID id : {alice, me, carol}) ASSERT_EQ(LearnName(*game, id), dp::DP_OK);
  Analyse(rig.Proxy(), Wire(Status("m", 250)), me);  // the table is Alice, Bob, Carol: Alice is entry 2
  EXPECT_EQ(rig.State().Players[1].Id, me);
  // Bases follow ascending id in steps of the 250 unit limit. Bob (300) gets 0, Carol (600) gets
  // 250, and Alice (900) gets 500.
  Analyse(rig.Proxy(), Wire(HostAnnounce() + Status("m", 250) + LoadingStart()), alice);
  EXPECT_EQ(rig.State().Phase, kLoading);
  EXPECT_EQ(rig.State().Game[2].UnitBase, 500u);  // Alice, id 900
  EXPECT_EQ(rig.State().Game[1].UnitBase, 0u);    // Bob, id 300
  EXPECT_EQ(rig.State().Game[3].UnitBase, 250u);  // Carol, id 600
}

// A three-player table already in play. Each remote queue is drained so later DrainOther calls see
// only what the test caused. FromAlice addresses the local player; FromMe sends with recipient 0.
struct TPlayRig {
  TRig Rig;
  TTable Table{Rig, {"Bob", "Alice", "Carol"}};
  TPlayRig() {
    Table.StartPlay();
    for (std::size_t i = 0; i < Table.Others.size(); ++i) Table.DrainOther(i);
  }
  TSessionState& S() { return Rig.State(); }
  TAnalysed FromAlice(const std::string& run) { return Analyse(Rig.Proxy(), Wire(run), Table.OtherIds[0], Table.Me); }
  TAnalysed FromMe(const std::string& run) { return Analyse(Rig.Proxy(), Wire(run), Table.Me, 0); }
};

TEST(GameState, UnitCreationTeachesTheBlockBaseAndTheStartUnit) {
  struct TCase {
    std::uint16_t Unit;
    std::uint32_t Base;
    bool Start;
  } cases[] = {{252, 250, true}, {251, 250, false}, {500, 250, false}, {501, 500, false}, {2, 0, true}};
  for (const TCase& c : cases) {
    // A fresh rig per case, so a base learnt in one case cannot carry into the next.
    TPlayRig r;
    r.FromAlice(UnitCreated(c.Unit, 11, -22, 33));
    EXPECT_EQ(r.S().Game[2].UnitBase, c.Base) << c.Unit;
    EXPECT_EQ(r.S().Game[2].StartX, c.Start ? 11 : 0) << c.Unit;
    EXPECT_EQ(r.S().Game[2].StartY, c.Start ? -22 : 0) << c.Unit;
    EXPECT_EQ(r.S().Game[2].UnitCount, 1) << c.Unit;
    EXPECT_EQ(r.S().Units[c.Unit].State, 255) << c.Unit;
  }
}

TEST(GameState, UnitStatesReportOneUnitPerTickInTurn) {
  TPlayRig r;
  r.S().Game[2].UnitBase = 250;
  // With base 250 and limit 250, tick 1003 reports unit 250 + 1003 % 250 + 1 = 254.
  r.FromAlice(UnitStateFull(1003, 0x1234));
  EXPECT_EQ(r.S().Units[254].Value, 0x1234u);
  EXPECT_TRUE(r.S().Units[254].Alive);
  EXPECT_EQ(r.S().Game[2].UnitCount, 1);
  EXPECT_EQ(r.S().Game[2].LastTick, 1003u);
  // The block's LastHeard word for entry 2 mirrors the session's value.
  EXPECT_EQ(r.Rig.Block().PlayerWord(block::kLastHeard, 2), r.S().Players[2].LastHeard);
  r.FromAlice(ShortUnitState(1003));  // no unit at that id any more
  EXPECT_EQ(r.S().Units[254].State, 1000);
  EXPECT_EQ(r.S().Game[2].UnitCount, 0);
  // Ticks of 2^31 and above count unsigned.
  r.FromAlice(UnitStateFull(0x80000000u, 7));
  // 2147483648 % 250 is 148, so the unit is 399. A signed tick would give a negative remainder.
  EXPECT_EQ(r.S().Units[250 + 0x80000000u % 250 + 1].Value, 7u);
}

TEST(GameState, UnitArithmeticNeedsAKnownBaseAndUnitLimit) {
  TPlayRig r;
  r.S().Game[2].UnitBase = kUnknownUnitBase;
  // With the base unknown, only LastTick moves; no unit is counted.
  r.FromAlice(UnitStateFull(5, 9));
  EXPECT_EQ(r.S().Game[2].UnitCount, 0);
  EXPECT_EQ(r.S().Game[2].LastTick, 5u);
  // A unit limit of 0 (no host status seen): no division, no unit touched, no base learnt.
  r.S().MaxUnits = 0;
  r.S().Game[2].UnitBase = 0;
  r.FromAlice(UnitStateFull(5, 9) + UnitCreated(252));
  // Units[6] is where tick 5 would land with base 0 (0 + 5 % limit + 1). Its Value stays 42.
  EXPECT_EQ(r.S().Units[6].Value, 42u);
  EXPECT_EQ(r.S().Game[2].UnitBase, 0u);
  // Unit ids 0, 5002 and FFFF are outside the tables.
  r.S().MaxUnits = 65535;
  for (std::uint16_t u : {0, 5002, 0xFFFF}) {
    // All four handlers get each out-of-range id. Units[0] must keep the untouched state 1000.
    r.FromAlice(UnitCreated(u) + UnitFinished(u) + UnitDeath(u) + Damage(u));
    EXPECT_EQ(r.S().Units[0].State, 1000) << u;
  }
  r.S().Game[2].UnitBase = 5000;
  r.FromAlice(UnitStateFull(65534, 3));  // would be id 5000 + 65534 + 1
  EXPECT_EQ(r.S().Game[2].UnitCount, 1);  // only unit 252 above was counted
}

TEST(GameState, ASenderMissingFromTheTableTouchesNoPlayerEntryNorBlockWord) {
  TPlayRig r;
  // A snapshot of the whole block, so any single byte written for the stranger would fail the
  // comparison.
  std::string before = r.Rig.Block().Memory().ReadBytes(0, block::kSize);
  const auto game0 = r.S().Game[0].UnitCount;
  const dp::DPID stranger = 0x4242;
  Analyse(r.Rig.Proxy(),
          Wire(UnitStateFull(3, 5) + UnitCreated(252) + Statistics(10, 20) + Share(2, 5) + Alliance(stranger, r.Table.Me, 1)),
          stranger, r.Table.Me);
  EXPECT_EQ(r.Rig.Block().Memory().ReadBytes(0, block::kSize), before);
  EXPECT_EQ(r.S().Game[0].UnitCount, game0);
  EXPECT_EQ(r.S().Game[0].MetalShared, 0.0f);
  EXPECT_EQ(r.S().Players[0].LastHeard, 0u);
}

TEST(GameState, EveryHandlerChecksItsLengthFirst) {
  // Sub-packets cut short at the end of a packet, or the wrong length, pass on untouched.
  TPlayRig r;
  // Each cut follows a complete ShortUnitState, so a valid sub-packet precedes the broken one and
  // still passes on unchanged.
  const std::string cuts[] = {
      UnitCreated(252).substr(0, 20), UnitDeath(7).substr(0, 9), UnitFinished(7).substr(0, 3),
      Share(2, 5).substr(0, 10),      Speed(1, 200).substr(0, 2), Statistics(1, 2).substr(0, 50),
      Alliance(1, 2, 1).substr(0, 12), std::string("\x2C\x06\x00\x01\x02", 5), std::string("\x2C\x00\x00", 3),
  };
  for (const std::string& cut : cuts) {
    const std::string run = ShortUnitState(3) + cut;
    TAnalysed a = r.FromAlice(run);
    EXPECT_FALSE(a.Modified) << HexDump(cut);
    EXPECT_EQ(a.Run, run);
  }
  // The truncated UnitCreated(252) created nothing.
  EXPECT_EQ(r.S().Units[252].State, 1000);
  // A status of 171 to 191 bytes is not read.
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  // Both ends of the 171 to 191 range are tried.
  for (std::size_t length : {171u, 191u}) {
    TAnalysed a = Analyse(rig.Proxy(), Wire(Status("Cut", 9).substr(0, length)), table.Me);
    EXPECT_FALSE(a.Modified) << length;
    EXPECT_EQ(rig.State().MapName, "") << length;
  }
}

TEST(GameState, BrokenPacketsPassUntouchedAndAreNeitherAnalysedNorRecorded) {
  TPlayRig r;
  r.S().DemoName = "broken";
  r.Rig.Proxy().OpenDemo();
  std::string bad = Wire(ShortUnitState(4) + UnitCreated(252));
  bad[1] = static_cast<char>(bad[1] ^ 0x55);  // checksum
  // A corrupted checksum and three inputs too short to be a packet. None may set Modified or reach
  // the demo.
  const std::string cases[] = {bad, std::string("\x03\x00", 2), std::string(6, '\x01'), std::string(1, '\x04')};
  for (const std::string& wire : cases) {
    std::string out;
    dp::DPID to = 0;
    r.Rig.Proxy().AnalysePacket(wire, r.Table.OtherIds[0], to, out);
    EXPECT_FALSE(r.S().Modified) << HexDump(wire);
  }
  EXPECT_EQ(r.S().Units[252].State, 1000);
  r.Rig.Proxy().CloseDemo();
  // The demo was open for every case, yet it ends with no records.
  EXPECT_TRUE(Records((r.Rig.Dir / "broken.kvx").string()).empty());
}

TEST(GameState, SpeedRequestsOutsideTheBoundsAreCorrectedForEveryone) {
  struct TCase {
    std::uint8_t Speed;
    bool Dropped;
    std::uint8_t Sent;
  } cases[] = {{15, true, 12}, {5, true, 8}, {10, false, 0}, {12, false, 0}, {8, false, 0}};
  for (const TCase& c : cases) {
    TPlayRig r;
    r.S().SpeedMax = 2;
    r.S().SpeedMin = -2;
    TAnalysed a = r.FromAlice(Speed(1, c.Speed));
    EXPECT_EQ(a.Modified, c.Dropped) << int(c.Speed);
    std::vector<testing::TReceived> atCarol = r.Table.DrainOther(1);
    if (c.Dropped) {
      // The dropped request becomes the two-byte filler. The corrected speed goes to Carol, and
      // one entry waits in the local queue for our own game.
      EXPECT_EQ(a.Run, std::string("\x2A\x64", 2));
      ASSERT_EQ(atCarol.size(), 1u);
      EXPECT_EQ(RunOf(atCarol[0].Data), kvx::test::Bytes({0x19, 0x42, c.Sent}));
      EXPECT_EQ(r.S().LocalQueue.size(), 1u);
    } else {
      EXPECT_TRUE(atCarol.empty());
    }
  }
  // With the default bounds nothing in the game's range is corrected.
  TPlayRig r;
  // The default bounds let 0, 10 and 20 pass unchanged.
  for (std::uint8_t speed : {0, 10, 20}) EXPECT_FALSE(r.FromAlice(Speed(1, speed)).Modified);
}

TEST(GameState, StatisticsRatesUseAtLeast120TicksAndSharesLowerTheGiversNet) {
  TPlayRig r;
  r.S().Game[2].LastTick = 1000;
  r.FromAlice(Statistics(0, 100));
  // Metal rises from 100 to 160, a delta of 60. Over 120 ticks, scaled by 30, that is 60 / 120 *
  // 30 = 15.
  r.S().Game[2].LastTick = 1060;  // 60 ticks later: counted as 120
  r.FromAlice(Share(2, 30) + Statistics(0, 160));
  EXPECT_FLOAT_EQ(r.S().Game[2].MetalRate, 60.0f / 120 * 30);
  EXPECT_FLOAT_EQ(r.S().Game[2].MetalSharedTotal, 30.0f);
  // Reads a player word from the block and reinterprets its bits as a float.
  auto blockFloat = [&](std::size_t base) {
    const std::uint32_t bits = r.Rig.Block().PlayerWord(base, 2);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  };
  // The 30 given away during the interval come off the giver's net income and total.
  EXPECT_FLOAT_EQ(blockFloat(block::kMetalRate), 15.0f - 30.0f / 120 * 30);
  EXPECT_FLOAT_EQ(blockFloat(block::kMetalNet), 130.0f);
  EXPECT_EQ(r.Rig.Block().PlayerWord(block::kStats[0], 2), 111u);
}

TEST(GameState, OnlyTheHostStartsLoadingOrMarksAReplay) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice", "Carol"});
  // Carol is not the host, so neither sub-packet has an effect: the game stays live and in the
  // battle room.
  Analyse(rig.Proxy(), Wire(std::string("\xFA\x01", 2) + LoadingStart()), table.OtherIds[1]);  // Carol is not host
  EXPECT_TRUE(rig.State().LiveGame);
  EXPECT_EQ(rig.State().Phase, kBattleRoom);
  Analyse(rig.Proxy(), Wire(HostAnnounce()), 0x9999);  // an unknown sender claims the host
  EXPECT_EQ(rig.State().HostIndex, 0);
  // The same replay mark from Alice, the host, ends the live game and sets the block's replay
  // word.
  Analyse(rig.Proxy(), Wire(std::string("\xFA\x01", 2)), table.OtherIds[0]);
  EXPECT_FALSE(rig.State().LiveGame);
  EXPECT_EQ(rig.Block().Word(block::kReplay), 1u);
}

TEST(GameState, AnAllianceCountsOnlyAsTheSendersOwnDeclarationToTheLocalPlayer) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice", "Carol"});
  const dp::DPID alice = table.OtherIds[0], carol = table.OtherIds[1];
  Analyse(rig.Proxy(), Wire(Alliance(alice, table.Me, 1)), carol);  // forged by Carol
  EXPECT_FALSE(rig.State().Players[2].Allied);
  Analyse(rig.Proxy(), Wire(Alliance(alice, carol, 1)), alice);  // not aimed at us
  EXPECT_FALSE(rig.State().Players[2].Allied);
  Analyse(rig.Proxy(), Wire(Alliance(alice, table.Me, 1)), alice);
  EXPECT_TRUE(rig.State().Players[2].Allied);
  EXPECT_EQ(rig.Block().PlayerWord(block::kAlliance, 2), 1u);
  // Line of sight is shared with allies who share it too.
  rig.State().Game[1].LosShare = rig.State().Game[2].LosShare = true;
  rig.Proxy().RebuildLosList();
  // With entries 1 and 2 allied and both sharing, the list holds exactly one player.
  ASSERT_EQ(rig.Library->LosCount, 1u);
  EXPECT_EQ(rig.Library->LosPlayers[0], 1u);
}

TEST(GameState, APacketThatChangesThePhaseIsHandledOnceAcrossTheSteps) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  // Makes Alice the host and sets the unit limit before loading starts.
  Analyse(rig.Proxy(), Wire(HostAnnounce() + Status("m", 250)), table.OtherIds[0]);
  // The loading start and a seeded entry after it: the entry is no longer battle-room business,
  // and the changed packet carries no extra byte.
  TAnalysed loading = Analyse(rig.Proxy(), Wire(UnitListEntry(2, 0x92549357u, 1) + LoadingStart() + Chat("<Alice> x")),
                              table.OtherIds[0], table.Me);
  EXPECT_EQ(rig.State().Phase, kLoading);
  ASSERT_TRUE(loading.Modified);
  // The size is the 14-byte entry, the one-byte loading start and the 65-byte chat. The changed
  // run adds no byte beyond them.
  EXPECT_EQ(loading.Run.size(), 14u + 1 + 65);
  // The first unit state starts play; the rest of the packet is play's; a changed packet holds
  // every sub-packet once.
  rig.State().FixesOn = true;
  // With fixes on, the speed request of 40 is dropped.
  TAnalysed play = Analyse(rig.Proxy(), Wire(ShortUnitState(1) + Speed(1, 40) + ShortUnitState(2)), table.OtherIds[0]);
  EXPECT_EQ(rig.State().Phase, kPlaying);
  ASSERT_TRUE(play.Modified);
  // The speed request becomes the two-byte filler. Both unit states appear exactly once, not
  // repeated by both phases.
  EXPECT_EQ(play.Run, ShortUnitState(1) + std::string("\x2A\x64", 2) + ShortUnitState(2));
}

TEST(GameState, TheFactoryExplosionFixDropsDamageToAUnitTheLocalGameJustKilled) {
  TPlayRig r;
  // Our own game's death of unit 77 marks it. Damage to 77 is replaced while fewer than 3000 clock
  // units have passed.
  r.FromMe(UnitDeath(77));
  r.Rig.Clock.Advance(2999);
  EXPECT_EQ(r.FromAlice(Damage(77)).Run, std::string("\x2A\x64", 2));
  r.Rig.Clock.Advance(1);
  // At 3000 units the mark has run out and the damage passes.
  EXPECT_FALSE(r.FromAlice(Damage(77)).Modified);
  EXPECT_FALSE(r.FromAlice(Damage(78)).Modified);  // never killed: the mark is not 0
}

TEST(GameState, TheMissingDeathFixSendsFinishAndDeathOfOneUnitGuaranteed) {
  TPlayRig r;
  // Finish and death of one unit in the same packet make the packet guaranteed. Sent in separate
  // packets, they do not.
  r.FromMe(UnitFinished(90) + UnitDeath(90));
  EXPECT_TRUE(r.S().Guaranteed);
  r.S().Guaranteed = false;
  r.FromMe(UnitFinished(90));
  r.FromMe(UnitDeath(90));
  EXPECT_FALSE(r.S().Guaranteed);
}

TEST(GameState, FakeWatchKeepsOnlyChatAndShortUnitStatesAfterTheStart) {
  TPlayRig r;
  r.S().FakeWatch = true;
  const std::string order = UnitFinished(5);
  // Inside the start window fake watch changes nothing, even the full unit state and the order.
  EXPECT_FALSE(r.FromMe(Chat("<Bob> hi") + UnitStateFull(9, 1, 30) + order).Modified);  // within the start window
  r.Rig.Clock.Advance(10000);
  // After the window, chat is kept, the full state shrinks to a short one, and the order becomes
  // the filler. The recipient stays 0.
  TAnalysed a = r.FromMe(Chat("<Bob> hi") + UnitStateFull(9, 1, 30) + order);
  ASSERT_TRUE(a.Modified);
  EXPECT_EQ(a.Run, Chat("<Bob> hi") + ShortUnitState(9) + std::string("\x2A\x64", 2));
  EXPECT_EQ(a.Recipient, 0u);
}

}  // namespace
}  // namespace kvx::recorder::test
