// The proxy frame: one object behind every DirectPlay interface, which slots reach the real
// object, the set-up at every Open, the lobby's Connect and the shared block's creation values.
#include "recorder/core/real_library.h"
#include "recorder_rig.h"

namespace kvx::recorder::test {
namespace {

// Creates the object through DirectPlayCreate and asks for every interface the proxy offers. They
// must all share one object and one reference count, and the lobby interface must be refused.
TEST(Frame, EveryInterfaceIsOneObjectWithOneReferenceCount) {
  TRig rig;
  dp::GUID sp = dp::DPSPGUID_TCPIP;
  dp::IDirectPlay* one = nullptr;
  ASSERT_EQ(rig.Library->DirectPlayCreate(&sp, &one, nullptr), dp::DP_OK);
  // CreateMode names the entry point that made the main proxy. It stays empty when creation gave
  // no proxy, as the stubborn-object test checks.
  EXPECT_EQ(rig.Library->CreateMode(), "DirectPlayCreate");
  ASSERT_NE(rig.Library->MainProxy(), nullptr);
  void* three = nullptr;
  void* two = nullptr;
  void* unknown = nullptr;
  void* oneAgain = nullptr;
  ASSERT_EQ(one->QueryInterface(dp::IID_IDirectPlay3A, &three), dp::DP_OK);
  ASSERT_EQ(one->QueryInterface(dp::IID_IDirectPlay2A, &two), dp::DP_OK);
  ASSERT_EQ(static_cast<dp::IDirectPlay3A*>(three)->QueryInterface(dp::IID_IUnknown, &unknown), dp::DP_OK);
  ASSERT_EQ(static_cast<dp::IDirectPlay3A*>(three)->QueryInterface(dp::IID_IDirectPlay, &oneAgain), dp::DP_OK);
  // IDirectPlay2A, IDirectPlay3A and IUnknown all come back as the same pointer.
  EXPECT_EQ(three, two);
  EXPECT_EQ(three, unknown);
  // Asking for IDirectPlay again returns the exact pointer DirectPlayCreate handed out.
  EXPECT_EQ(oneAgain, static_cast<void*>(one));
  // The out pointer starts non-null, so the check below proves the refusal clears it.
  void* lobby = reinterpret_cast<void*>(1);
  EXPECT_EQ(one->QueryInterface(dp::IID_IDirectPlayLobbyA, &lobby), dp::DPERR_NOINTERFACE);
  EXPECT_EQ(lobby, nullptr);
  // Five references on one count: released through any interface, the object lives until the last.
  static_cast<dp::IUnknown*>(oneAgain)->Release();
  static_cast<dp::IUnknown*>(unknown)->Release();
  static_cast<dp::IUnknown*>(two)->Release();
  one->Release();
  // After four of the five releases, one network object is still alive and the library still holds
  // its main proxy.
  EXPECT_EQ(rig.Network->LiveObjects(), 1);
  EXPECT_NE(rig.Library->MainProxy(), nullptr);
  // The fifth release returns 0 and ends both the network object and the library's main-proxy
  // pointer.
  EXPECT_EQ(static_cast<dp::IDirectPlay3A*>(three)->Release(), 0u);
  EXPECT_EQ(rig.Network->LiveObjects(), 0);
  EXPECT_EQ(rig.Library->MainProxy(), nullptr);
}

// SendChatMessage and CreateGroup are answered by the proxy itself. DrainOther(0) staying empty
// shows nothing reached the other player.
TEST(Frame, StubSlotsNeverReachTheRealObject) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  dp::DPCHAT chat{sizeof(dp::DPCHAT), 0, const_cast<char*>("hi")};
  EXPECT_EQ(table.Game->SendChatMessage(table.Me, 0, 0, &chat), dp::DPERR_UNSUPPORTED);
  dp::DPID group = 0;
  EXPECT_EQ(table.Game->CreateGroup(&group, nullptr, nullptr, 0, 0), dp::DPERR_UNSUPPORTED);
  EXPECT_TRUE(table.DrainOther(0).empty());
  // Version 1: Send shares the intercepted slot; Receive is a stub.
  void* one = nullptr;
  ASSERT_EQ(table.Game->QueryInterface(dp::IID_IDirectPlay, &one), dp::DP_OK);
  auto* v1 = static_cast<dp::IDirectPlay*>(one);
  // Exactly one message arriving at player 0 shows that the version-1 Send went through.
  std::string wire = Wire(ShortUnitState(1));
  EXPECT_EQ(v1->Send(table.Me, 0, 0, wire.data(), static_cast<dp::DWORD>(wire.size())), dp::DP_OK);
  EXPECT_EQ(table.DrainOther(0).size(), 1u);
  dp::DPID from = 0, to = 0;
  dp::DWORD size = 0;
  // Receive fails at once with DPERR_UNSUPPORTED, even with a null buffer and a size of 0.
  EXPECT_EQ(v1->Receive(&from, &to, 0, nullptr, &size), dp::DPERR_UNSUPPORTED);
  v1->Release();
  // Forwarded slots give the real results.
  dp::DWORD addressSize = 0;
  // A null buffer with size 0 draws DPERR_BUFFERTOOSMALL rather than the stubs' DPERR_UNSUPPORTED,
  // so this slot was forwarded.
  EXPECT_EQ(table.Game->GetPlayerAddress(table.OtherIds[0], nullptr, &addressSize), dp::DPERR_BUFFERTOOSMALL);
}

TEST(Frame, EveryOpenReadsTheSettingsAgainAndStartsAFreshSession) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  table.StartPlay();
  // Leaves game state for the next Open to clear: a created unit 5, an alliance, and a queued
  // local message.
  table.FromOther(0, UnitCreated(5) + Alliance(table.OtherIds[0], table.Me, 1));
  table.Drain();
  rig.Proxy().SayLocal("left over");
  ASSERT_EQ(rig.State().Phase, kPlaying);
  // Settings changed after the first Open must be picked up by the next one.
  rig.Settings.SetOption("usecomp", "0");
  rig.Settings.SetOption("defdir", "C:\\demos");

