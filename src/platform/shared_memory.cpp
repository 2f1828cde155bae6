/*
 * Gives every shared block bounds-checked access to 32-bit words and byte runs on top of the Data
 * and Size a concrete view provides.
 */
#include "platform/shared_memory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace kvx {

// Words are loaded and stored in native byte order, so the little-endian layout holds only on such
// machines.
static_assert(std::endian::native == std::endian::little, "shared blocks hold little-endian words");

std::uint32_t TSharedMemory::ReadU32(std::size_t offset) {
  std::uint8_t* base = Data();
  // The offset is compared first so Size() - offset cannot wrap; with Size 8, offset 4 reads a
  // word, while offset 5 leaves 3 bytes and returns 0.
  if (base == nullptr || offset > Size() || Size() - offset < 4) return 0;
  std::uint8_t* at = base + offset;
  if (reinterpret_cast<std::uintptr_t>(at) % alignof(std::uint32_t) == 0) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(at)).load(std::memory_order_acquire);
  }
  // An unaligned word is copied bytewise with no atomicity, so a concurrent writer may be seen
  // half done.
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

void TSharedMemory::WriteU32(std::size_t offset, std::uint32_t value) {
  std::uint8_t* base = Data();
  if (base == nullptr || offset > Size() || Size() - offset < 4) return;
  std::uint8_t* at = base + offset;
  if (reinterpret_cast<std::uintptr_t>(at) % alignof(std::uint32_t) == 0) {
    // Release: the data a flag word guards is visible before the flag itself.
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(at)).store(value, std::memory_order_release);
    return;
  }
  std::memcpy(at, &value, 4);
}

std::string TSharedMemory::ReadBytes(std::size_t offset, std::size_t count) {
  std::uint8_t* base = Data();
  if (base == nullptr || offset >= Size()) return {};
  // Clipped to the block's end: with Size 8, offset 6 and count 4 return 2 bytes.
  const std::size_t n = std::min(count, Size() - offset);
  return std::string(reinterpret_cast<const char*>(base + offset), n);
}

std::size_t TSharedMemory::WriteBytes(std::size_t offset, const std::string& bytes) {
  std::uint8_t* base = Data();
  if (base == nullptr || offset >= Size()) return 0;
  const std::size_t n = std::min(bytes.size(), Size() - offset);
  std::memcpy(base + offset, bytes.data(), n);
  return n;
}

}  // namespace kvx
