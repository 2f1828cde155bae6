// A proxy object between a game and its loopback machine, the way the recorder sits between the
// game and the platform library: every slot forwards, and the proxy sees the traffic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback/loopback_network.h"
#include "platform/dplay_forwarder.h"
#include "loopback_helpers.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

using loopback::TLoopbackNetwork;
using testing::TDirectPlayRef;

class TForwardingProxy final : public dp::TDirectPlayForwarder<TForwardingProxy> {
 public:
  using TDirectPlayForwarder::TDirectPlayForwarder;

  std::vector<std::string> Sent;
  std::vector<std::string> Received;
  int Opens = 0;

  // The intercepted slots; everything else forwards unchanged.
  dp::HRESULT KVX_DPCALL Send(dp::DPID from, dp::DPID to, dp::DWORD flags, void* data, dp::DWORD size) override {
    Sent.emplace_back(static_cast<const char*>(data), size);
    return TDirectPlayForwarder::Send(from, to, flags, data, size);
  }
  dp::HRESULT KVX_DPCALL Receive(dp::DPID* from, dp::DPID* to, dp::DWORD flags, void* data,
                                 dp::DWORD* size) override {
    const dp::HRESULT result = TDirectPlayForwarder::Receive(from, to, flags, data, size);
    if (result == dp::DP_OK && *from != dp::DPID_SYSMSG) Received.emplace_back(static_cast<const char*>(data), *size);
    return result;
  }
  dp::HRESULT KVX_DPCALL Open(dp::DPSESSIONDESC2* desc, dp::DWORD flags) override {
    ++Opens;
    return TDirectPlayForwarder::Open(desc, flags);
  }
};

TEST(LoopbackProxy, AProxyBetweenAMachineAndTheNetworkSeesItsTraffic) {
  auto network = TLoopbackNetwork::Create();
  TDirectPlayRef host = testing::NewMachine(*network);
  ASSERT_EQ(testing::Host(*host), dp::DP_OK);
  const dp::DPID h = testing::NewPlayer(*host, "host");

  // The "game" only ever talks to the proxy.
  auto* proxy = new TForwardingProxy(testing::NewMachine(*network).get());
  EXPECT_EQ(network->LiveObjects(), 2);  // the proxy holds the machine alive
  dp::IDirectPlay3A& game = *proxy;
  ASSERT_EQ(testing::Join(game), dp::DP_OK);
  EXPECT_EQ(proxy->Opens, 1);
  const dp::DPID g = testing::NewPlayer(game, "player");
  ASSERT_NE(g, 0u);

  ASSERT_EQ(testing::SendText(game, g, 0, "packet out"), dp::DP_OK);
  ASSERT_EQ(testing::SendText(*host, h, g, "packet in"), dp::DP_OK);

  std::vector<testing::TReceived> atHost = testing::ReceiveAll(*host);
  ASSERT_EQ(atHost.size(), 2u);  // the join's system message, then the packet
  EXPECT_EQ(atHost[0].From, dp::DPID_SYSMSG);
  EXPECT_EQ(atHost[1].Data, "packet out");
  EXPECT_EQ(atHost[1].From, g);

  testing::TReceived in = testing::ReceiveOne(game);
  ASSERT_EQ(in.Result, dp::DP_OK);
  EXPECT_EQ(in.Data, "packet in");
  EXPECT_EQ(proxy->Sent, std::vector<std::string>{"packet out"});
  EXPECT_EQ(proxy->Received, std::vector<std::string>{"packet in"});

  // Names and addresses reach the game through the proxy unchanged.
  dp::DWORD size = 0;
  EXPECT_EQ(game.GetPlayerName(h, nullptr, &size), dp::DPERR_BUFFERTOOSMALL);
  EXPECT_EQ(size, sizeof(dp::DPNAME) + 10);

  EXPECT_EQ(game.Release(), 0u);
  EXPECT_EQ(network->LiveObjects(), 1);
  EXPECT_EQ(dp::DPSYS_DESTROYPLAYERORGROUP, GetU32(testing::ReceiveOne(*host).Data, 0));
}

}  // namespace
}  // namespace kvx
