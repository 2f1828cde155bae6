// Builders of the scripted game's sub-packets; see game_subpackets.h for the layouts.
#include "sim/game_subpackets.h"

#include <algorithm>
#include <cstring>

#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx::sim {
namespace {

// Builds a sub-packet of `length` zero bytes with the type in byte 0; `length` must be at least 1,
// since byte 0 is written without a check.
std::string Zeroed(std::uint8_t type, std::size_t length) {
  std::string s(length, '\0');
  s[0] = static_cast<char>(type);
  return s;
}

// Every unit-list entry is 14 bytes: type 0x1A, the sub-type in byte 1, and fields the callers
// place from offset 6.
std::string UnitListEntry(std::uint8_t subType) {
  std::string s = Zeroed(0x1A, 14);
  s[1] = static_cast<char>(subType);
  return s;
}

}  // namespace

// Copies the float's bit pattern into a 32-bit integer with memcpy, which avoids type-punning
// through a pointer, then writes it as a long; GetFloat below undoes the same step.
void PutFloat(std::string& s, std::size_t at, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  PutU32(s, at, bits);
}

float GetFloat(const std::string& s, std::size_t at) {
  const std::uint32_t bits = GetU32(s, at);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The copy stops at 63 characters into bytes 1..63, so byte 64 is always left zero and the name
// stays terminated. The player id is written twice, at 145 and at 187, and ReadStatus reads back
// only the first.
std::string StatusSubPacket(const TStatusFields& f) {
  std::string s = Zeroed(0x20, kStatusLength);
  const std::size_t mapBytes = std::min<std::size_t>(f.MapName.size(), 63);
  std::copy_n(f.MapName.begin(), mapBytes, s.begin() + 1);
  PutU32(s, 145, f.PlayerId);
  s[150] = static_cast<char>(f.Side);
  s[151] = static_cast<char>(f.Colour);
  s[156] = static_cast<char>(f.Flags1);
  s[157] = static_cast<char>(f.Flags2);
  s[158] = static_cast<char>(f.CdMode);
  PutU16(s, 166, f.UnitLimit);
  s[181] = static_cast<char>(f.RecorderByte);
  PutU32(s, 187, f.PlayerId);
  return s;
}

TStatusFields ReadStatus(const std::string& s) {
  TStatusFields f;
  if (s.size() > 1) {
    // `find` returns npos when there is no zero, and the outer min then caps the end at the size
    // or at 64. For "Lava Run" the zero sits at 9, so the name read is bytes 1..8.
    const std::size_t end = std::min<std::size_t>(s.find('\0', 1), std::min<std::size_t>(s.size(), 64));
    f.MapName = s.substr(1, end - 1);
  }
  f.PlayerId = GetU32(s, 145);
  f.Side = GetU8(s, 150);
  f.Colour = GetU8(s, 151);
  f.Flags1 = GetU8(s, 156);
  f.Flags2 = GetU8(s, 157);
  f.CdMode = GetU8(s, 158);
  f.UnitLimit = GetU16(s, 166);
  f.RecorderByte = GetU8(s, 181);
  return f;
}

std::string UnitListStart() { return UnitListEntry(0); }

std::string UnitPresence(std::uint32_t unitId, bool enabled, std::uint16_t value) {
  std::string s = UnitListEntry(3);
  PutU32(s, 6, unitId);
  // Only the high byte differs between enabled and disabled.
  PutU16(s, 10, enabled ? 0x0101 : 0x0001);
  PutU16(s, 12, value);
  return s;
}

std::string UnitChecksum(std::uint32_t unitId, std::uint32_t crc) {
  std::string s = UnitListEntry(2);
  PutU32(s, 6, unitId);
  PutU32(s, 10, crc);
  return s;
}

std::string UnitAck(std::uint16_t count) {
  std::string s = UnitListEntry(4);
  PutU16(s, 10, count);
  return s;
}

std::string Ping(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  std::string s = Zeroed(0x02, 13);
  PutU32(s, 1, a);
  PutU32(s, 5, b);
  PutU32(s, 9, c);
  return s;
}

std::string HostSlot(std::uint8_t slot) { return std::string{'\x18', static_cast<char>(slot)}; }

std::string Alliance(std::uint32_t from, std::uint32_t to, bool allied) {
  std::string s = Zeroed(0x23, 14);
  PutU32(s, 1, from);
  PutU32(s, 5, to);
  s[9] = allied ? 1 : 0;
  return s;
}

std::string Chat(const std::string& text) {
  // The text fills bytes 1..64. A 64-character text leaves no zero byte after it; anything longer
  // is cut.
  std::string s = Zeroed(0x05, 65);
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 64), s.begin() + 1);
  return s;
}

std::string ChatLine(const std::string& name, const std::string& text) { return Chat("<" + name + "> " + text); }

