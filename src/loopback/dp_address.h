// DirectPlay addresses: a run of chunks, each a 20-byte header (type identifier, data size)
// followed by its data. The first chunk of a complete address holds the total size.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/dplay.h"

namespace kvx::loopback {

struct TAddressChunk {
  dp::GUID type;
  std::string data;
};

std::string GuidBytes(const dp::GUID& guid);
dp::GUID GuidFromBytes(const std::string& bytes, std::size_t at);  // missing bytes read 0

// One chunk: header then data.
std::string AddressChunk(const dp::GUID& type, const std::string& data);
// A complete address: the total-size chunk followed by the given chunks.
std::string BuildAddress(const std::vector<TAddressChunk>& chunks);
// The connection block of a service provider: total size and provider chunks.
std::string ProviderConnection(const dp::GUID& sp);

// Splits `size` bytes into chunks (the total-size chunk included). False when a chunk header or
// its data runs past the end.
bool ParseAddress(const void* address, std::size_t size, std::vector<TAddressChunk>& chunks);
// Reads a complete address whose size is known only from its leading total-size chunk.
// False when the block does not start with a well-formed total-size chunk.
bool ReadSizedAddress(const void* address, std::vector<TAddressChunk>& chunks);

}  // namespace kvx::loopback