  // Close, then host again on the same proxy. Every field below is checked after this second Open.
  table.Game->Close();
  ASSERT_EQ(testing::Host(*table.Game), dp::DP_OK);
  TSessionState& s = rig.State();
  EXPECT_EQ(s.PlayerCount, 0);
  EXPECT_EQ(s.Phase, kBattleRoom);
  EXPECT_EQ(s.MapName, "");
  EXPECT_EQ(s.MaxUnits, 0);
  EXPECT_TRUE(s.LocalQueue.empty());
  // Unit 5 is back to 1000, its value in a fresh session.
  EXPECT_EQ(s.Units[5].State, 1000);
  EXPECT_EQ(s.Game[2].UnitBase, kUnknownUnitBase);
  EXPECT_FALSE(s.Settings.UseCompression);
  // The directory comes back with a trailing backslash added.
  EXPECT_EQ(s.Settings.DemoDir, "C:\\demos\\");
  EXPECT_TRUE(s.IsHost);
  // The shared block is cleared too: player names, alliance words and the phase.
  EXPECT_EQ(rig.Block().PlayerName(1), "");
  EXPECT_EQ(rig.Block().PlayerWord(block::kAlliance, 2), 0u);
  EXPECT_EQ(rig.Block().Word(block::kPhase), block::kPhaseBattleRoom);

  // Joining leaves the host flag off; any flags holding the create bit set it.
  table.Game->Close();
  EXPECT_EQ(testing::Join(*table.Game), dp::DP_OK);
  EXPECT_FALSE(rig.State().IsHost);
  table.Game->Close();
  dp::DPSESSIONDESC2 desc = testing::SessionDesc("again");
  // Flags that combine DPOPEN_CREATE with DPOPEN_RETURNSTATUS still count as hosting.
  EXPECT_EQ(table.Game->Open(&desc, dp::DPOPEN_CREATE | dp::DPOPEN_RETURNSTATUS), dp::DP_OK);
  EXPECT_TRUE(rig.State().IsHost);
}

