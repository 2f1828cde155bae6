// Reading a player's name through the platform's name record, checked against the block.
#include "recorder/core/player_name.h"

#include <cstdint>
#include <cstring>

namespace kvx::recorder {

// The record is copied out of the block instead of being read in place, so a block that is not
// aligned for the record is never read through a misaligned pointer.
std::string NameFromRecord(const void* block, dp::DWORD size) {
  if (block == nullptr || size < sizeof(dp::DPNAME)) return {};
  dp::DPNAME record;
  std::memcpy(&record, block, sizeof record);
  const auto base = reinterpret_cast<std::uintptr_t>(block);
  const char* bytes = static_cast<const char*>(block);
  auto textAt = [&](const char* pointer) -> std::string {
    const auto at = reinterpret_cast<std::uintptr_t>(pointer);
    // A pointer counts only in the range from base plus sizeof(DPNAME) up to base plus size; with
    // a block at 1000 of size 64, an address of 1064 or beyond gives an empty text.
    if (pointer == nullptr || at < base + sizeof(dp::DPNAME) || at >= base + size) return {};
    const std::size_t offset = at - base;
    const void* zero = std::memchr(bytes + offset, 0, size - offset);
    // With no zero byte before the block's end, the text runs to the end.
    const std::size_t end = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : size;
    return std::string(bytes + offset, end - offset);
  };
  std::string name = textAt(record.lpszLongNameA);
  // An empty long name, whether its pointer was out of range or its text empty, falls back to the
  // short name.
  if (name.empty()) name = textAt(record.lpszShortNameA);
  return name;
}

}  // namespace kvx::recorder
