// Packet-loss figures in a scripted game over the loopback network, every player behind its
// recorder: the host's game skips serials twice (a gap of 3, then a jump of 150) and one
// recorder, logging packet loss, counts what went missing and tells everyone of the jump once.
#include <gtest/gtest.h>

#include "recorder/core/tdplay.h"
#include "recording_machine.h"
#include "sim_helpers.h"

namespace kvx {
namespace {

using simtest::TRecordingMachine;

int AnomalyLines(const sim::TGameClient& client) {
  int lines = 0;
  for (const auto& e : client.Traffic()) {
    if (e.Sent || e.System) continue;
    for (const std::string& chat : simtest::OfType(e, 0x05))
      if (chat.compare(1, std::string::npos, std::string("PL anomaly detected").append(64 - 19, '\0')) == 0) ++lines;
  }
  return lines;
}

TEST(PacketLossGame, AGapOfThreeAndAJumpOf150AreCountedAndTheJumpIsAnnouncedOnce) {
  auto network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock(300000);
  sim::TGameSetup setup = simtest::LoopbackSetup(*network, {"Alpha", "Bravo", "Charlie"});
  std::vector<std::unique_ptr<TRecordingMachine>> machines;
  for (std::size_t i = 0; i < 3; ++i) {
    machines.push_back(std::make_unique<TRecordingMachine>(setup.Players[i].Name, clock, network->EntryPoints()));
    setup.Players[i].Binding = machines.back()->Library->EntryPoints();
  }
  sim::AddDefaultScript(setup, 240);
  sim::TScriptedGame game(clock, setup);
  ASSERT_TRUE(game.Open());
  // Bravo's player switches packet-loss logging on in the battle room.
  recorder::TDPlay& bravo = *machines[1]->Library->MainProxy();
  bravo.State().LogPacketLoss = true;
  game.StepFor(800);
  ASSERT_TRUE(game.Launch());
  ASSERT_TRUE(game.WaitForPlay());
  sim::TGameClient& alpha = game.Player(0).Client();
  game.PlayUntilTick(40);
  alpha.SetSerial(alpha.Serial() - 2);  // two packets never arrive
  game.PlayUntilTick(80);
  alpha.SetSerial(alpha.Serial() - 149);  // a jump of 150
  game.PlayUntilTick(240);

  const recorder::TPacketLoss& loss = bravo.State().PacketLoss;
  const int a = bravo.IndexOfPlayer(alpha.LocalId());
  const int c = bravo.IndexOfPlayer(game.Player(2).Client().LocalId());
  ASSERT_GE(a, 1);
  const recorder::TPlayerLoss& p = *loss.Player(a);
  EXPECT_EQ(p.Lost, 2 + 99);  // the jump counts as 100
  EXPECT_GE(p.Good, 150);
  EXPECT_EQ(p.Peak, 99);
  EXPECT_EQ(p.InWindow, 0);  // more than 100 packets arrived since
  std::int64_t banded = 0;
  for (std::int32_t n : p.Ranges) banded += n;
  EXPECT_EQ(banded, loss.Counted(a));
  EXPECT_EQ(loss.Summary(a), "Good " + std::to_string(p.Good) + " Lost 101 Average/Current/Peak PL " +
                                 std::to_string(101 * 100 / (p.Good + 101)) + "% 0% 99% ");
  // Charlie lost nothing; the local player's own packets are counted too.
  EXPECT_EQ(loss.Player(c)->Lost, 0);
  EXPECT_GE(loss.Player(c)->Good, 150);
  EXPECT_EQ(loss.Player(1)->Lost, 0);
  EXPECT_GE(loss.Player(1)->Good, 150);
  // The other recorders count nothing: their players did not switch logging on.
  EXPECT_EQ(machines[0]->Library->MainProxy()->State().PacketLoss.Counted(2), 0);

  // Bravo's recorder told every game of the jump, once.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(AnomalyLines(game.Player(i).Client()), 1) << i;
  game.Close();
}

}  // namespace
}  // namespace kvx
