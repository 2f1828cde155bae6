// The loopback lobby: building DirectPlay addresses and walking their chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback/dp_address.h"
#include "loopback/loopback_network.h"
#include "loopback_helpers.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

using loopback::TLoopbackNetwork;
using testing::CollectChunk;
using testing::TChunkSeen;
using testing::TLobbyRef;

// Records only the type and returns 0, which ends EnumAddress after the first chunk.
dp::BOOL KVX_DPCALL StopAtFirstChunk(const dp::GUID& type, dp::DWORD, const void*, void* context) {
  static_cast<std::vector<TChunkSeen>*>(context)->push_back({type, {}});
  return 0;
}

// Same steps as NewMachine: create the version-1 lobby, query the version-2 interface, then
// release the first reference. Any failure returns nullptr.
TLobbyRef NewLobby(TLoopbackNetwork& network) {
  dp::IDirectPlayLobbyA* first = nullptr;
  if (network.CreateLobby(nullptr, &first, nullptr, nullptr, 0) != dp::DP_OK) return nullptr;
  void* second = nullptr;
  const dp::HRESULT result = first->QueryInterface(dp::IID_IDirectPlayLobby2A, &second);
  first->Release();
  return result == dp::DP_OK ? TLobbyRef(static_cast<dp::IDirectPlayLobby2A*>(second)) : nullptr;
}

TEST(LoopbackLobby, CreateAddressBuildsTotalSizeProviderAndDataChunks) {
  auto network = TLoopbackNetwork::Create();
  TLobbyRef lobby = NewLobby(*network);
  ASSERT_TRUE(lobby);
  const char text[] = "192.168.0.7";
  dp::DWORD size = 0;
  // A null buffer with size 0 returns DPERR_BUFFERTOOSMALL and writes the size needed.
  ASSERT_EQ(lobby->CreateAddress(dp::DPSPGUID_TCPIP, dp::DPAID_INet, text, sizeof text, nullptr, &size),
            dp::DPERR_BUFFERTOOSMALL);
  // 24 bytes for the total-size chunk (16-byte identifier, 4-byte length, 4-byte total), 36 for
  // the provider chunk (header plus a 16-byte GUID), 20 for the data chunk's header, and 12 for
  // the text with its terminator: 92 in all.
  ASSERT_EQ(size, 24u + 36u + 20u + sizeof text);
  std::string address(size, '\0');
  ASSERT_EQ(lobby->CreateAddress(dp::DPSPGUID_TCPIP, dp::DPAID_INet, text, sizeof text, address.data(), &size),
            dp::DP_OK);
  // Header of the first chunk: the total-size identifier, data size 4, then the total.
  EXPECT_EQ(address.substr(0, 16), loopback::GuidBytes(dp::DPAID_TotalSize));
  EXPECT_EQ(GetU32(address, 16), 4u);
  EXPECT_EQ(GetU32(address, 20), size);
  // The offsets follow from that layout: provider identifier at 24, its length at 40, the provider
  // GUID at 44, the data identifier at 60, its length at 76 and the text from 80.
  EXPECT_EQ(address.substr(24, 16), loopback::GuidBytes(dp::DPAID_ServiceProvider));
  EXPECT_EQ(address.substr(44, 16), loopback::GuidBytes(dp::DPSPGUID_TCPIP));
  EXPECT_EQ(address.substr(60, 16), loopback::GuidBytes(dp::DPAID_INet));
  EXPECT_EQ(GetU32(address, 76), sizeof text);
  EXPECT_EQ(address.substr(80), std::string(text, sizeof text));

  std::vector<TChunkSeen> chunks;
  // EnumAddress also reports the total-size chunk, so one data element gives three chunks.
  ASSERT_EQ(lobby->EnumAddress(CollectChunk, address.data(), size, &chunks), dp::DP_OK);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_TRUE(chunks[0].Type == dp::DPAID_TotalSize);
  EXPECT_TRUE(chunks[1].Type == dp::DPAID_ServiceProvider);
  EXPECT_TRUE(chunks[2].Type == dp::DPAID_INet);
  EXPECT_STREQ(chunks[2].Data.c_str(), text);

  chunks.clear();
  // Stopping early still returns DP_OK, with one chunk recorded.
  ASSERT_EQ(lobby->EnumAddress(StopAtFirstChunk, address.data(), size, &chunks), dp::DP_OK);
  EXPECT_EQ(chunks.size(), 1u);
}

TEST(LoopbackLobby, CompoundAddressesHoldEveryElementInOrder) {
  auto network = TLoopbackNetwork::Create();
  TLobbyRef lobby = NewLobby(*network);
  dp::GUID sp = dp::DPSPGUID_TCPIP;
  char first[] = "10.0.0.1";
  char second[] = "10.0.0.2";
  const dp::DPCOMPOUNDADDRESSELEMENT elements[] = {
      {dp::DPAID_ServiceProvider, sizeof sp, &sp},
      {dp::DPAID_INet, sizeof first, first},
      {dp::DPAID_INet, sizeof second, second},
  };
  dp::DWORD size = 0;
  // The sizing call comes first; its size is then used both to allocate the buffer and as the
  // capacity.
  ASSERT_EQ(lobby->CreateCompoundAddress(elements, 3, nullptr, &size), dp::DPERR_BUFFERTOOSMALL);
  std::vector<char> address(size);
  ASSERT_EQ(lobby->CreateCompoundAddress(elements, 3, address.data(), &size), dp::DP_OK);
  std::vector<TChunkSeen> chunks;
  ASSERT_EQ(lobby->EnumAddress(CollectChunk, address.data(), size, &chunks), dp::DP_OK);
  // Three elements give four chunks: the lobby puts the total-size chunk in front, and the two
  // INet elements keep their order.
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(GetU32(chunks[0].Data, 0), size);
  EXPECT_EQ(chunks[1].Data, loopback::GuidBytes(dp::DPSPGUID_TCPIP));
  EXPECT_STREQ(chunks[2].Data.c_str(), "10.0.0.1");
  EXPECT_STREQ(chunks[3].Data.c_str(), "10.0.0.2");

  // The total size is the lobby's to compute.
  const dp::DPCOMPOUNDADDRESSELEMENT withTotal[] = {{dp::DPAID_TotalSize, 4, first}};
  EXPECT_EQ(lobby->CreateCompoundAddress(withTotal, 1, address.data(), &size), dp::DPERR_INVALIDPARAMS);
  // An empty element list is refused as well.
  EXPECT_EQ(lobby->CreateCompoundAddress(elements, 0, address.data(), &size), dp::DPERR_INVALIDPARAMS);
}

