/*
 * Feeds TUnitSync hand-built 14-byte unit-list entries and checks the unit list it keeps. Presence
 * entries (sub-type 3) and checksum entries (sub-type 2) for the same id merge into one unit, in
 * first-seen order. Other entries are ignored, and the extra unit is appended last. The tests also
 * cover dropping disabled units and rebuilding one entry per unit with MakeEntryPacket.
 */
#include "units/unitsync.h"

#include <gtest/gtest.h>

#include "wire/textdata.h"

namespace kvx {
namespace {

// An entry is the type, the sub-type, four bytes, the id and the tail word, with words
// little-endian. MakeEntryPacket writes zeros in place of the four 0xA5 bytes, so they are not
// carried through.
std::string Entry(std::uint8_t type, std::uint8_t subType, std::uint32_t id, std::uint32_t tail) {
  std::string e;
  e.push_back(static_cast<char>(type));
  e.push_back(static_cast<char>(subType));
  AppendU32(e, 0xA5A5A5A5);  // not used by the list
  AppendU32(e, id);
  AppendU32(e, tail);
  return e;
}
// The tail's low word is 0x0101 when enabled and 0x0001 when disabled, and its high word is the
// value; value 7 enabled gives 0x00070101.
std::string Presence(std::uint32_t id, bool enabled, std::uint16_t value) {
  return Entry(0x1A, 3, id, (enabled ? 0x0101u : 0x0001u) | (static_cast<std::uint32_t>(value) << 16));
}
std::string Checksum(std::uint32_t id, std::uint32_t crc) { return Entry(0x1A, 2, id, crc); }
// The entry the recorder writes after the unit list: 1A 09 <checksum> FF FF FF FF 01 00 00 00.
std::string HeaderChecksumEntry(std::uint32_t checksum) {
  std::string e("\x1A\x09", 2);
  AppendU32(e, checksum);
  AppendU32(e, 0xFFFFFFFF);
  AppendU32(e, 1);
  return e;
}

TEST(UnitSync, PresenceAndChecksumMergeIntoOneEntryAndExtraUnitEnds) {
  // The checksum for 0x22 arrives before its presence entry and still lands in the same unit. The
  // sub-type 9 entry adds nothing.
  TUnitSync units(Presence(0x11, true, 7) + Checksum(0x11, 0xCAFEBABE) + Checksum(0x22, 0x1234) +
                  Presence(0x22, false, 9) + HeaderChecksumEntry(0xDEADBEEF));
  ASSERT_EQ(units.UnitCount(), 3u);
  const auto& u = units.Units();
  EXPECT_EQ(u[0].UnitId, 0x11u);
  EXPECT_EQ(u[0].Crc, 0xCAFEBABEu);
  EXPECT_EQ(u[0].Value, 7);
  EXPECT_TRUE(u[0].Enabled);
  EXPECT_EQ(u[1].UnitId, 0x22u);
  EXPECT_EQ(u[1].Crc, 0x1234u);
  EXPECT_EQ(u[1].Value, 9);
  EXPECT_FALSE(u[1].Enabled);
  // The extra unit comes after all listed units, with no checksum, value 100 and enabled.
  EXPECT_EQ(u[2].UnitId, ExtraUnitId);
  EXPECT_EQ(u[2].Crc, 0u);
  EXPECT_EQ(u[2].Value, 100);
  EXPECT_TRUE(u[2].Enabled);

  units.DropDisabled();
  EXPECT_EQ(units.UnitIds(), (std::vector<std::uint32_t>{0x11, ExtraUnitId}));
}

TEST(UnitSync, ChecksumFirstCreatesDisabledEntryUntilPresence) {
  TUnitSync units(Checksum(0x33, 5));
  ASSERT_NE(units.FindUnit(0x33), nullptr);
  EXPECT_FALSE(units.FindUnit(0x33)->Enabled);
  units.ApplyEntry(Presence(0x33, true, 1));
  EXPECT_TRUE(units.FindUnit(0x33)->Enabled);
  EXPECT_EQ(units.FindUnit(0x33)->Crc, 5u);
  // A later presence entry with any other word disables it again.
  units.ApplyEntry(Entry(0x1A, 3, 0x33, 0x00020100));
  EXPECT_FALSE(units.FindUnit(0x33)->Enabled);
  EXPECT_EQ(units.FindUnit(0x33)->Value, 2);
}

TEST(UnitSync, IgnoredEntries) {
  const std::string ignored[] = {
      Entry(0x14, 3, 0x44, 0x0101),          // type byte 0x14
      Entry(0x24, 2, 0x45, 0x0101),          // type byte 0x24
      Presence(0xFFFFFFFF, true, 1),         // id FF FF FF FF
      Entry(0x1A, 4, 0x46, 0x0101),          // other sub-types
      Entry(0x1A, 9, 0x47, 1),
      Presence(0x48, true, 1).substr(0, 13),  // too short to be an entry
  };
  // An empty block still starts the list with the extra unit.
  TUnitSync units("");
  for (const auto& e : ignored) units.ApplyEntry(e);
  EXPECT_EQ(units.UnitIds(), std::vector<std::uint32_t>{ExtraUnitId});
}

TEST(UnitSync, IncompleteTailOfBlockIgnored) {
  // The ten bytes left after the first entry are short of a whole entry and are skipped.
  const std::string block = Presence(1, true, 1) + Presence(2, true, 2).substr(0, 10);
  TUnitSync units(block);
  EXPECT_EQ(units.UnitIds(), (std::vector<std::uint32_t>{1, ExtraUnitId}));
  EXPECT_EQ(TUnitSync("").UnitIds(), std::vector<std::uint32_t>{ExtraUnitId});
}

TEST(UnitSync, DropDisabledKeepsOrder) {
  TUnitSync units(Presence(5, true, 0) + Presence(6, false, 0) + Presence(7, true, 0) + Presence(8, false, 0) +
                  Presence(9, true, 0));
  units.DropDisabled();
  EXPECT_EQ(units.UnitIds(), (std::vector<std::uint32_t>{5, 7, 9, ExtraUnitId}));
  EXPECT_EQ(units.FindUnit(6), nullptr);
}

TEST(UnitSync, MakeEntryPacket) {
  TUnitSync units(Presence(0x04030201, true, 0x0605));
  // Without the flag, the enabled byte is 00 and the value FFFF. With it, the stored 01 and the
  // value 0x0605 as 05 06 appear. The four bytes after the sub-type are zero either way.
  EXPECT_EQ(units.MakeEntryPacket(0, false), std::string("\x1A\x03\0\0\0\0\x01\x02\x03\x04\x01\x00\xFF\xFF", 14));
  EXPECT_EQ(units.MakeEntryPacket(0, true), std::string("\x1A\x03\0\0\0\0\x01\x02\x03\x04\x01\x01\x05\x06", 14));
  // Index 1 is the extra unit, with its own id and value 100 (0x64).
  EXPECT_EQ(units.MakeEntryPacket(1, true), std::string("\x1A\x03\0\0\0\0\x57\x93\x54\x92\x01\x01\x64\x00", 14));
  // An index past the last unit gives an empty string.
  EXPECT_TRUE(units.MakeEntryPacket(2, true).empty());
}

}  // namespace
}  // namespace kvx
