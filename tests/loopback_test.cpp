// The loopback DirectPlay: sessions, players, messages and system messages between machines.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "loopback/dp_address.h"
#include "loopback/loopback_network.h"
#include "loopback_helpers.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

using loopback::TLoopbackNetwork;
using testing::Host;
using testing::Join;
using testing::NewMachine;
using testing::NewPlayer;
using testing::ReceiveAll;
using testing::ReceiveOne;
using testing::SendText;
using testing::TDirectPlayRef;

// ---- callbacks (the platform calls them with its own calling convention) ----

struct TConnectionSeen {
  // One EnumConnections report, copied so it outlives the callback: provider, short name,
  // connection block bytes and flags.
  dp::GUID Sp;
  std::string ShortName;
  std::string Connection;
  dp::DWORD Flags;
};

dp::BOOL KVX_DPCALL CollectConnection(const dp::GUID* sp, void* connection, dp::DWORD size, const dp::DPNAME* name,
                                      dp::DWORD flags, void* context) {
  auto* seen = static_cast<std::vector<TConnectionSeen>*>(context);
  // The block is binary, so it is copied by its reported size. Returning 1 keeps the enumeration
  // going.
  seen->push_back({*sp, name->lpszShortNameA, std::string(static_cast<const char*>(connection), size), flags});
  return 1;
}

struct TSessionSeen {
  std::string Name;
  dp::GUID Instance;
  dp::DWORD CurrentPlayers;
  dp::DWORD User1;
};
struct TSessionList {
  std::vector<TSessionSeen> Sessions;
  int TimeoutCalls = 0;
};

dp::BOOL KVX_DPCALL CollectSession(const dp::DPSESSIONDESC2* desc, dp::DWORD*, dp::DWORD flags, void* context) {
  auto* list = static_cast<TSessionList*>(context);
  // Counted so tests can check that the loopback makes exactly one timeout call per enumeration.
  if ((flags & dp::DPESC_TIMEDOUT) != 0) {
    ++list->TimeoutCalls;
    return 1;  // a real library would keep waiting; the loopback must still end
  }
  // Copies only the fields the tests check; the name pointer is read only during the callback.
  list->Sessions.push_back({desc->lpszSessionNameA, desc->guidInstance, desc->dwCurrentPlayers, desc->dwUser1});
  return 1;
}

struct TPlayerSeen {
  dp::DPID Id;
  std::string ShortName;
  dp::DWORD Flags;
};

dp::BOOL KVX_DPCALL CollectPlayer(dp::DPID id, dp::DWORD type, const dp::DPNAME* name, dp::DWORD flags,
                                  void* context) {
  // Only players are expected in these sessions; any other type fails this check.
  EXPECT_EQ(type, dp::DPPLAYERTYPE_PLAYER);
  static_cast<std::vector<TPlayerSeen>*>(context)->push_back({id, name->lpszShortNameA, flags});
  return 1;
}

// Returns 0 after recording one id, so the enumeration must stop there.
dp::BOOL KVX_DPCALL StopAfterFirstPlayer(dp::DPID id, dp::DWORD, const dp::DPNAME*, dp::DWORD, void* context) {
  static_cast<std::vector<dp::DPID>*>(context)->push_back(id);
  return 0;
}

// Enumerates the machine's current session (null instance). A failing call is reported through
// EXPECT_EQ and gives an empty list.
std::vector<TPlayerSeen> Players(dp::IDirectPlay3A& machine, dp::DWORD flags = 0) {
  std::vector<TPlayerSeen> seen;
  EXPECT_EQ(machine.EnumPlayers(nullptr, CollectPlayer, &seen, flags), dp::DP_OK);
  return seen;
}

// A system message as the platform lays it out: type, player type, then the player id at offset 8.
struct TSystemMessage {
  dp::DWORD Type;
  dp::DPID Player;
};
// Reads the 32-bit type at offset 0 and the player id at offset 8, skipping the player type at
// offset 4.
TSystemMessage AsSystemMessage(const std::string& data) { return {GetU32(data, 0), GetU32(data, 8)}; }

// ---- providers and connections ----

TEST(LoopbackDirectPlay, ListsTheFourProvidersWithUsableConnectionBlocks) {
  auto network = TLoopbackNetwork::Create();
  // GUID_NULL leaves the machine unbound, so it can still list connections and initialise one.
  TDirectPlayRef machine = NewMachine(*network, dp::GUID_NULL);
  ASSERT_TRUE(machine);
  std::vector<TConnectionSeen> seen;
  // With the DirectPlay connection flag, the four providers come back in a fixed order, each
  // flagged as a DirectPlay connection.
  ASSERT_EQ(machine->EnumConnections(&dp::kGameApplicationGuid, CollectConnection, &seen, dp::DPCONNECTION_DIRECTPLAY),
            dp::DP_OK);
  ASSERT_EQ(seen.size(), 4u);
  const dp::GUID expected[] = {dp::DPSPGUID_TCPIP, dp::DPSPGUID_IPX, dp::DPSPGUID_MODEM, dp::DPSPGUID_SERIAL};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].Sp == expected[i]) << i;
    EXPECT_FALSE(seen[i].ShortName.empty());
    EXPECT_EQ(seen[i].Flags, dp::DPCONNECTION_DIRECTPLAY);
    // The block is a complete address naming its provider.
    std::vector<loopback::TAddressChunk> chunks;
    // Each block must parse into exactly two chunks: a total size equal to the block's length,
    // then the provider GUID for that position in expected.
    ASSERT_TRUE(loopback::ParseAddress(seen[i].Connection.data(), seen[i].Connection.size(), chunks));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_TRUE(chunks[0].type == dp::DPAID_TotalSize);
    EXPECT_EQ(GetU32(chunks[0].data, 0), seen[i].Connection.size());
    EXPECT_TRUE(chunks[1].type == dp::DPAID_ServiceProvider);
    EXPECT_TRUE(loopback::GuidFromBytes(chunks[1].data, 0) == expected[i]);
  }
  EXPECT_EQ(seen[0].ShortName, "Internet TCP/IP Connection For DirectPlay");

  // Lobby connections are not offered.
  seen.clear();
  EXPECT_EQ(machine->EnumConnections(nullptr, CollectConnection, &seen, dp::DPCONNECTION_DIRECTPLAYLOBBY), dp::DP_OK);
  EXPECT_TRUE(seen.empty());

  // A connection initialises an object once.
  ASSERT_EQ(machine->EnumConnections(nullptr, CollectConnection, &seen, 0), dp::DP_OK);
  std::string tcp = seen[0].Connection;
  // The second call with the same block fails, because a machine binds to a connection only once.
  EXPECT_EQ(machine->InitializeConnection(tcp.data(), 0), dp::DP_OK);
  EXPECT_EQ(machine->InitializeConnection(tcp.data(), 0), dp::DPERR_ALREADYINITIALIZED);
}

