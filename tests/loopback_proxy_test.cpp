// A proxy object between a game and its loopback machine, the way the recorder sits between the
// game and the platform library: every slot forwards, and the proxy sees the traffic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback/loopback_network.h"
#include "loopback_helpers.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

using loopback::TLoopbackNetwork;
using testing::TDirectPlayRef;

class TForwardingProxy final : public dp::IDirectPlay3A {
 public:
  explicit TForwardingProxy(dp::IDirectPlay3A* inner) : inner_(inner) { inner_->AddRef(); }

  std::vector<std::string> Sent;
  std::vector<std::string> Received;
  int Opens = 0;

  dp::HRESULT KVX_DPCALL QueryInterface(const dp::GUID& iid, void** object) override {
    if (iid == dp::IID_IUnknown || iid == dp::IID_IDirectPlay2A || iid == dp::IID_IDirectPlay3A) {
      *object = static_cast<dp::IDirectPlay3A*>(this);
      AddRef();
      return dp::DP_OK;
    }
    *object = nullptr;
    return dp::DPERR_NOINTERFACE;
  }
  dp::ULONG KVX_DPCALL AddRef() override { return ++references_; }
  dp::ULONG KVX_DPCALL Release() override {
    const dp::ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // The intercepted slots.
  dp::HRESULT KVX_DPCALL Send(dp::DPID from, dp::DPID to, dp::DWORD flags, void* data, dp::DWORD size) override {
    Sent.emplace_back(static_cast<const char*>(data), size);
    return inner_->Send(from, to, flags, data, size);
  }
  dp::HRESULT KVX_DPCALL Receive(dp::DPID* from, dp::DPID* to, dp::DWORD flags, void* data,
                                 dp::DWORD* size) override {
    const dp::HRESULT result = inner_->Receive(from, to, flags, data, size);
    if (result == dp::DP_OK && *from != dp::DPID_SYSMSG) Received.emplace_back(static_cast<const char*>(data), *size);
    return result;
  }
  dp::HRESULT KVX_DPCALL Open(dp::DPSESSIONDESC2* desc, dp::DWORD flags) override {
    ++Opens;
    return inner_->Open(desc, flags);
  }

  // Everything else forwards unchanged.
  dp::HRESULT KVX_DPCALL AddPlayerToGroup(dp::DPID g, dp::DPID p) override { return inner_->AddPlayerToGroup(g, p); }
  dp::HRESULT KVX_DPCALL Close() override { return inner_->Close(); }
  dp::HRESULT KVX_DPCALL CreateGroup(dp::DPID* id, dp::DPNAME* n, void* d, dp::DWORD s, dp::DWORD f) override {
    return inner_->CreateGroup(id, n, d, s, f);
  }
  dp::HRESULT KVX_DPCALL CreatePlayer(dp::DPID* id, dp::DPNAME* n, dp::HANDLE e, void* d, dp::DWORD s,
                                      dp::DWORD f) override {
    return inner_->CreatePlayer(id, n, e, d, s, f);
  }
  dp::HRESULT KVX_DPCALL DeletePlayerFromGroup(dp::DPID g, dp::DPID p) override {
    return inner_->DeletePlayerFromGroup(g, p);
  }
  dp::HRESULT KVX_DPCALL DestroyGroup(dp::DPID id) override { return inner_->DestroyGroup(id); }
  dp::HRESULT KVX_DPCALL DestroyPlayer(dp::DPID id) override { return inner_->DestroyPlayer(id); }
  dp::HRESULT KVX_DPCALL EnumGroupPlayers(dp::DPID g, dp::GUID* s, dp::EnumPlayersCallback2 c, void* x,
                                          dp::DWORD f) override {
    return inner_->EnumGroupPlayers(g, s, c, x, f);
  }
  dp::HRESULT KVX_DPCALL EnumGroups(dp::GUID* s, dp::EnumPlayersCallback2 c, void* x, dp::DWORD f) override {
    return inner_->EnumGroups(s, c, x, f);
  }
  dp::HRESULT KVX_DPCALL EnumPlayers(dp::GUID* s, dp::EnumPlayersCallback2 c, void* x, dp::DWORD f) override {
    return inner_->EnumPlayers(s, c, x, f);
  }
  dp::HRESULT KVX_DPCALL EnumSessions(dp::DPSESSIONDESC2* d, dp::DWORD t, dp::EnumSessionsCallback2 c, void* x,
                                      dp::DWORD f) override {
    return inner_->EnumSessions(d, t, c, x, f);
  }
  dp::HRESULT KVX_DPCALL GetCaps(dp::DPCAPS* c, dp::DWORD f) override { return inner_->GetCaps(c, f); }
  dp::HRESULT KVX_DPCALL GetGroupData(dp::DPID g, void* d, dp::DWORD* s, dp::DWORD f) override {
    return inner_->GetGroupData(g, d, s, f);
  }
  dp::HRESULT KVX_DPCALL GetGroupName(dp::DPID g, void* d, dp::DWORD* s) override {
    return inner_->GetGroupName(g, d, s);
  }
  dp::HRESULT KVX_DPCALL GetMessageCount(dp::DPID id, dp::DWORD* c) override { return inner_->GetMessageCount(id, c); }
  dp::HRESULT KVX_DPCALL GetPlayerAddress(dp::DPID id, void* a, dp::DWORD* s) override {
    return inner_->GetPlayerAddress(id, a, s);
  }
  dp::HRESULT KVX_DPCALL GetPlayerCaps(dp::DPID id, dp::DPCAPS* c, dp::DWORD f) override {
    return inner_->GetPlayerCaps(id, c, f);
  }
  dp::HRESULT KVX_DPCALL GetPlayerData(dp::DPID id, void* d, dp::DWORD* s, dp::DWORD f) override {
    return inner_->GetPlayerData(id, d, s, f);
  }
  dp::HRESULT KVX_DPCALL GetPlayerName(dp::DPID id, void* d, dp::DWORD* s) override {
    return inner_->GetPlayerName(id, d, s);
  }
  dp::HRESULT KVX_DPCALL GetSessionDesc(void* d, dp::DWORD* s) override { return inner_->GetSessionDesc(d, s); }
  dp::HRESULT KVX_DPCALL Initialize(dp::GUID* g) override { return inner_->Initialize(g); }
  dp::HRESULT KVX_DPCALL SetGroupData(dp::DPID g, void* d, dp::DWORD s, dp::DWORD f) override {
    return inner_->SetGroupData(g, d, s, f);
  }
  dp::HRESULT KVX_DPCALL SetGroupName(dp::DPID g, dp::DPNAME* n, dp::DWORD f) override {
    return inner_->SetGroupName(g, n, f);
  }
  dp::HRESULT KVX_DPCALL SetPlayerData(dp::DPID id, void* d, dp::DWORD s, dp::DWORD f) override {
    return inner_->SetPlayerData(id, d, s, f);
  }
  dp::HRESULT KVX_DPCALL SetPlayerName(dp::DPID id, dp::DPNAME* n, dp::DWORD f) override {
    return inner_->SetPlayerName(id, n, f);
  }
  dp::HRESULT KVX_DPCALL SetSessionDesc(dp::DPSESSIONDESC2* d, dp::DWORD f) override {
    return inner_->SetSessionDesc(d, f);
  }
  dp::HRESULT KVX_DPCALL AddGroupToGroup(dp::DPID p, dp::DPID g) override { return inner_->AddGroupToGroup(p, g); }
  dp::HRESULT KVX_DPCALL CreateGroupInGroup(dp::DPID p, dp::DPID* id, dp::DPNAME* n, void* d, dp::DWORD s,
                                            dp::DWORD f) override {
    return inner_->CreateGroupInGroup(p, id, n, d, s, f);
  }
  dp::HRESULT KVX_DPCALL DeleteGroupFromGroup(dp::DPID p, dp::DPID g) override {
    return inner_->DeleteGroupFromGroup(p, g);
  }
  dp::HRESULT KVX_DPCALL EnumConnections(const dp::GUID* a, dp::EnumConnectionsCallback c, void* x,
                                         dp::DWORD f) override {
    return inner_->EnumConnections(a, c, x, f);
  }
  dp::HRESULT KVX_DPCALL EnumGroupsInGroup(dp::DPID g, dp::GUID* s, dp::EnumPlayersCallback2 c, void* x,
                                           dp::DWORD f) override {
    return inner_->EnumGroupsInGroup(g, s, c, x, f);
  }
  dp::HRESULT KVX_DPCALL GetGroupConnectionSettings(dp::DWORD f, dp::DPID g, void* d, dp::DWORD* s) override {
    return inner_->GetGroupConnectionSettings(f, g, d, s);
  }
  dp::HRESULT KVX_DPCALL InitializeConnection(void* c, dp::DWORD f) override {
    return inner_->InitializeConnection(c, f);
  }
  dp::HRESULT KVX_DPCALL SecureOpen(const dp::DPSESSIONDESC2* d, dp::DWORD f, const dp::DPSECURITYDESC* s,
                                    const dp::DPCREDENTIALS* c) override {
    return inner_->SecureOpen(d, f, s, c);
  }
  dp::HRESULT KVX_DPCALL SendChatMessage(dp::DPID from, dp::DPID to, dp::DWORD f, dp::DPCHAT* m) override {
    return inner_->SendChatMessage(from, to, f, m);
  }
  dp::HRESULT KVX_DPCALL SetGroupConnectionSettings(dp::DWORD f, dp::DPID g, dp::DPLCONNECTION* c) override {
    return inner_->SetGroupConnectionSettings(f, g, c);
  }
  dp::HRESULT KVX_DPCALL StartSession(dp::DWORD f, dp::DPID g) override { return inner_->StartSession(f, g); }
  dp::HRESULT KVX_DPCALL GetGroupFlags(dp::DPID g, dp::DWORD* f) override { return inner_->GetGroupFlags(g, f); }
  dp::HRESULT KVX_DPCALL GetGroupParent(dp::DPID g, dp::DPID* p) override { return inner_->GetGroupParent(g, p); }
  dp::HRESULT KVX_DPCALL GetPlayerAccount(dp::DPID id, dp::DWORD f, void* d, dp::DWORD* s) override {
    return inner_->GetPlayerAccount(id, f, d, s);
  }
  dp::HRESULT KVX_DPCALL GetPlayerFlags(dp::DPID id, dp::DWORD* f) override { return inner_->GetPlayerFlags(id, f); }

 private:
  ~TForwardingProxy() { inner_->Release(); }

  dp::IDirectPlay3A* inner_;
  dp::ULONG references_ = 1;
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