TEST(Frame, CloseWithoutARecordingOnlyEndsTheSessionInTheBlock) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  EXPECT_EQ(rig.Block().Word(block::kPhase), block::kPhaseBattleRoom);
  EXPECT_EQ(table.Game->Close(), dp::DP_OK);
  // Closing sets the block's phase to closed, and with no recording running, no demo file appears.
  EXPECT_EQ(rig.Block().Word(block::kPhase), block::kPhaseClosed);
  EXPECT_TRUE(rig.Demos().empty());
  // The real object was closed too: its player left the session.
  std::vector<testing::TReceived> atHost = table.DrainOther(0);
  ASSERT_FALSE(atHost.empty());
  // The host's last message is the platform's destroy-player notice, so the real object left the
  // session as well.
  EXPECT_EQ(GetU32(atHost.back().Data, 0), dp::DPSYS_DESTROYPLAYERORGROUP);
}

TEST(Frame, TheBlockIsMappedOncePerLibraryWithItsCreationValues) {
  TRig rig;
  // Maps the block from outside before any game object exists and fills it with non-zero values.
  std::unique_ptr<TSharedMemory> outside = rig.SharedMemory.CreateOrOpen(block::kName, block::kSize);
  ASSERT_TRUE(outside);
  outside->WriteU32(block::kTextFlag, 1);
  outside->WriteU32(block::kPhase, 77);
  outside->WriteU32(block::kReplay, 5);
  outside->WriteU32(block::kGameMemory, 9);
  outside->WriteU32(block::kMaxUnits, 250);  // not a creation value: kept
  // Slot 3 of the last-heard table, in 4-byte words, is at offset kLastHeard + 12.
  outside->WriteU32(block::kLastHeard + 4 * 3, 12);
  // Name entry 2, in 20-byte slots, is at offset kNames + 40.
  outside->WriteBytes(block::kNames + 20 * 2, "Name");
  // Creating the game object writes the creation values over the outside contents. These words
  // become 0, the phase becomes 1 and the name's first byte becomes zero.
  TDirectPlayRef game = rig.Game();
  EXPECT_EQ(outside->ReadU32(block::kTextFlag), 0u);
  EXPECT_EQ(outside->ReadU32(block::kPhase), 1u);
  EXPECT_EQ(outside->ReadU32(block::kReplay), 0u);
  EXPECT_EQ(outside->ReadU32(block::kGameMemory), 0u);
  EXPECT_EQ(outside->ReadU32(block::kMaxUnits), 250u);
  EXPECT_EQ(outside->ReadU32(block::kLastHeard + 4 * 3), 0u);
  EXPECT_EQ(outside->ReadBytes(block::kNames + 20 * 2, 1), std::string(1, '\0'));
  // The library keeps a single TSharedBlock, and the second creation below must reuse it.
  TSharedBlock* first = rig.Library->SharedBlock();
  outside->WriteU32(block::kPhase, 3);
  TDirectPlayRef second = rig.Game();
  // The pointer is unchanged, so there was no second mapping.
  EXPECT_EQ(rig.Library->SharedBlock(), first);
  EXPECT_EQ(outside->ReadU32(block::kPhase), 1u);  // written again by the second creation
}

TEST(Frame, ARecorderWithoutItsBlockStillWorks) {
  TRig rig;
  // Every shared-memory creation fails, so the library runs with no block at all.
  rig.SharedMemory.SetCreatesFail(true);
  rig.Settings.SetOption("autorec", "1");
  TTable table(rig, {"Bob", "Alice"});
  EXPECT_EQ(rig.Library->SharedBlock(), nullptr);
  table.StartPlay();
  // A unit state and a statistics packet from the other player. The demo must end up with exactly
  // two records.
  table.FromOther(0, UnitStateFull(3, 4) + Statistics(1, 2));
  table.Drain();
  table.Game->Close();
  ASSERT_EQ(rig.Demos().size(), 1u);
  EXPECT_EQ(Records(rig.Demos()[0].string()).size(), 2u);
}

