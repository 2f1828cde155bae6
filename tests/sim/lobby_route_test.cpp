// A game a lobby launched: the scripted client gets its DirectPlay through the recorder's lobby and
// its Connect, already in the session the lobby settings name, and is recorded as through the export.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "demo/demo_format.h"
#include "loopback/loopback_lobby.h"
#include "recording_machine.h"
#include "calllog/player/call_log_player.h"
#include "sim_helpers.h"

namespace kvx {
namespace {

using simtest::TRecordingMachine;

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct TPlayedGame {
  std::vector<simtest::TRecordSeen> Records;
  std::string DemoBytes;
  std::string CallLog;  // the watched player's, when it wrote one
};

// Three players, every one behind its recorder; the demo of player `watched` is read. That
// player's game starts from a lobby when `lobby` is set: the host's lobby creates the session,
// a joiner's lobby joins it by name.
TPlayedGame PlayWithLobbyPlayer(std::size_t watched, bool lobby) {
  auto network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock(300000);
  sim::TGameSetup setup = simtest::LoopbackSetup(*network, {"Alpha", "Bravo", "Charlie"});
  std::vector<std::unique_ptr<TRecordingMachine>> machines;
  for (std::size_t i = 0; i < 3; ++i) {
    machines.push_back(std::make_unique<TRecordingMachine>(setup.Players[i].Name, clock, network->EntryPoints(),
                                                           lobby ? "-lobby" : "-export"));
    setup.Players[i].Binding = machines.back()->Library->EntryPoints();
  }
  if (lobby) {
    setup.Players[watched].Knobs.Route = sim::TCreateRoute::LobbyConnect;
    machines[watched]->Settings.SetOption("calllog", "1");
    loopback::TLobbyLaunch launch;
    launch.Flags = watched == 0 ? dp::DPLCONNECTION_CREATESESSION : dp::DPLCONNECTION_JOINSESSION;
    launch.Session.Application = dp::kGameApplicationGuid;
    launch.Session.HasName = true;
    launch.Session.Name = setup.MapName;
    launch.Session.MaxPlayers = setup.Players[watched].Knobs.SessionMaxPlayers;
    network->QueueLobbyLaunch(launch);
  }
  sim::AddDefaultScript(setup, 120);
  TPlayedGame played;
  {
    sim::TScriptedGame game(clock, setup);
    EXPECT_TRUE(game.Open());
    game.StepFor(800);
    EXPECT_TRUE(game.Launch());
    EXPECT_TRUE(game.WaitForPlay());
    game.PlayUntilTick(120);
    game.Close();
  }
  const auto demos = machines[watched]->Files(".kvx");
  EXPECT_EQ(demos.size(), 1u);
  if (demos.size() != 1) return played;
  TSaveFile demo(demos[0].string(), false);
  EXPECT_EQ(demo.Status, kStatusValid);
  played.Records = simtest::Records(demo);
  played.DemoBytes = FileText(demos[0]);
  const auto logs = machines[watched]->Files(".jsonl");
  if (!logs.empty()) played.CallLog = FileText(logs[0]);
  return played;
}

void ExpectSameRecording(const TPlayedGame& exported, const TPlayedGame& lobbied) {
  ASSERT_GT(exported.Records.size(), 100u);
  ASSERT_EQ(lobbied.Records.size(), exported.Records.size());
  for (std::size_t i = 0; i < exported.Records.size(); ++i) {
    ASSERT_EQ(lobbied.Records[i].Sender, exported.Records[i].Sender) << i;
    ASSERT_EQ(lobbied.Records[i].Delay, exported.Records[i].Delay) << i;
    ASSERT_EQ(lobbied.Records[i].SubPackets, exported.Records[i].SubPackets) << i;
  }
}

// The host's lobby creates the session; the game never calls Open.
TEST(LobbyRoute, AHostItsLobbyConnectedIsRecordedAsThroughTheExport) {
  ExpectSameRecording(PlayWithLobbyPlayer(0, false), PlayWithLobbyPlayer(0, true));
}

TEST(LobbyRoute, AGameConnectedByItsLobbyIsRecordedAsThroughTheExport) {
  const TPlayedGame exported = PlayWithLobbyPlayer(1, false);
  const TPlayedGame lobbied = PlayWithLobbyPlayer(1, true);
  ExpectSameRecording(exported, lobbied);
  // The demos differ only in how the game made its DirectPlay object.
  EXPECT_NE(exported.DemoBytes.find(demo::kCreateModeDirect), std::string::npos);
  EXPECT_NE(lobbied.DemoBytes.find(demo::kCreateModeLobby), std::string::npos);
  EXPECT_EQ(lobbied.DemoBytes.find(demo::kCreateModeDirect), std::string::npos);
  // The call log follows the lobby route too: the connection in both layers, then the game's calls.
  std::istringstream in(lobbied.CallLog);
  const sim::TCallLogLines log = sim::ReadCallLog(in);
  EXPECT_EQ(log.Header["created"], "TLobby.Connect");
  ASSERT_GT(log.Lines.size(), 100u);
  EXPECT_EQ(log.Lines[0]["call"], "Connect");
  EXPECT_EQ(log.Lines[0]["layer"], "net");
  const auto firstGameLine = std::find_if(log.Lines.begin(), log.Lines.end(),
                                          [](const nlohmann::json& line) { return line["layer"] == "game"; });
  ASSERT_NE(firstGameLine, log.Lines.end());
  EXPECT_EQ((*firstGameLine)["call"], "Connect");
}

TEST(LobbyRoute, TheLoopbackLobbyConnectsOnlyAGameItLaunched) {
  auto network = loopback::TLoopbackNetwork::Create();
  dp::IDirectPlayLobbyA* lobby = nullptr;
  ASSERT_EQ(network->CreateLobby(nullptr, &lobby, nullptr, nullptr, 0), dp::DP_OK);
  dp::IDirectPlay2A* made = nullptr;
  EXPECT_EQ(lobby->Connect(0, &made, nullptr), dp::DPERR_NOTLOBBIED);
  EXPECT_EQ(made, nullptr);

  // A session to create, given by the game's own settings; a second game joins it by name.
  auto* two = static_cast<dp::IDirectPlayLobby2A*>(lobby);
  std::string name = "Lava Run";
  dp::DPSESSIONDESC2 session{};
  session.dwSize = sizeof session;
  session.guidApplication = dp::kGameApplicationGuid;
  session.lpszSessionNameA = name.data();
  dp::DPLCONNECTION settings{};
  settings.dwSize = sizeof settings;
  settings.dwFlags = dp::DPLCONNECTION_CREATESESSION;
  settings.lpSessionDesc = &session;
  settings.guidSP = dp::DPSPGUID_TCPIP;
  ASSERT_EQ(two->SetConnectionSettings(0, 0, &settings), dp::DP_OK);
  ASSERT_EQ(lobby->Connect(0, &made, nullptr), dp::DP_OK);
  ASSERT_NE(made, nullptr);

  loopback::TLobbyLaunch missing;
  missing.Session.Application = dp::kGameApplicationGuid;
  missing.Session.HasName = true;
  missing.Session.Name = "No Such Map";
  network->QueueLobbyLaunch(missing);
  loopback::TLobbyLaunch join = missing;
  join.Session.Name = name;
  network->QueueLobbyLaunch(join);
  dp::IDirectPlayLobbyA* second = nullptr;
  ASSERT_EQ(network->CreateLobby(nullptr, &second, nullptr, nullptr, 0), dp::DP_OK);
  dp::IDirectPlay2A* nothing = nullptr;
  EXPECT_EQ(second->Connect(0, &nothing, nullptr), dp::DPERR_NOSESSIONS);
  dp::IDirectPlay2A* joined = nullptr;
  ASSERT_EQ(second->Connect(0, &joined, nullptr), dp::DP_OK);
  // Both objects are in the one session: a player made by one is seen by the other.
  dp::DPID id = 0;
  dp::DPNAME player{sizeof(dp::DPNAME), 0, name.data(), name.data()};
  ASSERT_EQ(made->CreatePlayer(&id, &player, nullptr, nullptr, 0, 0), dp::DP_OK);
  dp::DWORD size = 0;
  EXPECT_EQ(joined->GetPlayerName(id, nullptr, &size), dp::DPERR_BUFFERTOOSMALL);
  EXPECT_EQ(second->Connect(0, &nothing, nullptr), dp::DPERR_NOTLOBBIED);  // each launch serves once
  joined->Release();
  made->Release();
  second->Release();
  lobby->Release();
  EXPECT_EQ(network->LiveObjects(), 0);
}

}  // namespace
}  // namespace kvx