TEST(LoopbackDirectPlay, CreationChecksItsArguments) {
  auto network = TLoopbackNetwork::Create();
  dp::IDirectPlay* object = nullptr;
  dp::GUID null = dp::GUID_NULL;
  // A null provider pointer or a null out pointer is an invalid parameter; an outer object is
  // refused as aggregation.
  EXPECT_EQ(network->CreateDirectPlay(nullptr, &object, nullptr), dp::DPERR_INVALIDPARAMS);
  EXPECT_EQ(network->CreateDirectPlay(&null, nullptr, nullptr), dp::DPERR_INVALIDPARAMS);
  EXPECT_EQ(network->CreateDirectPlay(&null, &object, reinterpret_cast<dp::IUnknown*>(&null)),
            dp::DPERR_NOAGGREGATION);
  dp::GUID unknown = dp::kGameApplicationGuid;
  // A GUID that names no provider gives DPERR_UNAVAILABLE. None of these calls leaves an object
  // alive or writes one to out.
  EXPECT_EQ(network->CreateDirectPlay(&unknown, &object, nullptr), dp::DPERR_UNAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(network->LiveObjects(), 0);

  // Created with a provider, the object is already bound to it.
  TDirectPlayRef bound = NewMachine(*network, dp::DPSPGUID_IPX);
  // Once the machine is bound, even a different provider's connection is refused.
  std::string connection = loopback::ProviderConnection(dp::DPSPGUID_TCPIP);
  EXPECT_EQ(bound->InitializeConnection(connection.data(), 0), dp::DPERR_ALREADYINITIALIZED);

  TDirectPlayRef fresh = NewMachine(*network, dp::GUID_NULL);
  std::string bad = "not an address at all, just text";
  EXPECT_EQ(fresh->InitializeConnection(bad.data(), 0), dp::DPERR_INVALIDPARAMS);
  // Non-zero flags are refused. The valid call that follows shows that neither failed call bound
  // the machine.
  EXPECT_EQ(fresh->InitializeConnection(connection.data(), 1), dp::DPERR_INVALIDFLAGS);
  EXPECT_EQ(fresh->InitializeConnection(connection.data(), 0), dp::DP_OK);
}

// ---- sessions ----

TEST(LoopbackDirectPlay, HostsListsJoinsAndLeavesASession) {
  auto network = TLoopbackNetwork::Create();
  TDirectPlayRef host = NewMachine(*network);
  TDirectPlayRef guest = NewMachine(*network);
  TDirectPlayRef other = NewMachine(*network, dp::DPSPGUID_IPX);
  TDirectPlayRef idle = NewMachine(*network, dp::GUID_NULL);

  // No session exists yet, and an unbound machine cannot host one.
  EXPECT_EQ(Join(*guest), dp::DPERR_NOSESSIONS);
  EXPECT_EQ(Host(*idle), dp::DPERR_UNINITIALIZED);
  dp::DPSESSIONDESC2 desc = testing::SessionDesc("KELVRIX test map");
  desc.dwUser1 = 0x68810080;
  dp::DPSESSIONDESC2 wrongSize = desc;
  // A dwSize four bytes too large is refused like any other wrong size.
  wrongSize.dwSize = sizeof(wrongSize) + 4;
  EXPECT_EQ(host->Open(&wrongSize, dp::DPOPEN_CREATE), dp::DPERR_INVALIDPARAMS);
  // CREATE and JOIN together are refused; a second CREATE on an open machine gives
  // DPERR_ALREADYINITIALIZED.
  EXPECT_EQ(host->Open(&desc, dp::DPOPEN_CREATE | dp::DPOPEN_JOIN), dp::DPERR_INVALIDFLAGS);
  ASSERT_EQ(host->Open(&desc, dp::DPOPEN_CREATE), dp::DP_OK);
  EXPECT_EQ(host->Open(&desc, dp::DPOPEN_CREATE), dp::DPERR_ALREADYINITIALIZED);
  NewPlayer(*host, "Pingvin 1");

  TSessionList list;
  dp::DPSESSIONDESC2 filter = testing::SessionDesc(nullptr);
  // The listing reports the host's one player and passes dwUser1 through unchanged; the instance
  // is a non-null GUID.
  ASSERT_EQ(guest->EnumSessions(&filter, 0, CollectSession, &list, dp::DPENUMSESSIONS_AVAILABLE), dp::DP_OK);
  ASSERT_EQ(list.Sessions.size(), 1u);
  EXPECT_EQ(list.Sessions[0].Name, "KELVRIX test map");
  EXPECT_EQ(list.Sessions[0].CurrentPlayers, 1u);
  EXPECT_EQ(list.Sessions[0].User1, 0x68810080u);
  EXPECT_FALSE(list.Sessions[0].Instance == dp::GUID_NULL);
  EXPECT_EQ(list.TimeoutCalls, 1);

  // Another provider's machines do not see it; another application's filter neither.
  TSessionList none;
  EXPECT_EQ(other->EnumSessions(&filter, 0, CollectSession, &none, 0), dp::DP_OK);
  // An application GUID that matches no session; none stays empty across both calls.
  filter.guidApplication = dp::DPSPGUID_IPX;
  EXPECT_EQ(guest->EnumSessions(&filter, 0, CollectSession, &none, 0), dp::DP_OK);
  EXPECT_TRUE(none.Sessions.empty());
  EXPECT_EQ(Join(*other), dp::DPERR_NOSESSIONS);

  // Joining by the listed instance.
  dp::DPSESSIONDESC2 join = testing::SessionDesc(nullptr);
  // guidInstance selects the session to join; the Join helper leaves it zero.
  join.guidInstance = list.Sessions[0].Instance;
  ASSERT_EQ(guest->Open(&join, dp::DPOPEN_JOIN), dp::DP_OK);
  // After joining, the guest sees the host's one player.
  EXPECT_EQ(Players(*guest).size(), 1u);

  // Once the last machine has left, the session is gone.
  EXPECT_EQ(host->Close(), dp::DP_OK);
  EXPECT_EQ(guest->Close(), dp::DP_OK);
  TSessionList after;
  // Even the widest query, with the application filter cleared and DPENUMSESSIONS_ALL, finds
  // nothing once both machines have closed.
  filter.guidApplication = dp::GUID_NULL;
  EXPECT_EQ(guest->EnumSessions(&filter, 0, CollectSession, &after, dp::DPENUMSESSIONS_ALL), dp::DP_OK);
  EXPECT_TRUE(after.Sessions.empty());
  EXPECT_EQ(Join(*guest), dp::DPERR_NOSESSIONS);
}

TEST(LoopbackDirectPlay, SessionDescriptionRoundTripsAndOnlyTheHostChangesIt) {
  auto network = TLoopbackNetwork::Create();
  TDirectPlayRef host = NewMachine(*network);
  TDirectPlayRef guest = NewMachine(*network);
  dp::DWORD size = 0;
  // Before any session exists, GetSessionDesc reports no connection rather than a size.
  EXPECT_EQ(host->GetSessionDesc(nullptr, &size), dp::DPERR_NOCONNECTION);

  // The name includes a byte above 0x7F and a run of spaces, to check that it travels byte for
  // byte.
  dp::DPSESSIONDESC2 desc = testing::SessionDesc("KELVRIX 0.98\xDF    Comet Catcher");
  desc.dwUser1 = 0x68810080;
  desc.dwUser2 = 4;
  desc.dwUser3 = 0x000A000A;
  desc.dwUser4 = 0x010301F4;
  ASSERT_EQ(host->Open(&desc, dp::DPOPEN_CREATE), dp::DP_OK);
  ASSERT_EQ(Join(*guest), dp::DP_OK);

  // Size first, then the record with its name text behind it.
  size = 0;
  ASSERT_EQ(host->GetSessionDesc(nullptr, &size), dp::DPERR_BUFFERTOOSMALL);
  const std::string name = desc.lpszSessionNameA;
  // The name and its terminator follow the record, so size = sizeof(DPSESSIONDESC2) + name length
  // + 1.
  ASSERT_EQ(size, sizeof(dp::DPSESSIONDESC2) + name.size() + 1);
  std::vector<char> block(size);
  dp::DWORD tooSmall = size - 1;
  // A buffer one byte short fails, and the size needed is written back.
  EXPECT_EQ(host->GetSessionDesc(block.data(), &tooSmall), dp::DPERR_BUFFERTOOSMALL);
  EXPECT_EQ(tooSmall, size);
  ASSERT_EQ(host->GetSessionDesc(block.data(), &size), dp::DP_OK);
  dp::DPSESSIONDESC2 got;
  std::memcpy(&got, block.data(), sizeof got);
  EXPECT_EQ(got.dwSize, sizeof(dp::DPSESSIONDESC2));
  EXPECT_EQ(std::string(got.lpszSessionNameA), name);
  // The name pointer points into the caller's block, right after the record, so the block must
  // stay alive while the name is used.
  EXPECT_EQ(got.lpszSessionNameA, block.data() + sizeof(dp::DPSESSIONDESC2));
  EXPECT_TRUE(got.guidApplication == dp::kGameApplicationGuid);
  EXPECT_EQ(got.dwMaxPlayers, 100u);
  EXPECT_EQ(got.dwUser3, 0x000A000Au);

  // Launch marks the third byte of the first user word.
  block[offsetof(dp::DPSESSIONDESC2, dwUser1) + 2] = 0x32;
  auto* changed = reinterpret_cast<dp::DPSESSIONDESC2*>(block.data());
  // Only the host may change the description; the guest's call is denied.
  EXPECT_EQ(guest->SetSessionDesc(changed, 0), dp::DPERR_ACCESSDENIED);
  ASSERT_EQ(host->SetSessionDesc(changed, 0), dp::DP_OK);

  dp::DWORD guestSize = 0;
  ASSERT_EQ(guest->GetSessionDesc(nullptr, &guestSize), dp::DPERR_BUFFERTOOSMALL);
  std::vector<char> seen(guestSize);
  ASSERT_EQ(guest->GetSessionDesc(seen.data(), &guestSize), dp::DP_OK);
  dp::DPSESSIONDESC2 seenDesc;
  std::memcpy(&seenDesc, seen.data(), sizeof seenDesc);
  EXPECT_EQ(seenDesc.dwUser1, 0x68320080u);
  // Changing the description keeps the same session instance.
  EXPECT_TRUE(seenDesc.guidInstance == got.guidInstance);
}

TEST(LoopbackDirectPlay, ClosedOrPasswordedSessionsRefuseJoins) {
  auto network = TLoopbackNetwork::Create();
  TDirectPlayRef host = NewMachine(*network);
  TDirectPlayRef guest = NewMachine(*network);
  dp::DPSESSIONDESC2 desc = testing::SessionDesc("locked");
  // A passworded session is left out of the listing, and joining without the password fails.
  desc.lpszPasswordA = const_cast<char*>("secret");
  ASSERT_EQ(host->Open(&desc, dp::DPOPEN_CREATE), dp::DP_OK);
  TSessionList list;
  dp::DPSESSIONDESC2 filter = testing::SessionDesc(nullptr);
  EXPECT_EQ(guest->EnumSessions(&filter, 0, CollectSession, &list, 0), dp::DP_OK);
  EXPECT_TRUE(list.Sessions.empty());
  EXPECT_EQ(Join(*guest), dp::DPERR_INVALIDPASSWORD);
  dp::DPSESSIONDESC2 withPassword = testing::SessionDesc(nullptr);
  withPassword.lpszPasswordA = const_cast<char*>("secret");
  // The guest leaves so the next join can be tested against the disabled flag.
  EXPECT_EQ(guest->Open(&withPassword, dp::DPOPEN_JOIN), dp::DP_OK);
  EXPECT_EQ(guest->Close(), dp::DP_OK);

  // desc still carries the password, so the later refusal comes from the join flag, not the
  // password.
  desc.dwFlags = dp::DPSESSION_JOINDISABLED;
  ASSERT_EQ(host->SetSessionDesc(&desc, 0), dp::DP_OK);
  EXPECT_EQ(guest->Open(&withPassword, dp::DPOPEN_JOIN), dp::DPERR_NONEWPLAYERS);
}

// ---- players and messages ----

TEST(LoopbackDirectPlay, HostAndTwoGuestsExchangeMessages) {
  // Create(5000) starts player ids at 5000. They are handed out across the whole network in
  // creation order, whichever machine asks.
  auto network = TLoopbackNetwork::Create(5000);
  TDirectPlayRef host = NewMachine(*network);
  TDirectPlayRef first = NewMachine(*network);
  TDirectPlayRef second = NewMachine(*network);
  ASSERT_EQ(Host(*host), dp::DP_OK);
  const dp::DPID h1 = NewPlayer(*host, "host one");
  const dp::DPID h2 = NewPlayer(*host, "host two");
  ASSERT_EQ(Join(*first), dp::DP_OK);
  ASSERT_EQ(Join(*second), dp::DP_OK);
  const dp::DPID a = NewPlayer(*first, "alice");
  const dp::DPID b = NewPlayer(*second, "bob");
  EXPECT_EQ(h1, 5000u);
  EXPECT_EQ(h2, 5001u);
  EXPECT_EQ(a, 5002u);
  EXPECT_EQ(b, 5003u);
  // Drains the creation system messages, so the queues below hold only the test's own sends.
  ReceiveAll(*host);
  ReceiveAll(*first);
  ReceiveAll(*second);

  // To one player: only that player's machine gets it, addressed to that player.
  ASSERT_EQ(SendText(*host, h1, b, "to bob"), dp::DP_OK);
  // To everyone: one copy per player but the sender, the sender's own other players included.
  ASSERT_EQ(SendText(*host, h1, 0, "to all", 0), dp::DP_OK);
  // alice's broadcast reaches h1 and h2 on the host and bob, but not alice herself.
  ASSERT_EQ(SendText(*first, a, 0, "from alice"), dp::DP_OK);

  // Host queue: h1's broadcast copy for h2 (none for h1, the sender), then alice's broadcast once
  // for each host player. The message to bob never reaches the host.
  std::vector<testing::TReceived> atHost = ReceiveAll(*host);
  ASSERT_EQ(atHost.size(), 3u);
  EXPECT_EQ(atHost[0].From, h1);
  EXPECT_EQ(atHost[0].To, h2);
  EXPECT_EQ(atHost[0].Data, "to all");
  EXPECT_EQ(atHost[1].From, a);
  EXPECT_EQ(atHost[1].To, h1);
  EXPECT_EQ(atHost[2].To, h2);
  EXPECT_EQ(atHost[2].Data, "from alice");

  // first has only alice, so it gets only h1's broadcast; alice's own broadcast does not come back
  // to her.
  std::vector<testing::TReceived> atFirst = ReceiveAll(*first);
  ASSERT_EQ(atFirst.size(), 1u);
  EXPECT_EQ(atFirst[0].To, a);
  EXPECT_EQ(atFirst[0].Data, "to all");

  // second gets the message to bob, then both broadcasts, in the order they were sent.
  std::vector<testing::TReceived> atSecond = ReceiveAll(*second);
  ASSERT_EQ(atSecond.size(), 3u);  // oldest first
  EXPECT_EQ(atSecond[0].Data, "to bob");
  EXPECT_EQ(atSecond[0].From, h1);
  EXPECT_EQ(atSecond[0].To, b);
  EXPECT_EQ(atSecond[1].Data, "to all");
  EXPECT_EQ(atSecond[2].Data, "from alice");
  // DPERR_NOMESSAGES marks an empty queue.
  EXPECT_EQ(ReceiveOne(*second).Result, dp::DPERR_NOMESSAGES);

  // Zero bytes travel too.
  ASSERT_EQ(SendText(*second, b, a, std::string("\x03\x00\x00\xFF", 4)), dp::DP_OK);
  EXPECT_EQ(ReceiveOne(*first).Data, std::string("\x03\x00\x00\xFF", 4));

  // Only a machine's own players send: another machine's player is refused as DirectPlay
  // refuses it, an unknown one is invalid; only players of the session receive.
  EXPECT_EQ(SendText(*first, b, 0, "forged"), dp::DPERR_ACCESSDENIED);
  EXPECT_EQ(SendText(*first, b, a, "forged"), dp::DPERR_ACCESSDENIED);
  EXPECT_EQ(SendText(*first, 12345, 0, "ghost"), dp::DPERR_INVALIDPLAYER);
  EXPECT_EQ(SendText(*first, a, 12345, "nobody"), dp::DPERR_INVALIDPLAYER);
  EXPECT_EQ(ReceiveOne(*first).Result, dp::DPERR_NOMESSAGES);
  EXPECT_EQ(ReceiveOne(*second).Result, dp::DPERR_NOMESSAGES);
}

TEST(LoopbackDirectPlay, CreatingAndDestroyingPlayersTellsEveryOtherPlayer) {
  auto network = TLoopbackNetwork::Create(700);
  TDirectPlayRef host = NewMachine(*network);
  TDirectPlayRef guest = NewMachine(*network);
  TDirectPlayRef silent = NewMachine(*network);  // in the session, but without a player
  ASSERT_EQ(Host(*host), dp::DP_OK);
  const dp::DPID h1 = NewPlayer(*host, "one");
  EXPECT_EQ(ReceiveOne(*host).Result, dp::DPERR_NOMESSAGES);  // nobody else to tell yet
  const dp::DPID h2 = NewPlayer(*host, "two");
  // The acting machine's other local players are told as well, one copy each.
  std::vector<testing::TReceived> own = ReceiveAll(*host);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].From, dp::DPID_SYSMSG);
  // The system message is addressed to h1 and names h2 at offset 8.
  EXPECT_EQ(own[0].To, h1);
  EXPECT_EQ(AsSystemMessage(own[0].Data).Type, dp::DPSYS_CREATEPLAYERORGROUP);
  EXPECT_EQ(AsSystemMessage(own[0].Data).Player, h2);

  ASSERT_EQ(Join(*guest), dp::DP_OK);
  ASSERT_EQ(Join(*silent), dp::DP_OK);
  // When w is created, the guest has no other player and silent has none at all, so only the
  // host's two players are told.
  const dp::DPID w = NewPlayer(*guest, "watcher");
  EXPECT_EQ(ReceiveOne(*guest).Result, dp::DPERR_NOMESSAGES);
  EXPECT_EQ(ReceiveOne(*silent).Result, dp::DPERR_NOMESSAGES);  // a machine without players hears nothing

  // One copy for each of the host's players, from the system (id 0).
  std::vector<testing::TReceived> joined = ReceiveAll(*host);
  ASSERT_EQ(joined.size(), 2u);
  for (std::size_t i = 0; i < joined.size(); ++i) {
    EXPECT_EQ(joined[i].From, dp::DPID_SYSMSG);
    EXPECT_EQ(joined[i].To, i == 0 ? h1 : h2);
    EXPECT_EQ(AsSystemMessage(joined[i].Data).Type, dp::DPSYS_CREATEPLAYERORGROUP);
    EXPECT_EQ(AsSystemMessage(joined[i].Data).Player, w);
  }
  // The record is complete: its name points at text inside the received bytes.
  std::vector<char> buffer(500);
  // A long name is given so the received record can be checked for it.
  const dp::DPID second = NewPlayer(*guest, "second", "second long");
  ASSERT_NE(second, 0u);
  ReceiveAll(*guest);  // the guest's first player hears of its second
  dp::DPID from = 0, to = 0;
  dp::DWORD size = static_cast<dp::DWORD>(buffer.size());
  // Takes the host's first copy of second's creation, the one for h1; 500 bytes hold the record
  // and its texts.
  ASSERT_EQ(host->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer.data(), &size), dp::DP_OK);
  dp::DPMSG_CREATEPLAYERORGROUP created;
  std::memcpy(&created, buffer.data(), sizeof created);
  EXPECT_EQ(created.dwPlayerType, dp::DPPLAYERTYPE_PLAYER);
  // Four players exist at this point: h1, h2, w and second.
  EXPECT_EQ(created.dwCurrentPlayers, 4u);
  EXPECT_EQ(std::string(created.dpnName.lpszLongNameA), "second long");
  // The name pointers fall inside the received buffer, so the record is complete in itself.
  EXPECT_GE(created.dpnName.lpszShortNameA, buffer.data());
  EXPECT_LT(created.dpnName.lpszShortNameA, buffer.data() + size);
  // Drops the copy addressed to h2.
  ReceiveAll(*host);

  // Destroying a player tells every other player with type 5, the destroyer's own included.
  ASSERT_EQ(host->DestroyPlayer(h2), dp::DP_OK);
  // A destroyed id is no longer valid, and a machine may destroy only its own players.
  EXPECT_EQ(host->DestroyPlayer(h2), dp::DPERR_INVALIDPLAYER);
  EXPECT_EQ(host->DestroyPlayer(w), dp::DPERR_INVALIDPLAYER);  // not the host's player
  std::vector<testing::TReceived> destroyed = ReceiveAll(*guest);
  ASSERT_EQ(destroyed.size(), 2u);  // one per guest player
  EXPECT_EQ(AsSystemMessage(destroyed[0].Data).Type, dp::DPSYS_DESTROYPLAYERORGROUP);
  EXPECT_EQ(AsSystemMessage(destroyed[0].Data).Player, h2);
  EXPECT_EQ(destroyed[0].From, dp::DPID_SYSMSG);
  // On the host only h1 is left to be told; silent still hears nothing.
  std::vector<testing::TReceived> destroyedAtHost = ReceiveAll(*host);
  ASSERT_EQ(destroyedAtHost.size(), 1u);
  EXPECT_EQ(destroyedAtHost[0].To, h1);
  EXPECT_EQ(AsSystemMessage(destroyedAtHost[0].Data).Player, h2);
  EXPECT_EQ(ReceiveOne(*silent).Result, dp::DPERR_NOMESSAGES);

  // A machine closing destroys each of its players: one message per player per remaining player.
  ASSERT_EQ(guest->Close(), dp::DP_OK);
  std::vector<testing::TReceived> left = ReceiveAll(*host);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(AsSystemMessage(left[0].Data).Type, dp::DPSYS_DESTROYPLAYERORGROUP);
  EXPECT_EQ(AsSystemMessage(left[0].Data).Player, w);
  EXPECT_EQ(AsSystemMessage(left[1].Data).Player, second);
  EXPECT_EQ(left[0].To, h1);
  // Only h1 remains in the session's player list.
  EXPECT_EQ(Players(*host).size(), 1u);
  EXPECT_EQ(ReceiveOne(*silent).Result, dp::DPERR_NOMESSAGES);
}

