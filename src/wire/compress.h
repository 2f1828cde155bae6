// The game's packet compression (an LZ77 variant with 8-item tag bytes).
#pragma once
#include <string>

namespace kvx {

// `packet` is a decoded packet of kind 4; the result is the plain packet (kind 3).
// Reads at most 10000 stream bytes; a damaged stream ends decoding where it goes wrong.
std::string DecompressPacket(const std::string& packet);
// The same into `out` (not `packet` itself), whose capacity serves the next packet.
void DecompressPacketInto(const std::string& packet, std::string& out);
// Compresses offsets 3.. of a decoded packet exactly as the game does; returns the
// kind-4 form only when it is strictly shorter, else the packet with kind 3. A packet
// so large that its stream's items would reach past the 10000 bytes a receiver
// decodes is sent plain too. Allocates nothing but the result (per-thread tables).
std::string CompressPacket(const std::string& packet);
// The same into `out` (not `packet` itself), whose capacity serves the next packet: no
// allocation once it has grown to the packets' size.
void CompressPacketInto(const std::string& packet, std::string& out);

}  // namespace kvx