std::string LoadingStart() { return std::string{'\x08', '\x06'}; }
std::string Progress(std::uint8_t percent) { return std::string{'\x2A', static_cast<char>(percent), '\x06'}; }
std::string StartGame() { return std::string(1, '\x15'); }

std::string UnitState(std::uint32_t tick, std::uint16_t value, std::uint8_t state, int length) {
  // Values below 14 are raised to 14 so the packed long at 10..13 always fits; the stored length
  // field is this raised value, and byte 9 stays zero.
  length = std::max(length, 14);
  std::string s = Zeroed(0x2C, static_cast<std::size_t>(length));
  PutU16(s, 1, static_cast<std::uint16_t>(length));
  PutU32(s, 3, tick);
  PutU16(s, 7, 0xFFFF);
  // value fills bits 2..17 and state bits 18..25. For example, value 77 and state 0 give 77 << 2 =
  // 0x134.
  PutU32(s, 10, (static_cast<std::uint32_t>(value) << 2) | (static_cast<std::uint32_t>(state) << 18));
  // Filler: position-like bytes that change with the tick, so runs are not all alike.
  for (std::size_t i = 14; i < s.size(); ++i) s[i] = static_cast<char>((tick * 7 + i * 13) & 0xFF);
  return s;
}

std::string MissingUnitState(std::uint32_t tick) {
  // Unlike UnitState, byte 9 is 1 here and the sub-packet ends after 11 bytes, with no packed
  // long.
  std::string s = Zeroed(0x2C, 11);
  PutU16(s, 1, 11);
  PutU32(s, 3, tick);
  PutU16(s, 7, 0xFFFF);
  s[9] = 1;
  return s;
}

std::string UnitCreate(std::uint16_t unitType, std::uint16_t unit, std::int16_t x, std::int16_t y, std::int16_t z) {
  std::string s = Zeroed(0x09, 23);
  PutU16(s, 1, unitType);
  PutU16(s, 3, unit);
  PutU16(s, 7, static_cast<std::uint16_t>(x));
  PutU16(s, 11, static_cast<std::uint16_t>(y));
  PutU16(s, 15, static_cast<std::uint16_t>(z));
  return s;
}

std::string UnitFinished(std::uint16_t unit) {
  std::string s = Zeroed(0x12, 5);
  PutU16(s, 1, unit);
  return s;
}

std::string Damage(std::uint16_t unit, std::uint16_t attacker, std::uint16_t amount) {
  std::string s = Zeroed(0x0B, 9);
  PutU16(s, 1, unit);
  PutU16(s, 3, attacker);
  PutU16(s, 5, amount);
  return s;
}

std::string Death(std::uint16_t unit, std::uint32_t killer) {
  std::string s = Zeroed(0x0C, 11);
  PutU16(s, 1, unit);
  PutU32(s, 3, killer);
  s[9] = 0x64;
  s[10] = 0x13;
  return s;
}

std::string Statistics(const TStatsFields& f) {
  std::string s = Zeroed(0x28, 58);
  PutU32(s, 1, f.PlayerId);
  // The four counters fill bytes 18..33; bytes 5..17 stay zero.
  for (int i = 0; i < 4; ++i) PutU32(s, 18 + 4 * static_cast<std::size_t>(i), f.Counters[i]);
  PutFloat(s, 34, f.EnergyTotal);
  PutFloat(s, 38, f.EnergyStorage);
  PutFloat(s, 42, f.EnergyMax);
  PutFloat(s, 46, f.MetalTotal);
  PutFloat(s, 50, f.MetalStorage);
  PutFloat(s, 54, f.MetalMax);
  return s;
}

std::string Share(bool metal, std::uint32_t receiver, std::uint32_t giver, float amount) {
  std::string s = Zeroed(0x16, 17);
  // Bytes 2..4 stay zero between the kind byte and the receiver.
  s[1] = metal ? 2 : 1;
  PutU32(s, 5, receiver);
  PutU32(s, 9, giver);
  PutFloat(s, 13, amount);
  return s;
}

std::string Pause(bool paused) { return std::string{'\x19', '\x00', static_cast<char>(paused ? 1 : 0)}; }
std::string SpeedRequest(std::uint8_t speed) { return std::string{'\x19', '\x01', static_cast<char>(speed)}; }

// `rest` is a copy, so the caller's run is untouched. The loop ends only when Split has taken the
// whole run out of `rest`, each call leaving one sub-packet in `first`.
std::vector<std::string> SplitRun(const std::string& run) {
  std::vector<std::string> subs;
  std::string rest = run;
  std::string first;
  while (!rest.empty()) {
    TPacket::Split(rest, false, first);
    subs.push_back(first);
  }
  return subs;
}

}  // namespace kvx::sim
