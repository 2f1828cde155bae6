// A scripted game whose every player runs the recorder: three demos that read back with the
// header the battle room established and, per player, one record for every packet its game
// sent or received while playing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "sim/hostile.h"
#include "wire/packet.h"

#include "demo/demo_format.h"
#include "demo/savefile.h"
#include "platform/fake_datetime.h"
#include "platform/fake_game_memory.h"
#include "platform/fake_modules.h"
#include "platform/fake_settings.h"
#include "platform/fake_shared_memory.h"
#include "recorder/core/recorder_library.h"
#include "sim/game_subpackets.h"
#include "recording_machine.h"
#include "sim_helpers.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

using simtest::Records;
using simtest::TRecordingMachine;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct RecordedGame : ::testing::Test {
  std::shared_ptr<loopback::TLoopbackNetwork> network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock{200000};
  std::vector<std::unique_ptr<TRecordingMachine>> machines;
  std::unique_ptr<sim::TScriptedGame> game;
  const std::vector<std::string> names{"Alpha", "Bravo", "Charlie"};

  sim::TGameSetup RecordingSetup() {
    sim::TGameSetup setup = simtest::LoopbackSetup(*network, names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      machines.push_back(std::make_unique<TRecordingMachine>(names[i], clock, network->EntryPoints()));
      setup.Players[i].Binding = machines.back()->Library->EntryPoints();
    }
    return setup;
  }
  void Play(sim::TGameSetup setup, std::uint32_t ticks) {
    game = std::make_unique<sim::TScriptedGame>(clock, setup);
    ASSERT_TRUE(game->Open());
    game->StepFor(1000);
    ASSERT_TRUE(game->Launch());
    ASSERT_TRUE(game->WaitForPlay());
    game->PlayUntilTick(ticks);
    game->StepFor(300);
    game->Close();
  }
  const sim::TGameClient& Client(int i) { return game->Player(i).Client(); }
};

TEST_F(RecordedGame, EveryPlayersDemoHoldsTheHeaderAndWhatItsGameSentAndReceived) {
  sim::TGameSetup setup = RecordingSetup();
  sim::AddDefaultScript(setup, 300);
  Play(setup, 300);
  ASSERT_EQ(network->LiveObjects(), 0);

  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE("player " + names[static_cast<std::size_t>(p)]);
    const auto demos = machines[static_cast<std::size_t>(p)]->Files(".kvx");
    ASSERT_EQ(demos.size(), 1u);
    EXPECT_EQ(machines[static_cast<std::size_t>(p)]->Files(".txt").size(), 1u);
    TSaveFile demo(demos[0].string(), false);
    ASSERT_EQ(demo.Status, kStatusValid) << demo.StatusDetail;
    EXPECT_EQ(demo.MapName, "Lava Run");
    EXPECT_EQ(demo.MaxUnits, 250);
    EXPECT_EQ(demo.VersionText, demo::kRecorderVersionText);
    EXPECT_NE(ReadFile(demos[0]).find(demo::kCreateModeDirect), std::string::npos);
    EXPECT_TRUE(demo.HeaderChecksumMatches);

    // Players in the order the game asked for their names: itself first.
    const auto& known = Client(p).Players();
    ASSERT_EQ(demo.PlayerCount, 3);
    for (int k = 1; k <= 3; ++k) {
      const sim::TKnownPlayer& player = known[static_cast<std::size_t>(k - 1)];
      EXPECT_EQ(demo.Players[k].Name, player.ShortName);
      EXPECT_EQ(demo.Players[k].RecordedId, player.Id);
      const int number = static_cast<int>(std::find(names.begin(), names.end(), player.ShortName) - names.begin());
      EXPECT_EQ(demo.Players[k].Side, number % 2);
      const std::string status = sim::DecodeWire(demo.Players[k].StatusPacket).SubPackets.at(0);
      EXPECT_EQ(sim::ReadStatus(status).MapName, "Lava Run");
      EXPECT_EQ(sim::ReadStatus(status).UnitLimit, 250);
    }
    // The lobby chat and the unit list the battle room exchanged.
    EXPECT_NE(demo.LobbyChat.find("<Bravo> hi all"), std::string::npos);
    EXPECT_NE(demo.LobbyChat.find("<Alpha> glhf"), std::string::npos);
    const auto types = sim::DefaultUnitTypes();
    for (const auto& type : types) {
      std::string id;
      AppendU32(id, type.Id);
      EXPECT_NE(demo.UnitList.find(id), std::string::npos) << std::hex << type.Id;
    }

    // The records: every packet of the running game in the order the game met it.
    std::vector<const sim::TTrafficEntry*> played;
    bool playing = false;
    for (const auto& e : Client(p).Traffic()) {
      if (e.System || !e.Decoded) continue;
      for (const auto& s : e.SubPackets) playing = playing || s[0] == 0x2C || s[0] == 0x09;
      if (playing) played.push_back(&e);
    }
    const auto records = Records(demo);
    ASSERT_EQ(records.size(), played.size());
    EXPECT_GT(records.size(), 850u);  // about 300 ticks sent and 600 received
    std::uint32_t previous = played.front()->Time;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const sim::TTrafficEntry& e = *played[i];
      ASSERT_EQ(records[i].SubPackets, e.SubPackets) << "record " << i;
      const dp::DPID sender = e.Sent ? Client(p).LocalId() : e.From;
      const auto position = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.Id == sender; });
      EXPECT_EQ(records[i].Sender, position - known.begin() + 1) << "record " << i;
      EXPECT_EQ(records[i].Delay, e.Time - previous) << "record " << i;
      previous = e.Time;
    }
  }
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

