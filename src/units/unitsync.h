// The unit list of a demo: which unit types the recorded game used and their checksums,
// rebuilt from the battle-room unit-list sub-packets stored in the demo.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvx {

struct UnitEntry {
  std::uint32_t UnitId = 0;
  std::uint32_t Crc = 0;
  std::uint16_t Value = 0;
  bool Enabled = false;
};

// A unit type the replayer adds to every unit list.
inline constexpr std::uint32_t ExtraUnitId = 0x92549357;
inline constexpr std::uint16_t kExtraUnitValue = 100;
// One stored unit-list sub-packet.
inline constexpr std::size_t kUnitEntrySize = 14;
inline constexpr std::uint8_t kUnitSubChecksum = 2;
inline constexpr std::uint8_t kUnitSubPresence = 3;
// The header checksum entry at the end of a demo's unit list carries this id.
inline constexpr std::uint32_t kIgnoredUnitId = 0xFFFFFFFF;

class TUnitSync {
 public:
  TUnitSync() = default;
  // Builds the list from a demo's unit-list block (14-byte entries; a shorter piece at the
  // end is ignored), then appends the extra unit type.
  explicit TUnitSync(const std::string& block);

  // Merges one 14-byte unit-list sub-packet; anything shorter is ignored.
  void ApplyEntry(const std::string& entry);
  void DropDisabled();
  UnitEntry* FindUnit(std::uint32_t id);
  const UnitEntry* FindUnit(std::uint32_t id) const;
  std::size_t UnitCount() const { return FUnits.size(); }
  const std::vector<UnitEntry>& Units() const { return FUnits; }
  // The 14 bytes announcing entry `index`: 1A 03 00 00 00 00, the unit id, then
  // 01 00 FF FF, or (ack) 01 01 and the entry's value. Empty when `index` is out of range.
  std::string MakeEntryPacket(std::size_t index, bool ack) const;
  // Unit ids of the entries in list order.
  std::vector<std::uint32_t> UnitIds() const;

 private:
  std::vector<UnitEntry> FUnits;
};

}  // namespace kvx
