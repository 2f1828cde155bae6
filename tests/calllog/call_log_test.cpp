// The call log: what the logging object writes, and a logged game played back through the
// recorder with the platform's answers taken from the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/fake_datetime.h"
#include "wire/logging.h"
#include "sim/recording_machine.h"
#include "sim/call_log.h"
#include "calllog/player/call_log_player.h"
#include "sim/game_client.h"
#include "sim/game_subpackets.h"
#include "sim/sim_helpers.h"
#include "wire/packet.h"

namespace kvx {
namespace {

using nlohmann::json;

// Parses the whole text as a call log and keeps only its entry lines. The header and the count of
// bad lines are dropped, so tests that need them call ReadCallLog themselves.
std::vector<json> Lines(const std::string& text) {
  std::istringstream in(text);
  return sim::ReadCallLog(in).Lines;
}

// Only the host's calls pass through the logging object. Every line must name its call, carry the
// "game" layer and show the fake date object's date, whatever the call.
TEST(SimCallLog, EveryCallIsOneLineWithArgumentsResultsTickAndDate) {
  auto network = loopback::TLoopbackNetwork::Create();
  // The clock starts at 777, so after the single Advance(5) below the chat packet's Receive is
  // logged at tick 777 + 5 = 782.
  TFakeClock clock(777);
  TFakeDateTime date;
  std::ostringstream text;
  // The log writes into an in-memory stream, so the test parses exactly the text the logging
  // object produced.
  sim::TCallLog log(text, clock, date);
  {
    // The host's entry points are wrapped under the layer name "game". The guest below uses the
    // bare network, so none of its calls appear in the log.
    sim::TGameClient host(sim::CallLogEntryPoints(network->EntryPoints(), log, "game"), clock, "Alpha");
    ASSERT_EQ(host.Create(), dp::DP_OK);
    ASSERT_EQ(host.Host("Lava Run"), dp::DP_OK);
    ASSERT_EQ(host.CreateLocalPlayer(), dp::DP_OK);
    sim::TGameClient guest(network->EntryPoints(), clock, "Bravo");
    ASSERT_EQ(guest.Create(), dp::DP_OK);
    ASSERT_EQ(guest.Join("Lava Run"), dp::DP_OK);
    ASSERT_EQ(guest.CreateLocalPlayer(), dp::DP_OK);
    // Moving the clock before the chat gives the chat's Receive a tick different from the start,
    // and the check below relies on that.
    clock.Advance(5);
    guest.SendRun(0, sim::Chat("<Bravo> hi"), true);
    // This Poll performs the host's Receive calls: the newcomer's message, the name lookups it
    // triggers, the chat and finally the empty Receive.
    host.Poll();
    host.SendRun(0, sim::Chat("<Alpha> yo"), true);
  }
  // The block above has already destroyed both clients, so the Close and the two Release lines are
  // in the text before it is parsed.
  const std::vector<json> lines = Lines(text.str());
  std::vector<std::string> calls;
  for (const json& line : lines) {
    calls.push_back(line["call"]);
    EXPECT_EQ(line["layer"], "game");
    EXPECT_EQ(line["date"], json({2001, 4, 3, 17, 5, 9, 0}));
  }
  // The newcomer's system message makes the game ask for its name (size first).
  const std::vector<std::string> expected{"DirectPlayCreate", "QueryInterface", "Open", "CreatePlayer", "GetPlayerName",
                                          "GetPlayerName", "EnumPlayers", "Receive", "GetPlayerName", "GetPlayerName",
                                          "Receive", "Receive", "Send", "Close", "Release", "Release"};
  // The sequence must match exactly. A missing or extra call anywhere, including the closing
  // Release calls, fails the test and shifts the fixed indices used below.
  EXPECT_EQ(calls, expected);
  ASSERT_EQ(calls.size(), lines.size());
  // Index 2 is Open, 3 is CreatePlayer, 4 and 5 are the two GetPlayerName calls, 7 is the first
  // Receive, 10 the chat, 11 the empty Receive and 12 the Send.
  EXPECT_EQ(lines[2]["args"]["session"]["name"], "Lava Run");
  EXPECT_EQ(lines[2]["args"]["flags"], dp::DPOPEN_CREATE);
  EXPECT_EQ(lines[3]["args"]["shortName"], "Alpha");
  // The id comes from CreatePlayer's "out" section, so it is the value the network returned, not
  // one the test chose.
  const dp::DPID me = lines[3]["out"]["id"];
  EXPECT_EQ(lines[4]["args"]["id"], me);
  // The size-asking call fails with DPERR_BUFFERTOOSMALL and is still logged with that result, so
  // failing calls are written like successful ones.
  EXPECT_EQ(lines[4]["result"], dp::DPERR_BUFFERTOOSMALL);
  EXPECT_EQ(lines[5]["out"]["shortName"], "Alpha");
  // The chat packet as the network delivered it, then "no messages".
  const json& system = lines[7];
  // Packets appear in the log as hex, and FromHex turns them back into bytes so the first four can
  // be compared.
  EXPECT_EQ(system["out"]["from"], 0);
  EXPECT_EQ(sim::FromHex(system["out"]["data"]).substr(0, 4), std::string("\x03\0\0\0", 4));
  const json& chat = lines[10];
  EXPECT_EQ(chat["result"], 0);
  // DecodeWire splits the delivered bytes into subpackets, and the first must equal the chat the
  // guest sent.
  EXPECT_EQ(sim::DecodeWire(sim::FromHex(chat["out"]["data"])).SubPackets[0], sim::Chat("<Bravo> hi"));
  EXPECT_EQ(chat["tick"], 782);
  EXPECT_EQ(lines[11]["result"], dp::DPERR_NOMESSAGES);
  // For Send the packet is an input, so its target and data sit under "args", not "out" as for
  // Receive.
  EXPECT_EQ(lines[12]["args"]["to"], 0);
  EXPECT_EQ(sim::DecodeWire(sim::FromHex(lines[12]["args"]["data"])).SubPackets[0], sim::Chat("<Alpha> yo"));
  // The last Release reports zero remaining references in its "out" section.
  EXPECT_EQ(lines.back()["out"]["references"], 0);
}

// A three-player game whose second player logs its game's calls above the recorder and the
// recorder's calls below it; the log then plays back through a fresh recorder.
struct LoggedGame : ::testing::Test {
  // Shared loopback network that every player's machine and the logging wrappers connect to.
  std::shared_ptr<loopback::TLoopbackNetwork> network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock{300000};
  // One recording machine per player. Slot 1 stays empty until Play has created the log.
  std::vector<std::unique_ptr<simtest::TRecordingMachine>> machines;
  std::ostringstream text;
  // Created in Play after machines 0 and 2, because Bravo's machine may need it for its entry
  // points.
  std::unique_ptr<sim::TCallLog> log;
  std::filesystem::path replayDir;

