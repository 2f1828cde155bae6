// What the chat commands must never do: miss a command typed while the game loads, claim a
// recording that was not opened, match a name past the line or an empty one, read outside the
// unit table, overflow, flood the chat, write an entry for a sender it does not know, or let a
// foreign ">" make a command.
#include <filesystem>

#include "chat_game.h"
#include "demo/savefile.h"
#include "recorder/chat/chat_commands.h"
#include "recorder/chat/chat_context.h"
#include "wire/textdata.h"

namespace kvx::chattest {
namespace {

using recorder::ChatCommand;

std::string Line(const std::string& text) {
  std::string line = "\x05" + text.substr(0, 64);
  line.resize(65, '\0');
  return line;
}

int IndexIn(recorder::TSessionState& s, const std::string& name) {
  for (int i = 1; i <= s.PlayerCount; ++i)
    if (s.Players[static_cast<std::size_t>(i)].Name == name) return i;
  return 0;
}

struct ChatFaults : ChatGame {};

TEST_F(ChatFaults, RecordDuringPlayOnlyReportsADemoThatIsOpen) {
  Machine(1).Settings.SetOption("autorec", "0");
  Machine(2).Settings.SetOption("autorec", "0");
  Machine(2).Settings.SetOption("defdir", (Machine(2).Dir / "no" / "such" / "dir").string() + "/");
  Start();
  Type(0, ".norecord");
  Type(0, ".record nothing");
  ASSERT_TRUE(game->Launch());
  ASSERT_TRUE(game->WaitForPlay());
  game->PlayUntilTick(30);

  // Bravo: no demo yet; the name given now is opened at once.
  Mark();
  Type(1, ".record match");
  const std::string opened = (Machine(1).Dir / "match.kvx").string();
  const std::string recordingTo = ("Recording to " + opened).substr(0, 64);  // one chat line
  EXPECT_EQ(Replies(0), std::vector<std::string>{recordingTo});
  EXPECT_TRUE(Proxy(1).HasOpenDemo());
  EXPECT_TRUE(std::filesystem::exists(opened));

  // Charlie: the demo cannot be created: the failure, never "Recording to". A missing demo
  // directory alone would send the demo to the game's directory, so that one is gone too.
  std::filesystem::remove_all(Machine(2).Dir);
  Mark();
  Type(2, ".record match");
  const auto failed = Replies(0);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0], "Unable to create file with filename: ");
  EXPECT_FALSE(Proxy(2).HasOpenDemo());
  EXPECT_FALSE(State(2).Recording);
  std::filesystem::create_directories(Machine(2).Dir);

  // Alpha refused recording in the battle room.
  Mark();
  Type(0, ".record again");
  EXPECT_EQ(Replies(1), std::vector<std::string>{"Ok, you will not be able to record"});
  EXPECT_FALSE(Proxy(0).HasOpenDemo());

  // Bravo: ".stoplog", then ".record" goes on with the open demo; "none" stops, opens nothing.
  Mark();
  Type(1, ".stoplog");
  Type(1, ".record other");
  EXPECT_EQ(Replies(0), (std::vector<std::string>{"logging halted", recordingTo}));
  EXPECT_TRUE(State(1).Recording);
  Mark();
  Type(1, ".record none");
  EXPECT_EQ(Replies(0), std::vector<std::string>{"Recording disabled"});
  EXPECT_FALSE(State(1).Recording);
  EXPECT_EQ(Machine(1).Files(".kvx").size(), 1u);

  // Only a demo that was opened gets a summary.
  game->Close();
  game.reset();
  EXPECT_EQ(Machine(1).Files(".txt").size(), 1u);
  EXPECT_TRUE(Machine(0).Files(".txt").empty());
  EXPECT_TRUE(Machine(2).Files(".txt").empty());
}

