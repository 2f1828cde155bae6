// A pretend address space for tests: regions of bytes placed at chosen addresses,
// writable or not. Reads and writes outside the regions fail as the system's would.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/game_memory.h"

namespace kvx {

class TFakeGameMemory : public TGameMemory {
 public:
  std::optional<std::string> Read(std::uintptr_t address, std::size_t count) override;
  // Stops at the first byte that is not mapped or not writable.
  std::size_t Write(std::uintptr_t address, const std::string& bytes) override;

  // Places bytes at address; regions must not overlap.
  void Map(std::uintptr_t address, const std::string& bytes, bool writable = true);
  // Makes writes into the region holding address fail (or succeed again).
  void SetWritable(std::uintptr_t address, bool writable);
  // The current bytes, or nothing when not all mapped (like Read, for checks).
  std::optional<std::string> Bytes(std::uintptr_t address, std::size_t count) const;

  struct TWrite {
    std::uintptr_t Address;
    std::string Bytes;
  };
  // Every Write call in order, successful or not.
  const std::vector<TWrite>& Writes() const { return FWrites; }

 private:
  struct TRegion {
    std::string Bytes;
    bool Writable = true;
  };
  // The region holding address, with the offset of address in it; null when unmapped.
  template <class TRegions>
  static auto RegionAt(TRegions& regions, std::uintptr_t address, std::size_t& offset)
      -> decltype(&regions.begin()->second);

  std::map<std::uintptr_t, TRegion> FRegions;  // by start address
  std::vector<TWrite> FWrites;
};

}  // namespace kvx
