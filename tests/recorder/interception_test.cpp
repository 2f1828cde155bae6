// Send and Receive through the proxy: untouched traffic, the local delivery queue with its size
// protocol, the recorder's texts, the player table from GetPlayerName, departures and errors.
#include "recorder/core/player_name.h"
#include "recorder_rig.h"

namespace kvx::recorder::test {
namespace {

TEST(Interception, UnchangedPacketsPassByteForByteBothWays) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  // A packet the recorder does not change keeps its compressed wire form and its serial.
  const std::string wire = Wire(ShortUnitState(5) + ShortUnitState(6) + ShortUnitState(7), 0xABCDEF01);
  ASSERT_EQ(testing::SendText(*table.Game, table.Me, 0, wire), dp::DP_OK);
  std::vector<testing::TReceived> atHost = table.DrainOther(0);
  ASSERT_EQ(atHost.size(), 1u);
  EXPECT_EQ(atHost[0].Data, wire);
  ASSERT_EQ(testing::SendText(*table.Others[0], table.OtherIds[0], table.Me, wire), dp::DP_OK);
  std::vector<testing::TReceived> atGame = table.Drain();
  ASSERT_EQ(atGame.size(), 1u);
  EXPECT_EQ(atGame[0].Data, wire);
  EXPECT_EQ(atGame[0].From, table.OtherIds[0]);
}

TEST(Interception, PassThroughLeavesQueuedEntriesAndTrafficAlone) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  table.FromOther(0, HostAnnounce() + Status("Map", 250));
  table.Drain();
  rig.Proxy().SayLocal("queued");
  rig.State().PassThrough = true;
  const std::string wire = Wire(Status("mine", 7));
  ASSERT_EQ(testing::SendText(*table.Game, table.Me, 0, wire), dp::DP_OK);
  EXPECT_EQ(table.DrainOther(0).at(0).Data, wire);  // byte 181 not set: untouched
  EXPECT_TRUE(table.Drain().empty());
  EXPECT_EQ(rig.State().LocalQueue.size(), 1u);
}

TEST(Interception, QueuedRunsFollowTheSizeProtocolAndCarryTheirSender) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice", "Carol"});
  rig.Clock.Advance(10);
  table.FromOther(1, ShortUnitState(1));  // Carol heard last
  table.Drain();
  rig.Proxy().SendSub(std::string(100, '\x06'), 0, false, true);
  std::vector<char> buffer(200);
  dp::DPID from = 0, to = 0;
  dp::DWORD size = 109;
  EXPECT_EQ(table.Game->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer.data(), &size), dp::DPERR_BUFFERTOOSMALL);
  EXPECT_EQ(size, 110u);
  // A peek shows the head and leaves it queued.
  size = 110;
  EXPECT_EQ(table.Game->Receive(&from, &to, dp::DPRECEIVE_ALL | dp::DPRECEIVE_PEEK, buffer.data(), &size), dp::DP_OK);
  EXPECT_EQ(rig.State().LocalQueue.size(), 1u);
  size = 110;
  ASSERT_EQ(table.Game->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer.data(), &size), dp::DP_OK);
  EXPECT_EQ(from, table.OtherIds[1]);
  EXPECT_EQ(to, table.Me);
  EXPECT_EQ(RunOf(std::string(buffer.data(), size)), std::string(100, '\x06'));
  EXPECT_TRUE(rig.State().LocalQueue.empty());
}

TEST(Interception, AQueueHeadTheGameRefusesEightTimesIsDropped) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  rig.Proxy().SayLocal("one");
  rig.Proxy().SayLocal("two");
  char buffer[8];
  for (int i = 0; i < 8; ++i) {
    dp::DPID from = 0, to = 0;
    dp::DWORD size = sizeof buffer;
    EXPECT_EQ(table.Game->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer, &size), dp::DPERR_BUFFERTOOSMALL);
  }
  std::vector<testing::TReceived> got = table.Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(RunOf(got[0].Data).substr(1, 3), "two");
}