  // The directory name includes the test's name, so tests never share replay output. It is cleared
  // first so leftover demos from an earlier run are not counted.
  void SetUp() override {
    replayDir = std::filesystem::temp_directory_path() /
                ("kvx-sim-replay-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(replayDir);
  }
  void TearDown() override {
    // Removal errors are ignored so that a file still held open does not fail teardown.
    std::error_code ignored;
    std::filesystem::remove_all(replayDir, ignored);
  }

  // Plays the game; `netLayer` also logs what the recorder sent and the network delivered.
  // With `recorderWrites` the second player's recorder writes the log itself ("calllog").
  void Play(bool netLayer, bool recorderWrites = false) {
    sim::TGameSetup setup = simtest::LoopbackSetup(*network, {"Alpha", "Bravo", "Charlie"});
    for (int i = 0; i < 3; ++i) {
      auto real = network->EntryPoints();
      // Bravo's slot is filled only after the log exists, because its entry points may be the
      // log's "net" wrapper.
      if (i == 1) {
        machines.emplace_back();  // made below, once the log exists
        continue;
      }
      machines.push_back(std::make_unique<simtest::TRecordingMachine>(setup.Players[i].Name, clock, real));
    }
    // The log shares the fixture's clock and machinesDate, so its ticks and dates match what the
    // recorders see.
    log = std::make_unique<sim::TCallLog>(text, clock, machinesDate);
    // With netLayer alone, the recorder's outgoing calls go through a "net" wrapper into this log.
    // When the recorder writes its own log, it gets the bare network, and its own file still
    // contains the "net" layer.
    const dp::TDirectPlayEntryPoints real = netLayer && !recorderWrites
                                                ? sim::CallLogEntryPoints(network->EntryPoints(), *log, "net")
                                                : network->EntryPoints();
    machines[1] = std::make_unique<simtest::TRecordingMachine>("Bravo", clock, real);
    // The header names Bravo as the player. The first test reads it back as Header["player"].
    log->WriteHeader({{"settings", {{"autorec", "1"}, {"createtxt", "1"}}}, {"player", "Bravo"}});
    // Each game is bound to its own machine's recorder library, so all three games run behind a
    // recorder.
    for (int i = 0; i < 3; ++i) setup.Players[static_cast<std::size_t>(i)].Binding = machines[static_cast<std::size_t>(i)]->Library->EntryPoints();
    // Exactly one path writes Bravo's calls: either the recorder's own "calllog" option, or the
    // scripted game wrapping Bravo's calls into this log.
    if (recorderWrites) machines[1]->Settings.SetOption("calllog", "1");
    else setup.Players[1].CallLog = log.get();
    // The script runs to tick 150, which matches PlayUntilTick below.
    sim::AddDefaultScript(setup, 150);
    sim::TScriptedGame game(clock, setup);
    ASSERT_TRUE(game.Open());
    game.StepFor(800);
    ASSERT_TRUE(game.Launch());
    ASSERT_TRUE(game.WaitForPlay());
    game.PlayUntilTick(150);
    game.Close();
  }
  // This member is constructed before SetUp and Play run, so it is ready when Play hands it to the
  // log and the machines.
  TFakeDateTime machinesDate;  // the machines' stand-ins all show the same date
};

TEST_F(LoggedGame, PlayedBackThroughTheRecorderTheLogGivesTheSameDemoWithNoDifference) {
  Play(true);
  std::istringstream in(text.str());
  // bad starts at -1, so the check that it equals 0 proves ReadCallLog set it.
  int bad = -1;
  const sim::TCallLogLines lines = sim::ReadCallLog(in, &bad);
  EXPECT_EQ(bad, 0);
  ASSERT_GT(lines.Lines.size(), 1000u);
  EXPECT_EQ(lines.Header["player"], "Bravo");

  // The logged calls are fed through a new recorder writing into replayDir. Every mismatch between
  // that recorder's calls and the log becomes one entry in Differences.
  const sim::TCallLogReplay replay = sim::PlayCallLog(lines, replayDir.string());
  // Each difference is reported as its own failure, so all of them show rather than only the
  // first.
  for (const std::string& difference : replay.Differences) ADD_FAILURE() << difference;
  // Only lower bounds are checked for the counts of calls, handed packets and forwarded packets.
  EXPECT_GT(replay.Calls, 500);
  EXPECT_GT(replay.Handed, 300);
  EXPECT_GT(replay.Forwarded, 150);
  ASSERT_EQ(replay.Demos.size(), 1u);
  const auto original = machines[1]->Files(".kvx");
  ASSERT_EQ(original.size(), 1u);
  // The replayed demo must carry the original's file name, not just its content.
  EXPECT_EQ(std::filesystem::path(replay.Demos[0]).filename(), original[0].filename());
  std::ifstream a(original[0], std::ios::binary), b(replay.Demos[0], std::ios::binary);
  // Both files are read whole in binary mode, so the comparison is byte for byte.
  const std::string left((std::istreambuf_iterator<char>(a)), {}), right((std::istreambuf_iterator<char>(b)), {});
  // The size floor prevents two empty or truncated files from passing as equal.
  EXPECT_GT(left.size(), 4000u);
  EXPECT_TRUE(left == right) << "the replayed demo differs from the one the game left";
  EXPECT_TRUE(std::filesystem::exists(replayDir / "replay.jsonl"));
}

TEST_F(LoggedGame, AChangedLogIsReportedWhereItDiffers) {
  Play(true);
  std::istringstream in(text.str());
  sim::TCallLogLines lines = sim::ReadCallLog(in);
  // One packet the recorder forwarded and one the game was handed now read differently.
  int changed = 0;
  // Holds the seq of each edited line. 0 means not yet edited, so only the first match past each
  // threshold is changed.
  std::uint64_t sendSeq = 0, receiveSeq = 0;
  for (json& line : lines.Lines) {
    const bool handed = line["layer"] == "game" && line["call"] == "Receive" && line["result"] == 0;
    const bool forwarded = line["layer"] == "net" && line["call"] == "Send";
    // Only the first "net" Send past seq 500 is changed: two hex digits are appended, which adds
    // one zero byte to the forwarded packet.
    if (forwarded && sendSeq == 0 && line["seq"].get<std::uint64_t>() > 500) {
      line["args"]["data"] = line["args"]["data"].get<std::string>() + "00";
      sendSeq = line["seq"];
      ++changed;
    }
    if (handed && receiveSeq == 0 && line["seq"].get<std::uint64_t>() > 700) {
      // Only the first successful "game" Receive past seq 700 is changed: its data is replaced by
      // a short fixed packet.
      line["out"]["data"] = "0300000000";
      receiveSeq = line["seq"];
      ++changed;
    }
  }
  // Both edits must have been made, otherwise the difference count below would check nothing.
  ASSERT_EQ(changed, 2);
  const sim::TCallLogReplay replay = sim::PlayCallLog(lines, replayDir.string());
  // Each edit must yield exactly one difference. They are ordered by seq, so the smaller seq comes
  // first, and each must start with "seq N ". rfind at position 0 tests that prefix.
  ASSERT_EQ(replay.Differences.size(), 2u);
  EXPECT_EQ(replay.Differences[0].rfind("seq " + std::to_string(std::min(sendSeq, receiveSeq)) + " ", 0), 0u)
      << replay.Differences[0];
  EXPECT_EQ(replay.Differences[1].rfind("seq " + std::to_string(std::max(sendSeq, receiveSeq)) + " ", 0), 0u)
      << replay.Differences[1];
}

TEST_F(LoggedGame, AGameSideOnlyLogIsEnoughForTheSameRecords) {
  // Only the "game" layer is logged; the recorder's sends to the network are absent.
  Play(false);
  std::istringstream in(text.str());
  const sim::TCallLogLines lines = sim::ReadCallLog(in);
  const sim::TCallLogReplay replay = sim::PlayCallLog(lines, replayDir.string());
  ASSERT_EQ(replay.Demos.size(), 1u);
  // Without the "net" layer the bytes are not compared. Instead the map name, the player count and
  // each record's subpackets must match.
  TSaveFile original(machines[1]->Files(".kvx")[0].string(), false);
  TSaveFile replayed(replay.Demos[0], false);
  ASSERT_EQ(replayed.Status, kStatusValid);
  EXPECT_EQ(replayed.MapName, original.MapName);
  EXPECT_EQ(replayed.PlayerCount, original.PlayerCount);
  const auto before = simtest::Records(original), after = simtest::Records(replayed);
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) ASSERT_EQ(before[i].SubPackets, after[i].SubPackets) << i;
}

TEST_F(LoggedGame, TheRecordersOwnLogPlaysBackToTheSameDemo) {
  // The recorder's "calllog" option is on, and Play gives Bravo the bare network.
  Play(true, true);
  // Nobody but the recorder wrote a log: it lies beside the demo, named after the date.
  const auto logs = machines[1]->Files(".jsonl");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].filename(), "calllog 2001-04-03 170509.jsonl");
  // Alpha's recorder has no "calllog" option, so it writes no log.
  EXPECT_TRUE(machines[0]->Files(".jsonl").empty());
  std::ifstream file(logs[0], std::ios::binary);
  int bad = -1;
  const sim::TCallLogLines lines = sim::ReadCallLog(file, &bad);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(lines.Header["settings"]["autorec"], "1");
  // The header records the call that opened the log, which is also the first entry checked below.
  EXPECT_EQ(lines.Header["created"], "DirectPlayCreate");
  ASSERT_GT(lines.Lines.size(), 1000u);
  // Both sides of the proxy, each call with its tick and date; packets as hex.
  std::set<std::string> layers;
  bool sentPacket = false;
  for (const json& line : lines.Lines) {
    layers.insert(line["layer"].get<std::string>());
    EXPECT_EQ(line["date"], json({2001, 4, 3, 17, 5, 9, 0}));
    ASSERT_TRUE(line.contains("tick"));
    // This keeps whether the most recent "game" Send carried non-empty data once decoded from hex.
    if (line["layer"] == "game" && line["call"] == "Send") sentPacket = !sim::FromHex(line["args"]["data"]).empty();
  }
  EXPECT_EQ(layers, (std::set<std::string>{"env", "game", "net"}));  // env: what it read besides DirectPlay
  EXPECT_TRUE(sentPacket);
  EXPECT_EQ(lines.Lines.front()["call"], "DirectPlayCreate");

