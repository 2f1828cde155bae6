// Our DirectPlay declarations against the platform's binary interface: the system directory's
// DirectPlay library (Wine's own under Wine) is called through our structs, and its answers are
// compared with the loopback's.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback/loopback_network.h"
#include "loopback_helpers.h"
#include "platform/dplay.h"

namespace kvx {
namespace {

using testing::CollectChunk;
using testing::TChunkSeen;

// Loads dplayx.dll by full path from the system directory. It returns null when the directory
// cannot be read or does not fit the buffer, since GetSystemDirectoryA then returns 0 or the size
// it needs.
HMODULE LoadSystemDirectPlay() {
  char dir[1000];
  const UINT length = GetSystemDirectoryA(dir, sizeof dir);
  if (length == 0 || length >= sizeof dir) return nullptr;
  const std::string path = std::string(dir) + "\\dplayx.dll";
  return LoadLibraryA(path.c_str());
}

// Holds the loaded library for one test and frees it on scope exit. Module is null when loading
// failed, and each test asserts on that before use.
struct TLibrary {
  TLibrary() : Module(LoadSystemDirectPlay()) {}
  ~TLibrary() {
    if (Module != nullptr) FreeLibrary(Module);
  }
  template <typename T>
  T Entry(const char* name) const {
    // GetProcAddress gives null for a missing export, which the callers assert against.
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(Module, name)));
  }
  HMODULE Module;
};

// One enumerated connection: the provider GUID, its short name and a copy of the connection
// block's bytes.
struct TConnectionSeen {
  dp::GUID Sp;
  std::string ShortName;
  std::string Connection;
};

// EnumConnections callback that appends to the vector passed as context; a missing name gives an
// empty short name. The block is copied into a string so it outlives the callback, and returning
// nonzero lets the enumeration go on.
dp::BOOL KVX_DPCALL CollectConnection(const dp::GUID* sp, void* connection, dp::DWORD size, const dp::DPNAME* name,
                                      dp::DWORD, void* context) {
  static_cast<std::vector<TConnectionSeen>*>(context)->push_back(
      {*sp, name != nullptr && name->lpszShortNameA != nullptr ? name->lpszShortNameA : "",
       std::string(static_cast<const char*>(connection), size)});
  return 1;
}