TEST(Interception, AChangedPacketTooLargeForTheBufferWaitsWithItsRealSenderAndExactSize) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  table.FromOther(0, HostAnnounce() + Status("Map", 250));
  table.Drain();
  // A seeded unit-list entry is changed on its way; compression off makes the result longer.
  rig.State().Settings.UseCompression = false;
  const std::string run = std::string(300, '\x06') + UnitListEntry(2, 0x92549357u, 1);
  const std::string wire = Wire(run, 0x55667788);
  ASSERT_EQ(testing::SendText(*table.Others[0], table.OtherIds[0], table.Me, wire), dp::DP_OK);
  std::vector<char> buffer(4000);
  dp::DPID from = 0, to = 0;
  dp::DWORD size = static_cast<dp::DWORD>(wire.size());
  ASSERT_EQ(table.Game->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer.data(), &size), dp::DPERR_BUFFERTOOSMALL);
  const dp::DWORD needed = size;
  EXPECT_GT(needed, wire.size());
  ASSERT_EQ(table.Game->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer.data(), &size), dp::DP_OK);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(from, table.OtherIds[0]);
  const TPacket got = TPacket::CreateFromWire(std::string(buffer.data(), size));
  EXPECT_EQ(got.GetSerial(), 0x55667788u);
  EXPECT_EQ(got.SubPacketData().size(), run.size());
  EXPECT_NE(got.SubPacketData(), run);
}

TEST(Interception, RecorderTextsAreSixtyFiveByteChatSubPacketsShownEverywhere) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  struct TCase {
    std::string Text;
    std::string Shown;
  } cases[] = {
      {"short", "short" + std::string(59, '\0')},
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(70, 'y') + "\x2C", std::string(64, 'y')},  // cut: nothing can follow as a sub-packet
  };
  for (const TCase& c : cases) {
    rig.Proxy().SayToAll(c.Text);
    std::vector<testing::TReceived> local = table.Drain();
    std::vector<testing::TReceived> remote = table.DrainOther(0);
    ASSERT_EQ(local.size(), 1u);
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(RunOf(local[0].Data), "\x05" + c.Shown);
    EXPECT_EQ(RunOf(remote[0].Data), "\x05" + c.Shown);
    EXPECT_EQ(remote[0].From, table.Me);
  }
}

TEST(Interception, LatestRemoteComparesHowLongAgoAndPrefersTheLowerEntry) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice", "Carol", "Dave"});
  EXPECT_EQ(rig.Proxy().LatestRemote(), 2);  // nobody heard yet
  rig.Clock.Set(0xFFFFFFF0u);
  table.FromOther(2, ShortUnitState(1));  // Dave, just before the tick count wraps
  table.Drain();
  rig.Clock.Set(5);
  EXPECT_EQ(rig.Proxy().LatestRemote(), 4);
  table.FromOther(1, ShortUnitState(1));
  table.FromOther(0, ShortUnitState(1));
  table.Drain();
  EXPECT_EQ(rig.Proxy().LatestRemote(), 2);  // Alice and Carol at the same tick: the lower entry
}

TEST(Interception, FewerThanTwoPlayersMakeInjectedRunsComeFromEntryTwo) {
  TRig rig;
  TDirectPlayRef game = rig.Game();
  ASSERT_EQ(testing::Host(*game), dp::DP_OK);
  const dp::DPID me = testing::NewPlayer(*game, "Solo");
  ASSERT_EQ(LearnName(*game, me), dp::DP_OK);
  rig.Proxy().SayLocal("hello");
  testing::TReceived got = testing::ReceiveOne(*game);
  ASSERT_EQ(got.Result, dp::DP_OK);
  EXPECT_EQ(got.From, 0u);
  EXPECT_EQ(got.To, me);
}

// A name block as the platform lays it out: the record, then the texts its pointers name.
struct TNameBlock {
  std::vector<char> Bytes;
  dp::DWORD Size() const { return static_cast<dp::DWORD>(Bytes.size()); }
};
TNameBlock MakeNameBlock(const std::string& shortName, const std::string& longName) {
  TNameBlock b;
  b.Bytes.resize(sizeof(dp::DPNAME) + shortName.size() + 1 + longName.size() + 1);
  char* texts = b.Bytes.data() + sizeof(dp::DPNAME);
  std::memcpy(texts, shortName.c_str(), shortName.size() + 1);
  std::memcpy(texts + shortName.size() + 1, longName.c_str(), longName.size() + 1);
  dp::DPNAME record{sizeof(dp::DPNAME), 0, texts, texts + shortName.size() + 1};
  std::memcpy(b.Bytes.data(), &record, sizeof record);
  return b;
}

TEST(Interception, PlayerNamesAreReadThroughTheRecordWithinTheBlock) {
  TNameBlock good = MakeNameBlock("s", "A");
  EXPECT_EQ(NameFromRecord(good.Bytes.data(), good.Size()), "A");  // a one-character long name

  // A long-name pointer outside the block falls back to the short name; none inside: no name,
  // and never the record's own pointer bytes.
  TNameBlock outside = MakeNameBlock("Shorty", "Longer");
  dp::DPNAME record;
  std::memcpy(&record, outside.Bytes.data(), sizeof record);
  static char elsewhere[] = "Elsewhere";
  record.lpszLongNameA = elsewhere;
  std::memcpy(outside.Bytes.data(), &record, sizeof record);
  EXPECT_EQ(NameFromRecord(outside.Bytes.data(), outside.Size()), "Shorty");
  record.lpszShortNameA = outside.Bytes.data();  // points at the record itself
  std::memcpy(outside.Bytes.data(), &record, sizeof record);
  EXPECT_EQ(NameFromRecord(outside.Bytes.data(), outside.Size()), "");

  // A name running to the block's end is cut there; sizes under a record give no name.
  TNameBlock cut = MakeNameBlock("s", "Unterminated");
  EXPECT_EQ(NameFromRecord(cut.Bytes.data(), cut.Size() - 5), "Untermin");
  for (dp::DWORD size : {0u, 2u, 3u, static_cast<dp::DWORD>(sizeof(dp::DPNAME) - 1)})
    EXPECT_EQ(NameFromRecord(good.Bytes.data(), size), "") << size;
  EXPECT_EQ(NameFromRecord(nullptr, 100), "");
}

TEST(Interception, AskingAgainForAKnownPlayerRefreshesTheEntry) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  EXPECT_EQ(rig.Block().PlayerName(2), "Alice");
  EXPECT_FALSE(rig.State().Players[2].Address.empty());  // the address came through the size protocol
  ASSERT_EQ(LearnName(*table.Game, table.OtherIds[0]), dp::DP_OK);
  ASSERT_EQ(LearnName(*table.Game, table.Me), dp::DP_OK);
  EXPECT_EQ(rig.State().PlayerCount, 2);
  EXPECT_EQ(rig.State().Players[1].Name, "Bob");
  EXPECT_EQ(rig.State().Players[2].Name, "Alice");
}

TEST(Interception, TheLocalPlayerIsEntryOneEvenWhenAskedForLast) {
  TRig rig;
  TDirectPlayRef host = testing::NewMachine(*rig.Network);
  ASSERT_EQ(testing::Host(*host), dp::DP_OK);
  const dp::DPID alice = testing::NewPlayer(*host, "Alice");
  TDirectPlayRef game = rig.Game();
  ASSERT_EQ(testing::Join(*game), dp::DP_OK);
  const dp::DPID me = testing::NewPlayer(*game, "Bob");
  ASSERT_EQ(LearnName(*game, alice), dp::DP_OK);
  ASSERT_EQ(LearnName(*game, me), dp::DP_OK);
  EXPECT_EQ(rig.State().Players[1].Id, me);
  EXPECT_EQ(rig.State().Players[2].Id, alice);
  EXPECT_EQ(rig.State().Players[1].Number, 1);
  EXPECT_EQ(rig.Block().PlayerName(1), "Bob");
  EXPECT_EQ(rig.Block().PlayerName(2), "Alice");
}

TEST(Interception, ABattleRoomDepartureClosesTheGapInTableAndBlock) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice", "Carol", "Dave"});
  table.FromOther(1, HostAnnounce());  // Carol announces herself as host: entry 3
  table.Drain();
  ASSERT_EQ(rig.State().HostIndex, 3);
  table.FromOther(2, HostAnnounce());  // Dave cannot take it over: the first announcement holds
  table.Drain();
  ASSERT_EQ(rig.State().HostIndex, 3);
  table.Others[0].reset();  // Alice's machine goes: the platform reports her destroyed
  table.Drain();
  TSessionState& s = rig.State();
  ASSERT_EQ(s.PlayerCount, 3);
  EXPECT_EQ(s.Players[2].Name, "Carol");
  EXPECT_EQ(s.Players[3].Name, "Dave");
  EXPECT_EQ(s.HostIndex, 2);
  EXPECT_EQ(rig.Block().PlayerName(2), "Carol");
  EXPECT_EQ(rig.Block().PlayerName(3), "Dave");
  EXPECT_EQ(rig.Block().PlayerName(4), "");  // the vacated slot is cleared

  // The host itself leaving makes the host unknown again, never entry 10.
  table.Others[1].reset();
  table.Drain();
  EXPECT_EQ(s.PlayerCount, 2);
  EXPECT_EQ(s.HostIndex, 0);
}

TEST(Interception, DeparturesDuringPlayOrMalformedLeaveTheTable) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice", "Carol"});
  struct TCase {
    const char* What;
    std::uint32_t Type, PlayerType, Id;
    dp::DWORD Size;
  } cases[] = {
      {"too short to name a player", 5, 1, table.OtherIds[0], 11},
      {"a group, not a player", 5, 0, table.OtherIds[0], 52},
      {"a player not in the table", 5, 1, 0x7777, 52},
  };
  for (const TCase& c : cases) {
    std::string message(52, '\0');
    PutU32(message, 0, c.Type);
    PutU32(message, 4, c.PlayerType);
    PutU32(message, 8, c.Id);
    rig.Proxy().DepartureStep(message.data(), c.Size);
    EXPECT_EQ(rig.State().PlayerCount, 3) << c.What;
  }
  table.StartPlay();
  table.Others[1].reset();
  table.Drain();
  EXPECT_EQ(rig.State().PlayerCount, 3);
  EXPECT_EQ(rig.State().Players[3].Name, "Carol");
}

TEST(Interception, CrashNoticePausesEveryGameThenShowsItsEightLines) {
  TRig rig;
  TTable table(rig, {"Bob>x", "Alice"});
  rig.Proxy().CrashNotice();
  std::vector<testing::TReceived> remote = table.DrainOther(0);
  ASSERT_EQ(remote.size(), 9u);
  EXPECT_EQ(RunOf(remote[0].Data), std::string("\x19\x00\x01", 3));
  EXPECT_EQ(RunOf(remote[1].Data).substr(1, 29), "The affected person is: Bob)x");
  EXPECT_EQ(RunOf(remote[8].Data).substr(1, 58), "You can shutdown the recorder by typing .panic (hopefully)");
  EXPECT_EQ(table.Drain().size(), 9u);
}

