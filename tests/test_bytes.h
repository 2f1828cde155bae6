// Small byte-string builders shared by the tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "wire/textdata.h"

namespace kvx::test {

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A game unit-state sub-packet: 2C, length word, tick, then `tail`.
inline std::string UnitState(std::uint32_t tick, const std::string& tail) {
  std::string s(1, '\x2C');
  AppendU16(s, static_cast<std::uint16_t>(7 + tail.size()));
  AppendU32(s, tick);
  return s + tail;
}

// The common 11-byte unit state, which the demo file stores as one byte.
inline std::string ShortUnitState(std::uint32_t tick) { return UnitState(tick, Bytes({0xFF, 0xFF, 0x01, 0x00})); }

}  // namespace kvx::test
