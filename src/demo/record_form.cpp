#include "demo/record_form.h"

#include <algorithm>
#include <cstdint>

#include "demo/demo_format.h"
#include "wire/compress.h"
#include "wire/logging.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx {

using namespace demo;

namespace {

// Little-endian reads inside one sub-packet of the run; bytes past its end read 0.
std::uint8_t ByteAt(const char* p, std::size_t size, std::size_t at) {
  return at < size ? static_cast<std::uint8_t>(p[at]) : 0;
}
std::uint16_t U16At(const char* p, std::size_t size, std::size_t at) {
  return static_cast<std::uint16_t>(ByteAt(p, size, at) | (ByteAt(p, size, at + 1) << 8));
}
std::uint32_t U32At(const char* p, std::size_t size, std::size_t at) {
  return U16At(p, size, at) | (static_cast<std::uint32_t>(U16At(p, size, at + 2)) << 16);
}

bool HasShortTail(const char* unitState, std::size_t size) {
  for (std::size_t i = 0; i < 4; ++i)
    if (ByteAt(unitState, size, kUnitStateAfterTick + i) != kUnitStateShortTail[i]) return false;
  return true;
}

}  // namespace

std::string ToRecordForm(const std::string& run, bool onlyUnits) {
  std::string stored, scratch;
  ToRecordForm(run, onlyUnits, stored, scratch);
  return stored;
}

void ToRecordForm(const std::string& run, bool onlyUnits, std::string& stored, std::string& scratch) {
  // The stored packet is built behind three header bytes, compressed as the game compresses,
  // and the header bytes are then dropped but for the kind.
  std::string& packet = scratch;
  packet.assign(3, '\0');
  packet[0] = static_cast<char>(kStoredPlain);
  bool haveTick = false;      // a tick entry has been written for this packet
  std::uint32_t nextTick = 0;  // the tick a reader will give the next unit state
  // The sub-packets are walked in place, cut by the game's length table as Split cuts them:
  // what follows a cut is kept up to 10000 bytes, and a sub-packet the table cannot size, or
  // one longer than what is left, takes all that is left.
  std::size_t end = run.size();
  for (std::size_t at = 0; at < end;) {
    const std::uint8_t type = static_cast<std::uint8_t>(run[at]);
    // Only past such a cut can the length table see bytes beyond what is left.
    int n = end == run.size() ? TPacket::SplitLength(run, at) : TPacket::SplitLength(run.substr(at, end - at), 0);
    if (n < 0) n = 0;
    if (type >= 0xFD) Log.Add("Warning erroneous compression assumption");
    if (static_cast<std::size_t>(n) > end - at) n = 0;
    if (n == 0) Log.Add("Ok\xE4nt paket : " + std::to_string(type));
    const std::size_t size = n == 0 ? end - at : static_cast<std::size_t>(n);
    const char* sub = run.data() + at;
    at += size;
    if (n != 0) end = std::min(end, at + kMaxBody);
    // Only a well-formed unit state (its length word matches and it reaches past the tick)
    // is shortened; anything else is stored as it came and reads back the same.
    if (type == kUnitStateType && U16At(sub, size, kUnitStateLengthOffset) == size && size >= kUnitStateAfterTick) {
      const std::uint32_t tick = U32At(sub, size, kUnitStateTickOffset);
      if (!haveTick || tick != nextTick) {
        packet += static_cast<char>(kTickEntry);
        packet.append(sub + kUnitStateTickOffset, kUnitStateTickSize);
        haveTick = true;
      }
      nextTick = tick + 1;
      if (size == kUnitStateShortLength && HasShortTail(sub, size)) {
        packet += static_cast<char>(kShortUnitState);
      } else {
        packet += static_cast<char>(kCutUnitState);
        packet.append(sub + kUnitStateLengthOffset, 2);
        packet.append(sub + kUnitStateAfterTick, size - kUnitStateAfterTick);
      }
      continue;
    }
    if (type == kUnitStateType) {
      packet.append(sub, size);
      continue;
    }
    if (type == kCutUnitState || type == kTickEntry || type == kShortUnitState) continue;
    if (!onlyUnits) packet.append(sub, size);
  }
  CompressPacketInto(packet, stored);
  if (stored.empty()) stored.assign(1, static_cast<char>(kStoredPlain));
  else stored.erase(1, 2);
}

}  // namespace kvx
