// The game's packet: wire framing (kind, checksum, serial, sub-packets), the
// position-keyed scrambling, the game's compression and splitting by the length table.
// No operation here throws: failures come back as special texts or log lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvx {

inline constexpr char kChecksumErrorText[] = "<error in checksum?!?!>";
inline constexpr char kNoDataText[] = "<no data!>";
// The game's own limit on a packet's body.
inline constexpr std::size_t kMaxBody = 10000;

class TPacket {
 public:
  TPacket() = default;
  explicit TPacket(std::string data) : Data(std::move(data)) {}

  // Construction, as named by the game's protocol users.
  static TPacket CreateFromWire(const void* buffer, std::size_t length);
  static TPacket CreateFromWire(const std::string& wire) { return CreateFromWire(wire.data(), wire.size()); }
  static TPacket CreateWithType(std::uint8_t type, std::size_t length, const void* buffer);
  static TPacket CreateWithType(std::uint8_t type, const std::string& bytes) {
    return CreateWithType(type, bytes.size(), bytes.data());
  }
  static TPacket CreateFromHexText(std::uint8_t type, const std::string& text);
  static TPacket CreateCopy(const TPacket& other);
  static TPacket CreateWithBody(const std::string& body);

  void SetSerial(std::uint32_t value);
  std::uint32_t GetSerial() const;
  std::uint8_t FirstType() const;
  std::string Body() const;           // from offset 3, at most 10000 bytes
  std::string SubPacketData() const;  // from offset 7, at most 10000 bytes
  std::string ToWire() const;         // Compress then Scramble; Data unchanged

  static std::string Unscramble(std::string wire);
  static std::string Scramble(std::string plain);
  static std::string Decompress(const std::string& packet);
  static std::string Compress(const std::string& packet);
  static void Split(std::string& rest, bool fromDemo, std::string& first);
  // Narrow table (0xFB, 0xFC, 0xFD unlisted); 0 when unlisted or out of range.
  static int SubPacketLength(const std::string& packet, std::size_t offset);
  // Length of the sub-packet at `offset` from the full table (as Split sees it);
  // 0 when unlisted or not computable.
  static int SplitLength(const std::string& run, std::size_t offset);
  static void SplitFirst(std::string& wire, std::string& first);

  std::string Data;
};

// Plain header of a locally built packet: kind 3, checksum 0, serial FF FF FF FF.
std::string PlainHeader();

}  // namespace kvx
