// A player's own call log carries the whole game: the log the recorder writes in a scripted game
// of each kind replays through a fresh recorder to the same demo and summary, byte for byte,
// with nothing reported missing. Also the log of a 32-bit game (laid out by the test) and what
// the player says of a log it cannot replay exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "loopback/loopback_lobby.h"
#include "recorder/core/shared_block.h"
#include "sim/recording_machine.h"
#include "sim/call_log.h"
#include "calllog/player/call_log_player.h"
#include "sim/sim_helpers.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

using nlohmann::json;
using simtest::TRecordingMachine;

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The demos and summaries in a folder, by file name.
std::map<std::string, std::string> DemoFiles(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".kvx" || e.path().extension() == ".txt") files[e.path().filename().string()] = FileText(e.path());
  return files;
}

// The outside program beside one machine's recorder: it opens the shared block by name.
struct TOutsideProgram {
  explicit TOutsideProgram(TRecordingMachine& machine)
      : Block(machine.SharedMemory.CreateOrOpen(recorder::block::kName, recorder::block::kSize)) {}
  void SetWord(std::size_t offset, std::uint32_t value) { Block->WriteU32(offset, value); }
  std::unique_ptr<TSharedMemory> Block;
};

// One scripted game of two or three players, each behind its recorder; the watched player's
// recorder writes its call log.
struct TLoggedGame {
  std::vector<std::string> Names{"Alpha", "Bravo"};
  std::size_t Watched = 1;
  bool Lobby = false;  // the watched player's game starts from its lobby
  // Before the game: files, formats, settings, the outside programs.
  std::function<void(std::vector<std::unique_ptr<TRecordingMachine>>&)> Prepare;
  // Play after everyone plays; by default 150 ticks.
  std::function<void(sim::TScriptedGame&, std::vector<std::unique_ptr<TRecordingMachine>>&)> Play;

  std::map<std::string, std::string> Demos;  // the watched player's demos and summaries
  std::string Log;

  void Run(const std::string& suffix) {
    auto network = loopback::TLoopbackNetwork::Create();
    TFakeClock clock(300000);
    sim::TGameSetup setup = simtest::LoopbackSetup(*network, Names);
    std::vector<std::unique_ptr<TRecordingMachine>> machines;
    for (std::size_t i = 0; i < Names.size(); ++i) {
      machines.push_back(std::make_unique<TRecordingMachine>("p" + std::to_string(i), clock, network->EntryPoints(), suffix));
      setup.Players[i].Binding = machines.back()->Library->EntryPoints();
    }
    machines[Watched]->Settings.SetOption("calllog", "1");
    if (Lobby) {
      setup.Players[Watched].Knobs.Route = sim::TCreateRoute::LobbyConnect;
      loopback::TLobbyLaunch launch;
      launch.Flags = Watched == 0 ? dp::DPLCONNECTION_CREATESESSION : dp::DPLCONNECTION_JOINSESSION;
      launch.Session.Application = dp::kGameApplicationGuid;
      launch.Session.HasName = true;
      launch.Session.Name = setup.MapName;
      launch.Session.MaxPlayers = setup.Players[Watched].Knobs.SessionMaxPlayers;
      network->QueueLobbyLaunch(launch);
    }
    if (Prepare) Prepare(machines);
    const auto before = DemoFiles(machines[Watched]->Dir);  // someone else's files, not the recorder's
    sim::AddDefaultScript(setup, 150);
    {
      sim::TScriptedGame game(clock, setup);
      ASSERT_TRUE(game.Open());
      game.StepFor(800);
      ASSERT_TRUE(game.Launch());
      ASSERT_TRUE(game.WaitForPlay());
      if (Play) Play(game, machines);
      else game.PlayUntilTick(150);
      game.Close();
    }
    Demos = DemoFiles(machines[Watched]->Dir);
    for (const auto& [file, bytes] : before) Demos.erase(file);
    const auto logs = machines[Watched]->Files(".jsonl");
    ASSERT_EQ(logs.size(), 1u);
    Log = FileText(logs[0]);
    if (std::getenv("KVX_KEEP_LOG")) std::ofstream("/tmp/kvx-log-" + suffix + ".jsonl") << Log;
  }
};

sim::TCallLogLines ReadLog(const std::string& text) {
  std::istringstream in(text);
  int bad = -1;
  sim::TCallLogLines lines = sim::ReadCallLog(in, &bad);
  EXPECT_EQ(bad, 0);
  return lines;
}