TEST(LoopbackDirectPlay, PlayerIdsWrapPastTheTopSkippingReservedValues) {
  auto network = TLoopbackNetwork::Create();
  // Starts the counter three below the top to trace the wrap: 0xFFFFFFFD and 0xFFFFFFFE are
  // issued, 0xFFFFFFFF, 0 and 1 are skipped, then 2 and 3 follow.
  network->SetNextPlayerId(0xFFFFFFFD);
  TDirectPlayRef host = NewMachine(*network);
  ASSERT_EQ(Host(*host), dp::DP_OK);
  std::vector<dp::DPID> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(NewPlayer(*host, "p"));
  // 0 (system and "all players"), 1 (server player) and 0xFFFFFFFF (unknown) are never handed out.
  EXPECT_EQ(ids, (std::vector<dp::DPID>{0xFFFFFFFD, 0xFFFFFFFE, 2, 3}));
  // A reset counter never hands out an id that is still in use.
  network->SetNextPlayerId(2);
  // 2 and 3 are still held by the host's players, so the next free id is 4.
  EXPECT_EQ(NewPlayer(*host, "q"), 4u);
}

TEST(LoopbackDirectPlay, ReceiveReportsTheSizeNeededAndKeepsTheMessage) {
  auto network = TLoopbackNetwork::Create();
  TDirectPlayRef host = NewMachine(*network);
  ASSERT_EQ(Host(*host), dp::DP_OK);
  const dp::DPID p = NewPlayer(*host, "p");
  const dp::DPID q = NewPlayer(*host, "q");
  // Drains p's notice of q, so the only queued message is the 100-byte payload.
  ReceiveAll(*host);  // p hears of q
  const std::string payload(100, 'x');
  ASSERT_EQ(SendText(*host, p, q, payload), dp::DP_OK);

  dp::DPID from = 0, to = 0;
  std::vector<char> buffer(200);
  // 99 bytes is one short: the call fails, writes 100 back and leaves the message queued. A null
  // buffer with size 0 behaves the same way.
  dp::DWORD size = 99;
  EXPECT_EQ(host->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer.data(), &size), dp::DPERR_BUFFERTOOSMALL);
  EXPECT_EQ(size, 100u);
  size = 0;
  EXPECT_EQ(host->Receive(&from, &to, dp::DPRECEIVE_ALL, nullptr, &size), dp::DPERR_BUFFERTOOSMALL);
  EXPECT_EQ(size, 100u);
  dp::DWORD count = 0;
  // The count for q shows the two failed receives removed nothing.
  ASSERT_EQ(host->GetMessageCount(q, &count), dp::DP_OK);
  EXPECT_EQ(count, 1u);

  // Peeking leaves it too; then it is delivered once.
  size = 100;
  // PEEK copies the message without removing it.
  ASSERT_EQ(host->Receive(&from, &to, dp::DPRECEIVE_ALL | dp::DPRECEIVE_PEEK, buffer.data(), &size), dp::DP_OK);
  size = 100;
  ASSERT_EQ(host->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer.data(), &size), dp::DP_OK);
  EXPECT_EQ(std::string(buffer.data(), size), payload);
  EXPECT_EQ(from, p);
  EXPECT_EQ(to, q);
  EXPECT_EQ(host->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer.data(), &size), dp::DPERR_NOMESSAGES);
  // A null sender pointer is refused as invalid even though the queue is now empty, so the
  // argument check comes before the queue check.
  EXPECT_EQ(host->Receive(nullptr, &to, dp::DPRECEIVE_ALL, buffer.data(), &size), dp::DPERR_INVALIDPARAMS);
}

