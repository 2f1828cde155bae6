// The chat commands in a game of three recorders: who may give each, in which phase, what it
// changes and the exact lines every game shows.
#include <functional>

#include "chat_game.h"
#include "recorder/chat/chat_commands.h"
#include "wire/textdata.h"

namespace kvx::chattest {
namespace {

using recorder::TSessionState;

// Version text that the recorder's answers are expected to contain. It is appended into the
// expected lines below.
const std::string V = "0.98\xDF" "5";

// Player 0 (Alpha) hosts; 1 is Bravo, 2 Charlie.
struct CommandCase {
  const char* Label;
  // Index of the player who types the text: 0 Alpha, 1 Bravo, 2 Charlie.
  int Typist;
  std::string Text;
  // When true the case runs after launch (Start(true)), otherwise in the battle room.
  bool Play;
  std::vector<std::string> EveryGame;                // lines every game shows, in any order
  std::vector<std::vector<std::string>> PerGame;     // when games differ: per player
  std::function<void(struct ChatCommands&)> Check;   // the state change
};

struct ChatCommands : ChatGame {
  // The table-entry index of the player with `name` in player p's recorder.
  int IndexIn(int p, const std::string& name) {
    // Table entries are 1-based and run up to PlayerCount. The function returns 0 when no entry
    // has the name.
    for (int i = 1; i <= State(p).PlayerCount; ++i)
      if (State(p).Players[static_cast<std::size_t>(i)].Name == name) return i;
    return 0;
  }
};

// Builds one "*** name" line per player with the same tail, for commands that every recorder
// answers in every game.
std::vector<std::string> Stars(const std::string& tail) {
  return {"*** Alpha" + tail, "*** Bravo" + tail, "*** Charlie" + tail};
}

// Each case runs in a fresh battle-room game of three recorders. See EachCommandInTheBattleRoom.
const std::vector<CommandCase> kRoomCases = {
    {"report from anyone: every recorder answers with its own player", 1, ".report", false,
     Stars(" uses Kelvrix recorder " + V + " (TTT)"), {}, nullptr},
    {"status: only the typing player's game, and nobody else sees the line", 1, ".status", false, {},
     {{}, {"Kelvrix recorder " + V + " (TTT)"}, {}},
     [](ChatCommands& t) {
       // Only Bravo's game shows the answer. The other two games see neither the answer nor the
       // typed line.
       EXPECT_TRUE(t.Lines(0).empty());
       EXPECT_TRUE(t.Lines(2).empty());
     }},
    {"about: the typing player's recorder only", 1, ".about", false, {"Kelvrix recorder " + V}, {}, nullptr},
    {"fixoff from anyone", 2, ".fixoff", false, Stars(" All fixes disabled"), {},
     [](ChatCommands& t) {
       // A command from a joiner still turns the fixes off in all three recorders.
       for (int p = 0; p < 3; ++p) EXPECT_FALSE(t.State(p).FixesOn);
     }},
    {"f1off from the host", 0, ".f1off", false, Stars(" F1 key disabled"), {},
     [](ChatCommands& t) {
       // The host's command sets this word to 1 in every player's block.
       for (int p = 0; p < 3; ++p) EXPECT_EQ(t.Block(p).Word(1056), 1u);
     }},
    {"f1off from a joiner does nothing", 1, ".f1off", false, {}, {},
     [](ChatCommands& t) {
       // From a joiner the same command leaves the word at 0 everywhere.
       for (int p = 0; p < 3; ++p) EXPECT_EQ(t.Block(p).Word(1056), 0u);
     }},
    {"cmdwarp: every recorder switches, the host's answers", 0, ".cmdwarp", false, {"Cmd warping enabled"}, {},
     [](ChatCommands& t) {
       // Only the host's game shows the answer, but every block has the word set.
       for (int p = 0; p < 3; ++p) EXPECT_EQ(t.Block(p).Word(1060), 1u);
     }},
    {"syncoff from the host", 0, ".syncoff", false, {3, "Sync correction disabled"}, {},
     [](ChatCommands& t) {
       // An expected list such as {3, "Sync correction disabled"} holds three copies of the line,
       // one from each recorder, shown in every game.
       for (int p = 0; p < 3; ++p) EXPECT_TRUE(t.State(p).SyncOff);
     }},
    {"syncoff from a joiner does nothing", 2, ".syncoff", false, {}, {},
     [](ChatCommands& t) { EXPECT_FALSE(t.State(0).SyncOff); }},
    {"syncon locks the speed", 0, ".syncon -3 5", false, {3, "Speed locked between -3 and 5"}, {},
     [](ChatCommands& t) {
       // Charlie's recorder holds the host's range, so the lock reached a recorder other than the
       // host's.
       EXPECT_EQ(t.State(2).SpeedMin, -3);
       EXPECT_EQ(t.State(2).SpeedMax, 5);
     }},
    {"syncon with max below min", 0, ".syncon 5 3", false, {3, "Speed locked between 0 and 0"}, {}, nullptr},
    {"syncon beyond 10", 0, ".syncon 0 11", false, {3, "Speed locked between 0 and 0"}, {}, nullptr},
    {"record names the demo", 1, ".record game", false, {"Recording to game.kvx"}, {},
     [](ChatCommands& t) { EXPECT_EQ(t.State(1).DemoName, "game.kvx"); }},
    {"record keeps an extension", 1, ".record game.dem", false, {"Recording to game.dem"}, {}, nullptr},
    {"record none", 1, ".record none", false, {"Recording disabled"}, {},
     [](ChatCommands& t) { EXPECT_EQ(recorder::RecordFlags(t.State(1)), "-TT"); }},
    {"record with no name", 1, ".record", false, {"Recording to "}, {}, nullptr},
    {"record from another player changes nothing here", 1, ".record x", false, {"Recording to x.kvx"}, {},
     [](ChatCommands& t) { EXPECT_EQ(t.State(0).DemoName, ""); }},
    {"onlyunits", 2, ".onlyunits", false, {"Only the units will be recorded"}, {},
     [](ChatCommands& t) { EXPECT_TRUE(t.State(2).OnlyUnits); }},
    {"fakewatch in the battle room", 2, ".fakewatch", false, {"Fake watcher mode"}, {},
     [](ChatCommands& t) { EXPECT_TRUE(t.State(2).FakeWatch); }},
    {"forcecd: no answer and nobody else sees the line", 1, ".forcecd", false, {}, {},
     [](ChatCommands& t) {
       // Only the typing player's recorder changes, and the line is hidden from the other games.
       EXPECT_TRUE(t.State(1).ForceCD);
       EXPECT_FALSE(t.State(0).ForceCD);
       EXPECT_TRUE(t.Lines(0).empty());
     }},
    {"fixfacexps switches the fix off", 1, ".fixfacexps", false, {"Factory explosion fix disabled"}, {},
     [](ChatCommands& t) { EXPECT_EQ(recorder::RecordFlags(t.State(1)), "T-T"); }},
    {"protectdt switches the fix off", 1, ".protectdt", false, {"Missing DT fix disabled"}, {},
     [](ChatCommands& t) { EXPECT_EQ(recorder::RecordFlags(t.State(1)), "TT-"); }},
    {"sharemappos switches sharing on", 1, ".sharemappos", false, {"Map position sharing enabled"}, {},
     [](ChatCommands& t) { EXPECT_TRUE(t.State(1).Settings.ShareMapPos); }},
    {"createtxt switches the summary off", 1, ".createtxt", false, {"Not creating a txt file"}, {},
     [](ChatCommands& t) { EXPECT_FALSE(t.State(1).Settings.CreateTxt); }},
    {"logpl", 1, ".logpl", false, {"Packet loss logging enabled"}, {},
     [](ChatCommands& t) { EXPECT_TRUE(t.State(1).LogPacketLoss); }},
    {"plfrom in the battle room", 1, ".plfrom", false, {"Use .pltest/.plresults in lobby"}, {}, nullptr},
    {"ehaoff from anyone", 2, ".ehaoff", false, Stars(" vUv stuff disabled"), {},
     [](ChatCommands& t) {
       // ehaoff sets this word to 1. tahookoff, in the next case, sets the same word to 2.
       for (int p = 0; p < 3; ++p) EXPECT_EQ(t.Block(p).Word(756), 1u);
     }},
    {"tahookoff from anyone", 0, ".tahookoff", false, Stars(" tahook disabled"), {},
     [](ChatCommands& t) {
       for (int p = 0; p < 3; ++p) EXPECT_EQ(t.Block(p).Word(756), 2u);
     }},
    {"fixall", 0, ".fixall", false, {"All fixes turned on"}, {}, nullptr},
    {"ehareport from anyone", 1, ".ehareport", false, Stars(" no Vuv programs detected"), {}, nullptr},
    {"date: days since 30 December 1899", 0, ".date", false, {"36984"}, {}, nullptr},
    {"marrowbeck", 2, ".marrowbeck", false, {"One free krogoth for every Swede"}, {}, nullptr},
    {"the first four letters of the own name", 1, ".brav", false, {"brav brav!!"}, {}, nullptr},
    {"the own name in capitals", 1, ".BRAVO", false, {"BRAV BRAV!!"}, {}, nullptr},
    {"another player's name is no command here", 0, ".brav", false, {}, {}, nullptr},
    {"stoplog", 1, ".stoplog", false, {"logging halted"}, {}, nullptr},
    {"units: one line per player", 1, ".units", false, {"Alpha 0", "Bravo 0", "Charlie 0"}, {}, nullptr},
    {"votego marks the voter in every recorder", 1, ".votego", false, {}, {},
     [](ChatCommands& t) {
       for (int p = 0; p < 3; ++p) {
         // Every recorder marks Bravo's entry, but VoteGo stays false because only one of three
         // players voted.
         EXPECT_TRUE(t.State(p).Players[static_cast<std::size_t>(t.IndexIn(p, "Bravo"))].Voted);
         EXPECT_FALSE(t.State(p).VoteGo);
       }
     }},
    {"give: the named player's recorder answers", 0, ".give bRAVO", false,
     {"Bravo ready to take units from Alpha", "You don't really need to type .give.. allying is enough"}, {},
     [](ChatCommands& t) {
       // Only Bravo's recorder, the one named in the command, marks Alpha as allied. The name
       // matches despite its mixed case.
       EXPECT_TRUE(t.State(1).Players[static_cast<std::size_t>(t.IndexIn(1, "Alpha"))].Allied);
       EXPECT_FALSE(t.State(2).Players[static_cast<std::size_t>(t.IndexIn(2, "Alpha"))].Allied);
     }},
    {"baseoff from anyone", 2, ".baseoff", false, {3, "Quick base disabled"}, {},
     [](ChatCommands& t) { EXPECT_FALSE(t.State(0).Chat.QuickBaseAllowed); }},
    {"base from the host arms every player", 0, ".base", false, {"Standard base initiated .baseoff to disable"}, {},
     [](ChatCommands& t) {
       // The host's recorder marks its entries 1 to 3 and sets the base count to 15.
       for (int i = 1; i <= 3; ++i) EXPECT_TRUE(t.State(0).Players[static_cast<std::size_t>(i)].QuickBase);
       EXPECT_EQ(t.State(0).Chat.Base.Count, 15);
     }},
    {"base from a joiner does nothing", 1, ".base", false, {}, {},
     [](ChatCommands& t) { EXPECT_EQ(t.State(1).Chat.Base.Count, 0); }},
    {"crash switches catching off", 1, ".crash", false,
     {"Recorder will not catch exceptions", "If TA crashes, please send your errorlog.txt to us"}, {},
     [](ChatCommands& t) { EXPECT_TRUE(t.State(1).Rethrow); }},
    {"panic", 2, ".panic", false, {}, {}, [](ChatCommands& t) { EXPECT_TRUE(t.State(2).PassThrough); }},
    {"norecord", 1, ".norecord", false, {"Ok, you will not be able to record", "Restart TA if you change your mind"}, {},
     [](ChatCommands& t) { EXPECT_TRUE(t.State(1).NoRecord); }},
    {"staton", 1, ".staton", false, {"Ok, recording statistics"}, {}, nullptr},
    {"hookreport with no hook tool running", 1, ".hookreport", false, {}, {}, nullptr},
    {"pltest names a player", 0, ".pltest charlie", false, {"Sending test packets to Charlie"}, {},
     [](ChatCommands& t) { EXPECT_EQ(t.State(0).Chat.PlTestCount, 1u); }},
    {"pltest names nobody", 0, ".pltest zed", false, {"No name or too many attempts"}, {}, nullptr},
    {"time in the battle room", 1, ".time", false,
     {"Current position of the players:", " (0:00) - Alpha", " (0:00) - Bravo", " (0:00) - Charlie"}, {}, nullptr},
    {"a longer word starting with a command word is that command", 2, ".reportx", false,
     Stars(" uses Kelvrix recorder " + V + " (TTT)"), {}, nullptr},
    {"letter case counts", 2, ".Report", false, {}, {}, nullptr},
    {"plain chat", 1, "hello all", false, {}, {},
     [](ChatCommands& t) { EXPECT_NE(t.State(0).ChatLog.find("<Bravo> hello all\r"), std::string::npos); }},
};

// These cases run after launch, where several commands answer differently or not at all.
const std::vector<CommandCase> kPlayCases = {
    {"sharelos: the unsupported game build answers and stops; the others switch the sender's share", 1,
     ".sharelos", true, {"Sorry .sharelos only work with TA 3.1"}, {},
     [](ChatCommands& t) {
       // Alpha's recorder switches Bravo's share even though Bravo's game answered that it cannot.
       EXPECT_TRUE(t.State(0).Game[static_cast<std::size_t>(t.IndexIn(0, "Bravo"))].LosShare);
       // Interpretation stopped before the chat log, in every recorder.
       for (int p = 0; p < 3; ++p) EXPECT_EQ(t.State(p).ChatLog.find(".sharelos"), std::string::npos);
     }},
    {"fakewatch only in the battle room", 2, ".fakewatch", true, {}, {},
     [](ChatCommands& t) { EXPECT_FALSE(t.State(2).FakeWatch); }},
    {"logpl only in the battle room", 2, ".logpl", true, {}, {}, nullptr},
    {"plfrom during play without logging", 1, ".plfrom bravo", true,
     {"PL statistics from Bravo", "Good 0 Lost 0 Average/Current/Peak PL 0% 0% 0% ", "Ranges 0%0%0%0%0%0%0%0%0%0%0%"},
     {}, nullptr},
    {"plfrom during play names nobody", 1, ".plfrom", true, {"Not logging pl"}, {}, nullptr},
    {"status during play: every game sees the line and its own recorder's answer", 1, ".status", true,
     {"Kelvrix recorder " + V + " (TTT)"}, {},
     [](ChatCommands& t) {
       // During play the typed line reaches every game first. In the chat log it appears after ":
       // " and ends with CRLF.
       EXPECT_EQ(t.Lines(0).front(), "<Bravo> .status");
       EXPECT_NE(t.State(0).ChatLog.find(": <Bravo> .status\r\n"), std::string::npos);
     }},
    {"pltest only in the battle room", 0, ".pltest bravo", true, {}, {}, nullptr},
    {"norecord only in the battle room", 0, ".norecord", true, {}, {},
     [](ChatCommands& t) { EXPECT_FALSE(t.State(0).NoRecord); }},
};

// Types the case's text, then compares each game's replies sorted. PerGame replaces EveryGame when
// it is not empty, and it must then hold three lists.
void RunCase(ChatCommands& t, const CommandCase& c) {
  SCOPED_TRACE(c.Label);
  t.Type(c.Typist, c.Text);
  for (int p = 0; p < 3; ++p) {
    const std::vector<std::string> expected = c.PerGame.empty() ? c.EveryGame : c.PerGame[static_cast<std::size_t>(p)];
    EXPECT_EQ(Sorted(t.Replies(p)), Sorted(expected)) << "in the game of player " << p;
  }
  // The state check runs only after the reply check of all three games.
  if (c.Check) c.Check(t);
}

TEST_F(ChatCommands, EachCommandInTheBattleRoom) {
  for (const CommandCase& c : kRoomCases) {
    // The date is set on all three machines before Start, so date-dependent answers stay fixed.
    for (int p = 0; p < 3; ++p) Machine(p).DateTime.Set(TLocalTime{2001, 4, 3, 17, 5, 9, 0});
    Start();
    RunCase(*this, c);
    // Closing and dropping the game and machines makes the next case's Start build everything
    // anew, so no state carries over.
    game->Close();
    game.reset();
    machines.clear();
  }
}

// No date is set here, because none of the play cases shows a date.
TEST_F(ChatCommands, EachCommandDuringPlay) {
  for (const CommandCase& c : kPlayCases) {
    Start(true);
    RunCase(*this, c);
    game->Close();
    game.reset();
    machines.clear();
  }
}

TEST_F(ChatCommands, AnswersThatDependOnWhatTheRecorderFinds) {
  // Map position sharing starts on through the settings, for the .sharemappos section below.
  Machine(1).Settings.SetOption("sharepos", "1");
  Start();
  // A custom AI in the battle room is named after ".record".
  State(1).CustomAI = "Que>ller";
  Type(1, ".record x");
  EXPECT_EQ(Replies(0), (std::vector<std::string>{"Recording to x.kvx", "Warning: A custom AI (Que)ller) is enabled"}));

  // The outside program's findings.
  Block(1).SetWord(752, 3);
  Mark();
  Type(0, ".ehareport");
  EXPECT_EQ(Sorted(Replies(2)), Sorted({"*** Alpha no Vuv programs detected", "*** Bravo Vuv status 3",
                                        "*** Charlie no Vuv programs detected"}));
  // The named shared memory is opened on Bravo's machine only, so only Bravo is reported.
  // hook.reset() below closes it again.
  auto hook = Machine(1).SharedMemory.CreateOrOpen("GlobalMap", 6084);  // the hook tool runs beside Bravo's game
  Mark();
  Type(0, ".hookreport");
  EXPECT_EQ(Replies(2), std::vector<std::string>{"*** Bravo uses TAHook"});
  hook.reset();

  // Sharing map positions on by the settings: switched off, the positions become -1 and the
  // other recorders are told.
  Mark();
  Type(1, ".sharemappos");
  EXPECT_EQ(Replies(0), std::vector<std::string>{"Map position sharing disabled"});
  // Every one of the ten player positions becomes all ones.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(Block(1).PlayerWord(recorder::block::kPosX, i), 0xFFFFFFFFu);
  bool told = false;
  // marks[0] is the first index of Alpha's traffic after Mark(). The scan looks for that exact
  // five-byte subpacket.
  for (std::size_t i = marks[0]; i < Client(0).Traffic().size(); ++i)
    for (const std::string& sub : Client(0).Traffic()[i].SubPackets) told = told || sub == std::string("\xFC\xFF\xFF\xFF\xFF", 5);
  EXPECT_TRUE(told);
  // A switch-off request of the outside program keeps it off.
  Block(1).SetWord(756, 1);
  Mark();
  Type(1, ".sharemappos");
  EXPECT_EQ(Replies(0), std::vector<std::string>{"Map position sharing disabled"});

  // Lock-on: cleared always, set only while a replay is watched.
  Block(1).SetWord(1208, 7);
  Type(1, ".lockon charlie");
  EXPECT_EQ(Block(1).Word(1208), 0u);
  State(1).LiveGame = false;
  Type(1, ".lockon charlie");
  EXPECT_EQ(Block(1).Word(1208), static_cast<std::uint32_t>(IndexIn(1, "Charlie") - 1));
  Type(1, ".lockon nobody");
  EXPECT_EQ(Block(1).Word(1208), 0u);

  // Everyone who plays voted: go.
  for (int p = 0; p < 3; ++p) Type(p, ".votego");
  for (int p = 0; p < 3; ++p) EXPECT_TRUE(State(p).VoteGo);

  // Commander warping: switched off again, and off whenever the game runs.
  Mark();
  // Two commands in a row switch cmdwarp on and then off again.
  Type(0, ".cmdwarp");
  Type(0, ".cmdwarp");
  EXPECT_EQ(Replies(1), (std::vector<std::string>{"Cmd warping enabled", "Cmd warping disabled"}));
  ASSERT_TRUE(game->Launch());
  ASSERT_TRUE(game->WaitForPlay());
  Mark();
  // After launch the same command answers "disabled", and every block's word reads 0.
  Type(0, ".cmdwarp");
  EXPECT_EQ(Replies(1), std::vector<std::string>{"Cmd warping disabled"});
  for (int p = 0; p < 3; ++p) EXPECT_EQ(Block(p).Word(1060), 0u);
}

TEST_F(ChatCommands, PlTestSendsHundredAndOnePingsAndPlResultsAveragesTheAnswers) {
  Start();
  // Alpha sends the test pings to Charlie. The scan below reads Charlie's received traffic after
  // the mark.
  Type(0, ".pltest Charlie");
  const dp::DPID alpha = Client(0).LocalId();
  std::vector<std::uint32_t> numbers;
  // Keeps the 13-byte subpackets from Alpha whose leading byte and fields at offsets 5 and 9
  // match. The number at offset 1 is collected in order.
  for (std::size_t i = marks[2]; i < Client(2).Traffic().size(); ++i) {
    const sim::TTrafficEntry& e = Client(2).Traffic()[i];
    if (e.Sent || e.From != alpha) continue;
    for (const std::string& sub : e.SubPackets)
      if (sub.size() == 13 && sub[0] == '\x02' && GetU32(sub, 5) == 0 && GetU32(sub, 9) == alpha)
        numbers.push_back(GetU32(sub, 1));
  }
  // The numbers must run from 1 to 101 in order.
  std::vector<std::uint32_t> expected(101);
  for (std::uint32_t n = 0; n < 101; ++n) expected[n] = n + 1;
  EXPECT_EQ(numbers, expected);

  TSessionState& s = State(0);
  // Fake answer times are set relative to PingStart. Entries 1 to 100 arrive n ms after it, so the
  // average is 5050 / 100 = 50.5.
  const std::uint32_t start = s.Chat.PingStart;
  s.PingTime.fill(0);
  for (std::uint32_t n = 1; n <= 100; ++n) s.PingTime[n] = start + n;
  Mark();
  Type(0, ".plresults");
  s.PingTime.fill(0);
  // Only three answers, at 10, 20 and 25 ms: (10 + 20 + 25) / 3 = 18.333…, and the loss is 97%.
  s.PingTime[1] = start + 10;
  s.PingTime[2] = start + 20;
  s.PingTime[3] = start + 25;
  Type(0, ".plresults");
  // With no answers the recorder gives its all-loss line instead of figures.
  s.PingTime.fill(0);
  Type(0, ".plresults");
  EXPECT_EQ(Replies(1), (std::vector<std::string>{"PL: 0% Ping: 50.5 ms", "PL: 97% Ping: 18.3333333333333 ms",
                                                  "Its all PL man"}));

  // Seven tests per session at most.
  for (int n = 2; n <= 7; ++n) Type(0, ".pltest Charlie");
  Mark();
  // The first test and six more make seven, so this eighth one is refused.
  Type(0, ".pltest Charlie");
  EXPECT_EQ(Replies(1), std::vector<std::string>{"No name or too many attempts"});
}

}  // namespace
}  // namespace kvx::chattest
