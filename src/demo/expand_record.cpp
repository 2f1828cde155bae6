#include "demo/expand_record.h"

#include <algorithm>

#include "demo/demo_format.h"
#include "wire/logging.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx {

namespace {

// Little-endian value of up to four bytes at `at` within [data, data + size); bytes
// outside the range read as 0.
std::uint32_t ReadU32Within(const char* data, std::size_t size, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (at + i < size) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
  }
  return value;
}

// Length of the sub-packet at `at` of the run [data, data + size) by the codec's table,
// looking only at bytes inside the run (the length word of 0x2C/0xFB/0xFD may be cut).
std::size_t TableLength(const char* data, std::size_t size, std::size_t at) {
  const std::string head(data + at, std::min<std::size_t>(3, size - at));  // fits the small-string buffer
  const int length = TPacket::SplitLength(head, 0);
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace

TUnitValueTable MakeUnitValueTable(std::uint16_t maxUnits) {
  TUnitValueTable table(static_cast<std::size_t>(maxUnits) + 1, 0);
  table[0] = maxUnits;
  return table;
}

std::string ExpandRecord(const std::string& bytes, std::uint32_t version, TExpandMode mode, std::uint32_t& tick,
                         TUnitValueTable& table) {
  // The run: after the kind byte for a plain record, after the decompressed packet's
  // 3-byte header for a compressed one; at most the game's body limit, and for a version-3
  // file without the 4 bytes that version put before the sub-packets.
  std::string decompressed;
  const std::string* source = &bytes;
  std::size_t begin = 1;
  if (!bytes.empty() && static_cast<std::uint8_t>(bytes[0]) == demo::kStoredCompressed) {
    // The codec expects a packet: kind byte, two checksum bytes, then the stream.
    std::string packet;
    packet.reserve(bytes.size() + 2);
    packet += bytes[0];
    packet.append(2, '\0');
    packet.append(bytes, 1, std::string::npos);
    decompressed = TPacket::Decompress(packet);
    source = &decompressed;
    begin = 3;
  }
  const std::size_t end = source->size() > begin ? begin + std::min(source->size() - begin, kMaxBody) : begin;
  if (version == demo::kVersionWithPacketPrefix) begin = std::min(end, begin + demo::kVersion3PacketPrefixSize);
  const char* run = source->data() + begin;
  const std::size_t runSize = end - begin;

  std::string out;
  out.reserve(runSize * 2 + 1);
  out += static_cast<char>(demo::kStoredPlain);

  std::size_t at = 0;
  while (at < runSize) {
    const std::size_t remaining = runSize - at;
    const auto type = static_cast<std::uint8_t>(run[at]);
    std::size_t length = TableLength(run, runSize, at);
    if (length == 0 || length > remaining) {
      // Unlisted type or a length beyond the run: the rest is one sub-packet, as the
      // codec's splitter delivers it.
      Log.Add("Ok\xE4nt paket : " + std::to_string(type) + " " + HexDump(run + at, remaining));
      length = remaining;
    }
    const char* sub = run + at;
    at += length;

    switch (type) {
      case demo::kTickEntry:
        tick = ReadU32Within(sub, length, 1);
        break;
      case demo::kShortUnitState:
        out += static_cast<char>(demo::kUnitStateType);
        AppendU16(out, static_cast<std::uint16_t>(demo::kUnitStateShortLength));
        AppendU32(out, tick);
        out.append(reinterpret_cast<const char*>(demo::kUnitStateShortTail), sizeof demo::kUnitStateShortTail);
        ++tick;
        break;
      case demo::kCutUnitState: {
        // Type and length word, the tick put back, then the rest of the sub-packet.
        const std::size_t start = out.size();
        out.append(sub, std::min<std::size_t>(length, 3));
        AppendU32(out, tick);
        if (length > 3) out.append(sub + 3, length - 3);
        // A full unit-state sub-packet (FF FF at 7-8) carries a 16-bit value for the
        // unit slot this tick stands for.
        const std::uint16_t units = table.empty() ? 0 : table[0];
        if (GetU16(out, start + 7) == 0xFFFF && units != 0) {
          const auto value = static_cast<std::uint16_t>((GetU32(out, start + 10) >> 2) & 0xFFFF);
          const std::size_t slot = 1 + tick % units;
          if (slot < table.size()) table[slot] = value;
        }
        ++tick;
        out[start] = static_cast<char>(demo::kUnitStateType);
        break;
      }
      case 0x14:
        break;  // never replayed
      case demo::kUnitStateType:
        tick = ReadU32Within(sub, length, demo::kUnitStateTickOffset);
        break;
      default:
        if (mode == TExpandMode::Full) out.append(sub, length);
        break;
    }
  }
  return out;
}

}  // namespace kvx