TEST(LoopbackDirectPlay, ReceiveFiltersByAddresseeOrSender) {
  auto network = TLoopbackNetwork::Create();
  TDirectPlayRef host = NewMachine(*network);
  ASSERT_EQ(Host(*host), dp::DP_OK);
  const dp::DPID p = NewPlayer(*host, "p");
  const dp::DPID q = NewPlayer(*host, "q");
  const dp::DPID r = NewPlayer(*host, "r");
  // Players p, q and r: p hears of q and r, and q hears of r; all of these are drained here.
  ReceiveAll(*host);  // each player hears of the later ones
  SendText(*host, p, q, "p to q");
  SendText(*host, r, p, "r to p");
  SendText(*host, q, p, "q to p");
  char buffer[64];
  dp::DWORD size = sizeof buffer;
  // Receive writes the actual sender and addressee back, which is why the filter values are set
  // again before each filtered call.
  dp::DPID from = q, to = 0;
  // FROMPLAYER skips the two older messages and returns q's.
  ASSERT_EQ(host->Receive(&from, &to, dp::DPRECEIVE_FROMPLAYER, buffer, &size), dp::DP_OK);
  EXPECT_EQ(std::string(buffer, size), "q to p");
  from = 0;
  to = p;
  size = sizeof buffer;
  // TOPLAYER returns the oldest message to p, which is r's; the message to q stays queued.
  ASSERT_EQ(host->Receive(&from, &to, dp::DPRECEIVE_TOPLAYER, buffer, &size), dp::DP_OK);
  EXPECT_EQ(std::string(buffer, size), "r to p");
  to = p;
  // The only other message to p was already taken by the FROMPLAYER receive.
  EXPECT_EQ(host->Receive(&from, &to, dp::DPRECEIVE_TOPLAYER, buffer, &size), dp::DPERR_NOMESSAGES);
}