TEST_F(ChatFaults, CommandsAreReadWhileTheGameLoads) {
  for (int p = 0; p < 3; ++p) Machine(p).Settings.SetOption("autorec", "0");
  Start();
  ASSERT_TRUE(game->Launch());
  game->StepFor(50);
  for (int p = 0; p < 3; ++p) ASSERT_EQ(State(p).Phase, recorder::kLoading);

  // Bravo names a demo: the header is complete, so it is opened at once.
  Mark();
  Type(1, ".record match", 100);
  const std::string opened = (Machine(1).Dir / "match.kvx").string();
  const std::string recordingTo = ("Recording to " + opened).substr(0, 64);
  EXPECT_EQ(Replies(0), std::vector<std::string>{recordingTo});
  EXPECT_TRUE(Proxy(1).HasOpenDemo());
  EXPECT_TRUE(std::filesystem::exists(opened));
  EXPECT_NE(State(1).ChatLog.find("<Bravo> .record match\r"), std::string::npos);

  // ".status" answers its own game only and takes the line out, as in the battle room.
  Mark();
  Type(2, ".status", 100);
  EXPECT_TRUE(Lines(0).empty());
  EXPECT_TRUE(Lines(1).empty());
  const auto status = Lines(2);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].rfind("Kelvrix recorder ", 0), 0u);
  for (int p = 0; p < 3; ++p) ASSERT_EQ(State(p).Phase, recorder::kLoading);

  // The demo opened while loading records the game.
  ASSERT_TRUE(game->WaitForPlay());
  game->PlayUntilTick(30);
  game->Close();
  game.reset();
  TSaveFile demo(opened, false);
  ASSERT_EQ(demo.Status, kStatusValid);
  ASSERT_TRUE(demo.Loader);
  EXPECT_GT(demo.Loader->MoveCount, 0u);
}

TEST_F(ChatFaults, NamesAreMatchedWithinTheLineAndNeverEmpty) {
  names = {"Alpha", "Bravo", "AVeryLongPlayerName"};
  Start();
  recorder::TSessionState& s = State(0);
  const int far = IndexIn(s, "AVeryLongPlayerName");
  ASSERT_GT(far, 0);
  // The name would run past the 64 bytes: only its first part fits on the line.
  const std::string padding(64 - 4 - 8 - 6, 'x');
  std::string line = Line("<A> .pltest " + padding + "AVERYL");
  recorder::TChatContext context{Proxy(0), s, line.substr(5), 0, 0, true, true};
  EXPECT_FALSE(context.Names(8, s.Players[static_cast<std::size_t>(far)].Name));
  EXPECT_FALSE(context.Names(200, "A"));
  EXPECT_FALSE(context.Names(8, ""));
  EXPECT_TRUE(context.Names(8 + padding.size(), "aVeRyL"));

  // A player whose name is still unknown is named by nobody.
  s.Players[static_cast<std::size_t>(far)].Name.clear();
  Type(0, ".pltest");
  Type(0, ".plfrom");
  EXPECT_EQ(Replies(1), (std::vector<std::string>{"No name or too many attempts", "Use .pltest/.plresults in lobby"}));
}

TEST_F(ChatFaults, RemoteTakeKillsOnlyTheUnitsItTestedInsideTheTable) {
  Start();
  recorder::TSessionState& s = State(0);
  const int charlie = IndexIn(s, "Charlie");
  const dp::DPID charlieId = s.Players[static_cast<std::size_t>(charlie)].Id;
  s.Players[static_cast<std::size_t>(charlie)].HasRecorder = false;
  s.MaxUnits = 250;
  auto& game0 = s.Game[static_cast<std::size_t>(charlie)];

  game0.UnitBase = recorder::kUnknownUnitBase;  // no block known yet: nothing to kill
  ChatCommand(Proxy(0), Line("<Charlie> .take"), charlieId);
  EXPECT_TRUE(game0.TakePending);
  EXPECT_TRUE(s.KillPackets.empty());

  game0.UnitBase = 250;
  for (std::uint32_t id = 251; id <= 500; ++id) s.Unit(id)->State = 0;
  s.Unit(251)->State = 1000;
  s.Unit(253)->State = 1000;
  s.Unit(500)->State = 1000;
  s.Unit(501)->State = 1000;  // the next block's first unit
  s.Unit(250)->State = 1000;  // the previous block's last
  ChatCommand(Proxy(0), Line("<Charlie> .take"), charlieId);
  ASSERT_EQ(s.KillPackets.size(), 3u * 9u);
  const std::uint16_t expected[] = {251, 253, 500};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string kill = s.KillPackets.substr(k * 9, 9);
    EXPECT_EQ(HexDump(kill.substr(3)), HexDump(std::string("\x00\x00\x18\x79\x92\x01", 6)));
    EXPECT_EQ(kill[0], '\x0B');
    EXPECT_EQ(GetU16(kill, 1), expected[k]);
  }

  // A block at the end of the table stops at its last id.
  game0.UnitBase = 4900;
  for (std::uint32_t id = 4901; id <= 5001; ++id) s.Unit(id)->State = 1000;
  ChatCommand(Proxy(0), Line("<Charlie> .take"), charlieId);
  EXPECT_EQ(s.KillPackets.size(), 101u * 9u);
  EXPECT_EQ(GetU16(s.KillPackets, s.KillPackets.size() - 8), 5001);

  // A player with a recorder of his own is left to it.
  s.Players[static_cast<std::size_t>(charlie)].HasRecorder = true;
  game0.TakePending = false;
  ChatCommand(Proxy(0), Line("<Charlie> .take"), charlieId);
  EXPECT_FALSE(game0.TakePending);
}

