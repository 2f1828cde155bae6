/*
 * Builds and reads DirectPlay addresses as byte strings. Each chunk is a GUID type written field
 * by field, a 32-bit data length and the data. BuildAddress puts a total-size chunk in front whose
 * value counts the whole address, itself included. ParseAddress walks the chunks by their lengths.
 * ReadSizedAddress first reads that leading total to learn how many bytes to parse.
 */
#include "loopback/dp_address.h"

#include <cstring>

#include "wire/textdata.h"

namespace kvx::loopback {

namespace {
constexpr std::size_t kChunkHeaderSize = sizeof(dp::DPADDRESS);
// The total-size chunk is a header plus its 4-byte value.
constexpr std::size_t kTotalSizeChunkSize = kChunkHeaderSize + 4;
constexpr std::uint32_t kMaxSizedAddress = 4096;
}  // namespace

std::string GuidBytes(const dp::GUID& guid) {
  // Writing field by field keeps struct padding and layout out of the bytes.
  std::string out;
  AppendU32(out, guid.Data1);
  AppendU16(out, guid.Data2);
  AppendU16(out, guid.Data3);
  out.append(reinterpret_cast<const char*>(guid.Data4), sizeof(guid.Data4));
  return out;
}

dp::GUID GuidFromBytes(const std::string& bytes, std::size_t at) {
  dp::GUID guid{};
  guid.Data1 = GetU32(bytes, at);
  guid.Data2 = GetU16(bytes, at + 4);
  guid.Data3 = GetU16(bytes, at + 6);
  for (std::size_t i = 0; i < sizeof(guid.Data4); ++i) guid.Data4[i] = GetU8(bytes, at + 8 + i);
  return guid;
}

std::string AddressChunk(const dp::GUID& type, const std::string& data) {
  std::string out = GuidBytes(type);
  AppendU32(out, static_cast<std::uint32_t>(data.size()));
  return out + data;
}

std::string BuildAddress(const std::vector<TAddressChunk>& chunks) {
  std::string body;
  for (const TAddressChunk& chunk : chunks) body += AddressChunk(chunk.type, chunk.data);
  std::string total;
  // The total includes the total-size chunk itself: one provider chunk of 20 + 16 = 36 bytes gives
  // 24 + 36 = 60.
  AppendU32(total, static_cast<std::uint32_t>(kTotalSizeChunkSize + body.size()));
  return AddressChunk(dp::DPAID_TotalSize, total) + body;
}

std::string ProviderConnection(const dp::GUID& sp) {
  return BuildAddress({{dp::DPAID_ServiceProvider, GuidBytes(sp)}});
}

bool ParseAddress(const void* address, std::size_t size, std::vector<TAddressChunk>& chunks) {
  chunks.clear();
  // An empty block is a valid address with no chunks, even when the pointer is null.
  if (size == 0) return true;
  if (address == nullptr) return false;
  const std::string bytes(static_cast<const char*>(address), size);
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < kChunkHeaderSize) return false;
    // The data length sits right after the 16-byte type identifier.
    const std::uint32_t dataSize = GetU32(bytes, at + 16);
    // Comparing against the space left, rather than adding to at, keeps a huge length from
    // wrapping around.
    if (dataSize > bytes.size() - at - kChunkHeaderSize) return false;
    chunks.push_back({GuidFromBytes(bytes, at), bytes.substr(at + kChunkHeaderSize, dataSize)});
    at += kChunkHeaderSize + dataSize;
  }
  return true;
}

bool ReadSizedAddress(const void* address, std::vector<TAddressChunk>& chunks) {
  chunks.clear();
  if (address == nullptr) return false;
  const std::string head(static_cast<const char*>(address), kTotalSizeChunkSize);
  // The block must start with the total-size type and carry exactly 4 data bytes.
  if (GuidFromBytes(head, 0) != dp::DPAID_TotalSize || GetU32(head, 16) != 4) return false;
  const std::uint32_t total = GetU32(head, kChunkHeaderSize);
  // The caller gives no size: refuse implausible totals rather than read far past its block.
  if (total < kTotalSizeChunkSize || total > kMaxSizedAddress) return false;
  // The total covers the first chunk too, so the result includes the total-size chunk.
  return ParseAddress(address, total, chunks);
}

}  // namespace kvx::loopback