// A platform object that refuses every interface but IDirectPlay.
class TStubbornDirectPlay final : public dp::IDirectPlay {
 public:
  // Starts at 1, like an object handed out by a creation call. The library test expects it to drop
  // back to 0.
  int References = 1;
  // Clears the out pointer and refuses every interface, so asking it for a newer one always fails.
  dp::HRESULT KVX_DPCALL QueryInterface(const dp::GUID&, void** object) override {
    *object = nullptr;
    return dp::DPERR_NOINTERFACE;
  }
  dp::ULONG KVX_DPCALL AddRef() override { return static_cast<dp::ULONG>(++References); }
  dp::ULONG KVX_DPCALL Release() override { return static_cast<dp::ULONG>(--References); }
  // Every other slot answers DPERR_UNSUPPORTED, because the test only creates and releases this
  // object.
  dp::HRESULT KVX_DPCALL AddPlayerToGroup(dp::DPID, dp::DPID) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL Close() override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL CreatePlayer(dp::DPID*, char*, char*, dp::HANDLE*) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL CreateGroup(dp::DPID*, char*, char*) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL DeletePlayerFromGroup(dp::DPID, dp::DPID) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL DestroyPlayer(dp::DPID) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL DestroyGroup(dp::DPID) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL EnableNewPlayers(dp::BOOL) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL EnumGroupPlayers(dp::DPID, dp::EnumPlayersCallback, void*, dp::DWORD) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL EnumGroups(dp::DWORD, dp::EnumPlayersCallback, void*, dp::DWORD) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL EnumPlayers(dp::DWORD, dp::EnumPlayersCallback, void*, dp::DWORD) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL EnumSessions(dp::DPSESSIONDESC*, dp::DWORD, dp::EnumSessionsCallback, void*,
                                      dp::DWORD) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL GetCaps(dp::DPCAPS*) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL GetMessageCount(dp::DPID, dp::DWORD*) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL GetPlayerCaps(dp::DPID, dp::DPCAPS*) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL GetPlayerName(dp::DPID, char*, dp::DWORD*, char*, dp::DWORD*) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL Initialize(dp::GUID*) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL Open(dp::DPSESSIONDESC*) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL Receive(dp::DPID*, dp::DPID*, dp::DWORD, void*, dp::DWORD*) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL SaveSession(char*) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL Send(dp::DPID, dp::DPID, dp::DWORD, void*, dp::DWORD) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL SetPlayerName(dp::DPID, char*, char*) override { return dp::DPERR_UNSUPPORTED; }
};