// Plays the log into a fresh folder; the demos and summaries must be the game's, byte for byte.
void ExpectSameGame(const sim::TCallLogLines& log, const std::map<std::string, std::string>& demos,
                    const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("kvx-sim-replayed-" + name);
  std::filesystem::remove_all(dir);
  const sim::TCallLogReplay replay = sim::PlayCallLog(log, dir.string());
  for (const std::string& difference : replay.Differences) ADD_FAILURE() << difference;
  for (const std::string& missing : replay.Missing) ADD_FAILURE() << "missing: " << missing;
  const auto replayed = DemoFiles(dir);
  ASSERT_FALSE(demos.empty());
  ASSERT_EQ(replayed.size(), demos.size());
  for (const auto& [file, bytes] : demos) {
    const auto it = replayed.find(file);
    ASSERT_NE(it, replayed.end()) << "no replayed " << file;
    EXPECT_TRUE(it->second == bytes) << file << " differs from the game's";
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

std::string AutomaticName(const std::string& dateText) { return SafeFileName(dateText + " - Lava Run"); }

TEST(CallLogReplay, EachKindOfGameReplaysToTheSameDemoAndSummary) {
  struct Case {
    const char* name;
    std::function<void(TLoggedGame&)> make;
    std::function<void(const TLoggedGame&)> check;  // the game did what the case is about
  };
  const std::vector<Case> cases{
      {"lobby-launched duel, the joiner logged",
       [](TLoggedGame& g) { g.Lobby = true; },
       [](const TLoggedGame& g) {
         for (const auto& [file, bytes] : g.Demos) {
           if (file.size() > 4 && file.substr(file.size() - 4) == ".kvx") {
             EXPECT_NE(bytes.find("TLobby.Connect"), std::string::npos);
           }
         }
       }},
      {"lobby-launched duel, the host logged",
       [](TLoggedGame& g) {
         g.Lobby = true;
         g.Watched = 0;
       },
       {}},
      {"the automatic name is taken",
       [](TLoggedGame& g) {
         g.Prepare = [](std::vector<std::unique_ptr<TRecordingMachine>>& m) {
           std::ofstream(m[1]->Dir / (AutomaticName("03/04/2001 17:05:09") + ".kvx")) << "someone else's";
         };
       },
       [](const TLoggedGame& g) { EXPECT_EQ(g.Demos.count(AutomaticName("03/04/2001 17:05:09") + " - nr 2.kvx"), 1u); }},
      {"a player's own date and time formats",
       [](TLoggedGame& g) {
         g.Prepare = [](std::vector<std::unique_ptr<TRecordingMachine>>& m) {
           m[1]->DateTime.SetFormats("yyyy-MM-dd", "h:mm:ss tt");
         };
       },
       [](const TLoggedGame& g) { EXPECT_EQ(g.Demos.count(AutomaticName("2001-04-03 5:05:09 PM") + ".kvx"), 1u); }},
      {"players with code page 1252 names",
       [](TLoggedGame& g) { g.Names = {"Bj\xF8rn", "Ren\xE9", "\xC6sir"}; },
       [](const TLoggedGame& g) {
         bool named = false;
         for (const auto& [file, bytes] : g.Demos) named = named || bytes.find("Ren\xE9") != std::string::npos;
         EXPECT_TRUE(named);
       }},
      {"commander warping and the ready handshake asked by an outside program",
       [](TLoggedGame& g) {
         auto outside = std::make_shared<std::vector<TOutsideProgram>>();
         g.Prepare = [outside](std::vector<std::unique_ptr<TRecordingMachine>>& m) {
           for (auto& machine : m) outside->emplace_back(*machine);
           for (auto& program : *outside) program.SetWord(recorder::block::kHandshake, 1);
         };
         g.Play = [outside](sim::TScriptedGame& game, std::vector<std::unique_ptr<TRecordingMachine>>&) {
           game.StepFor(2000);  // paused at the start
           for (auto& program : *outside) program.SetWord(recorder::block::kHandshake, 2);
           // The paused games still send now and then; each packet runs the recorders' block step.
           for (int round = 0; round < 3; ++round) {
             for (int i = 0; i < game.PlayerCount(); ++i) game.Player(i).AppendToNextPacket(sim::Chat("<p> ready"));
             game.StepFor(500);
           }
           EXPECT_FALSE(game.Player(0).Paused());  // every recorder reported ready: the game goes on
           game.PlayUntilTick(150);
         };
       },
       [](const TLoggedGame& g) { EXPECT_NE(g.Log.find("\"call\":\"SharedBlock\""), std::string::npos); }},
      {"map positions shared from an outside program",
       [](TLoggedGame& g) {
         auto outside = std::make_shared<std::vector<TOutsideProgram>>();
         g.Prepare = [outside](std::vector<std::unique_ptr<TRecordingMachine>>& m) {
           for (auto& machine : m) {
             machine->Settings.SetOption("sharepos", "1");
             outside->emplace_back(*machine);
           }
           (*outside)[1].SetWord(recorder::block::kLocalPosX, 1234);
         };
         g.Play = [outside](sim::TScriptedGame& game, std::vector<std::unique_ptr<TRecordingMachine>>&) {
           game.PlayUntilTick(60);
           (*outside)[1].SetWord(recorder::block::kLocalPosX, 2345);
           (*outside)[1].SetWord(recorder::block::kLocalPosY, 678);
           game.PlayUntilTick(150);
         };
       },
       [](const TLoggedGame& g) { EXPECT_NE(g.Log.find("\"bytes\":\"2909\""), std::string::npos); }},
      {"a rematch on one object",
       [](TLoggedGame& g) {
         g.Play = [](sim::TScriptedGame& game, std::vector<std::unique_ptr<TRecordingMachine>>&) {
           game.PlayUntilTick(150);
           ASSERT_TRUE(game.Rematch());
           game.StepFor(800);
           ASSERT_TRUE(game.Launch());
           ASSERT_TRUE(game.WaitForPlay());
           game.PlayUntilTick(120);
         };
       },
       [](const TLoggedGame& g) {
         EXPECT_EQ(g.Demos.size(), 4u);  // two demos, two summaries: the second's name " - nr 2"
         EXPECT_EQ(g.Demos.count(AutomaticName("03/04/2001 17:05:09") + " - nr 2.kvx"), 1u);
       }},
      {"a supported build whose game code a cheat tool changed during play",
       [](TLoggedGame& g) {
         g.Prepare = [](std::vector<std::unique_ptr<TRecordingMachine>>& m) {
           m[1]->GameMemory.Map(0x4AD494, std::string("\x00\x55\xE8", 3));
         };
         g.Play = [](sim::TScriptedGame& game, std::vector<std::unique_ptr<TRecordingMachine>>& m) {
           game.PlayUntilTick(60);
           m[1]->GameMemory.Write(0x4AD494, std::string("\x00\x90\x90", 3));
           game.PlayUntilTick(150);
         };
       },
       [](const TLoggedGame& g) {
         EXPECT_NE(g.Log.find("\"bytes\":\"009090\""), std::string::npos);  // the changed code, as read
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLoggedGame game;
    c.make(game);
    game.Run("-" + std::to_string(&c - cases.data()));
    if (::testing::Test::HasFatalFailure()) return;
    if (c.check) c.check(game);
    const sim::TCallLogLines log = ReadLog(game.Log);
    EXPECT_EQ(log.Version, 2);
    ExpectSameGame(log, game.Demos, std::to_string(&c - cases.data()));
  }
}

// The same log as a 32-bit game writes it: names and session descriptions are 8 bytes shorter
// (two 4-byte pointers), so every size the game passed or was told is too.
std::string AsThirtyTwoBitLog(const std::string& native) {
  std::istringstream in(native);
  std::ostringstream out;
  std::string text;
  while (std::getline(in, text)) {
    json line = json::parse(text);
    if (line.contains("format")) {
      line["environment"]["layout"] = {{"pointer", 4}, {"DPNAME", 16}, {"DPSESSIONDESC2", 80}};
    } else if (line["call"] == "GetPlayerName" || line["call"] == "GetSessionDesc") {
      const std::size_t native_record = line["call"] == "GetPlayerName" ? 24 : 88;
      for (json* size : {&line["args"]["size"], &line["out"]["size"]})
        if (size->is_number() && size->get<std::size_t>() >= native_record) *size = size->get<std::size_t>() - 8;
    }
    out << line.dump() << "\n";
  }
  return out.str();
}

TEST(CallLogReplay, AThirtyTwoBitGamesLogReplaysToTheSameDemo) {
  static_assert(sizeof(void*) == 8 || sizeof(void*) == 4);
  if (sizeof(void*) != 8) GTEST_SKIP() << "the translation is from 32-bit records to a 64-bit build's";
  TLoggedGame game;
  game.Names = {"Alpha", "Bravo", "Charlie"};
  game.Run("-32");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const sim::TCallLogLines log = ReadLog(AsThirtyTwoBitLog(game.Log));
  // The game's buffers fit the 32-bit records exactly: 16 bytes, then the two names.
  int sized = 0;
  for (const json& line : log.Lines) {
    if (line["layer"] != "game" || line["call"] != "GetPlayerName" || line["result"] != 0) continue;
    const std::size_t names = line["out"]["shortName"].get<std::string>().size() + line["out"]["longName"].get<std::string>().size() + 2;
    EXPECT_EQ(line["args"]["size"].get<std::size_t>(), 16 + names);
    ++sized;
  }
  EXPECT_GE(sized, 3);
  ExpectSameGame(log, game.Demos, "32");
}

// Logs the recorder wrote in a real Windows program (the recorder test under Wine: one player
// behind dplayx.dll, two on the network beside it), each kept with the demo and summary that game
// wrote. The 32-bit one is laid out as the game's own records are.
TEST(CallLogReplay, LogsWrittenUnderWineReplayToTheDemoTheGameMade) {
  for (const char* build : {"wine-x86_64", "wine-i686"}) {
    SCOPED_TRACE(build);
    const std::filesystem::path dir = std::filesystem::path(KELVRIX_TEST_DATA) / "calllog" / build;
    std::filesystem::path logFile;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".jsonl") logFile = e.path();
    ASSERT_FALSE(logFile.empty());
    const sim::TCallLogLines log = ReadLog(FileText(logFile));
    ASSERT_FALSE(log.Lines.empty());
    EXPECT_EQ(log.Environment["layout"]["pointer"], std::string(build) == "wine-i686" ? 4 : 8);
    ExpectSameGame(log, DemoFiles(dir), build);
  }
}

TEST(CallLogReplay, WhatALogLacksIsSaidNotReplayedSilently) {
  TLoggedGame game;
  game.Prepare = [](std::vector<std::unique_ptr<TRecordingMachine>>& m) { m[1]->DateTime.SetFormats("yyyy-MM-dd", "HH:mm:ss"); };
  game.Run("-lacks");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  struct Case {
    const char* name;
    std::function<void(sim::TCallLogLines&)> change;
    const char* said;
  };
  const std::vector<Case> cases{
      {"version 1", [](sim::TCallLogLines& log) { log.Version = 1; }, "version 1"},
      {"a setting this player does not know",
       [](sim::TCallLogLines& log) { log.Header["settings"]["turbo"] = "1"; }, "\"turbo\""},
      {"date formats this player cannot give",
       [](sim::TCallLogLines& log) { log.Environment["dateTime"]["text"] = "Tue 3 Apr 2001 17:05:09"; }, "date and time formats"},
      {"no shared block", [](sim::TCallLogLines& log) { log.Environment["block"] = nullptr; }, "shared block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TCallLogLines log = ReadLog(game.Log);
    c.change(log);
    const auto dir = std::filesystem::temp_directory_path() / "kvx-sim-replayed-lacks";
    std::filesystem::remove_all(dir);
    const sim::TCallLogReplay replay = sim::PlayCallLog(log, dir.string());
    ASSERT_EQ(replay.Missing.size(), 1u);
    EXPECT_NE(replay.Missing[0].find(c.said), std::string::npos) << replay.Missing[0];
    std::filesystem::remove_all(dir);
  }
  // A name the game's recorder found taken but the replay's never asked about is a difference.
  sim::TCallLogLines log = ReadLog(game.Log);
  for (json& line : log.Lines)
    if (line["call"] == "FileExists") line["args"]["name"] = "elsewhere.kvx";
  const auto dir = std::filesystem::temp_directory_path() / "kvx-sim-replayed-lacks";
  std::filesystem::remove_all(dir);
  const sim::TCallLogReplay replay = sim::PlayCallLog(log, dir.string());
  ASSERT_FALSE(replay.Differences.empty());
  EXPECT_NE(replay.Differences[0].find("exists"), std::string::npos) << replay.Differences[0];
  std::filesystem::remove_all(dir);
}

TEST(CallLogText, NamesAreKeptByteForByte) {
  for (const std::string& text : {std::string("Alpha"), std::string("Bj\xF8rn"), std::string("\xC3\xB8ystein"),
                                 std::string("a\0b", 3), std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80")}) {
    const json j = sim::TextJson(text);
    const json back = json::parse(j.dump());
    ASSERT_TRUE(sim::JsonText(back).has_value());
    EXPECT_EQ(*sim::JsonText(back), text);
  }
  EXPECT_TRUE(sim::TextJson("\xC3\xB8").is_string());  // well-formed UTF-8 stays readable
  EXPECT_TRUE(sim::TextJson("\xF8").is_object());
  EXPECT_FALSE(sim::JsonText(json(nullptr)).has_value());
}

TEST(CallLogText, DatesInThePlayersOwnFormats) {
  const TLocalTime t{2001, 4, 3, 7, 5, 9, 0};
  struct Case {
    const char* picture;
    const char* text;
  };
  for (const Case c : {Case{"dd/MM/yyyy", "03/04/2001"}, Case{"M/d/yy", "4/3/01"}, Case{"yyyy-MM-dd", "2001-04-03"},
                       Case{"dddd, d. MMMM yyyy", "Tuesday, 3. April 2001"}, Case{"ddd dd MMM", "Tue 03 Apr"},
                       Case{"h:mm:ss tt", "7:05:09 AM"}, Case{"HH'h'mm", "07h05"}, Case{"'o''clock' H", "o'clock 7"}}) {
    EXPECT_EQ(FormatDateTime(c.picture, t), c.text) << c.picture;
  }
}

}  // namespace
}  // namespace kvx