  const sim::TCallLogReplay replay = sim::PlayCallLog(lines, replayDir.string());
  for (const std::string& difference : replay.Differences) ADD_FAILURE() << difference;
  ASSERT_EQ(replay.Demos.size(), 1u);
  const auto original = machines[1]->Files(".kvx");
  ASSERT_EQ(original.size(), 1u);
  std::ifstream a(original[0], std::ios::binary), b(replay.Demos[0], std::ios::binary);
  const std::string left((std::istreambuf_iterator<char>(a)), {}), right((std::istreambuf_iterator<char>(b)), {});
  EXPECT_GT(left.size(), 4000u);
  EXPECT_TRUE(left == right) << "the replayed demo differs from the one the game left";
  // The replay itself writes no further log.
  for (const auto& e : std::filesystem::directory_iterator(replayDir))
    EXPECT_NE(e.path().filename().string().rfind("calllog", 0), 0u) << e.path();
}

TEST_F(LoggedGame, AnExistingLogIsNeverReplaced) {
  // A fixed directory, not replayDir. It is emptied and recreated so the only log present is the
  // one made here.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kvx-sim-calllog-existing";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // A file already takes the name the first log would get.
  std::ofstream(dir / "calllog 2001-04-03 170509.jsonl") << "kept\n";
  TFakeSettings settings;
  settings.SetOption("calllog", "1");
  // The recorder is pointed at this directory through "defdir", with a trailing slash.
  settings.SetOption("defdir", dir.string() + "/");
  TFakeSharedMemory shared;
  TFakeModules modules;
  TFakeGameMemory memory;
  // The library is built directly from fakes. It uses the fixture's clock and machinesDate, so its
  // log name collides with the file made above.
  recorder::TRecorderLibrary library({settings, clock, machinesDate, shared, modules, memory, dir.string() + "/", {}},
                                     network->EntryPoints());
  // Each creation opens a log. The first avoids the taken name with " - nr 2", the second with " -
  // nr 3", and the existing file keeps its content.
  for (int i = 0; i < 2; ++i) {
    dp::IDirectPlay* made = nullptr;
    dp::GUID provider = dp::DPSPGUID_TCPIP;
    ASSERT_EQ(library.DirectPlayCreate(&provider, &made, nullptr), dp::DP_OK);
    made->Release();
  }
  std::string first;
  {
    std::ifstream kept(dir / "calllog 2001-04-03 170509.jsonl");  // closed before the removal, as Windows wants
    first.assign(std::istreambuf_iterator<char>(kept), {});
  }
  // The pre-made file must still hold exactly its original text.
  EXPECT_EQ(first, "kept\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "calllog 2001-04-03 170509 - nr 2.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(dir / "calllog 2001-04-03 170509 - nr 3.jsonl"));
  std::error_code ignored;  // the library may still hold its logs open until it ends
  std::filesystem::remove_all(dir, ignored);
}

