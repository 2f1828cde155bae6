/*
 * A wire packet is unscrambled, its checksum checked, and inflated when its kind byte is 4,
 * leaving Data with the kind at offset 0, checksum at 1..2, serial at 3..6 and sub-packets from 7;
 * ToWire compresses then scrambles. Sub-packet lengths come from a fixed table or, for a few
 * types, from the sub-packet's own length field. Split cuts one sub-packet off a run; SplitFirst
 * does the same on a whole wire packet and returns both halves in wire form.
 */
#include "wire/packet.h"

#include <algorithm>
#include <array>

#include "wire/compress.h"
#include "wire/logging.h"
#include "wire/textdata.h"

namespace kvx {

namespace {

// Fixed sub-packet lengths, type byte included; 0 = unlisted or computed.
constexpr std::array<std::uint8_t, 256> MakeFixedLengths() {
  // Lengths count the type byte; a type left at 0 makes Split pass the whole rest on as one piece.
  std::array<std::uint8_t, 256> t{};
  t[0x02] = 13; t[0x03] = 7;  t[0x05] = 65; t[0x06] = 1;  t[0x07] = 1;  t[0x08] = 1;
  t[0x09] = 23; t[0x0A] = 7;  t[0x0B] = 9;  t[0x0C] = 11; t[0x0D] = 36; t[0x0E] = 14;
  t[0x0F] = 6;  t[0x10] = 22; t[0x11] = 4;  t[0x12] = 5;  t[0x14] = 24; t[0x15] = 1;
  t[0x16] = 17; t[0x17] = 2;  t[0x18] = 2;  t[0x19] = 3;  t[0x1A] = 14; t[0x1B] = 6;
  t[0x1E] = 2;  t[0x1F] = 5;  t[0x20] = 192; t[0x21] = 10; t[0x22] = 6; t[0x23] = 14;
  t[0x26] = 41; t[0x28] = 58; t[0x29] = 3;  t[0x2A] = 2;  t[0xF9] = 73; t[0xFC] = 5;
  t[0xFE] = 5;  t[0xFF] = 1;
  return t;
}
constexpr auto kFixedLengths = MakeFixedLengths();

}  // namespace

std::string PlainHeader() { return std::string("\x03\x00\x00\xFF\xFF\xFF\xFF", 7); }

int TPacket::SplitLength(const std::string& run, std::size_t at) {
  if (at >= run.size()) return 0;
  std::uint8_t type = GetU8(run, at);
  switch (type) {
    case 0x2C: return GetU16(run, at + 1);
    // 0xFB: the byte after the type plus 3, e.g. 5 gives 8.
    case 0xFB: return GetU8(run, at + 1) + 3;
    // 0xFD: the 16-bit field minus 4, never below 0, e.g. 0x0010 gives 12.
    case 0xFD: return std::max(0, static_cast<int>(GetU16(run, at + 1)) - 4);
    default: return kFixedLengths[type];
  }
}

int TPacket::SubPacketLength(const std::string& packet, std::size_t offset) {
  if (offset >= packet.size()) return 0;
  std::uint8_t type = GetU8(packet, offset);
  // Unlike SplitLength, these three types give 0 here, even 0xFC, which the table lists as 5.
  if (type == 0xFB || type == 0xFC || type == 0xFD) return 0;
  return SplitLength(packet, offset);
}

TPacket TPacket::CreateFromWire(const void* buffer, std::size_t length) {
  std::string d = Unscramble(BytesToString(buffer, length));
  if (!d.empty() && static_cast<std::uint8_t>(d[0]) == 4) d = Decompress(d);
  return TPacket(std::move(d));
}

TPacket TPacket::CreateWithType(std::uint8_t type, std::size_t length, const void* buffer) {
  std::string d = PlainHeader();
  d += static_cast<char>(type);
  d += BytesToString(buffer, length);
  return TPacket(std::move(d));
}

TPacket TPacket::CreateFromHexText(std::uint8_t type, const std::string& text) {
  std::string d = PlainHeader();
  d += static_cast<char>(type);
  d += HexTextToBytes(text);
  return TPacket(std::move(d));
}

TPacket TPacket::CreateCopy(const TPacket& other) {
  // Keeps the other's serial and sub-packets but sets kind 3 and checksum 0; the body is capped at
  // 10000 bytes.
  return TPacket(std::string("\x03\x00\x00", 3) + other.Body());
}

TPacket TPacket::CreateWithBody(const std::string& body) { return TPacket(PlainHeader() + body); }

void TPacket::SetSerial(std::uint32_t value) {
  if (Data.size() < 7) Data.resize(7, '\0');
  PutU32(Data, 3, value);
}

std::uint32_t TPacket::GetSerial() const { return GetU32(Data, 3); }

std::uint8_t TPacket::FirstType() const { return GetU8(Data, 7); }

std::string TPacket::Body() const { return Data.size() > 3 ? Data.substr(3, kMaxBody) : std::string(); }

std::string TPacket::SubPacketData() const { return Data.size() > 7 ? Data.substr(7, kMaxBody) : std::string(); }

std::string TPacket::ToWire() const { return Scramble(Compress(Data)); }

std::string TPacket::Unscramble(std::string p) {
  const std::size_t len = p.size();
  // Too short to carry a checksum: returned as it came with a 0x06 byte added.
  if (len < 4) return p + '\x06';
  std::uint16_t sum = 0;
  // Each byte is XORed with the low byte of its offset, e.g. 0x06 at offset 3 becomes 0x05; the
  // loop stops so the last three bytes are neither changed nor summed.
  for (std::size_t i = 3; i + 4 <= len; ++i) {
    auto b = static_cast<std::uint8_t>(p[i]);
    sum = static_cast<std::uint16_t>(sum + b);
    p[i] = static_cast<char>(b ^ (i & 0xFF));
  }
  if (GetU16(p, 1) != sum) return kChecksumErrorText;
  return p;
}

std::string TPacket::Scramble(std::string p) {
  const std::size_t len = p.size();
  if (len < 4) return kNoDataText;
  std::uint16_t sum = 0;
  for (std::size_t i = 3; i + 4 <= len; ++i) {
    // Sums after the XOR, so the checksum covers the same scrambled bytes Unscramble adds up
    // before undoing it.
    auto b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(p[i]) ^ (i & 0xFF));
    p[i] = static_cast<char>(b);
    sum = static_cast<std::uint16_t>(sum + b);
  }
  PutU16(p, 1, sum);
  return p;
}