TEST(Frame, ARealObjectWithoutTheNewInterfaceGivesNoProxyAndItsOwnAnswer) {
  TRig rig;
  TStubbornDirectPlay stubborn;
  dp::TDirectPlayEntryPoints real;
  // The library's real DirectPlayCreate hands out the stubborn object instead of a network object.
  real.DirectPlayCreate = [&](dp::GUID*, dp::IDirectPlay** out, dp::IUnknown*) {
    *out = &stubborn;
    return dp::DP_OK;
  };
  TRecorderLibrary library({rig.Settings, rig.Clock, rig.DateTime, rig.SharedMemory, rig.Modules, rig.GameMemory, "", {}},
                           real);
  // Starts pointing at the stubborn object, so the check below proves the library cleared it.
  dp::IDirectPlay* out = &stubborn;
  // With the newer interface refused, creation fails with the refusal's own DPERR_NOINTERFACE.
  EXPECT_EQ(library.DirectPlayCreate(nullptr, &out, nullptr), dp::DPERR_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(library.MainProxy(), nullptr);
  EXPECT_EQ(stubborn.References, 0);  // the real object was handed back
  EXPECT_EQ(library.CreateMode(), "");
  // A failing real creation passes its result on.
  real.DirectPlayCreate = [](dp::GUID*, dp::IDirectPlay**, dp::IUnknown*) { return dp::DPERR_OUTOFMEMORY; };
  TRecorderLibrary failing({rig.Settings, rig.Clock, rig.DateTime, rig.SharedMemory, rig.Modules, rig.GameMemory, "", {}},
                           real);
  EXPECT_EQ(failing.DirectPlayCreate(nullptr, &out, nullptr), dp::DPERR_OUTOFMEMORY);
}

// A lobby whose Connect hands out a machine of the loopback network.
class TConnectingLobby final : public dp::IDirectPlayLobby2A {
 public:
  explicit TConnectingLobby(loopback::TLoopbackNetwork& network) : FNetwork(network) {}
  // Starts at 1, like a created object. The second-proxy test expects every reference to be handed
  // back, down to 0.
  int References = 1;
  // Accepts the lobby interfaces and IUnknown, and counts a reference for each success.
  dp::HRESULT KVX_DPCALL QueryInterface(const dp::GUID& iid, void** object) override {
    if (iid == dp::IID_IDirectPlayLobby2A || iid == dp::IID_IDirectPlayLobbyA || iid == dp::IID_IUnknown) {
      *object = this;
      ++References;
      return dp::DP_OK;
    }
    *object = nullptr;
    return dp::DPERR_NOINTERFACE;
  }
  dp::ULONG KVX_DPCALL AddRef() override { return static_cast<dp::ULONG>(++References); }
  dp::ULONG KVX_DPCALL Release() override { return static_cast<dp::ULONG>(--References); }
  dp::HRESULT KVX_DPCALL Connect(dp::DWORD, dp::IDirectPlay2A** out, dp::IUnknown*) override {
    // Each Connect makes a fresh machine on the loopback network, and release() passes its
    // reference to the caller.
    TDirectPlayRef machine = testing::NewMachine(FNetwork);
    *out = machine.release();
    return dp::DP_OK;
  }
  dp::HRESULT KVX_DPCALL CreateAddress(const dp::GUID&, const dp::GUID&, const void*, dp::DWORD, void*,
                                       dp::DWORD*) override {
    // Counts calls so the test can see that a proxy's CreateAddress reached this object.
    ++Calls;
    return dp::DP_OK;
  }
  dp::HRESULT KVX_DPCALL EnumAddress(dp::EnumAddressCallback, const void*, dp::DWORD, void*) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL EnumAddressTypes(dp::EnumAddressTypesCallback, const dp::GUID&, void*, dp::DWORD) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL EnumLocalApplications(dp::EnumLocalApplicationsCallback, void*, dp::DWORD) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL GetConnectionSettings(dp::DWORD, void*, dp::DWORD*) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL ReceiveLobbyMessage(dp::DWORD, dp::DWORD, dp::DWORD*, void*, dp::DWORD*) override {
    return dp::DP_OK;  // success with every pointer left empty: the log must read none of them
  }
  dp::HRESULT KVX_DPCALL RunApplication(dp::DWORD, dp::DWORD*, dp::DPLCONNECTION*, dp::HANDLE) override {
    // Succeeds without touching its pointers, so null arguments from the test pass straight
    // through.
    return dp::DP_OK;
  }
  dp::HRESULT KVX_DPCALL SendLobbyMessage(dp::DWORD, dp::DWORD, void*, dp::DWORD) override { return dp::DP_OK; }
  dp::HRESULT KVX_DPCALL SetConnectionSettings(dp::DWORD, dp::DWORD, dp::DPLCONNECTION*) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL SetLobbyMessageEvent(dp::DWORD, dp::DWORD, dp::HANDLE) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL CreateCompoundAddress(const dp::DPCOMPOUNDADDRESSELEMENT*, dp::DWORD, void*,
                                               dp::DWORD*) override {
    return dp::DPERR_UNSUPPORTED;
  }
  // The number of CreateAddress calls received.
  int Calls = 0;

 private:
  loopback::TLoopbackNetwork& FNetwork;
};

// A lobby opens the session before the game has its object, so the proxy never sees Open: the
// host flag comes from the platform's own word on the connected object.
TEST(Frame, AProxyItsLobbyConnectedKnowsWhetherItsGameHosts) {
  // Two rigs on one loopback network. The joiner's library is rebuilt after it takes the host's
  // network.
  TRig host, joiner;
  joiner.Network = host.Network;
  joiner.NewLibrary();
  loopback::TLobbyLaunch launch;
  // Launches are queued in the order the loop below connects, host first. The host gets a
  // session-creating launch and the joiner a joining one.
  launch.Flags = dp::DPLCONNECTION_CREATESESSION;
  launch.Session.Application = dp::kGameApplicationGuid;
  launch.Session.HasName = true;
  launch.Session.Name = "Lava Run";
  host.Network->QueueLobbyLaunch(launch);
  launch.Flags = dp::DPLCONNECTION_JOINSESSION;
  host.Network->QueueLobbyLaunch(launch);
  // Both games stay connected until the end: the session ends with its host.
  std::vector<dp::IUnknown*> held;
  for (TRig* rig : {&host, &joiner}) {
    SCOPED_TRACE(rig == &host ? "host" : "joiner");
    dp::IDirectPlayLobbyA* lobby = nullptr;
    dp::IDirectPlay2A* connected = nullptr;
    if (rig->Library->DirectPlayLobbyCreateA(nullptr, &lobby, nullptr, nullptr, 0) == dp::DP_OK) {
      held.push_back(lobby);
      if (lobby->Connect(0, &connected, nullptr) == dp::DP_OK && connected != nullptr) held.push_back(connected);
    }
    if (connected == nullptr) {
      ADD_FAILURE() << "the lobby did not connect the game";
      continue;
    }
    // The connected object is the recorder's proxy, so its state shows which host flag it took.
    EXPECT_EQ(static_cast<TDPlay*>(connected)->State().IsHost, rig == &host);
  }
  // Releases newest first, so each connected object goes before the lobby that made it.
  for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)->Release();
}