TEST(DirectPlayAbi, SystemDirectPlayAnswersThroughOurDeclarations) {
  TLibrary library;
  ASSERT_NE(library.Module, nullptr);
  auto create = library.Entry<dp::DirectPlayCreateFunc>("DirectPlayCreate");
  ASSERT_NE(create, nullptr);
  dp::GUID null = dp::GUID_NULL;
  dp::IDirectPlay* v1 = nullptr;
  // Creates the version 1 object with a null provider GUID; the newer interfaces come from
  // QueryInterface on it.
  ASSERT_EQ(create(&null, &v1, nullptr), dp::DP_OK);
  ASSERT_NE(v1, nullptr);

  void* three = nullptr;
  void* two = nullptr;
  void* unknown = nullptr;
  // Following COM rules, each QueryInterface adds a reference, and these are released at the end
  // of the test.
  ASSERT_EQ(v1->QueryInterface(dp::IID_IDirectPlay3A, &three), dp::DP_OK);
  ASSERT_EQ(v1->QueryInterface(dp::IID_IDirectPlay2A, &two), dp::DP_OK);
  ASSERT_EQ(v1->QueryInterface(dp::IID_IUnknown, &unknown), dp::DP_OK);
  auto* dp3 = static_cast<dp::IDirectPlay3A*>(three);

  // Slot 35 of the version 3 interface.
  std::vector<TConnectionSeen> seen;
  ASSERT_EQ(dp3->EnumConnections(&dp::kGameApplicationGuid, CollectConnection, &seen, dp::DPCONNECTION_DIRECTPLAY),
            dp::DP_OK);
  // Four connections are expected, and each of the four known providers must be among them, in any
  // order.
  ASSERT_EQ(seen.size(), 4u);
  const dp::GUID providers[] = {dp::DPSPGUID_TCPIP, dp::DPSPGUID_IPX, dp::DPSPGUID_MODEM, dp::DPSPGUID_SERIAL};
  for (const dp::GUID& sp : providers) {
    bool found = false;
    for (const TConnectionSeen& c : seen) found = found || c.Sp == sp;
    EXPECT_TRUE(found) << std::hex << sp.Data1;
  }

  // Slot 38: the TCP/IP connection initialises the object, once.
  std::string tcp;
  // Keeps the TCP/IP connection's block for InitializeConnection.
  for (TConnectionSeen& c : seen)
    if (c.Sp == dp::DPSPGUID_TCPIP) tcp = c.Connection;
  ASSERT_FALSE(tcp.empty());
  EXPECT_EQ(dp3->InitializeConnection(tcp.data(), 0), dp::DP_OK);
  // A second call on the same object must fail as already initialised, which shows both calls
  // reached the same slot.
  EXPECT_EQ(dp3->InitializeConnection(tcp.data(), 0), dp::DPERR_ALREADYINITIALIZED);

  // Slots with answers that tell them apart: a wrong slot order or argument list would get a
  // different code (or crash) here.
  dp::DWORD size = 0;
  // With no buffer, the size query answers that the buffer is too small.
  EXPECT_EQ(dp3->GetSessionDesc(nullptr, &size), dp::DPERR_BUFFERTOOSMALL);       // slot 22
  dp::DPCAPS caps{};
  // dwSize is set to the structure's size, as DirectPlay structures require before a call.
  caps.dwSize = sizeof caps;
  EXPECT_EQ(dp3->GetCaps(&caps, 0), dp::DP_OK);                                   // slot 14
  // Null out-pointers give invalid-params, while a real buffer on a fresh object gives
  // no-messages.
  EXPECT_EQ(dp3->Receive(nullptr, nullptr, dp::DPRECEIVE_ALL, nullptr, nullptr),  // slot 25
            dp::DPERR_INVALIDPARAMS);
  dp::DPID from = 0, to = 0;
  char buffer[100] = {};
  size = sizeof buffer;
  EXPECT_EQ(dp3->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer, &size), dp::DPERR_NOMESSAGES);
  // Player 1234 was never created, so Send, GetPlayerName and DestroyPlayer all answer
  // invalid-player.
  EXPECT_EQ(dp3->Send(1234, 0, 0, buffer, 4), dp::DPERR_INVALIDPLAYER);           // slot 26
  size = 0;
  EXPECT_EQ(dp3->GetPlayerName(1234, nullptr, &size), dp::DPERR_INVALIDPLAYER);   // slot 21
  EXPECT_EQ(dp3->DestroyPlayer(1234), dp::DPERR_INVALIDPLAYER);                   // slot 9
  // Wine's version 1 interface answers every slot with "not implemented"; its own slots are only
  // reached here to show the table is callable.
  EXPECT_EQ(v1->Close(), dp::DPERR_UNSUPPORTED);

  // The loopback offers the same providers, names and connection blocks, in the same order.
  auto network = loopback::TLoopbackNetwork::Create();
  dp::IDirectPlay* loopV1 = nullptr;
  ASSERT_EQ(network->CreateDirectPlay(&null, &loopV1, nullptr), dp::DP_OK);
  void* loopThree = nullptr;
  ASSERT_EQ(loopV1->QueryInterface(dp::IID_IDirectPlay3A, &loopThree), dp::DP_OK);
  std::vector<TConnectionSeen> loopSeen;
  ASSERT_EQ(static_cast<dp::IDirectPlay3A*>(loopThree)->EnumConnections(&dp::kGameApplicationGuid, CollectConnection,
                                                                        &loopSeen, dp::DPCONNECTION_DIRECTPLAY),
            dp::DP_OK);
  // The lists are compared index by index, so the loopback must match the system's order as well
  // as its content.
  ASSERT_EQ(loopSeen.size(), seen.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(loopSeen[i].Sp == seen[i].Sp) << i;
    EXPECT_EQ(loopSeen[i].ShortName, seen[i].ShortName) << i;
    EXPECT_EQ(loopSeen[i].Connection, seen[i].Connection) << i;
  }
  static_cast<dp::IDirectPlay3A*>(loopThree)->Release();
  loopV1->Release();
  // Once both loopback interfaces are released, the network must hold no live objects.
  EXPECT_EQ(network->LiveObjects(), 0);

  // Wine counts references per interface, so only the last release's result is certain.
  static_cast<dp::IUnknown*>(unknown)->Release();
  static_cast<dp::IDirectPlay2A*>(two)->Release();
  dp3->Release();
  // Only the version 1 interface's final release is checked for zero.
  EXPECT_EQ(v1->Release(), 0u);
}
TEST(DirectPlayAbi, SystemLobbyBuildsTheSameAddressesAsTheLoopback) {
  TLibrary library;
  ASSERT_NE(library.Module, nullptr);
  auto create = library.Entry<dp::DirectPlayLobbyCreateAFunc>("DirectPlayLobbyCreateA");
  ASSERT_NE(create, nullptr);
  dp::IDirectPlayLobbyA* first = nullptr;
  // Creates the system lobby object, then takes its version 2 interface, through which addresses
  // are built.
  ASSERT_EQ(create(nullptr, &first, nullptr, nullptr, 0), dp::DP_OK);
  void* second = nullptr;
  ASSERT_EQ(first->QueryInterface(dp::IID_IDirectPlayLobby2A, &second), dp::DP_OK);
  auto* lobby = static_cast<dp::IDirectPlayLobby2A*>(second);

  const char text[] = "127.0.0.1";
  dp::DWORD size = 0;
  // The first call, with a null buffer and size zero, learns the needed size through the too-small
  // error. The second call fills a buffer of exactly that size. sizeof text counts the terminating
  // zero, so ten bytes are passed.
  ASSERT_EQ(lobby->CreateAddress(dp::DPSPGUID_TCPIP, dp::DPAID_INet, text, sizeof text, nullptr, &size),
            dp::DPERR_BUFFERTOOSMALL);  // slot 4
  std::string address(size, '\0');
  ASSERT_EQ(lobby->CreateAddress(dp::DPSPGUID_TCPIP, dp::DPAID_INet, text, sizeof text, address.data(), &size),
            dp::DP_OK);
  std::vector<TChunkSeen> chunks;
  ASSERT_EQ(lobby->EnumAddress(CollectChunk, address.data(), size, &chunks), dp::DP_OK);  // slot 5
  // The address holds three chunks: the total size, the provider and the INet text with its zero.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_TRUE(chunks[0].Type == dp::DPAID_TotalSize);
  EXPECT_TRUE(chunks[1].Type == dp::DPAID_ServiceProvider);
  EXPECT_TRUE(chunks[2].Type == dp::DPAID_INet);
  EXPECT_EQ(chunks[2].Data, std::string(text, sizeof text));

  dp::GUID sp = dp::DPSPGUID_TCPIP;
  char a1[] = "10.0.0.1";
  // A compound address from a provider chunk and an INet chunk, each given as type, size and data
  // pointer.
  const dp::DPCOMPOUNDADDRESSELEMENT elements[] = {{dp::DPAID_ServiceProvider, sizeof sp, &sp},
                                                   {dp::DPAID_INet, sizeof a1, a1}};
  dp::DWORD compoundSize = 0;
  ASSERT_EQ(lobby->CreateCompoundAddress(elements, 2, nullptr, &compoundSize), dp::DPERR_BUFFERTOOSMALL);  // slot 14
  std::string compound(compoundSize, '\0');
  ASSERT_EQ(lobby->CreateCompoundAddress(elements, 2, compound.data(), &compoundSize), dp::DP_OK);

  // The loopback's lobby must build the same bytes.
  auto network = loopback::TLoopbackNetwork::Create();
  dp::IDirectPlayLobbyA* loopFirst = nullptr;
  ASSERT_EQ(network->CreateLobby(nullptr, &loopFirst, nullptr, nullptr, 0), dp::DP_OK);
  void* loopSecond = nullptr;
  ASSERT_EQ(loopFirst->QueryInterface(dp::IID_IDirectPlayLobby2A, &loopSecond), dp::DP_OK);
  auto* loop = static_cast<dp::IDirectPlayLobby2A*>(loopSecond);
  // The loopback gets a 1000-byte buffer at once, and the size it writes back trims the string for
  // the byte comparison.
  dp::DWORD loopSize = 1000;
  std::string loopAddress(loopSize, '\0');
  ASSERT_EQ(loop->CreateAddress(dp::DPSPGUID_TCPIP, dp::DPAID_INet, text, sizeof text, loopAddress.data(), &loopSize),
            dp::DP_OK);
  loopAddress.resize(loopSize);
  EXPECT_EQ(loopAddress, address);
  dp::DWORD loopCompoundSize = 1000;
  std::string loopCompound(loopCompoundSize, '\0');
  ASSERT_EQ(loop->CreateCompoundAddress(elements, 2, loopCompound.data(), &loopCompoundSize), dp::DP_OK);
  loopCompound.resize(loopCompoundSize);
  EXPECT_EQ(loopCompound, compound);
  std::vector<TChunkSeen> loopChunks;
  // The loopback parses the bytes the system library built and must find the same chunks.
  ASSERT_EQ(loop->EnumAddress(CollectChunk, address.data(), size, &loopChunks), dp::DP_OK);
  ASSERT_EQ(loopChunks.size(), chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_TRUE(loopChunks[i].Type == chunks[i].Type) << i;
    EXPECT_EQ(loopChunks[i].Data, chunks[i].Data) << i;
  }

  // The loopback interfaces are released first, so LiveObjects can be checked before the system
  // objects go.
  loop->Release();
  loopFirst->Release();
  EXPECT_EQ(network->LiveObjects(), 0);
  lobby->Release();
  EXPECT_EQ(first->Release(), 0u);
}

}  // namespace
}  // namespace kvx