std::string TPacket::Decompress(const std::string& p) {
  if (p.empty() || static_cast<std::uint8_t>(p[0]) != 4) return p;
  return DecompressPacket(p);
}

std::string TPacket::Compress(const std::string& p) { return CompressPacket(p); }

void TPacket::Split(std::string& rest, bool fromDemo, std::string& first) {
  if (rest.empty()) {
    first.clear();
    return;
  }
  const std::uint8_t type = GetU8(rest, 0);
  int n = SplitLength(rest, 0);
  if (n < 0) n = 0;
  // A type 0xFD or above outside a demo is only logged; splitting goes on.
  if (!fromDemo && type >= 0xFD) {
    Log.Add("Warning erroneous compression assumption");
    Log.Add("Packet:" + HexDump(rest));
  }
  if (static_cast<std::size_t>(n) > rest.size()) {
    Log.Add("Error subpacket longer than packet " + std::to_string(rest.size()) + " " + std::to_string(n) + " " +
            HexDump(rest));
    n = 0;
  }
  // Unknown or oversized: the whole rest becomes one piece, moved by swap, and nothing is left.
  if (n == 0) {
    Log.Add("Ok\xE4nt paket : " + std::to_string(type) + " " + HexDump(rest));
    first.swap(rest);
    rest.clear();
    return;
  }
  first.assign(rest, 0, static_cast<std::size_t>(n));
  rest.erase(0, static_cast<std::size_t>(n));
  if (rest.size() > kMaxBody) rest.resize(kMaxBody);
}

void TPacket::SplitFirst(std::string& wire, std::string& first) {
  if (wire.empty()) {
    first.clear();
    return;
  }
  std::string d = Unscramble(wire);
  if (!d.empty() && static_cast<std::uint8_t>(d[0]) == 4) d = Decompress(d);
  // Uses the narrow table, so 0xFB, 0xFC and 0xFD at offset 7 are never split off.
  const int n = SubPacketLength(d, 7);
  // The remainder gets a fresh local header with serial FF FF FF FF, not the incoming serial.
  std::string tail = PlainHeader();
  if (n > 0) {
    if (d.size() > 7 + static_cast<std::size_t>(n)) tail += d.substr(7 + static_cast<std::size_t>(n), kMaxBody);
    d.resize(std::min(d.size(), 7 + static_cast<std::size_t>(n)));
  } else {
    Log.Add("Ok\xE4nt paket : " + std::to_string(GetU8(d, 7)));
  }
  first = Scramble(Compress(d));
  // A header-only tail means nothing followed the first sub-packet, so the wire is emptied rather
  // than sent empty.
  if (tail.size() == 7)
    wire.clear();
  else
    wire = Scramble(Compress(tail));
}

}  // namespace kvx