TEST(Frame, TheLobbysConnectGivesASecondProxyThatTakesOverTheBlock) {
  TRig rig;
  TConnectingLobby realLobby(*rig.Network);
  dp::TDirectPlayEntryPoints real = rig.Network->EntryPoints();
  // The real lobby entry point returns the counting lobby, so the library wraps an object whose
  // calls the test can observe.
  real.DirectPlayLobbyCreateA = [&](dp::GUID*, dp::IDirectPlayLobbyA** out, dp::IUnknown*, void*, dp::DWORD) {
    *out = &realLobby;
    return dp::DP_OK;
  };
  TRecorderLibrary library(
      {rig.Settings, rig.Clock, rig.DateTime, rig.SharedMemory, rig.Modules, rig.GameMemory, rig.DirText(), {}}, real);
  dp::GUID sp = dp::DPSPGUID_TCPIP;
  dp::IDirectPlay* first = nullptr;
  ASSERT_EQ(library.DirectPlayCreate(&sp, &first, nullptr), dp::DP_OK);
  TDPlay* main = library.MainProxy();
  // Sets a phase that the lobby's connection must overwrite.
  library.SharedBlock()->SetWord(block::kPhase, 3);

  dp::IDirectPlayLobbyA* lobby = nullptr;
  ASSERT_EQ(library.DirectPlayLobbyCreateA(nullptr, &lobby, nullptr, nullptr, 0), dp::DP_OK);
  // The game gets a lobby proxy, not the real lobby.
  EXPECT_NE(static_cast<void*>(lobby), static_cast<void*>(&realLobby));
  dp::IDirectPlay2A* connected = nullptr;
  ASSERT_EQ(lobby->Connect(0, &connected, nullptr), dp::DP_OK);
  ASSERT_NE(connected, nullptr);
  // CreateMode now names the lobby's Connect, while the main proxy stays the one DirectPlayCreate
  // made.
  EXPECT_EQ(library.CreateMode(), "TLobby.Connect");
  EXPECT_EQ(library.MainProxy(), main);
  // The connected proxy takes over the shared block and writes its creation phase 1 over the 3.
  EXPECT_EQ(library.SharedBlock()->Word(block::kPhase), 1u);
  void* three = nullptr;
  ASSERT_EQ(connected->QueryInterface(dp::IID_IDirectPlay3A, &three), dp::DP_OK);
  // Asking the connected proxy for IDirectPlay3A returns the same pointer, as it does for the main
  // proxy.
  EXPECT_EQ(three, static_cast<void*>(connected));

  // Every other slot forwards; the log reads no pointer the caller left empty.
  EXPECT_EQ(lobby->CreateAddress(dp::DPSPGUID_TCPIP, dp::DPAID_INet, "x", 2, nullptr, nullptr), dp::DP_OK);
  // The call reached the real lobby exactly once.
  EXPECT_EQ(realLobby.Calls, 1);
  EXPECT_EQ(lobby->ReceiveLobbyMessage(0, 0, nullptr, nullptr, nullptr), dp::DP_OK);
  EXPECT_EQ(lobby->RunApplication(0, nullptr, nullptr, nullptr), dp::DP_OK);
  EXPECT_EQ(lobby->SendLobbyMessage(0, 0, nullptr, 5), dp::DP_OK);

  static_cast<dp::IDirectPlay3A*>(three)->Release();
  connected->Release();
  lobby->Release();
  first->Release();
  EXPECT_EQ(realLobby.References, 0);  // every reference handed back
  // No network object is left, including the machine the lobby connected.
  EXPECT_EQ(rig.Network->LiveObjects(), 0);
}

}  // namespace
}  // namespace kvx::recorder::test