TEST(LoopbackDirectPlay, UnguaranteedMessagesCanBeDroppedForFaultTests) {
  auto network = TLoopbackNetwork::Create();
  TDirectPlayRef host = NewMachine(*network);
  TDirectPlayRef guest = NewMachine(*network);
  ASSERT_EQ(Host(*host), dp::DP_OK);
  ASSERT_EQ(Join(*guest), dp::DP_OK);
  const dp::DPID h = NewPlayer(*host, "h");
  const dp::DPID g = NewPlayer(*guest, "g");
  ReceiveAll(*host);
  ReceiveAll(*guest);
  // While this is set, sends without DPSEND_GUARANTEED report DP_OK but are never queued.
  network->SetDropUnguaranteed(true);
  EXPECT_EQ(SendText(*host, h, g, "lost", 0), dp::DP_OK);
  EXPECT_EQ(SendText(*host, h, g, "kept", dp::DPSEND_GUARANTEED), dp::DP_OK);
  network->SetDropUnguaranteed(false);
  // Once cleared, unguaranteed sends arrive again, after the guaranteed one.
  EXPECT_EQ(SendText(*host, h, g, "arrives", 0), dp::DP_OK);
  std::vector<testing::TReceived> got = ReceiveAll(*guest);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Data, "kept");
  EXPECT_EQ(got[1].Data, "arrives");
}