// Failing log output: the game's calls return what they would have, the failure is said once and
// nothing more is written.
std::vector<std::string>* gSeenLines = nullptr;
// Observer for the global Log. It keeps only lines starting with "call log" and only while
// gSeenLines is set, so a test counts the log's own failure messages.
void SeeLine(const std::string& line, void*) {
  if (gSeenLines != nullptr && line.rfind("call log", 0) == 0) gSeenLines->push_back(line);
}

// A stream that takes `room` bytes, then fails every write.
struct TFullBuffer : std::streambuf {
  explicit TFullBuffer(std::size_t room) : room_(room) {}
  // All or nothing: a chunk larger than the remaining room is refused whole and room_ is left
  // unchanged. For example, with room 300 a 280-byte write leaves 20, and a following 30-byte
  // write returns 0.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    if (static_cast<std::size_t>(n) > room_) return 0;
    room_ -= static_cast<std::size_t>(n);
    return n;
  }
  // Single characters take one byte each until room_ reaches 0, then return eof, which fails the
  // stream.
  int overflow(int c) override { return room_ == 0 ? traits_type::eof() : (--room_, c); }
  // Bytes the stream still accepts before it fails.
  std::size_t room_;
};

TEST(SimCallLog, AFailingLogNeverDisturbsTheGame) {
  struct Case {
    const char* name;
    bool throws;  // the stream raises instead of setting its state
  };
  // The same game runs once with a stream that only sets its fail state and once with a stream
  // that throws on failure.
  for (const Case c : {Case{"full disk", false}, Case{"throwing stream", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    // The collector is set before the observer is attached, so the first failure message is
    // caught.
    gSeenLines = &seen;
    Log.SetObserver(SeeLine, nullptr);
    auto network = loopback::TLoopbackNetwork::Create();
    TFakeClock clock(777);
    TFakeDateTime date;
    // 300 bytes hold a few lines at most, so the log fails early in the game.
    TFullBuffer buffer(300);
    std::ostream out(&buffer);
    // With exceptions on, the failing write throws from the stream. The calls below still must
    // return DP_OK, so the log has to absorb the throw.
    if (c.throws) out.exceptions(std::ios::badbit | std::ios::failbit);
    sim::TCallLog log(out, clock, date);
    sim::TGameClient host(sim::CallLogEntryPoints(network->EntryPoints(), log, "game"), clock, "Alpha");
    ASSERT_EQ(host.Create(), dp::DP_OK);
    ASSERT_EQ(host.Host("Lava Run"), dp::DP_OK);
    ASSERT_EQ(host.CreateLocalPlayer(), dp::DP_OK);
    sim::TGameClient guest(network->EntryPoints(), clock, "Bravo");
    ASSERT_EQ(guest.Create(), dp::DP_OK);
    ASSERT_EQ(guest.Join("Lava Run"), dp::DP_OK);
    ASSERT_EQ(guest.CreateLocalPlayer(), dp::DP_OK);
    guest.SendRun(0, sim::Chat("<Bravo> hi"), true);
    host.Poll();
    host.SendRun(0, sim::Chat("<Alpha> yo"), true);
    guest.Poll();
    // After the failure, Failed() reports it.
    EXPECT_TRUE(log.Failed());
    // The observer is detached before counting, so later logging elsewhere adds nothing.
    Log.SetObserver(nullptr, nullptr);
    gSeenLines = nullptr;
    // Exactly one message for every failing write together, not one per write.
    EXPECT_EQ(seen.size(), 1u);
    // Both chat lines went through the logging object regardless.
    bool heard = false, got = false;
    // Entries each client received that are not system messages and hold a subpacket OfType
    // matches. Both chats must arrive although the log failed.
    for (const auto& e : host.Traffic()) heard = heard || (!e.Sent && !e.System && !simtest::OfType(e, 0x05).empty());
    for (const auto& e : guest.Traffic()) got = got || (!e.Sent && !e.System && !simtest::OfType(e, 0x05).empty());
    EXPECT_TRUE(heard);
    EXPECT_TRUE(got);
  }
}

TEST_F(LoggedGame, ALogThatCannotBeCreatedLeavesTheGameAlone) {
  std::vector<std::string> seen;
  gSeenLines = &seen;
  // The observer collects the recorder's one failure message while the game runs.
  Log.SetObserver(SeeLine, nullptr);
  // The log's name is taken by a directory that is also no place for " - nr k" names: a file.
  sim::TGameSetup setup = simtest::LoopbackSetup(*network, {"Alpha", "Bravo"});
  for (int i = 0; i < 2; ++i)
    machines.push_back(std::make_unique<simtest::TRecordingMachine>(setup.Players[static_cast<std::size_t>(i)].Name,
                                                                    clock, network->EntryPoints()));
  // A plain file inside Bravo's machine directory. A "defdir" below it cannot hold any file,
  // numbered or not.
  const std::filesystem::path notADirectory = machines[1]->Dir / "plain file";
  std::ofstream(notADirectory) << "x";
  machines[1]->Settings.SetOption("calllog", "1");
  machines[1]->Settings.SetOption("defdir", notADirectory.string() + "/");
  for (int i = 0; i < 2; ++i) setup.Players[static_cast<std::size_t>(i)].Binding = machines[static_cast<std::size_t>(i)]->Library->EntryPoints();
  // A short script to tick 60, matched by PlayUntilTick below.
  sim::AddDefaultScript(setup, 60);
  sim::TScriptedGame game(clock, setup);
  ASSERT_TRUE(game.Open());
  game.StepFor(800);
  ASSERT_TRUE(game.Launch());
  ASSERT_TRUE(game.WaitForPlay());
  game.PlayUntilTick(60);
  game.Close();
  Log.SetObserver(nullptr, nullptr);
  gSeenLines = nullptr;
  // A single message, although the recorder cannot create any log name.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(machines[0]->Files(".kvx").size(), 1u);  // the game went on to be recorded by the other player
  // No log exists anywhere on Bravo's machine.
  EXPECT_TRUE(machines[1]->Files(".jsonl").empty());
}

TEST(SimCallLog, ABrokenLogIsReadAsFarAsItGoesAndPlaysWithoutAGame) {
  // Three lines: a header, a line that is not JSON and a Send entry.
  std::istringstream in("{\"format\":\"kelvrix-calllog\",\"notes\":{}}\nnot json\n{\"call\":\"Send\",\"layer\":\"game\"}\n");
  int bad = 0;
  const sim::TCallLogLines lines = sim::ReadCallLog(in, &bad);
  // The bad line is counted and skipped, and reading goes on, so the Send line after it is kept.
  // The header is not counted among Lines.
  EXPECT_EQ(bad, 1);
  ASSERT_EQ(lines.Lines.size(), 1u);
  const auto dir = std::filesystem::temp_directory_path() / "kvx-sim-replay-broken";
  const sim::TCallLogReplay replay = sim::PlayCallLog(lines, dir.string());
  EXPECT_EQ(replay.Calls, 0);  // a Send before any object exists is skipped
  EXPECT_TRUE(replay.Demos.empty());
  // The replay directory is removed even though no demo was written.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvx
