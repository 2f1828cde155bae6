// A game recorded through the proxy: when the demo opens, its name, its header from the live
// tables, one record per run of the running game, and the end with the summary.
#include <fstream>

#include "recorder_rig.h"
#include "test_bytes.h"

namespace kvx::recorder::test {
namespace {

// Reads the whole file in binary mode, so the "\r\n" line ends of the summary reach the checks
// below unchanged; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first name is the local player, whose packets go through FromGame, and Others[0] and
// Others[1] are Alice and Carol. The demo numbers the players in that order from 1, so Bob is
// sender 1, Alice is 2 and Carol is 3.
TEST(Recording, AJoinedGameIsRecordedFromLoadingStartWithTheRunsAsTheyCame) {
  TRig rig;
  rig.Settings.SetOption("autorec", "1");
  rig.Settings.SetOption("createtxt", "1");
  TTable table(rig, {"Bob", "Alice", "Carol"});

  table.FromOther(0, HostAnnounce() + Status("Green Hills", 250, 1, 2));
  table.FromOther(1, Status("ignored map", 99, 0, 1));
  table.FromOther(1, Chat("<Carol> hello"));
  // The game's own status and unit list are kept for the demo header; the first 14 bytes of the
  // stored unit list are checked against this entry below.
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

  // The host's loading-start packet opens the demo. Its name is the rig clock's date and time,
  // then " - ", the map and ".kvx".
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
  // 70000 ms does not fit in a 16-bit delay, so the third record is expected to hold 65535.
  rig.Clock.Advance(70000);
  const std::string theirs = ShortUnitState(13) + UnitCreated(252, 5, 6, 7);
  table.FromOther(1, theirs);
  table.Drain();
  // Closing the game's proxy ends the recording. That writes the summary, because createtxt is
  // set, and moves the block's phase to closed.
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
  // The literal is split so that the hex escape ends after two digits; "\xDF5" would be read as
  // one escape.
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

namespace kvx::recorder::test {
namespace {

// A table whose game records automatically, then plays one packet and closes.
void PlayOneGame(TRig& rig, const std::vector<std::string>& names, const std::string& map) {
  // Each call builds a fresh table on the same rig. Because the rig clock is not advanced between
  // calls, every game made here gets the same date and time in its name.
  TTable table(rig, names);
  table.StartPlay(map);
  table.FromOther(0, ShortUnitState(2));
  table.Drain();
  table.Game->Close();
}

// Keeps only the file names, so the checks do not depend on the rig's directory.
std::vector<std::string> FileNames(TRig& rig) {
  std::vector<std::string> names;
  for (const auto& p : rig.Demos()) names.push_back(p.filename().string());
  return names;
}

// The three games share the time and map, so the second and third files get " - nr 2" and " - nr
// 3" instead of replacing the first.
TEST(RecordingNames, AutomaticNamesNeverReplaceAnExistingDemo) {
  TRig rig;
  rig.Settings.SetOption("autorec", "1");
  for (int i = 0; i < 3; ++i) PlayOneGame(rig, {"Bob", "Alice"}, "Map");
  // The expected list is in byte order, where the space in " - nr" sorts before the '.' of ".kvx".
  EXPECT_EQ(FileNames(rig), (std::vector<std::string>{"03_04_2001 17_05_09 - Map - nr 2.kvx",
                                                      "03_04_2001 17_05_09 - Map - nr 3.kvx",
                                                      "03_04_2001 17_05_09 - Map.kvx"}));
  // Each of the three files must still be readable with both of its records, which shows that no
  // later game wrote over an earlier file.
  for (const auto& p : rig.Demos()) EXPECT_EQ(Records(p.string()).size(), 2u) << p;
}

// With playernames the names follow the map, joined by ", ". Every character in the set `"|>:/?`
// becomes '_', so "Big|Map?" gives "Big_Map_" and "C:a/r" gives "C_a_r".
TEST(RecordingNames, PlayerNamesFollowTheMapWithUnsafeCharactersReplaced) {
  TRig rig;
  rig.Settings.SetOption("autorec", "1");
  rig.Settings.SetOption("playernames", "1");
  PlayOneGame(rig, {"Bo\"b", "Al|ce>", "C:a/r"}, "Big|Map?");
  EXPECT_EQ(FileNames(rig),
            (std::vector<std::string>{"03_04_2001 17_05_09 - Big_Map_ - Bo_b, Al_ce_, C_a_r.kvx"}));
}

// A 60-character map and two 80-character names would pass 200 characters. The map is expected to
// stay whole while the names are cut. The second rig shows that a 250-character map on its own is
// also cut to fit.
TEST(RecordingNames, LongNamesAreCutToThePathLimitPlayersFirst) {
  TRig rig;
  rig.Settings.SetOption("autorec", "1");
  rig.Settings.SetOption("playernames", "1");
  const std::string map(60, 'm');
  PlayOneGame(rig, {std::string(80, 'b'), std::string(80, 'a')}, map);
  ASSERT_EQ(rig.Demos().size(), 1u);
  const std::string full = rig.Demos()[0].string();
  EXPECT_LE(full.size(), 200u);
  EXPECT_NE(full.find(map + " - bbbb"), std::string::npos);

  TRig small;
  small.Settings.SetOption("autorec", "1");
  PlayOneGame(small, {"Bob", "Alice"}, std::string(250, 'x'));
  ASSERT_EQ(small.Demos().size(), 1u);
  EXPECT_LE(small.Demos()[0].string().size(), 200u);
}

TEST(RecordingNames, ADirectoryTooLongForAnyNameShowsTheCreationFailure) {
  TRig rig;
  // About 185 characters: too long for any name within the 200-character limit, yet short
  // enough for every file call on Windows (260).
  const std::size_t base = rig.Dir.string().size() + 1;
  // The subdirectory length tops the path up to 185 characters. For example, a 40-character rig
  // directory gives base 41 and 144 'd's, for 40 + 1 + 144 = 185.
  const std::filesystem::path deep = rig.Dir / std::string(base < 180 ? 185 - base : 5, 'd');
  ASSERT_GE(deep.string().size(), 180u);
  std::filesystem::create_directories(deep);
  // The trailing '/' lets the demo name be appended directly to the directory.
  rig.Settings.SetOption("defdir", deep.string() + "/");
  rig.Settings.SetOption("autorec", "1");
  TTable table(rig, {"Bob", "Alice"});
  table.StartPlay();
  EXPECT_TRUE(std::filesystem::is_empty(deep));
  EXPECT_FALSE(rig.State().Recording);
  // The failure is shown as packets that the host also receives. The text of the first packet
  // starts after its one type byte.
  std::vector<testing::TReceived> shown = table.DrainOther(0);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(RunOf(shown[0].Data).substr(1, 37), "Unable to create file with filename: ");
}

TEST(RecordingNames, AChosenNameIsFlattenedIntoTheDemoDirectoryAndNeverTruncatesAFile) {
  TRig rig;
  {
    // The scope closes the stream, so "keep me" is on disk before the proxy looks for a free name.
    std::ofstream existing(rig.Dir / "my_game_1.kvx");
    existing << "keep me";
  }
  TTable table(rig, {"Bob", "Alice"});
  // The backslash and the colon both become '_', so the chosen name collides with the file written
  // above and the next number is taken.
  rig.State().DemoName = "my\\game:1";  // as ".record my\game:1" leaves it
  table.StartPlay();
  EXPECT_EQ(ReadFile(rig.Dir / "my_game_1.kvx"), "keep me");
  EXPECT_TRUE(std::filesystem::exists(rig.Dir / "my_game_1 - nr 2.kvx"));
  rig.Proxy().CloseDemo();
  TSaveFile demo((rig.Dir / "my_game_1 - nr 2.kvx").string(), true);
  EXPECT_EQ(demo.Status, kStatusValid);
}

// Three separate rigs. In the first, DemoName "none" refuses recording. In the second, a two-byte
// 0xFA run from the other player arrives before play. In the third, a hosted session has no
// players, and OpenDemo only queues the two failure lines locally.
TEST(RecordingNames, NothingIsRecordedWhenRefusedWatchingAReplayOrWithoutPlayers) {
  {
    TRig rig;
    rig.Settings.SetOption("autorec", "1");
    TTable table(rig, {"Bob", "Alice"});
    rig.State().DemoName = "none";
    table.StartPlay();
    EXPECT_TRUE(rig.Demos().empty());
  }
  {
    TRig rig;
    rig.Settings.SetOption("autorec", "1");
    TTable table(rig, {"Bob", "Alice"});
    table.FromOther(0, std::string("\xFA\x00", 2));
    table.StartPlay();
    EXPECT_TRUE(rig.Demos().empty());
  }
  {
    TRig rig;
    TDirectPlayRef game = rig.Game();
    ASSERT_EQ(testing::Host(*game), dp::DP_OK);
    rig.State().DemoName = "empty";
    rig.Proxy().OpenDemo();
    EXPECT_TRUE(rig.Demos().empty());
    ASSERT_EQ(rig.State().LocalQueue.size(), 2u);  // the two creation-failure lines
  }
}

TEST(RecordingRuns, OnlyUnitsStoresNoRecordForAPacketWithoutUnitStates) {
  TRig rig;
  rig.Settings.SetOption("autorec", "1");
  TTable table(rig, {"Bob", "Alice"});
  table.StartPlay();
  // OnlyUnits is switched on after play has started, so it only affects the packets that follow.
  rig.State().OnlyUnits = true;
  const std::uint32_t before = rig.State().LastRecordTick;
  rig.Clock.Advance(100);
  table.FromOther(0, Chat("<Alice> hi"));
  table.Drain();
  // A packet without unit states stores no record and leaves LastRecordTick as it was. The next
  // record's delay is therefore 100 + 100 = 200.
  EXPECT_EQ(rig.State().LastRecordTick, before);
  rig.Clock.Advance(100);
  table.FromOther(0, ShortUnitState(2) + Chat("<Alice> hi"));
  table.Drain();
  table.Game->Close();
  const std::vector<TRecordSeen> records = Records(rig.Demos()[0].string());
  ASSERT_EQ(records.size(), 2u);
  // Only the unit state is stored; the chat in the same packet is dropped.
  EXPECT_EQ(records[1].Run, ShortUnitState(2));
  EXPECT_EQ(records[1].Delay, 200u);
}

TEST(RecordingRuns, InjectedRunsAreRecordedOnceAndSharedPositionsFollowTheSender) {
  TRig rig;
  rig.Settings.SetOption("autorec", "1");
  rig.Settings.SetOption("sharepos", "1");
  TTable table(rig, {"Bob", "Alice"});
  table.StartPlay();
  // Alice's position words are 0x0102 and 0x0304. With sharepos they follow her run after 0xFC as
  // the little-endian bytes 02 01 04 03.
  rig.Block().SetPlayerWord(block::kPosX, 2, 0x0102);
  rig.Block().SetPlayerWord(block::kPosY, 2, 0x0304);
  // With SpeedMax at 0, Alice's speed packet triggers the correction expected as records[1].
  rig.State().SpeedMax = 0;
  table.FromOther(0, Speed(1, 15));
  table.Drain();

  std::string out;
  dp::DPID to = 0;
  // Calls AnalysePacket directly with the id 0x5151, which no table entry has, so the run is
  // recorded under sender 0.
  rig.Proxy().AnalysePacket(Wire(ShortUnitState(3)), 0x5151, to, out);  // a sender missing from the table
  table.Game->Close();
  const std::vector<TRecordSeen> records = Records(rig.Demos()[0].string());
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].Sender, 1);  // the correction, sent in the local player's name, once
  EXPECT_EQ(records[1].Run, kvx::test::Bytes({0x19, 0x42, 10}));
  EXPECT_EQ(records[2].Sender, 2);
  EXPECT_EQ(records[2].Run, Speed(1, 15) + kvx::test::Bytes({0xFC, 0x02, 0x01, 0x04, 0x03}));
  EXPECT_EQ(records[3].Sender, 0);
  EXPECT_EQ(records[3].Run, ShortUnitState(3));  // no position for an unknown sender
}

TEST(RecordingRuns, APositionSharedInOneGameIsNotRecordedInTheNextOnTheSameObject) {
  TRig rig;
  rig.Settings.SetOption("autorec", "1");
  rig.Settings.SetOption("sharepos", "1");
  TTable table(rig, {"Bob", "Alice"});
  table.StartPlay();
  // Bytes 34 12 and 78 56 after 0xFC set Alice's position words to 0x1234 and 0x5678.
  table.FromOther(0, ShortUnitState(2) + kvx::test::Bytes({0xFC, 0x34, 0x12, 0x78, 0x56}));
  table.Drain();
  ASSERT_EQ(rig.Block().PlayerWord(block::kPosX, 2), 0x1234u);
  ASSERT_EQ(table.Game->Close(), dp::DP_OK);

  // A rematch on the same object: Alice hosts again, now without a recorder of her own.
  table.Others[0]->Close();
  ASSERT_EQ(testing::Host(*table.Others[0]), dp::DP_OK);
  table.OtherIds[0] = testing::NewPlayer(*table.Others[0], "Alice");
  ASSERT_EQ(testing::Join(*table.Game), dp::DP_OK);
  table.Me = testing::NewPlayer(*table.Game, "Bob");
  ASSERT_EQ(LearnName(*table.Game, table.Me), dp::DP_OK);
  ASSERT_EQ(LearnName(*table.Game, table.OtherIds[0]), dp::DP_OK);
  table.Drain();
  // Joining again on the same object clears the shared position, so in the second demo both of
  // Alice's records end with 0xFC and four zero bytes.
  EXPECT_EQ(rig.Block().PlayerWord(block::kPosX, 2), 0u);
  EXPECT_EQ(rig.Block().PlayerWord(block::kPosY, 2), 0u);
  table.StartPlay("Red Hills");
  table.FromOther(0, ShortUnitState(3));
  table.Drain();
  table.Game->Close();

  const auto demos = rig.Demos();
  ASSERT_EQ(demos.size(), 2u);
  // Picks the second game's demo by its map name rather than by its place in the list.
  const std::string second = demos[0].string().find("Red Hills") != std::string::npos ? demos[0].string() : demos[1].string();
  int fromAlice = 0;
  for (const TRecordSeen& r : Records(second)) {
    if (r.Sender != 2) continue;
    ++fromAlice;
    ASSERT_GE(r.Run.size(), 5u);
    EXPECT_EQ(r.Run.substr(r.Run.size() - 5), kvx::test::Bytes({0xFC, 0, 0, 0, 0}));
  }
  EXPECT_EQ(fromAlice, 2);
}

TEST(RecordingSession, TheChatLogStopsGrowingAtItsCap) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  std::string flood;
  // 150 chats of 50 'z's in each packet, sent 120 times, give far more text than the cap. The log
  // must stop just under the cap instead of being emptied.
  for (int i = 0; i < 150; ++i) flood += Chat("<Alice> " + std::string(50, 'z'));
  for (int i = 0; i < 120; ++i) {
    table.FromOther(0, flood);
    table.Drain();
  }
  EXPECT_LE(rig.State().ChatLog.size(), kMaxChatLog);
  EXPECT_GT(rig.State().ChatLog.size(), kMaxChatLog - 100);
}

TEST(RecordingSession, ARecordingBelongsToTheProxyThatOpenedIt) {
  TRig rig;
  rig.Settings.SetOption("autorec", "1");
  rig.Settings.SetOption("createtxt", "1");
  TTable table(rig, {"Bob", "Alice"});
  table.StartPlay();
  ASSERT_TRUE(rig.Proxy().HasOpenDemo());
  // Another proxy of the same library opens and closes: this recording goes on.
  TDirectPlayRef other = rig.Game();
  other->Close();
  EXPECT_TRUE(table.Game.get() != other.get());
  // (the second proxy became the main one; the first still records)
  other.reset();
  table.FromOther(0, ShortUnitState(5));
  table.Drain();
  // A new Open of the first proxy (refused here: it is in a session) ends its recording:
  // flushed, summarised, readable.
  EXPECT_NE(testing::Join(*table.Game), dp::DP_OK);
  ASSERT_EQ(rig.Demos().size(), 1u);
  EXPECT_EQ(Records(rig.Demos()[0].string()).size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(rig.Demos()[0]).replace_extension(".txt")));
  // Ending a recording through a new Open puts the phase back to the battle room, not closed.
  EXPECT_EQ(rig.Block().Word(block::kPhase), block::kPhaseBattleRoom);
}

TEST(RecordingSession, UnloadFlushesTheDemoAndOnlyANormalUnloadEndsTheSession) {
  // Both kinds of unload flush the demo with its two records. Only an unload with processEnding
  // false marks the session closed; with true the phase stays playing.
  for (bool processEnding : {true, false}) {
    TRig rig;
    rig.Settings.SetOption("autorec", "1");
    rig.Settings.SetOption("createtxt", "1");
    TTable table(rig, {"Bob", "Alice"});
    table.StartPlay();
    table.FromOther(0, ShortUnitState(5));
    table.Drain();
    rig.Library->Unload(processEnding);
    ASSERT_EQ(rig.Demos().size(), 1u);
    EXPECT_EQ(Records(rig.Demos()[0].string()).size(), 2u) << processEnding;
    EXPECT_EQ(rig.Block().Word(block::kPhase), processEnding ? block::kPhasePlaying : block::kPhaseClosed);
  }
}

}  // namespace
}  // namespace kvx::recorder::test