TEST(LoopbackDirectPlay, PlayerNamesComeAsARecordFollowedByItsTexts) {
  auto network = TLoopbackNetwork::Create();
  TDirectPlayRef host = NewMachine(*network);
  TDirectPlayRef guest = NewMachine(*network);
  ASSERT_EQ(Host(*host), dp::DP_OK);
  ASSERT_EQ(Join(*guest), dp::DP_OK);
  const dp::DPID p = NewPlayer(*host, "Pingvin 1");
  dp::DPNAME rename{sizeof(dp::DPNAME), 0, const_cast<char*>("Short"), const_cast<char*>("X")};
  // The guest cannot rename the host's player; the refusal is DPERR_INVALIDPLAYER.
  EXPECT_EQ(guest->SetPlayerName(p, &rename, dp::DPSET_GUARANTEED), dp::DPERR_INVALIDPLAYER);
  ASSERT_EQ(host->SetPlayerName(p, &rename, dp::DPSET_GUARANTEED), dp::DP_OK);

  dp::DWORD size = 0;
  ASSERT_EQ(guest->GetPlayerName(p, nullptr, &size), dp::DPERR_BUFFERTOOSMALL);
  // The record plus 6 bytes for Short with its terminator and 2 for X.
  ASSERT_EQ(size, sizeof(dp::DPNAME) + 6 + 2);
  std::vector<char> block(size);
  ASSERT_EQ(guest->GetPlayerName(p, block.data(), &size), dp::DP_OK);
  dp::DPNAME name;
  std::memcpy(&name, block.data(), sizeof name);
  EXPECT_EQ(std::string(name.lpszShortNameA), "Short");
  EXPECT_EQ(std::string(name.lpszLongNameA), "X");
  // The long name is the block's last text: scanning back from size - 3 to a zero byte finds it.
  std::size_t at = size - 3;
  while (block[at] != 0) --at;
  // Layout is record, Short\0, X\0: size - 1 is X's terminator, size - 2 is X and size - 3 is
  // Short's terminator. The loop stops at once, and at + 1 points at X.
  EXPECT_EQ(std::string(&block[at + 1]), "X");

  EXPECT_EQ(guest->GetPlayerName(999, nullptr, &size), dp::DPERR_INVALIDPLAYER);

  // A player without names has a bare record.
  dp::DPID anonymous = 0;
  // With a null name, the guest creates a player that has no names.
  ASSERT_EQ(guest->CreatePlayer(&anonymous, nullptr, nullptr, nullptr, 0, 0), dp::DP_OK);
  size = 0;
  ASSERT_EQ(host->GetPlayerName(anonymous, nullptr, &size), dp::DPERR_BUFFERTOOSMALL);
  // Asked from the other machine, the size is the bare record with no texts.
  EXPECT_EQ(size, sizeof(dp::DPNAME));
}

TEST(LoopbackDirectPlay, EnumPlayersListsLocalAndRemotePlayersInCreationOrder) {
  auto network = TLoopbackNetwork::Create();
  TDirectPlayRef host = NewMachine(*network);
  TDirectPlayRef guest = NewMachine(*network);
  ASSERT_EQ(Host(*host), dp::DP_OK);
  const dp::DPID h = NewPlayer(*host, "h");
  ASSERT_EQ(Join(*guest), dp::DP_OK);
  const dp::DPID g = NewPlayer(*guest, "g");

  // The host's player comes first because it was created first, and it lacks DPPLAYER_LOCAL on the
  // guest; the guest's own player has it.
  std::vector<TPlayerSeen> all = Players(*guest);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Id, h);
  EXPECT_EQ(all[0].ShortName, "h");
  EXPECT_EQ(all[0].Flags & dp::DPPLAYER_LOCAL, 0u);
  EXPECT_EQ(all[1].Id, g);
  EXPECT_NE(all[1].Flags & dp::DPPLAYER_LOCAL, 0u);
  // LOCAL keeps only g, and REMOTE keeps only h.
  ASSERT_EQ(Players(*guest, dp::DPENUMPLAYERS_LOCAL).size(), 1u);
  EXPECT_EQ(Players(*guest, dp::DPENUMPLAYERS_REMOTE)[0].Id, h);

  std::vector<dp::DPID> first;
  // The callback returns 0, so the walk stops after h.
  ASSERT_EQ(guest->EnumPlayers(nullptr, StopAfterFirstPlayer, &first, 0), dp::DP_OK);
  EXPECT_EQ(first, std::vector<dp::DPID>{h});

  // Another session, named by its instance, from outside it.
  TSessionList list;
  dp::DPSESSIONDESC2 filter = testing::SessionDesc(nullptr);
  // A third machine that never joined can still list the session.
  TDirectPlayRef outsider = NewMachine(*network);
  ASSERT_EQ(outsider->EnumSessions(&filter, 0, CollectSession, &list, 0), dp::DP_OK);
  ASSERT_EQ(list.Sessions.size(), 1u);
  std::vector<TPlayerSeen> seen;
  // With DPENUMPLAYERS_SESSION and the instance, the outsider lists both players. Without them it
  // has no session to ask and gets DPERR_NOCONNECTION.
  EXPECT_EQ(outsider->EnumPlayers(&list.Sessions[0].Instance, CollectPlayer, &seen, dp::DPENUMPLAYERS_SESSION),
            dp::DP_OK);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(outsider->EnumPlayers(nullptr, CollectPlayer, &seen, 0), dp::DPERR_NOCONNECTION);
}

