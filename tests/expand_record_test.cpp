/*
 * Tests ExpandRecord, which turns a stored demo record back into a kind-3 run of sub-packets, and
 * ToRecordForm, which builds that stored form. The tick passed by reference is advanced by each
 * unit state (0x2C), so short forms are rebuilt from it: 0xFE sets the tick, 0xFF emits a short
 * state and 0xFD is a cut form that gets the tick inserted. Full unit states also fill slot 1 +
 * tick mod U of the unit value table. TickOnly mode keeps only unit states. Truncated or garbled
 * records must give results bounded by their own bytes.
 */
#include "demo/expand_record.h"

#include <gtest/gtest.h>

#include <random>

#include "reader_fixtures.h"
#include "demo/record_form.h"
#include "demo/savefile.h"
#include "test_bytes.h"

using namespace kvx;
using kvx::test::UnitState;
using kvx::test::ShortUnitState;
using namespace kvx::reader_test;

namespace {

// The kind byte of a plain run, as a string so that appending to it stays an append.
std::string Kind3() { return std::string(1, '\x03'); }
// Builds a chat sub-packet: kind 0x05, then the text NUL-padded to 64 bytes, 65 bytes in all.
std::string Chat(const std::string& text) { return "\x05" + text + std::string(64 - text.size(), '\0'); }

// 0xFE and a four-byte little-endian tick (10 00 00 00 = 16) set the counter without output. Each
// 0xFF then emits a short unit state for the current tick and advances it: 16, then 17, leaving
// 18.
TEST(ExpandRecord, ShortFormsGetCountedTicks) {
  TUnitValueTable table = MakeUnitValueTable(10);
  std::uint32_t tick = 0;
  const std::string result =
      ExpandRecord(Bytes({0x03, 0xFE, 0x10, 0x00, 0x00, 0x00, 0xFF, 0xFF}), 5, TExpandMode::Full, tick, table);
  EXPECT_EQ(result, Kind3() + ShortUnitState(16) + ShortUnitState(17));
  EXPECT_EQ(tick, 18u);
}

// In TickOnly mode the chat and the trailing 0x06 are dropped, leaving only the short state at
// tick 40. The tick still moves to 41, and Full mode keeps everything in stored order.
TEST(ExpandRecord, TickOnlyKeepsJustTheUnitStates) {
  TUnitValueTable table = MakeUnitValueTable(10);
  std::uint32_t tick = 40;
  const std::string stored = Kind3() + Chat("gg") + "\xFF" + Bytes({0x06});
  EXPECT_EQ(ExpandRecord(stored, 5, TExpandMode::TickOnly, tick, table), Kind3() + ShortUnitState(40));
  EXPECT_EQ(tick, 41u);
  tick = 40;
  EXPECT_EQ(ExpandRecord(stored, 5, TExpandMode::Full, tick, table),
            Kind3() + Chat("gg") + ShortUnitState(40) + Bytes({0x06}));
}

TEST(ExpandRecord, DroppedTypesAndUnconvertedUnitStates) {
  TUnitValueTable table = MakeUnitValueTable(10);
  std::uint32_t tick = 5;
  // 0x14 never comes out; a raw 0x2C sets the tick and is dropped; a run without unit
  // states leaves the tick alone.
  const std::string raw = UnitState(900, "abc");
  std::string stored = Kind3() + std::string(24, '\x14');
  stored[1] = 0x14;
  EXPECT_EQ(ExpandRecord(stored, 5, TExpandMode::Full, tick, table), "\x03");
  EXPECT_EQ(tick, 5u);
  // The raw state sets the tick to 900 and is dropped. The 0xFF then emits the short state at 900
  // and leaves 901.
  EXPECT_EQ(ExpandRecord(Kind3() + raw + "\xFF", 5, TExpandMode::Full, tick, table), Kind3() + ShortUnitState(900));
  EXPECT_EQ(tick, 901u);
  // 0x06 takes the rest of the run, so 7 and 8 pass through unread and the tick stays at 901.
  EXPECT_EQ(ExpandRecord(Bytes({3, 6, 7, 8}), 5, TExpandMode::Full, tick, table), Bytes({3, 6, 7, 8}));
  EXPECT_EQ(tick, 901u);
}

// Version 3 records carry four bytes ("ABCD") after the kind, which are skipped. Version 4 does
// not skip them, so only the kind byte is checked there. A version-3 record shorter than those
// four bytes gives the kind alone.
TEST(ExpandRecord, Version3SkipsFourBytesAfterTheKind) {
  TUnitValueTable table = MakeUnitValueTable(10);
  std::uint32_t tick = 0;
  const std::string run = Bytes({0xFE, 7, 0, 0, 0, 0xFF, 0x06});
  EXPECT_EQ(ExpandRecord("\x03" "ABCD" + run, 3, TExpandMode::Full, tick, table),
            Kind3() + ShortUnitState(7) + Bytes({0x06}));
  tick = 0;
  EXPECT_EQ(ExpandRecord("\x03" "ABCD" + run, 4, TExpandMode::Full, tick, table)[0], '\x03');
  EXPECT_EQ(ExpandRecord(Bytes({3, 1, 2}), 3, TExpandMode::Full, tick, table), "\x03");
}

TEST(ExpandRecord, FullUnitStateFillsTheSlotOfItsTick) {
  // A unit state whose bytes 7-8 are FF FF carries, in bits 2..17 of bytes 10-13, the
  // value for slot 1 + (tick mod U).
  const std::uint32_t value = 0xBEEF;
  std::string tail = Bytes({0xFF, 0xFF, 0x00});
  std::string bits;
  // The value sits above two set low bits, in bits 2..17, so recovering 0xBEEF means shifting
  // right by 2.
  AppendU32(bits, (value << 2) | 0x3);
  tail += bits + "zz";
  // MakeUnitValueTable(U) gives U + 1 entries: U in entry 0, then zeros.
  TUnitValueTable table = MakeUnitValueTable(7);
  ASSERT_EQ(table.size(), 8u);
  EXPECT_EQ(table[0], 7);
  const std::string stored = ToRecordForm(UnitState(100, tail), false);
  std::uint32_t tick = 0;
  // TickOnly keeps unit states, so the full state comes back raw while it also fills the table.
  EXPECT_EQ(ExpandRecord(stored, 5, TExpandMode::TickOnly, tick, table), Kind3() + UnitState(100, tail));
  EXPECT_EQ(tick, 101u);
  // 100 mod 7 = 2, so slot 3 receives 0xBEEF and every other slot stays zero.
  EXPECT_EQ(table[1 + 100 % 7], value);
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_EQ(table[i], i == 1 + 100 % 7 ? value : 0) << i;

  // Bytes 7-8 not FF FF: no value.
  std::string other = tail;
  // Byte 8 of the unit state becomes 00, so the FF FF marker no longer matches.
  other[1] = 0x00;
  TUnitValueTable untouched = MakeUnitValueTable(7);
  tick = 0;
  ExpandRecord(ToRecordForm(UnitState(100, other), false), 5, TExpandMode::Full, tick, untouched);
  EXPECT_EQ(untouched, MakeUnitValueTable(7));

  // U = 0, an empty table, and a table shorter than its entry 0 claims: nothing written
  // outside, the sub-packet still comes out.
  TUnitValueTable zero = MakeUnitValueTable(0);
  TUnitValueTable empty;
  TUnitValueTable lying = {60000, 0, 0};
  for (TUnitValueTable* t : {&zero, &empty, &lying}) {
    const TUnitValueTable before = *t;
    // For the lying table the slots are 1 + t mod 60000: 1, 3, 60000 and 1 + 47295. At 0xFFFFFFFF
    // the tick wraps to 0, which start + 1 also gives in 32-bit arithmetic.
    for (std::uint32_t start : {0u, 2u, 59999u, 0xFFFFFFFFu}) {
      tick = start;
      // The cut form is 0xFD, the two-byte length word taken from a real unit state, and the tail.
      // It is rebuilt as a full unit state with the current tick, here each start value.
      EXPECT_EQ(ExpandRecord(Kind3() + std::string("\xFD", 1) + UnitState(0, tail).substr(1, 2) + tail, 5,
                             TExpandMode::Full, tick, *t),
                Kind3() + UnitState(start, tail));
      EXPECT_EQ(tick, start + 1);
    }
    // The lying table gets slot 1 written, so the unchanged check applies to the other two tables
    // only.
    if (t != &lying) {
      EXPECT_EQ(*t, before);
    }
  }
  // Of the slots 1, 3, 60000 and 47296 only slot 1 lies inside the short table.
  EXPECT_EQ(lying, (TUnitValueTable{60000, value, 0}));
}

// Each run is packed by ToRecordForm and must expand back byte for byte in Full mode. In TickOnly
// mode it must give only its 0x2C sub-packets and the tick after the last of them.
TEST(ExpandRecord, RecordFormRoundTripsTheRun) {
  std::mt19937 random(7);
  auto randomBytes = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(random() & 0xFF);
    return s;
  };
  const std::string ping = std::string(1, '\x02') + std::string(12, 'p');
  const std::vector<std::vector<std::string>> runs = {
      {ShortUnitState(1000)},
      {ShortUnitState(1000), ShortUnitState(1001), UnitState(1002, "abcdefghijklm")},
      {Chat("hello"), UnitState(50, "xyz"), ping, UnitState(51, Bytes({0xFF, 0xFF, 1, 2, 3, 4, 5})), Bytes({0x06})},
      // Ticks that do not follow each other need a fresh tick entry each.
      {UnitState(10, "a"), UnitState(20, "b"), ShortUnitState(5), ShortUnitState(6)},
      // Long and repetitive: stored compressed.
      {Chat("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), Chat("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
       UnitState(7, std::string(300, 'q')), ShortUnitState(8)},
      {Bytes({0x06}), Bytes({0x17, 3}), Bytes({0xFC, 1, 2, 3, 4}), Bytes({0xFB, 2, 0, 9, 9})},
      // Random unit states and pings.
      {UnitState(123456, randomBytes(40)), ping, UnitState(123457, randomBytes(900)), UnitState(1, randomBytes(3))},
  };
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::string run;
    for (const auto& sub : runs[i]) run += sub;
    const std::string stored = ToRecordForm(run, false);
    TUnitValueTable table = MakeUnitValueTable(250);
    std::uint32_t tick = 0;
    EXPECT_EQ(ExpandRecord(stored, 5, TExpandMode::Full, tick, table), Kind3() + run) << "run " << i;
    // Tick-only gives the unit states alone, and the tick after the last of them.
    std::string unitStates;
    std::uint32_t tickAfter = 0;
    for (const auto& sub : runs[i]) {
      if (static_cast<std::uint8_t>(sub[0]) == 0x2C) {
        unitStates += sub;
        // The tick sits at offset 3 of a unit state, after the kind and the two-byte length word.
        tickAfter = GetU32(sub, 3) + 1;
      }
    }
    tick = 0;
    EXPECT_EQ(ExpandRecord(stored, 5, TExpandMode::TickOnly, tick, table), Kind3() + unitStates) << "run " << i;
    EXPECT_EQ(tick, tickAfter) << "run " << i;
  }
  // The compressed case really is compressed.
  std::string longRun;
  for (const auto& sub : runs[4]) longRun += sub;
  // Kind byte 0x04 marks a compressed stored record; 0x03 marks a plain one.
  EXPECT_EQ(ToRecordForm(longRun, false)[0], '\x04');
}

