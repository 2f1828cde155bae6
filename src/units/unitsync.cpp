/*
 * Rebuilds a unit list from 14-byte unit-list entries. Each entry carries a unit id at offset 6.
 * Presence entries set the enabled flag and value, and checksum entries set the checksum. Both
 * update an existing id in place, so ids stay unique and keep first-seen order. MakeEntryPacket
 * writes the same layout back out.
 */
#include "units/unitsync.h"

#include <algorithm>

#include "wire/textdata.h"

namespace kvx {

namespace {
constexpr std::uint8_t kUnitListType = 0x1A;
constexpr std::uint16_t kEnabledWord = 0x0101;
}  // namespace

TUnitSync::TUnitSync(const std::string& block) {
  // A 30-byte block reads entries at 0 and 14; the last 2 bytes are ignored.
  for (std::size_t at = 0; at + kUnitEntrySize <= block.size(); at += kUnitEntrySize)
    ApplyEntry(block.substr(at, kUnitEntrySize));
  FUnits.push_back(UnitEntry{ExtraUnitId, 0, kExtraUnitValue, true});
}

void TUnitSync::ApplyEntry(const std::string& entry) {
  if (entry.size() < kUnitEntrySize) return;
  const std::uint8_t type = GetU8(entry, 0);
  // Entries of type 0x14 or 0x24 are skipped before their id is read.
  if (type == 0x14 || type == 0x24) return;
  const std::uint32_t id = GetU32(entry, 6);
  if (id == kIgnoredUnitId) return;
  const std::uint8_t subType = GetU8(entry, 1);
  if (subType == kUnitSubPresence) {
    // Enabled only when the word at offset 10 equals 0x0101 exactly.
    const bool enabled = GetU16(entry, 10) == kEnabledWord;
    const std::uint16_t value = GetU16(entry, 12);
    if (UnitEntry* unit = FindUnit(id)) {
      unit->Enabled = enabled;
      unit->Value = value;
    } else {
      FUnits.push_back(UnitEntry{id, 0, value, enabled});
    }
  } else if (subType == kUnitSubChecksum) {
    const std::uint32_t crc = GetU32(entry, 10);
    // A checksum seen before any presence entry creates a disabled entry, which a later presence
    // entry for the same id can enable.
    if (UnitEntry* unit = FindUnit(id)) unit->Crc = crc;
    else FUnits.push_back(UnitEntry{id, crc, 0, false});
  }
}

void TUnitSync::DropDisabled() {
  FUnits.erase(std::remove_if(FUnits.begin(), FUnits.end(), [](const UnitEntry& u) { return !u.Enabled; }),
               FUnits.end());
}

UnitEntry* TUnitSync::FindUnit(std::uint32_t id) {
  auto it = std::find_if(FUnits.begin(), FUnits.end(), [id](const UnitEntry& u) { return u.UnitId == id; });
  return it == FUnits.end() ? nullptr : &*it;
}

const UnitEntry* TUnitSync::FindUnit(std::uint32_t id) const {
  return const_cast<TUnitSync*>(this)->FindUnit(id);
}

std::string TUnitSync::MakeEntryPacket(std::size_t index, bool ack) const {
  if (index >= FUnits.size()) return {};
  const UnitEntry& unit = FUnits[index];
  std::string out;
  out.reserve(kUnitEntrySize);
  out.push_back(static_cast<char>(kUnitListType));
  out.push_back(static_cast<char>(kUnitSubPresence));
  // Bytes 2 to 5 are zero and the id fills 6 to 9, the offsets ApplyEntry reads.
  out.append(4, '\0');
  AppendU32(out, unit.UnitId);
  if (ack) {
    out.push_back('\x01');
    out.push_back('\x01');
    AppendU16(out, unit.Value);
  } else {
    // The explicit length keeps the embedded zero byte. Read back, this form's word at offset 10
    // is not 0x0101, so the entry stays disabled.
    out.append("\x01\x00\xFF\xFF", 4);
  }
  return out;
}

std::vector<std::uint32_t> TUnitSync::UnitIds() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(FUnits.size());
  for (const auto& unit : FUnits) ids.push_back(unit.UnitId);
  return ids;
}

}  // namespace kvx
