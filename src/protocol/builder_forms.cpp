/*
 * Builds each fixed replayer packet in one of three ways. Some come from hex text through
 * TPacket::CreateFromHexText. Some come from a type byte and appended fields through
 * CreateWithType. Some come from a whole stored byte template that is copied, patched at fixed
 * offsets with PutU16/PutU32 and passed to CreateWithBody. Inputs out of range either produce no
 * packet (the slot packets) or are clamped (the flood test).
 */
#include "protocol/builder_forms.h"

#include <array>

#include "wire/textdata.h"

namespace kvx {

namespace {

// Stored templates; builders copy them before filling so they never change.
constexpr std::array<std::uint8_t, 24> kUnitGiftTemplate = {0x14, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x00,
                                                            0x00, 0x00, 0x00, 0x46, 0x01, 0x00, 0x00, 0x00,
                                                            0x00, 0x64, 0x7E, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::array<std::uint8_t, 23> kSonarCreateTemplate = {0x09, 0x46, 0x00, 0x31, 0x32, 0x00, 0x00, 0x50,
                                                               0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x90,
                                                               0x00, 0x00, 0x00, 0xE9, 0x74, 0x00, 0x00};
constexpr std::array<std::uint8_t, 4> kSonarFinishTemplate = {0x11, 0x05, 0x00, 0x01};

template <std::size_t N>
std::string CopyOf(const std::array<std::uint8_t, N>& tmpl) {
  return std::string(tmpl.begin(), tmpl.end());
}

std::optional<TPacket> SlotPacket(std::uint8_t type, int value) {
  // For example, 5 becomes "$0" + "5" = "$05", one byte. An index of 16 or more would need two
  // digits, so it gives nullopt instead.
  if (value < 0 || value > kMaxParticipantDigit) return std::nullopt;
  return TPacket::CreateFromHexText(type, "$0" + HexDigits(static_cast<std::uint32_t>(value), 1));
}

// Appends the value as two bytes and dumps them as hex text, so it can be joined with the other
// "$xx" pieces below.
std::string U16Hex(std::uint16_t v) {
  std::string b;
  AppendU16(b, v);
  return HexDump(b);
}

}  // namespace

std::optional<TPacket> PlayerSlotPacket(int participantIndex) { return SlotPacket(0x18, participantIndex); }

TPacket SyncStartPacket() {
  std::string text;
  for (int i = 0; i < 13; ++i) text += "$00";
  return TPacket::CreateFromHexText(0x1A, text);
}

TPacket UnitEntryPacket(std::uint32_t unitId, std::uint16_t p, std::uint16_t q) {
  // The explicit length 5 keeps the four zero bytes after 03, which a plain string literal would
  // cut off at the first zero.
  std::string d("\x03\x00\x00\x00\x00", 5);
  AppendU32(d, unitId);
  AppendU16(d, p);
  AppendU16(d, q);
  return TPacket::CreateWithType(0x1A, d);
}

TPacket StartGamePacket() { return TPacket::CreateWithType(0x15, std::string()); }

std::optional<TPacket> LoadedSlotPacket(int participantNumber) { return SlotPacket(0x1E, participantNumber); }

// The string with explicit length 1 carries the single 06 byte as the packet's data.
TPacket LaunchPacketA() { return TPacket::CreateWithType(0xFA, std::string("\x06", 1)); }

TPacket LaunchPacketB() { return TPacket::CreateWithType(0x08, std::string("\x06", 1)); }

TPacket KeepAlivePacket() { return TPacket::CreateFromHexText(0x06, "$06"); }

TPacket PlayerOutPacket(std::uint32_t playerId) {
  std::string d;
  AppendU32(d, playerId);
  d += '\x06';
  return TPacket::CreateWithType(0x1B, d);
}

TPacket UnitHitPacket(std::uint16_t unit) {
  return TPacket::CreateFromHexText(0x0B, U16Hex(unit) + "$01$00$3C$70$C1$01");
}

TPacket UnitKillPacket(std::uint16_t unit) {
  return TPacket::CreateFromHexText(0x0C, U16Hex(unit) + "$FF$FF$FF$FF$00$00$64$13");
}

TPacket UnitGiftPacket(std::uint16_t unit, std::uint32_t receiverId, std::uint16_t value) {
  std::string run = CopyOf(kUnitGiftTemplate);
  // Offsets count into the copied template. The unit goes at 1..2, the receiver at 3..6 and the
  // value at 11..12, and every other template byte goes out unchanged.
  PutU16(run, 1, unit);
  PutU32(run, 3, receiverId);
  PutU16(run, 11, value);
  return TPacket::CreateWithBody(run);
}

TPacket SonarCreatePacket(std::uint16_t unitType, std::uint16_t unit, std::uint16_t x) {
  std::string run = CopyOf(kSonarCreateTemplate);
  PutU16(run, 1, unitType);
  PutU16(run, 3, unit);
  // x goes at 7..8, after the unit at 3..4; bytes 5..6 keep the template's zeros.
  PutU16(run, 7, x);
  return TPacket::CreateWithBody(run);
}

TPacket SonarFinishPacket(std::uint16_t unit) {
  std::string run = CopyOf(kSonarFinishTemplate);
  PutU16(run, 1, unit);
  return TPacket::CreateWithBody(run);
}

TPacket GameEndPacketA() { return TPacket::CreateFromHexText(0x29, "$01$00"); }

TPacket GameEndPacketB() { return TPacket::CreateFromHexText(0x29, "$01$01"); }

TPacket FloodTestPacket(int count) {
  std::string body;
  // Clamped to 0..kMaxFloodRepeats. For example, -3 gives an empty body, and any larger count
  // gives kMaxFloodRepeats pairs of 2 bytes, at most kMaxBody bytes.
  const int n = count < 0 ? 0 : (count > kMaxFloodRepeats ? kMaxFloodRepeats : count);
  body.reserve(static_cast<std::size_t>(n) * 2);
  for (int i = 0; i < n; ++i) body += "*d";
  return TPacket::CreateWithBody(body);
}

}  // namespace kvx
