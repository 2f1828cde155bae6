#include "demo/record_form.h"

#include <cstdint>

#include "demo/demo_format.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx {

using namespace demo;

namespace {

bool HasShortTail(const std::string& unitState) {
  for (std::size_t i = 0; i < 4; ++i)
    if (GetU8(unitState, kUnitStateAfterTick + i) != kUnitStateShortTail[i]) return false;
  return true;
}

}  // namespace

std::string ToRecordForm(const std::string& run, bool onlyUnits) {
  std::string out;
  bool haveTick = false;      // a tick entry has been written for this packet
  std::uint32_t nextTick = 0;  // the tick a reader will give the next unit state
  std::string rest = run;
  std::string sub;
  while (!rest.empty()) {
    TPacket::Split(rest, false, sub);
    if (sub.empty()) break;
    const std::uint8_t type = GetU8(sub, 0);
    // Only a well-formed unit state (its length word matches and it reaches past the tick)
    // is shortened; anything else is stored as it came and reads back the same.
    if (type == kUnitStateType && GetU16(sub, kUnitStateLengthOffset) == sub.size() &&
        sub.size() >= kUnitStateAfterTick) {
      const std::uint32_t tick = GetU32(sub, kUnitStateTickOffset);
      if (!haveTick || tick != nextTick) {
        out += static_cast<char>(kTickEntry);
        out.append(sub, kUnitStateTickOffset, kUnitStateTickSize);
        haveTick = true;
      }
      nextTick = tick + 1;
      if (sub.size() == kUnitStateShortLength && HasShortTail(sub)) {
        out += static_cast<char>(kShortUnitState);
      } else {
        out += static_cast<char>(kCutUnitState);
        out.append(sub, kUnitStateLengthOffset, 2);
        out.append(sub, kUnitStateAfterTick, std::string::npos);
      }
      continue;
    }
    if (type == kUnitStateType) {
      out += sub;
      continue;
    }
    if (type == kCutUnitState || type == kTickEntry || type == kShortUnitState) continue;
    if (!onlyUnits) out += sub;
  }
  std::string packet(3, '\0');
  packet[0] = static_cast<char>(kStoredPlain);
  packet += out;
  const std::string compressed = TPacket::Compress(packet);
  std::string stored;
  stored += compressed.empty() ? static_cast<char>(kStoredPlain) : compressed[0];
  if (compressed.size() > 3) stored.append(compressed, 3, std::string::npos);
  return stored;
}

}  // namespace kvx
