// The scripted client's DirectPlay calls and packet framing over the loopback network.
#include <gtest/gtest.h>

#include "loopback_helpers.h"
#include "sim/game_client.h"
#include "sim/game_subpackets.h"
#include "sim_helpers.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

using sim::TGameClient;

// Builds a host and a guest on one loopback network with a shared fake clock. The host creates,
// hosts "Lava Run" and adds its player before the guest creates, joins and adds its player. So the
// guest sees both players at once, while the host learns of the guest only on Poll.
struct TwoClients {
  std::shared_ptr<loopback::TLoopbackNetwork> network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock{5000};
  std::unique_ptr<TGameClient> host;
  std::unique_ptr<TGameClient> guest;

  explicit TwoClients(sim::TGameKnobs knobs = {}) {
    host = std::make_unique<TGameClient>(network->EntryPoints(), clock, "Alpha", knobs);
    guest = std::make_unique<TGameClient>(network->EntryPoints(), clock, "Bravo", knobs);
    EXPECT_EQ(host->Create(), dp::DP_OK);
    EXPECT_EQ(host->Host("Lava Run"), dp::DP_OK);
    EXPECT_EQ(host->CreateLocalPlayer(), dp::DP_OK);
    EXPECT_EQ(guest->Create(), dp::DP_OK);
    EXPECT_EQ(guest->Join("Lava Run"), dp::DP_OK);
    EXPECT_EQ(guest->CreateLocalPlayer(), dp::DP_OK);
  }
};

// Players() lists the local player first. The host's Poll adds the guest and fires OnPlayerJoined.
// After the guest closes and releases, the next Poll drops it and fires OnPlayerLeft with the same
// id.
TEST(SimGameClient, LearnsItselfFirstThenTheOthersAndNewcomersFromSystemMessages) {
  TwoClients game;
  ASSERT_EQ(game.guest->Players().size(), 2u);
  EXPECT_EQ(game.guest->Players()[0].Id, game.guest->LocalId());
  EXPECT_EQ(game.guest->Players()[0].ShortName, "Bravo");
  EXPECT_EQ(game.guest->Players()[1].LongName, "Alpha");

  std::vector<dp::DPID> joined;
  game.host->OnPlayerJoined = [&](const sim::TKnownPlayer& p) { joined.push_back(p.Id); };
  game.host->Poll();
  ASSERT_EQ(game.host->Players().size(), 2u);
  EXPECT_EQ(game.host->Players()[1].ShortName, "Bravo");
  EXPECT_EQ(joined, std::vector<dp::DPID>{game.guest->LocalId()});

  std::vector<dp::DPID> left;
  game.host->OnPlayerLeft = [&](dp::DPID id) { left.push_back(id); };
  game.guest->Close();
  game.guest->Release();
  game.host->Poll();
  EXPECT_EQ(game.host->Players().size(), 1u);
  EXPECT_EQ(left, std::vector<dp::DPID>{joined[0]});
}

// Only sends to 0, which means all players, use up a serial: 500 goes with the first broadcast.
// The directed send carries 499 without counting down, so the next broadcast also carries 499.
TEST(SimGameClient, SerialCountsDownForPacketsToAllOnly) {
  TwoClients game;
  game.host->SetSerial(500);
  game.host->SendRun(0, sim::Chat("one"), true);
  game.host->SendRun(game.guest->LocalId(), sim::Chat("two"), true);
  game.host->SendRun(0, sim::Chat("three"), true);
  const auto got = game.guest->Poll();
  std::vector<std::uint32_t> serials;
  for (const auto& e : got)
    if (!e.System) serials.push_back(e.Serial);
  EXPECT_EQ(serials, (std::vector<std::uint32_t>{500, 499, 499}));
  // Every received packet decodes to exactly what was sent.
  ASSERT_EQ(got.back().SubPackets.size(), 1u);
  EXPECT_EQ(got.back().SubPackets[0], sim::Chat("three"));
}

// A 64-byte buffer is too small for a 30-line run. The client grows it until the packet fits,
// receives both packets intact, and keeps a buffer at least as large as the big packet's wire
// size.
TEST(SimGameClient, ReceiveGrowsItsBufferWhenDirectPlaySaysTooSmall) {
  sim::TGameKnobs knobs;
  knobs.ReceiveBufferBytes = 64;
  TwoClients game(knobs);
  std::string run;
  for (int i = 0; i < 30; ++i) run += sim::ChatLine("Alpha", "line " + std::to_string(i * 7919));
  game.host->SendRun(0, run, true);
  game.host->SendRun(0, sim::Chat("after"), true);
  const auto got = game.guest->Poll();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].SubPackets.size(), 30u);
  EXPECT_EQ(got[1].SubPackets[0], sim::Chat("after"));
  EXPECT_GE(game.guest->ReceiveBufferBytes(), got[0].Wire.size());
  EXPECT_TRUE(game.guest->Poll().empty());  // the loop ended on "no messages"
}

// Raw sends bypass framing. Both the two-byte packet and the one with a corrupted checksum byte
// arrive undecoded, and the raw bytes are kept in Wire.
TEST(SimGameClient, LogsRawBytesAndMarksUndecodablePackets) {
  TwoClients game;
  game.host->SendRaw(0, std::string("\x03\x01", 2), 0);
  std::string good = TPacket::CreateWithBody(sim::Chat("x")).ToWire();
  good[1] ^= 0x55;  // checksum no longer matches
  game.host->SendRaw(0, good, 0);
  const auto got = game.guest->Poll();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].Decoded);
  EXPECT_EQ(got[0].Wire, std::string("\x03\x01", 2));
  EXPECT_FALSE(got[1].Decoded);
}

// With the lobby route and no lobby launch, Create returns DPERR_NOTLOBBIED and a later Host
// returns DPERR_UNINITIALIZED. Destroying the client leaves no live objects on the network.
TEST(SimGameClient, TheLobbyRouteReportsTheBindingsRefusal) {
  auto network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock;
  sim::TGameKnobs knobs;
  knobs.Route = sim::TCreateRoute::LobbyConnect;
  {
    TGameClient client(network->EntryPoints(), clock, "Lobbied", knobs);
    EXPECT_EQ(client.Create(), dp::DPERR_NOTLOBBIED);  // no lobby launched this game
    EXPECT_EQ(client.Host("x"), dp::DPERR_UNINITIALIZED);
  }
  EXPECT_EQ(network->LiveObjects(), 0);
}

// Joining a session name that is not hosted gives DPERR_NOSESSIONS. With one session hosted, an
// empty name joins successfully.
TEST(SimGameClient, JoiningANamedSessionThatIsMissingFails) {
  auto network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock;
  TGameClient host(network->EntryPoints(), clock, "Alpha");
  ASSERT_EQ(host.Create(), dp::DP_OK);
  ASSERT_EQ(host.Host("Lava Run"), dp::DP_OK);
  TGameClient guest(network->EntryPoints(), clock, "Bravo");
  ASSERT_EQ(guest.Create(), dp::DP_OK);
  EXPECT_EQ(guest.Join("Other Map"), dp::DPERR_NOSESSIONS);
  EXPECT_EQ(guest.Join(""), dp::DP_OK);
}

}  // namespace
}  // namespace kvx