TEST_F(ChatFaults, LocalTakeHandsOverFromADroppedAlly) {
  Start(true);
  recorder::TSessionState& s = State(0);
  const int bravo = IndexIn(s, "Bravo");
  auto& p = s.Players[static_cast<std::size_t>(bravo)];
  p.Allied = true;
  p.LastHeard = clock.TickCount() - 30001;
  const dp::DPID self = s.Players[1].Id;
  ChatCommand(Proxy(0), Line("<Alpha> .takecmd"), self);
  ASSERT_TRUE(s.TakeFrom.has_value());
  EXPECT_EQ(*s.TakeFrom, p.Id);
  EXPECT_EQ(s.TakeCounter, 1u);
  EXPECT_FALSE(p.Allied);
  p.Allied = true;
  s.TakeFrom.reset();
  ChatCommand(Proxy(0), Line("<Alpha> .take"), self);
  EXPECT_EQ(s.TakeCounter, 2u);
  // An ally heard from lately is no one to take from.
  p.Allied = true;
  p.LastHeard = clock.TickCount() - 100;
  s.TakeFrom.reset();
  ChatCommand(Proxy(0), Line("<Alpha> .take"), self);
  EXPECT_FALSE(s.TakeFrom.has_value());
}

TEST(SyncLimits, ParsedAndSaturated) {
  struct Case {
    std::string Command;
    std::int32_t Min, Max;
  };
  for (const Case& c : std::vector<Case>{{".syncon -3 5", -3, 5},
                                         {".syncon 5 3", 0, 0},
                                         {".syncon 0 11", 0, 0},
                                         {".syncon 7", 0, 7},
                                         {".syncon", 0, 0},
                                         {".syncon -2 4x", -2, 4},
                                         {".syncon +1 2", 1, 2},
                                         {".syncon -99999999999999999999 5", 0, 0},
                                         {".syncon 1 99999999999999999999", 0, 0},
                                         {".syncon -4294967297 3", 0, 0},
                                         {".syncon 4294967295 5", 0, 0}}) {
    std::int32_t min = 99, max = 99;
    recorder::chat::SyncLimits(c.Command, min, max);
    EXPECT_EQ(min, c.Min) << c.Command;
    EXPECT_EQ(max, c.Max) << c.Command;
  }
}

TEST_F(ChatFaults, AnyPlayersCommandsAnswerOncePerSecondPerSender) {
  Start();
  // One packet holding many lines: each recorder answers the first only.
  std::string run;
  for (int n = 0; n < 30; ++n) run += sim::ChatLine("Bravo", ".report");
  Client(1).SendRun(dp::DPID_ALLPLAYERS, run, true);
  game->StepFor(300);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(Replies(p).size(), 3u) << p;

  // Another sender is answered at once; a second later the first is answered again.
  Mark();
  Type(2, ".report");
  EXPECT_EQ(Replies(0).size(), 3u);
  game->StepFor(1000);
  Mark();
  Type(1, ".report");
  EXPECT_EQ(Replies(0).size(), 3u);

  // The switch still works for every line; only the answer waits.
  Mark();
  Type(1, ".baseoff");
  Type(1, ".baseoff");
  EXPECT_EQ(Replies(0).size(), 3u);
  for (int p = 0; p < 3; ++p) EXPECT_FALSE(State(p).Chat.QuickBaseAllowed);
}