TEST(ExpandRecord, DamagedInputStaysWithinItsBytes) {
  TUnitValueTable table = MakeUnitValueTable(3);
  std::uint32_t tick = 0x11223344;
  const struct {
    const char* what;
    std::string stored;
    std::uint32_t tickBefore;
    std::string expected;
    std::uint32_t tickAfter;
  } cases[] = {
      {"empty", "", 0x11223344, "\x03", 0x11223344},
      {"kind only", "\x03", 0x11223344, "\x03", 0x11223344},
      {"compressed kind only", "\x04", 0x11223344, "\x03", 0x11223344},
      {"tick entry cut", Bytes({3, 0xFE, 0x01, 0x02}), 0x11223344, "\x03", 0x0201},
      {"cut form with length word 3", Bytes({3, 0xFD, 3, 0, 0xAA}), 0, Bytes({3, 0x2C, 3, 0, 0, 0, 0, 0, 0xAA}), 1},
      {"cut form of one byte", Bytes({3, 0xFD}), 0, Bytes({3, 0x2C, 0, 0, 0, 0}), 1},
      {"cut form longer than the run", Bytes({3, 0xFD, 0xFF, 0xFF, 1}), 0,
       Bytes({3, 0x2C, 0xFF, 0xFF, 0, 0, 0, 0, 1}), 1},
      {"raw unit state cut", Bytes({3, 0x2C, 0x30, 0x00, 0x09}), 0x11223344, "\x03", 0x09},
      {"unlisted type takes the rest", Bytes({3, 0x06, 0x01, 0xEE, 0x06}), 0, Bytes({3, 0x06, 0x01, 0xEE, 0x06}), 0},
  };
  // Cut tick fields are read from the bytes present, zero-filled: FE 01 02 gives 0x0201, and a raw
  // state cut after one tick byte gives 9. A cut form whose length word exceeds the run keeps that
  // word and is followed only by the bytes that exist.
  for (const auto& c : cases) {
    tick = c.tickBefore;
    EXPECT_EQ(ExpandRecord(c.stored, 5, TExpandMode::Full, tick, table), c.expected) << c.what;
    EXPECT_EQ(tick, c.tickAfter) << c.what;
  }
  // A compressed stream naming bytes it never produced, and a run longer than a packet.
  tick = 0;
  const std::string garbage = Bytes({4, 0xFF, 0xF0, 0xFF, 0x12, 0x34, 0xFF, 0xFF});
  // A compressed stream that refers back to bytes it never produced still yields output beginning
  // with the kind byte.
  EXPECT_EQ(ExpandRecord(garbage, 5, TExpandMode::Full, tick, table)[0], '\x03');
  const std::string huge = Kind3() + std::string(20000, '\x06');
  // Of 20000 one-byte 0x06 sub-packets only 10000 come out, so the result is capped at the kind
  // byte plus 10000 bytes.
  EXPECT_EQ(ExpandRecord(huge, 5, TExpandMode::Full, tick, table), Kind3() + std::string(10000, '\x06'));
}

TEST(ExpandRecord, ClassOperationOfTheSaveFile) {
  TUnitValueTable table = MakeUnitValueTable(1);
  std::uint32_t tick = 1;
  // The same expansion is reachable as a static member of TSaveFile: a lone 0xFF at tick 1 gives
  // one short unit state.
  EXPECT_EQ(TSaveFile::ExpandRecord(Bytes({3, 0xFF}), 5, TExpandMode::Full, tick, table), Kind3() + ShortUnitState(1));
}

}  // namespace