namespace kvx::recorder::test {
namespace {

// Stands in for the system library's DirectPlayCreate: it clears the out pointer and returns
// DPERR_NOSESSIONS.
dp::HRESULT KVX_DPCALL FakeCreate(dp::GUID*, dp::IDirectPlay** out, dp::IUnknown*) {
  *out = nullptr;
  return dp::DPERR_NOSESSIONS;  // a telling answer
}

TEST(RealLibrary, IsLoadedByFullSystemPathAndNeverAsOurselves) {
  TFakeModules modules;
  modules.SetSystemDirectory("C:\\windows\\system32");
  // The real library sits at the full system-directory path. A second module with the bare file
  // name is also known, and it must never be the one loaded.
  const TModuleHandle real = modules.AddModule("C:\\windows\\system32\\dplayx.dll");
  modules.AddModule("dplayx.dll");
  // Only DirectPlayCreate is exported, so the lobby entry point below has nothing to bind to.
  modules.AddEntryPoint("C:\\windows\\system32\\dplayx.dll", "DirectPlayCreate", 1,
                        reinterpret_cast<TEntryPoint>(&FakeCreate));
  {
    // The second argument is a handle that matches neither module here.
    TLoadedModule loaded = LoadRealLibrary(modules, 0x1234);
    EXPECT_EQ(loaded.Handle(), real);
    // The only load request is by full path, never by the bare name.
    EXPECT_EQ(modules.LoadRequests(), std::vector<std::string>{"C:\\windows\\system32\\dplayx.dll"});
    dp::TDirectPlayEntryPoints points = RealEntryPoints(modules, loaded.Handle());
    dp::IDirectPlay* out = nullptr;
    EXPECT_EQ(points.DirectPlayCreate(nullptr, &out, nullptr), dp::DPERR_NOSESSIONS);
    // A missing entry point is a failure, never a call through nothing.
    dp::IDirectPlayLobbyA* lobby = nullptr;
    EXPECT_EQ(points.DirectPlayLobbyCreateA(nullptr, &lobby, nullptr, nullptr, 0), dp::DPERR_GENERIC);
  }
  // Leaving the scope unloads the library, so its load count is back to 0.
  EXPECT_EQ(modules.LoadCount("C:\\windows\\system32\\dplayx.dll"), 0);
  // The system directory handing back our own module is refused (and the load undone).
  TLoadedModule self = LoadRealLibrary(modules, real);
  EXPECT_FALSE(self);
  EXPECT_EQ(modules.LoadCount("C:\\windows\\system32\\dplayx.dll"), 0);
  // No library at all: the entry points answer with a failure.
  dp::TDirectPlayEntryPoints none = RealEntryPoints(modules, 0);
  dp::IDirectPlay* out = nullptr;
  EXPECT_EQ(none.DirectPlayCreate(nullptr, &out, nullptr), dp::DPERR_GENERIC);
}

}  // namespace
}  // namespace kvx::recorder::test
