// The game's packet compression (an LZ77 variant with 8-item tag bytes).
#pragma once
#include <string>

namespace kvx {

// `packet` is a decoded packet of kind 4; the result is the plain packet (kind 3).
std::string DecompressPacket(const std::string& packet);
// Compresses offsets 3.. of a decoded packet; returns the kind-4 form only when it is
// strictly shorter, else the packet with kind 3.
std::string CompressPacket(const std::string& packet);

}  // namespace kvx
