// Typed views of the sub-packets the replayer builds and reads. Each class is a TPacket whose
// first sub-packet starts at Data offset 7; field offsets below count within the sub-packet.
// Reads past the end of a short packet yield 0 (or false); writes first extend a short packet
// with zero bytes to its full sub-packet length, so they never write outside Data.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/builder_forms.h"
#include "wire/packet.h"

namespace kvx {

// Offset of the first sub-packet in the Data of a locally built or copied packet.
inline constexpr std::size_t kFirstSubPacket = 7;

// A view of another packet as class T: TPacket::CreateCopy, typed.
template <class T>
T ViewAs(const TPacket& other) {
  T view;
  view.Data = TPacket::CreateCopy(other).Data;
  return view;
}

// Player status, type 0x20, 192 bytes.
class TIdent : public TPacket {
 public:
  static constexpr std::uint8_t kType = 0x20;
  static constexpr std::size_t kLength = 192;
  static constexpr std::size_t kPlayerIdAt = 145;
  static constexpr std::size_t kStatusBytesAt = 153;  // five status bytes 153..157
  static constexpr std::size_t kFlags1At = 156;
  static constexpr std::size_t kFlags2At = 157;
  static constexpr std::size_t kPlayerId2At = 187;
  static constexpr std::uint8_t kRecordedBit = 0x80;  // Flags1: set on recorded players' packets
  static constexpr std::uint8_t kWatcherBit = 0x40;   // Flags1: joined as a watcher
  static constexpr std::uint8_t kReadyBit = 0x20;     // Flags1: clicked ready
  static constexpr std::uint8_t kNoCheatBit = 0x20;   // Flags2

  TIdent() = default;
  static TIdent CreateCopy(const TPacket& other) { return ViewAs<TIdent>(other); }

  std::uint32_t GetPlayerId() const;
  void SetPlayerId(std::uint32_t id);  // both copies, the later one first
  void SetFlags1Bit7(bool on);
  void SetFlags2Bit5(bool on);
  void SetFlags2To8();
  bool IsWatcher() const;
  bool IsReady() const;  // also hands the five status bytes to the debug log
};

// Identification, type 0x26, 41 bytes: ten 32-bit player ids, 0 for an empty slot.
class TIdent2 : public TPacket {
 public:
  static constexpr std::uint8_t kType = 0x26;
  static constexpr std::size_t kLength = 41;
  static constexpr std::size_t kSlots = 10;

  TIdent2() = default;
  // Ids past the tenth are ignored.
  explicit TIdent2(const std::vector<std::uint32_t>& ids);
  static TIdent2 CreateCopy(const TPacket& other) { return ViewAs<TIdent2>(other); }

  void AddId(std::uint32_t id);  // into the first empty slot; nothing when all are used
  std::uint32_t GetId(std::size_t slot) const;  // slot 0..9
};

// Player number, type 0x22, 6 bytes: 32-bit id then a one-byte number.
class TIdent3 : public TPacket {
 public:
  static constexpr std::uint8_t kType = 0x22;
  static constexpr std::size_t kLength = 6;

  TIdent3() = default;
  TIdent3(std::uint32_t id, int number);  // only the number's low byte is sent
  static TIdent3 CreateCopy(const TPacket& other) { return ViewAs<TIdent3>(other); }

  std::uint32_t GetPlayerId() const;
  std::uint8_t GetNumber() const;
};

// Same bytes as TIdent3.
class TPlayerNo : public TPacket {
 public:
  static constexpr std::uint8_t kType = 0x22;
  static constexpr std::size_t kLength = 6;

  TPlayerNo() = default;
  TPlayerNo(std::uint32_t id, int number);
  static TPlayerNo CreateCopy(const TPacket& other) { return ViewAs<TPlayerNo>(other); }

  std::uint32_t GetPlayerId() const;
  std::uint8_t GetNumber() const;
};

// Chat line, type 0x05, 65 bytes: 64 bytes of text padded with zeros, no terminator when full.
class TChat : public TPacket {
 public:
  static constexpr std::uint8_t kType = 0x05;
  static constexpr std::size_t kLength = 65;
  static constexpr std::size_t kTextSize = 64;

  TChat() = default;
  explicit TChat(const std::string& text);  // longer texts are cut at 64 bytes
  static TChat CreateCopy(const TPacket& other) { return ViewAs<TChat>(other); }

  std::string GetText() const;  // up to the first zero byte, at most 64 bytes
};

// Ping, type 0x02, 13 bytes: PingA, PingB, PingC.
class TPing : public TPacket {
 public:
  static constexpr std::uint8_t kType = 0x02;
  static constexpr std::size_t kLength = 13;

  TPing() = default;
  TPing(std::uint32_t c, std::uint32_t a, std::uint32_t b);  // note the order: c first
  static TPing CreateCopy(const TPacket& other) { return ViewAs<TPing>(other); }

  std::uint32_t GetPingA() const;
  std::uint32_t GetPingB() const;
  std::uint32_t GetPingC() const;
};

// Unit-list sub-packet, type 0x1A, 14 bytes.
class TUnit : public TPacket {
 public:
  static constexpr std::uint8_t kType = 0x1A;
  static constexpr std::size_t kLength = 14;

  TUnit() = default;
  static TUnit CreateCopy(const TPacket& other) { return ViewAs<TUnit>(other); }

  std::uint8_t GetSubType() const;
  std::uint32_t GetUnitId() const;
  std::uint16_t GetAckCount() const;  // sub-type 4
  std::uint32_t GetUnitCrc() const;   // sub-type 2
};

// Loading progress, type 0x2A, 2 bytes; a built one is followed by the one-byte sub-packet 06.
class TProgress : public TPacket {
 public:
  static constexpr std::uint8_t kType = 0x2A;
  static constexpr std::size_t kLength = 2;

  TProgress() = default;
  explicit TProgress(int percent);  // only the low byte is sent
  static TProgress CreateCopy(const TPacket& other) { return ViewAs<TProgress>(other); }

  std::uint8_t GetPercent() const;
};

}  // namespace kvx