TEST_F(ChatFaults, ForeignTextsAreCutAndDefused) {
  names = {"Al>pha", "Bravo With A Very Long Name Indeed", "Charlie"};
  Start();
  Type(2, ".report");
  for (const std::string& line : Replies(0)) {
    EXPECT_LE(line.size(), 64u);
    EXPECT_EQ(line.find('>'), std::string::npos) << line;
  }
  EXPECT_EQ(Sorted(Replies(0)),
            Sorted({"*** Al)pha uses Kelvrix recorder 0.98\xDF" "5 (TTT)",
                    std::string("*** Bravo With A Very Long Name Indeed uses Kelvrix recorder 0.98\xDF" "5 (TTT)").substr(0, 64),
                    "*** Charlie uses Kelvrix recorder 0.98\xDF" "5 (TTT)"}));
  // Every chat sub-packet the games got is exactly one line long.
  for (int p = 0; p < 3; ++p)
    for (const auto& e : Client(p).Traffic())
      for (const std::string& sub : e.SubPackets)
        if (sub[0] == '\x05') {
          EXPECT_EQ(sub.size(), 65u);
        }
}

TEST_F(ChatFaults, AnUnknownSenderChangesNoPlayerEntry) {
  Start(true);
  recorder::TSessionState& s = State(0);
  const recorder::TPlayerEntry before0 = s.Players[0];
  const std::string log = s.ChatLog;
  for (const char* text : {".votego", ".give Alpha", ".take", ".sharelos", ".dobase", ".report", ".status"})
    ChatCommand(Proxy(0), Line(std::string("<Stranger> ") + text), 0x7777);
  EXPECT_FALSE(s.Players[0].Voted);
  EXPECT_FALSE(s.Players[0].Allied);
  EXPECT_EQ(s.Players[0].Name, before0.Name);
  EXPECT_FALSE(s.Game[0].LosShare);
  EXPECT_FALSE(s.Game[0].TakePending);
  for (int i = 1; i <= s.PlayerCount; ++i) EXPECT_FALSE(s.Game[static_cast<std::size_t>(i)].LosShare);
  EXPECT_NE(s.ChatLog, log);  // lines are still logged
}

TEST_F(ChatFaults, LinesOfAnotherLengthOrWithoutMarkAreIgnored) {
  Start();
  recorder::TSessionState& s = State(0);
  const std::string log = s.ChatLog;
  const dp::DPID self = s.Players[1].Id;
  ChatCommand(Proxy(0), Line("<Alpha> .fixoff").substr(0, 64), self);
  ChatCommand(Proxy(0), Line("<Alpha> .fixoff") + '\0', self);
  ChatCommand(Proxy(0), Line(".fixoff"), self);  // no ">": no command, no log
  EXPECT_TRUE(s.FixesOn);
  EXPECT_EQ(s.ChatLog, log);
  // ">" as the line's last byte: nothing after it to read.
  ChatCommand(Proxy(0), Line(std::string(63, 'x') + ">"), self);
  EXPECT_TRUE(s.FixesOn);
}

TEST_F(ChatFaults, TheLocalPlayersLineGoesToTheOutsideProgramWhenItsAreaIsFree) {
  Start();
  recorder::TSharedBlock& shared = Block(1);
  Type(1, "first");
  Type(1, "second");  // the program has not taken the first yet
  Type(0, "from someone else");
  EXPECT_EQ(shared.Word(100), 2u);
  const std::uint8_t* data = shared.Memory().Data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 65), sim::ChatLine("Bravo", "first"));
  EXPECT_EQ(data[65], 0);
  shared.SetWord(100, 0);
  Type(0, "from someone else");
  EXPECT_EQ(shared.Word(100), 0u);
}

TEST_F(ChatFaults, ChatLogLinesInTheBattleRoomAndDuringPlay) {
  Start();
  Type(1, "hello");
  Type(1, ".status");
  ASSERT_TRUE(game->Launch());
  ASSERT_TRUE(game->WaitForPlay());
  game->PlayUntilTick(10);
  Type(1, "gg");
  for (int p : {0, 1}) {
    const std::string& log = State(p).ChatLog;
    // A lobby line ends with CR alone; a line of play has the time in front and ends with CR LF.
    EXPECT_NE(log.find("<Bravo> hello\r" + Machine(p).DateTime.TimeText() + ": <Bravo> gg\r\n"), std::string::npos)
        << p << ": " << log;
    EXPECT_EQ(log.find(".status"), std::string::npos) << p;
  }
}

TEST_F(ChatFaults, TimeShowsMinutesAndSecondsOfEachPlayersTick) {
  Start();
  State(1).Game[1].LastTick = 5430;
  State(1).Game[2].LastTick = 1800 * 12 + 30 * 9;
  Type(1, ".time");
  const auto lines = Replies(0);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], " (3:01) - Bravo");
  EXPECT_EQ(lines[2], " (12:09) - " + State(1).Players[2].Name);
}

}  // namespace
}  // namespace kvx::chattest
