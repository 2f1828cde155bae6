// Scripted watchers watch a scripted game's demo through the replayer engine: they join its
// session, pass the unit sync, are launched, load, and receive the recorded traffic to the end.
#include <gtest/gtest.h>

#include "loopback_helpers.h"
#include "recording_machine.h"
#include "replayer/engine/fake_view.h"
#include "replayer/engine/taserver.h"
#include "sim/watcher_client.h"
#include "sim_helpers.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

// A two-player game recorded by the host's recorder; returns the demo's path (kept in `machines`).
std::string RecordGame(std::vector<std::unique_ptr<simtest::TRecordingMachine>>& machines) {
  // Recording uses its own network and clock, apart from the replay's.
  auto network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock(50000);
  sim::TGameSetup setup = simtest::LoopbackSetup(*network, {"Alpha", "Bravo"});
  for (std::size_t i = 0; i < 2; ++i) {
    machines.push_back(std::make_unique<simtest::TRecordingMachine>(setup.Players[i].Name, clock, network->EntryPoints()));
    // Each player is rebound to its recording machine's library, so its traffic passes through
    // that machine's recorder.
    setup.Players[i].Binding = machines.back()->Library->EntryPoints();
  }
  // The default script covers 150 ticks, the same tick the game is played to below.
  sim::AddDefaultScript(setup, 150);
  sim::TScriptedGame game(clock, setup);
  EXPECT_TRUE(game.Open());
  game.StepFor(800);
  EXPECT_TRUE(game.Launch());
  EXPECT_TRUE(game.WaitForPlay());
  game.PlayUntilTick(150);
  game.Close();
  const auto demos = machines[0]->Files(".kvx");
  // Exactly one .kvx file is expected; any other count yields an empty path, which the test
  // rejects.
  return demos.size() == 1 ? demos[0].string() : std::string();
}

TEST(SimWatcherReplay, TwoWatchersSyncLoadAndWatchARecordedScriptedGameToItsEnd) {
  std::vector<std::unique_ptr<simtest::TRecordingMachine>> machines;
  const std::string path = RecordGame(machines);
  ASSERT_FALSE(path.empty());

  auto network = loopback::TLoopbackNetwork::Create(1000);
  TFakeClock clock(900000);
  TFakeView view;
  testing::TDirectPlayRef host = testing::NewMachine(*network, dp::GUID_NULL);
  std::uint32_t random = 3;
  TServerServices services{view, clock, network->EntryPoints(),
                           [&random](std::uint32_t below) { return below == 0 ? 0 : random++ % below; }};
  TAServer server(host.get(), services);
  auto demo = std::make_unique<TSaveFile>(path, false);
  ASSERT_EQ(demo->Status, kStatusValid);
  std::vector<std::string> expected;  // the unit states recorded from player 1, as the records hold them
  // The expected unit states are gathered from recorded sender 1 in record order, byte for byte.
  for (const auto& record : simtest::Records(*demo))
    if (record.Sender == 1)
      for (const auto& sub : record.SubPackets)
        if (sub[0] == 0x2C) expected.push_back(sub);
  const TProviderEntry* tcp = nullptr;
  for (const auto& p : server.Providers())
    if (p.SpGuid == dp::DPSPGUID_TCPIP) tcp = &p;
  ASSERT_NE(tcp, nullptr);
  // More than 100 unit states keep the final comparison meaningful.
  ASSERT_GT(expected.size(), 100u);
  ASSERT_TRUE(server.OpenSession(*tcp, demo));

  std::vector<std::unique_ptr<sim::TWatcherClient>> watchers;
  for (const char* name : {"Eye", "Owl"}) {
    watchers.push_back(std::make_unique<sim::TWatcherClient>(network->EntryPoints(), clock, name));
    ASSERT_EQ(watchers.back()->Join(), dp::DP_OK);
  }
  std::uint32_t lastTick = clock.TickCount();
  // There are at most 9000 steps of 33 ms, which is 297,000 ms of fake clock.
  for (int step = 0; step < 30 * 300; ++step) {
    clock.Advance(33);
    for (auto& w : watchers) w->Step();
    // The server's timer is driven by hand. It ticks only while enabled, and only once at least
    // Interval ms of fake clock have passed since its last tick.
    if (server.Timer().Enabled() && clock.TickCount() - lastTick >= server.Timer().Interval()) {
      lastTick = clock.TickCount();
      server.Timer().Tick();
    }
    // The loop stops early once every watcher has seen the game end.
    if (std::all_of(watchers.begin(), watchers.end(), [](const auto& w) { return w->GameEnded(); })) break;
  }

  // LiveId(1) gives the id under which the watchers see recorded player 1.
  const dp::DPID player1 = server.LiveId(1);
  for (const auto& w : watchers) {
    SCOPED_TRACE(w->Client().Name());
    const auto& chat = w->ChatReceived();
    EXPECT_NE(std::find(chat.begin(), chat.end(), "*** Unit sync is complete"), chat.end());
    EXPECT_NE(std::find(chat.begin(), chat.end(), "Game over man.. Game over.."), chat.end());
    EXPECT_TRUE(w->Ready());
    EXPECT_TRUE(w->ReplayMarkerSeen());
    EXPECT_EQ(w->Phase(), sim::TGamePhase::Playing);
    EXPECT_GT(w->UnitStatesSent(), 100u);
    EXPECT_TRUE(w->GameEnded());
    std::vector<std::string> got;
    for (const auto& e : w->Client().Traffic())
      if (!e.Sent && e.From == player1)
        for (const auto& sub : e.SubPackets)
          if (sub[0] == 0x2C) got.push_back(sub);
    // Each watcher must have received exactly player 1's recorded unit states, in the same order.
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace kvx