TEST(LoopbackDirectPlay, PlayerAddressesNameTheProviderAndTheOwnersInternetAddresses) {
  auto network = TLoopbackNetwork::Create();
  loopback::TLoopbackMachineOptions twoAddresses;
  // Machine options set the internet addresses reported for this machine's players.
  twoAddresses.Addresses = {"192.168.1.20", "10.0.0.5"};
  TDirectPlayRef host = NewMachine(*network, dp::DPSPGUID_TCPIP, twoAddresses);
  TDirectPlayRef guest = NewMachine(*network);
  ASSERT_EQ(Host(*host), dp::DP_OK);
  ASSERT_EQ(Join(*guest), dp::DP_OK);
  const dp::DPID h = NewPlayer(*host, "h");
  const dp::DPID g = NewPlayer(*guest, "g");

  struct TCase {
    dp::DPID Player;
    std::vector<std::string> Addresses;
  };
  for (const TCase& c : {TCase{h, {"192.168.1.20", "10.0.0.5"}}, TCase{g, {"127.0.0.1"}}}) {
    dp::DWORD size = 0;
    ASSERT_EQ(guest->GetPlayerAddress(c.Player, nullptr, &size), dp::DPERR_BUFFERTOOSMALL);
    std::vector<char> block(size);
    ASSERT_EQ(guest->GetPlayerAddress(c.Player, block.data(), &size), dp::DP_OK);
    std::vector<loopback::TAddressChunk> chunks;
    ASSERT_TRUE(loopback::ParseAddress(block.data(), size, chunks));
    // Two fixed chunks, total size and provider, then one INet chunk per address in the configured
    // order.
    ASSERT_EQ(chunks.size(), 2 + c.Addresses.size());
    EXPECT_TRUE(chunks[0].type == dp::DPAID_TotalSize);
    EXPECT_EQ(GetU32(chunks[0].data, 0), size);
    EXPECT_TRUE(chunks[1].type == dp::DPAID_ServiceProvider);
    EXPECT_TRUE(loopback::GuidFromBytes(chunks[1].data, 0) == dp::DPSPGUID_TCPIP);
    for (std::size_t i = 0; i < c.Addresses.size(); ++i) {
      EXPECT_TRUE(chunks[2 + i].type == dp::DPAID_INet);
      // Each INet chunk holds the text plus its terminating zero.
      EXPECT_EQ(chunks[2 + i].data, c.Addresses[i] + std::string(1, '\0'));
    }
  }
  dp::DWORD size = 1000;
  std::vector<char> block(size);
  // An unknown player fails even with a buffer large enough.
  EXPECT_EQ(guest->GetPlayerAddress(4242, block.data(), &size), dp::DPERR_INVALIDPLAYER);

  // IPX addresses carry no internet address.
  TDirectPlayRef ipx = NewMachine(*network, dp::DPSPGUID_IPX);
  // The IPX machine hosts a session of its own, since the TCP/IP session is not visible to it.
  ASSERT_EQ(Host(*ipx), dp::DP_OK);
  const dp::DPID i = NewPlayer(*ipx, "i");
  size = 1000;
  ASSERT_EQ(ipx->GetPlayerAddress(i, block.data(), &size), dp::DP_OK);
  std::vector<loopback::TAddressChunk> chunks;
  ASSERT_TRUE(loopback::ParseAddress(block.data(), size, chunks));
  // Only total size and provider, with no INet chunk.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_TRUE(loopback::GuidFromBytes(chunks[1].data, 0) == dp::DPSPGUID_IPX);
}

TEST(LoopbackDirectPlay, SessionLimitsRefuseNewPlayers) {
  auto network = TLoopbackNetwork::Create();
  TDirectPlayRef host = NewMachine(*network);
  dp::DPSESSIONDESC2 desc = testing::SessionDesc("small");
  // Two players are allowed; the third is refused with DPERR_CANTADDPLAYER.
  desc.dwMaxPlayers = 2;
  ASSERT_EQ(host->Open(&desc, dp::DPOPEN_CREATE), dp::DP_OK);
  EXPECT_NE(NewPlayer(*host, "a"), 0u);
  EXPECT_NE(NewPlayer(*host, "b"), 0u);
  dp::DPID id = 0;
  EXPECT_EQ(host->CreatePlayer(&id, nullptr, nullptr, nullptr, 0, 0), dp::DPERR_CANTADDPLAYER);
  // With the session already full, this flag value gives DPERR_INVALIDFLAGS rather than
  // DPERR_CANTADDPLAYER, so flags are checked first.
  EXPECT_EQ(host->CreatePlayer(&id, nullptr, nullptr, nullptr, 0, 0x4000), dp::DPERR_INVALIDFLAGS);
  desc.dwMaxPlayers = 1;
  // The limit cannot drop below the two players already in the session.
  EXPECT_EQ(host->SetSessionDesc(&desc, 0), dp::DPERR_INVALIDPARAMS);
}

TEST(LoopbackDirectPlay, ReopeningAfterCloseStartsAFreshSession) {
  // The replayer's recovery from wrapped ids: destroy, close, create again.
  auto network = TLoopbackNetwork::Create(0xFFFFFFF0);
  TDirectPlayRef host = NewMachine(*network);
  ASSERT_EQ(Host(*host), dp::DP_OK);
  dp::DWORD size = 1000;
  std::vector<char> before(size);
  ASSERT_EQ(host->GetSessionDesc(before.data(), &size), dp::DP_OK);
  const dp::DPID p = NewPlayer(*host, "p");
  const dp::DPID q = NewPlayer(*host, "q");
  // A queued message to q that must not survive the close.
  SendText(*host, p, q, "stale");
  ASSERT_EQ(host->DestroyPlayer(p), dp::DP_OK);
  ASSERT_EQ(host->Close(), dp::DP_OK);
  // After the close q is gone, so sending as q gives an invalid player.
  EXPECT_EQ(SendText(*host, q, 0, "after close"), dp::DPERR_INVALIDPLAYER);

  ASSERT_EQ(Host(*host), dp::DP_OK);
  EXPECT_TRUE(Players(*host).empty());
  // No players and no stale message carry over to the new session.
  EXPECT_EQ(ReceiveOne(*host).Result, dp::DPERR_NOMESSAGES);
  size = 1000;
  std::vector<char> after(size);
  ASSERT_EQ(host->GetSessionDesc(after.data(), &size), dp::DP_OK);
  dp::DPSESSIONDESC2 first, second;
  std::memcpy(&first, before.data(), sizeof first);
  std::memcpy(&second, after.data(), sizeof second);
  // The reopened session gets a new instance GUID.
  EXPECT_FALSE(first.guidInstance == second.guidInstance);
  // 0xFFFFFFF0 and 0xFFFFFFF1 were used before the close, so r gets 0xFFFFFFF2.
  EXPECT_EQ(NewPlayer(*host, "r"), 0xFFFFFFF2u);  // the network's counter goes on
}

struct TNameLookup {
  // The machine to call back into, and the name sizes it reports, in enumeration order.
  dp::IDirectPlay3A* Machine;
  std::vector<dp::DWORD> Sizes;
};

