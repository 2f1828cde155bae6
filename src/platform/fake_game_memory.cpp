/*
 * Keeps mapped byte regions in a map sorted by start address. Each access finds the region holding
 * an address, then walks across adjacent regions until the requested length is covered. Reads fail
 * entirely at any gap. Writes are logged first, then applied byte by byte until an unmapped or
 * read-only byte stops them.
 */
#include "platform/fake_game_memory.h"

#include <algorithm>
#include <iterator>

namespace kvx {

// One body serves both the const map (Bytes) and the mutable map (Write and SetWritable),
// returning a pointer of matching constness. Example: with regions at 0x100 (4 bytes) and 0x200,
// address 0x103 gives offset 3 in the first region, while 0x104 gives offset 4, which is past its
// end, so null.
template <class TRegions>
auto TFakeGameMemory::RegionAt(TRegions& regions, std::uintptr_t address, std::size_t& offset)
    -> decltype(&regions.begin()->second) {
  // The region just before the first start above address is the only candidate, because regions do
  // not overlap.
  auto next = regions.upper_bound(address);
  // The address lies below every region's start.
  if (next == regions.begin()) return nullptr;
  auto region = std::prev(next);
  offset = address - region->first;
  return offset < region->second.Bytes.size() ? &region->second : nullptr;
}

std::optional<std::string> TFakeGameMemory::Bytes(std::uintptr_t address, std::size_t count) const {
  std::string out;
  out.reserve(count);
  // A zero count returns an empty string. Example: with 4-byte regions at 0x100 and 0x104, reading
  // 6 bytes from 0x102 takes 2 bytes, then 4. A gap anywhere discards the partial result.
  while (out.size() < count) {
    std::size_t offset = 0;
    const TRegion* region = RegionAt(FRegions, address + out.size(), offset);
    if (region == nullptr) return std::nullopt;
    const std::size_t take = std::min(count - out.size(), region->Bytes.size() - offset);
    out.append(region->Bytes, offset, take);
  }
  return out;
}

std::optional<std::string> TFakeGameMemory::Read(std::uintptr_t address, std::size_t count) {
  return Bytes(address, count);
}

std::size_t TFakeGameMemory::Write(std::uintptr_t address, const std::string& bytes) {
  // Recorded before any check, so writes that fail or stop partway still appear in the log.
  FWrites.push_back({address, bytes});
  std::size_t written = 0;
  while (written < bytes.size()) {
    std::size_t offset = 0;
    TRegion* region = RegionAt(FRegions, address + written, offset);
    // Bytes already copied stay in place; the return value tells the caller how many landed.
    if (region == nullptr || !region->Writable) break;
    const std::size_t take = std::min(bytes.size() - written, region->Bytes.size() - offset);
    // Replaces exactly take bytes with take bytes, so the region's length never changes.
    region->Bytes.replace(offset, take, bytes, written, take);
    written += take;
  }
  return written;
}

void TFakeGameMemory::Map(std::uintptr_t address, const std::string& bytes, bool writable) {
  // Mapping at an existing start address replaces that whole region.
  FRegions[address] = TRegion{bytes, writable};
}

// Any address inside a region selects it, not only its start. An unmapped address changes nothing.
void TFakeGameMemory::SetWritable(std::uintptr_t address, bool writable) {
  std::size_t offset = 0;
  TRegion* region = RegionAt(FRegions, address, offset);
  if (region != nullptr) region->Writable = writable;
}

}  // namespace kvx
