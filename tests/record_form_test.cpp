/*
 * Checks ToRecordForm, which turns a run of game sub-packets into a stored record body: a kind
 * byte (3 plain, 4 compressed) followed by sub-packets in which unit states become tick entries
 * (0xFE), short markers (0xFF) or length-kept entries (0xFD). Table cases fix the exact bytes, one
 * case forces compression, and a seeded random round trip reads each result back through Expand.
 */
#include "demo/record_form.h"

#include <gtest/gtest.h>

#include <random>

#include "wire/packet.h"
#include "wire/textdata.h"
#include "test_bytes.h"

using namespace kvx;
using kvx::test::Bytes;
using kvx::test::UnitState;
using kvx::test::ShortUnitState;

namespace {



// The reading direction, written out here from the file format so the writer is checked
// against the format and not against itself.
std::string Expand(const std::string& stored) {
  // The stored form keeps only the kind byte of the three-byte packet head. Two zero bytes fill
  // the rest, so Decompress and substr(3) below see a whole head: {3, 0xFE, ...} becomes {3, 0, 0,
  // 0xFE, ...}.
  std::string packet = stored.substr(0, 1) + std::string(2, '\0') + stored.substr(1);
  if (GetU8(packet, 0) == 4) packet = TPacket::Decompress(packet);
  std::string rest = packet.substr(3);
  std::string out;
  std::string sub;
  std::uint32_t tick = 0;
  while (!rest.empty()) {
    // Split moves the leading sub-packet of rest into sub, and the loop ends once rest is used up.
    TPacket::Split(rest, true, sub);
    switch (GetU8(sub, 0)) {
      case 0xFE:
        // A tick entry only sets the count and adds nothing to the output.
        tick = GetU32(sub, 1);
        break;
      case 0xFF:
        // Each marker uses the current tick and advances it, so {0xFE, 7, 0, 0, 0, 0xFF, 0xFF}
        // rebuilds the states for ticks 7 and 8.
        out += ShortUnitState(tick++);
        break;
      case 0xFD: {
        // Rebuilds the full unit state: type byte 0x2C, the stored two-byte length word, the tick
        // from the running count, then the remaining tail.
        std::string s = sub.substr(0, 1);
        s[0] = 0x2C;
        s += sub.substr(1, 2);
        AppendU32(s, tick++);
        out += s + sub.substr(3);
        break;
      }
      default:
        out += sub;
    }
  }
  return out;
}

}  // namespace

TEST(ToRecordForm, StoresUnitStatesInTheirShortForms) {
  const std::string chat = std::string(1, '\x05') + std::string(64, 'h');
  // 20 is 1 type byte, 2 length bytes, 4 tick bytes and 13 tail bytes, which is what Expand's 0xFD
  // branch adds back.
  const std::string twenty = UnitState(0x01020304, "ABCDEFGHIJKLM");  // length 20
  struct Case {
    const char* name;
    std::string run;
    bool onlyUnits;
    std::string stored;
  } cases[] = {
      {"one 11-byte unit state", ShortUnitState(0x11223344), false,
       Bytes({3, 0xFE, 0x44, 0x33, 0x22, 0x11, 0xFF})},
      {"consecutive ticks share one tick entry", ShortUnitState(7) + ShortUnitState(8), false,
       Bytes({3, 0xFE, 7, 0, 0, 0, 0xFF, 0xFF})},
      {"a 20-byte unit state keeps its length word", twenty, false,
       Bytes({3, 0xFE, 4, 3, 2, 1, 0xFD, 20, 0}) + "ABCDEFGHIJKLM"},
      {"other sub-packets stay as they are", Bytes({0x29, 1, 0}) + ShortUnitState(9) + Bytes({0x06}), false,
       Bytes({3, 0x29, 1, 0, 0xFE, 9, 0, 0, 0, 0xFF, 0x06})},
      {"only units drops the rest", chat + ShortUnitState(9) + Bytes({0x06}), true,
       Bytes({3, 0xFE, 9, 0, 0, 0, 0xFF})},
      {"only units with no unit state leaves just the kind", chat + Bytes({0x06}), true, Bytes({3})},
      {"empty run", "", false, Bytes({3})},
      {"a tick that does not follow the count gets its own entry", ShortUnitState(7) + ShortUnitState(20), false,
       Bytes({3, 0xFE, 7, 0, 0, 0, 0xFF, 0xFE, 20, 0, 0, 0, 0xFF})},
      {"an 11-byte unit state with another tail keeps its bytes", UnitState(5, "wxyz"), false,
       Bytes({3, 0xFE, 5, 0, 0, 0, 0xFD, 11, 0}) + "wxyz"},
      {"demo-only types from a peer are dropped", Bytes({0xFE, 1, 2, 3, 4, 0xFF}) + Bytes({0x06}), false,
       Bytes({3, 0x06})},
      {"a unit state too short for a tick is kept raw", Bytes({0x2C, 0x03, 0x00}) + Bytes({0x06}), false,
       Bytes({3, 0x2C, 3, 0, 0x06})},
  };
  for (const Case& c : cases) {
    // HexDump on both sides makes a mismatch print readable bytes, and the case name marks the
    // failing row.
    EXPECT_EQ(HexDump(ToRecordForm(c.run, c.onlyUnits)), HexDump(c.stored)) << c.name;
  }
}

TEST(ToRecordForm, CompressesWhenThatIsShorter) {
  std::string run;
  // 40 unit states of 37 bytes each (1 + 2 + 4 + 30) give 1480 bytes of repetitive input.
  for (std::uint32_t t = 100; t < 140; ++t) run += UnitState(t, std::string(30, 'q'));
  const std::string stored = ToRecordForm(run, false);
  ASSERT_EQ(GetU8(stored, 0), 4);
  // Compression must bring those 1480 bytes under 370.
  EXPECT_LT(stored.size(), run.size() / 4);
  EXPECT_EQ(Expand(stored), run);
}

TEST(ToRecordForm, ReadingBackGivesTheRunAgain) {
  // A fixed seed gives the same 300 rounds on every run, so a reported round number can be
  // replayed.
  std::mt19937 rng(12345);
  auto byte = [&] { return static_cast<char>(rng() & 0xFF); };
  for (int round = 0; round < 300; ++round) {
    std::string run;
    std::uint32_t tick = rng();
    // Each round has 0 to 7 sub-packets, and a count of 0 gives the empty run handled below.
    const int count = static_cast<int>(rng() % 8);
    for (int i = 0; i < count; ++i) {
      switch (rng() % 5) {
        case 0:
          run += ShortUnitState(tick++);
          break;
        case 1: {
          std::string tail(rng() % 40, '\0');
          for (char& ch : tail) ch = byte();
          run += UnitState(tick++, tail);
          break;
        }
        case 2:
          // Breaking the tick sequence makes the writer start a new 0xFE entry.
          tick += 1 + rng() % 50;  // a gap in the ticks
          run += ShortUnitState(tick++);
          break;
        case 3: {
          std::string chat(1, '\x05');
          for (int k = 0; k < 64; ++k) chat += byte();
          run += chat;
          break;
        }
        default:
          run += Bytes({0x0B, 1, 2, 1, 0, 0x3C, 0x70, 0xC1, 0x01});
      }
    }
    const std::string stored = ToRecordForm(run, false);
    if (run.empty()) {
      // An empty run stores only the kind byte, as in the table's empty-run case.
      EXPECT_EQ(stored.size(), 1u);
      continue;
    }
    EXPECT_EQ(HexDump(Expand(stored)), HexDump(run)) << "round " << round;
  }
}