dp::BOOL KVX_DPCALL LookUpNameDuringEnumeration(dp::DPID id, dp::DWORD, const dp::DPNAME*, dp::DWORD, void* context) {
  auto* lookup = static_cast<TNameLookup*>(context);
  dp::DWORD size = 0;
  // Calls back into the same machine while its EnumPlayers is still running.
  EXPECT_EQ(lookup->Machine->GetPlayerName(id, nullptr, &size), dp::DPERR_BUFFERTOOSMALL);
  lookup->Sizes.push_back(size);
  return 1;
}

TEST(LoopbackDirectPlay, CallbacksMayCallDirectPlayAgain) {
  auto network = TLoopbackNetwork::Create();
  TDirectPlayRef host = NewMachine(*network);
  ASSERT_EQ(Host(*host), dp::DP_OK);
  NewPlayer(*host, "ab", "abc");
  NewPlayer(*host, "a", "a");
  TNameLookup lookup{host.get(), {}};
  ASSERT_EQ(host->EnumPlayers(nullptr, LookUpNameDuringEnumeration, &lookup, 0), dp::DP_OK);
  // Each size is the record plus both names with terminators: 3 + 4 = 7 for ab and abc, and 2 + 2
  // = 4 for a and a, in creation order.
  EXPECT_EQ(lookup.Sizes, (std::vector<dp::DWORD>{sizeof(dp::DPNAME) + 7, sizeof(dp::DPNAME) + 4}));
}

// ---- objects and interfaces ----

TEST(LoopbackDirectPlay, ReferenceCountingFreesTheObjectAndItsMachineLeaves) {
  auto network = TLoopbackNetwork::Create();
  TDirectPlayRef host = NewMachine(*network);
  ASSERT_EQ(Host(*host), dp::DP_OK);
  const dp::DPID h = NewPlayer(*host, "h");

  dp::GUID tcp = dp::DPSPGUID_TCPIP;
  dp::IDirectPlay* v1 = nullptr;
  // A second machine through the raw version-1 interface; LiveObjects now counts the host and this
  // one.
  ASSERT_EQ(network->CreateDirectPlay(&tcp, &v1, nullptr), dp::DP_OK);
  EXPECT_EQ(network->LiveObjects(), 2);
  void* three = nullptr;
  void* two = nullptr;
  void* unknown = nullptr;
  void* again = nullptr;
  ASSERT_EQ(v1->QueryInterface(dp::IID_IDirectPlay3A, &three), dp::DP_OK);
  ASSERT_EQ(v1->QueryInterface(dp::IID_IDirectPlay2A, &two), dp::DP_OK);
  ASSERT_EQ(v1->QueryInterface(dp::IID_IUnknown, &unknown), dp::DP_OK);
  auto* guest = static_cast<dp::IDirectPlay3A*>(three);
  ASSERT_EQ(guest->QueryInterface(dp::IID_IDirectPlay, &again), dp::DP_OK);
  // All interfaces reach one object: the version-1 query returns v1 itself, and 2A and 3A share a
  // pointer.
  EXPECT_EQ(again, v1);
  EXPECT_EQ(two, three);
  void* lobby = &again;
  // Set to a non-null value first, so the test can see that a failed query writes nullptr.
  EXPECT_EQ(v1->QueryInterface(dp::IID_IDirectPlayLobbyA, &lobby), dp::DPERR_NOINTERFACE);
  EXPECT_EQ(lobby, nullptr);

  ASSERT_EQ(Join(*guest), dp::DP_OK);
  NewPlayer(*guest, "g");
  ReceiveAll(*host);
  // Version 1 reaches the same machine for the slots it shares; its own forms are not offered.
  std::string text = "via version 1";
  // Sends as the guest's local player through version 1 to the host's player h.
  EXPECT_EQ(v1->Send(Players(*guest, dp::DPENUMPLAYERS_LOCAL)[0].Id, h, dp::DPSEND_GUARANTEED, text.data(),
                     static_cast<dp::DWORD>(text.size())),
            dp::DP_OK);
  EXPECT_EQ(ReceiveOne(*host).Data, text);
  dp::DPID id = 0;
  // The four-argument version-1 CreatePlayer is refused, and so are groups, chat and StartSession.
  EXPECT_EQ(v1->CreatePlayer(&id, nullptr, nullptr, nullptr), dp::DPERR_UNSUPPORTED);
  EXPECT_EQ(v1->EnableNewPlayers(1), dp::DPERR_UNSUPPORTED);
  EXPECT_EQ(guest->CreateGroup(&id, nullptr, nullptr, 0, 0), dp::DPERR_UNSUPPORTED);
  EXPECT_EQ(guest->SendChatMessage(h, 0, 0, nullptr), dp::DPERR_UNSUPPORTED);
  EXPECT_EQ(guest->StartSession(0, 0), dp::DPERR_UNSUPPORTED);

  // Five references: the first, three queries and one more through the 3A interface.
  EXPECT_EQ(static_cast<dp::IUnknown*>(unknown)->Release(), 4u);
  EXPECT_EQ(static_cast<dp::IDirectPlay*>(again)->Release(), 3u);
  EXPECT_EQ(static_cast<dp::IDirectPlay2A*>(two)->Release(), 2u);
  EXPECT_EQ(guest->Release(), 1u);
  // Four releases leave one reference, v1's, so the object is still alive.
  EXPECT_EQ(network->LiveObjects(), 2);
  EXPECT_EQ(v1->Release(), 0u);
  // The last release frees the machine and removes it from the network.
  EXPECT_EQ(network->LiveObjects(), 1);
  // The freed machine left the session: its player is gone and the host was told.
  EXPECT_EQ(AsSystemMessage(ReceiveOne(*host).Data).Type, dp::DPSYS_DESTROYPLAYERORGROUP);
  EXPECT_EQ(Players(*host).size(), 1u);
  host.reset();
  // Releasing the host frees the last object.
  EXPECT_EQ(network->LiveObjects(), 0);
}

TEST(LoopbackDirectPlay, EntryPointsBindTheNetworkLikeThePlatformExports) {
  auto network = TLoopbackNetwork::Create();
  // The entry points are bound to this network, so they are called with the platform's argument
  // lists and no network parameter.
  dp::TDirectPlayEntryPoints entry = network->EntryPoints();
  dp::GUID null = dp::GUID_NULL;
  dp::IDirectPlay* object = nullptr;
  ASSERT_EQ(entry.DirectPlayCreate(&null, &object, nullptr), dp::DP_OK);
  dp::IDirectPlayLobbyA* lobby = nullptr;
  ASSERT_EQ(entry.DirectPlayLobbyCreateA(nullptr, &lobby, nullptr, nullptr, 0), dp::DP_OK);
  EXPECT_EQ(network->LiveObjects(), 2);
  object->Release();
  lobby->Release();
  // The free function takes the network explicitly and creates the same kind of object.
  ASSERT_EQ(loopback::DirectPlayCreate(*network, &null, &object, nullptr), dp::DP_OK);
  object->Release();
  // Every object created here was released, so none is left alive.
  EXPECT_EQ(network->LiveObjects(), 0);
}

}  // namespace
}  // namespace kvx