TEST(Interception, RecorderRunsAreCutBetweenSubPacketsIntoPacketsOfAtMost2000Bytes) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  std::string kills;
  for (int i = 0; i < 400; ++i) kills += UnitDeath(static_cast<std::uint16_t>(i + 1));  // 4400 bytes
  rig.Proxy().SendSub(kills, 0, true, false);
  std::vector<testing::TReceived> got = table.DrainOther(0);
  ASSERT_EQ(got.size(), 3u);
  std::string joined;
  for (const testing::TReceived& r : got) {
    const std::string run = RunOf(r.Data);
    EXPECT_LE(run.size(), 2000u);
    EXPECT_EQ(run.size() % 11, 0u);
    joined += run;
  }
  EXPECT_EQ(joined, kills);
}

}  // namespace
}  // namespace kvx::recorder::test

namespace kvx::recorder::test {
namespace {

// Game memory whose reads fail with an error, to make the recorder's own work go wrong.
class TFailingMemory final : public TGameMemory {
 public:
  std::optional<std::string> Read(std::uintptr_t, std::size_t) override { throw std::runtime_error("probe failed"); }
  std::size_t Write(std::uintptr_t, const std::string&) override { return 0; }
};

TEST(Interception, AnErrorInTheRecorderNeverReachesTheGameAndIsShownOnce) {
  TRig rig;
  TFailingMemory failing;
  rig.NewLibrary(failing);
  rig.Settings.SetOption("autorec", "1");
  TTable table(rig, {"Bob", "Alice"});
  table.FromOther(0, HostAnnounce() + Status("Map", 250));
  table.Drain();
  // The loading step probes the game's memory and fails: the game still gets the host's
  // packet exactly as it came, and every player sees the notice once.
  const std::string wire = Wire(LoadingStart() + ShortUnitState(1));
  ASSERT_EQ(testing::SendText(*table.Others[0], table.OtherIds[0], table.Me, wire), dp::DP_OK);
  std::vector<testing::TReceived> got = table.Drain();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].Data, wire);
  EXPECT_EQ(got[0].From, table.OtherIds[0]);
  EXPECT_EQ(got.size(), 1u + 11u);  // the message, then the pause and ten lines
  EXPECT_EQ(RunOf(got[1].Data).substr(1, 34), "Exception caught in TDPlay.Receive");
  EXPECT_EQ(RunOf(got[2].Data).substr(1, 12), "probe failed");
  EXPECT_EQ(RunOf(got[3].Data), std::string("\x19\x00\x01", 3));
  table.DrainOther(0);

  // A failing Send still sends the game's own bytes; the notice is not shown again.
  rig.State().Phase = kLoading;
  const std::string mine = Wire(ShortUnitState(2) + Status("x", 1));
  ASSERT_EQ(testing::SendText(*table.Game, table.Me, 0, mine), dp::DP_OK);
  std::vector<testing::TReceived> atHost = table.DrainOther(0);
  ASSERT_EQ(atHost.size(), 1u);
  EXPECT_EQ(atHost[0].Data, mine);
  EXPECT_TRUE(table.Drain().empty());
}

TEST(Interception, WithRethrowTheDemoIsFlushedBeforeTheErrorGoesToTheGame) {
  TRig rig;
  TFailingMemory failing;
  rig.NewLibrary(failing);
  rig.Settings.SetOption("autorec", "1");
  TTable table(rig, {"Bob", "Alice"});
  table.FromOther(0, HostAnnounce() + Status("Map", 250));
  table.FromOther(0, LoadingStart());
  table.Drain();
  ASSERT_TRUE(rig.Proxy().HasOpenDemo());
  rig.State().Rethrow = true;
  table.FromOther(0, ShortUnitState(1));
  table.Drain();
  EXPECT_EQ(rig.Raised.size(), 1u);
  EXPECT_FALSE(rig.Proxy().HasOpenDemo());
  ASSERT_EQ(rig.Demos().size(), 1u);
  TSaveFile demo(rig.Demos()[0].string(), true);
  EXPECT_EQ(demo.Status, kStatusValid);
}

}  // namespace
}  // namespace kvx::recorder::test