TEST(LoopbackLobby, EnumAddressRefusesChunksRunningPastTheEnd) {
  auto network = TLoopbackNetwork::Create();
  TLobbyRef lobby = NewLobby(*network);
  // The INet data is eight bytes including the terminator; the explicit length keeps the NUL in
  // the string.
  const std::string good = loopback::BuildAddress({{dp::DPAID_INet, std::string("1.2.3.4\0", 8)}});
  std::vector<TChunkSeen> chunks;
  // Cuts inside the data (size - 1), right after a header that claims 8 bytes (size - 8), and at
  // the short lengths 30 and 5. Each must fail before any chunk reaches the callback.
  for (std::size_t cut : {good.size() - 1, good.size() - 8, std::size_t{30}, std::size_t{5}}) {
    chunks.clear();
    EXPECT_EQ(lobby->EnumAddress(CollectChunk, good.data(), static_cast<dp::DWORD>(cut), &chunks),
              dp::DPERR_INVALIDPARAMS)
        << cut;
    EXPECT_TRUE(chunks.empty()) << cut;  // nothing reported from a broken address
  }
  std::string huge = good;
  // Offset 16 is the first chunk's length field; 0xFFFFFFF0 lies far beyond the buffer and is
  // expected to be refused.
  PutU32(huge, 16, 0xFFFFFFF0);  // a chunk claiming four gigabytes
  EXPECT_EQ(lobby->EnumAddress(CollectChunk, huge.data(), static_cast<dp::DWORD>(huge.size()), &chunks),
            dp::DPERR_INVALIDPARAMS);
  // A null address of length 0 counts as a valid empty address: DP_OK and no callbacks.
  EXPECT_EQ(lobby->EnumAddress(CollectChunk, nullptr, 0, &chunks), dp::DP_OK);
  EXPECT_TRUE(chunks.empty());
}

TEST(LoopbackLobby, OtherSlotsAreUnsupportedAndReferencesAreCounted) {
  auto network = TLoopbackNetwork::Create();
  TLobbyRef lobby = NewLobby(*network);
  // Set to a non-null value first, so the test can see that a failed Connect writes nullptr.
  dp::IDirectPlay2A* connected = reinterpret_cast<dp::IDirectPlay2A*>(&lobby);
  EXPECT_EQ(lobby->Connect(0, &connected, nullptr), dp::DPERR_NOTLOBBIED);  // no launch settings given
  EXPECT_EQ(connected, nullptr);
  dp::DWORD size = 0;
  EXPECT_EQ(lobby->GetConnectionSettings(0, nullptr, &size), dp::DPERR_UNSUPPORTED);
  EXPECT_EQ(lobby->RunApplication(0, nullptr, nullptr, nullptr), dp::DPERR_UNSUPPORTED);
  EXPECT_EQ(lobby->SendLobbyMessage(0, 0, nullptr, 0), dp::DPERR_UNSUPPORTED);

  void* as1 = nullptr;
  ASSERT_EQ(lobby->QueryInterface(dp::IID_IDirectPlayLobbyA, &as1), dp::DP_OK);
  // The version-1 query returns the same pointer, so one object serves both interfaces.
  EXPECT_EQ(as1, lobby.get());
  void* none = nullptr;
  EXPECT_EQ(lobby->QueryInterface(dp::IID_IDirectPlay3A, &none), dp::DPERR_NOINTERFACE);
  // Release returns the remaining count: 1, the reference still held by lobby.
  EXPECT_EQ(static_cast<dp::IUnknown*>(as1)->Release(), 1u);
  // LiveObjects counts objects the network has not yet freed; dropping the last reference brings
  // it to 0.
  EXPECT_EQ(network->LiveObjects(), 1);
  lobby.reset();
  EXPECT_EQ(network->LiveObjects(), 0);

  // Creation takes no provider, data or aggregation.
  dp::IDirectPlayLobbyA* out = nullptr;
  dp::GUID tcp = dp::DPSPGUID_TCPIP;
  // A provider GUID, connection data or an outer object for aggregation is each refused, and out
  // stays null.
  EXPECT_EQ(network->CreateLobby(&tcp, &out, nullptr, nullptr, 0), dp::DPERR_INVALIDPARAMS);
  EXPECT_EQ(network->CreateLobby(nullptr, &out, nullptr, &tcp, 16), dp::DPERR_INVALIDPARAMS);
  EXPECT_EQ(network->CreateLobby(nullptr, &out, reinterpret_cast<dp::IUnknown*>(&tcp), nullptr, 0),
            dp::DPERR_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace kvx