// A sub-packet run the game can take: every sub-packet of a known type and its exact length.
bool WellFormed(const sim::TTrafficEntry& e) {
  if (!e.Decoded) return false;
  for (const std::string& sub : e.SubPackets) {
    if (sub.empty() || TPacket::SplitLength(sub, 0) != static_cast<int>(sub.size())) return false;
  }
  return true;
}

TEST_F(RecordedGame, HostileInputsReachNoGameMalformedFromARecorderAndEveryDemoStaysReadable) {
  sim::TGameSetup setup = RecordingSetup();
  const auto hostileNames = sim::HostileNames();
  for (std::size_t i = 0; i < 3; ++i) {
    setup.Players[i].Name = hostileNames[i == 2 ? 3 : i];
    machines[i]->Settings.SetOption("playernames", "1");
  }
  sim::AddDefaultScript(setup, 200);
  game = std::make_unique<sim::TScriptedGame>(clock, setup);
  ASSERT_TRUE(game->Open());
  game->StepFor(300);
  int injected = 0;
  for (const auto& injection : sim::HostileInjections()) {
    if (injection.Phase != sim::TGamePhase::BattleRoom) continue;
    ASSERT_TRUE(game->Inject(1, injection.Name));
    ++injected;
    game->Step();
  }
  ASSERT_TRUE(game->Inject(0, "unit-limit-0"));  // from the host itself, before its next status
  game->Step();
  ASSERT_TRUE(game->Inject(0, "unit-limit-65535"));
  game->StepFor(1200);
  ASSERT_TRUE(game->Launch());
  ASSERT_TRUE(game->WaitForPlay());
  game->PlayUntilTick(20);
  for (const auto& injection : sim::HostileInjections()) {
    if (injection.Phase != sim::TGamePhase::Playing) continue;
    ASSERT_TRUE(game->Inject(1, injection.Name));
    ++injected;
    game->Step();
  }
  EXPECT_GT(injected, 50);
  game->PlayUntilTick(200);
  game->StepFor(300);
  game->Close();
  EXPECT_EQ(network->LiveObjects(), 0);

  // What reached each game is either a packet some game sent, untouched, or a packet a
  // recorder made or changed, which must be well formed.
  std::set<std::string> sentWires;
  for (int p = 0; p < 3; ++p)
    for (const auto& e : Client(p).Traffic())
      if (e.Sent) sentWires.insert(e.Wire);
  for (int p = 0; p < 3; ++p) {
    int changed = 0;
    for (const auto& e : Client(p).Traffic()) {
      if (e.Sent || e.System || sentWires.count(e.Wire) != 0) continue;
      ++changed;
      EXPECT_TRUE(WellFormed(e)) << "player " << p << " got " << HexDump(e.Wire);
    }
    EXPECT_GT(changed, 0);  // at least the statuses with the recorder byte set
  }

  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE("player " + std::to_string(p));
    const auto demos = machines[static_cast<std::size_t>(p)]->Files(".kvx");
    EXPECT_EQ(demos.size(), 1u);
    if (demos.size() != 1) continue;
    const std::string fileName = demos[0].filename().string();
    EXPECT_EQ(fileName.find_first_of("\"|"), std::string::npos) << fileName;
    EXPECT_LE(demos[0].string().size(), 200u);
    TSaveFile demo(demos[0].string(), false);
    ASSERT_EQ(demo.Status, kStatusValid) << demo.StatusDetail;
    EXPECT_EQ(demo.MaxUnits, 250);
    EXPECT_EQ(demo.PlayerCount, 3);
    const auto records = Records(demo);
    EXPECT_GT(records.size(), 400u);
  }
}

// A joiner announcing itself as host (0x18) must not take the host's place: the real host's
// loading start would then be refused as coming from a non-host and nobody's game would be
// recorded. The recorder currently moves the host to whoever sent 0x18 last, so all three
// demos are lost; enable this once the recorder keeps the host.
TEST_F(RecordedGame, AHostAnnouncementFromAJoinerLosesNoDemo) {
  sim::TGameSetup setup = RecordingSetup();
  sim::AddDefaultScript(setup, 60);
  game = std::make_unique<sim::TScriptedGame>(clock, setup);
  ASSERT_TRUE(game->Open());
  game->StepFor(300);
  ASSERT_TRUE(game->Inject(1, "host-announce-from-non-host"));
  game->StepFor(1200);
  ASSERT_TRUE(game->Launch());
  ASSERT_TRUE(game->WaitForPlay());
  game->PlayUntilTick(60);
  game->Close();
  for (const auto& machine : machines) EXPECT_EQ(machine->Files(".kvx").size(), 1u);
}

}  // namespace
}  // namespace kvx
