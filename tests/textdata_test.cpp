/*
 * Pins the text and byte helpers: fixed-width hex with an overflow marker, the dollar notation for
 * dumping and decoding bytes, bit and little-endian reads that treat bytes past the end as zero,
 * path and file-name cleanup, a self-inverse XOR, ASCII lowering and CRC-32. Each test gives edge
 * inputs such as empty, null, zero-width or truncated data and compares the exact output.
 */
#include "wire/textdata.h"

#include <gtest/gtest.h>

using namespace kvx;

TEST(HexDigits, PadsAndFlagsOverflow) {
  EXPECT_EQ(HexDigits(0x1F, 2), "1F");
  // When the value needs more digits than asked for, only the lowest digits are kept and the
  // marker is appended, so 0x1234 in two digits gives 34.
  EXPECT_EQ(HexDigits(0x1234, 2), "34(overflow)");
  EXPECT_EQ(HexDigits(5, 0), "(overflow)");
  EXPECT_EQ(HexDigits(0, 0), "");
  EXPECT_EQ(HexDigits(0xDEADBEEF, 8), "DEADBEEF");
  EXPECT_EQ(HexDigits(0xA, 4), "000A");
}

TEST(HexDump, DollarPerByte) {
  const unsigned char b[] = {0x05, 0x0A, 0xFF};
  EXPECT_EQ(HexDump(b, 3), "$05$0A$FF");
  EXPECT_EQ(HexDump(b, 0), "");
  // A null pointer is not read at all; this fixed text is returned instead of a dump.
  EXPECT_EQ(HexDump(nullptr, 4), "00000000 <illegal to read this>");
  EXPECT_EQ(HexDump(std::string("\0A", 2)), "$00$41");
}

TEST(HexText, DecodesByTheDollarRules) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"Hi$0A$$", std::string("Hi\x0A$", 4)},
      {"$$", "$"},
      {"$4$41", "A"},   // the lone pending digit is dropped
      {"$4a", "a"},     // lower case is no hex digit; the pending state stays
      {"$4a1", "a\x41"},  // ...so the next digit completes the byte begun before the 'a'
      {"12", "12"},     // digits outside the notation are copied
      {"$00", std::string(1, '\0')},
      {"$FF$fe", "\xFF" "fe"},
      {"", ""},
      {"$", ""},
      {"$A", ""},
  };
  // The decoder and the length function are checked against the same bytes, so a change to the
  // pending-digit or lone-dollar rules must keep both in step.
  for (const auto& c : cases) {
    EXPECT_EQ(HexTextToBytes(c.text), c.bytes) << c.text;
    EXPECT_EQ(HexTextLength(c.text), c.bytes.size()) << c.text;
  }
}

TEST(BytesToString, CopiesZeroBytes) {
  const char b[] = {'a', 0, 'b', 0};
  EXPECT_EQ(BytesToString(b, 4), std::string(b, 4));
  EXPECT_EQ(BytesToString(b, 0), "");
}

TEST(GetBits, ReadsAcrossBytes) {
  const std::string s("\x34\x12", 2);
  // Bits count from the least significant bit of the first byte, so the bytes 34 12 read as 0x1234
  // and bits 4 to 11 give 0x23.
  EXPECT_EQ(GetBits(s, 4, 8), 0x23u);
  EXPECT_EQ(GetBits(s, 0, 16), 0x1234u);
  EXPECT_EQ(GetBits(s, 8, 8), 0x12u);
  EXPECT_EQ(GetBits(s, 12, 8), 0x1u);  // bits past the end read as 0
  // Starting at bit 3, a 32-bit read reaches into the fifth byte, so the read must span five
  // bytes.
  EXPECT_EQ(GetBits(std::string("\xFF\xFF\xFF\xFF\xFF", 5), 3, 32), 0xFFFFFFFFu);
}

TEST(AddTrailingBackslash, TrimsAndAppends) {
  EXPECT_EQ(AddTrailingBackslash("  c:\\games\\ta \t"), "c:\\games\\ta\\");
  EXPECT_EQ(AddTrailingBackslash("c:\\ta\\"), "c:\\ta\\");
  // All-blank input gives an empty string with no backslash added.
  EXPECT_EQ(AddTrailingBackslash("   "), "");
  // Zero and control bytes are trimmed like spaces, so only x is left before the backslash.
  EXPECT_EQ(AddTrailingBackslash(std::string("\0x\x01", 3)), "x\\");
}

TEST(XorText, IsItsOwnInverseAndChangesBytes) {
  const std::string s("192.168.0.1\0\xFF", 13);
  EXPECT_NE(XorText(s), s);
  EXPECT_EQ(XorText(XorText(s)), s);
  EXPECT_EQ(XorText(s).size(), s.size());
}

TEST(Crc32, MatchesThePublishedCheckValue) {
  const char digits[] = "123456789";
  // Crc32Buffer neither presets nor inverts. The caller starts from 0xFFFFFFFF and XORs the
  // result, which gives the standard CRC-32 check value for the nine digits. The per-byte
  // Crc32Update must give the same value.
  EXPECT_EQ(Crc32Buffer(0xFFFFFFFFu, digits, 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < 9; ++i) crc = Crc32Update(static_cast<std::uint8_t>(digits[i]), crc);
  EXPECT_EQ(crc ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(Crc32Buffer(0x1234, digits, 0), 0x1234u);  // no inversion of its own
}

TEST(SafeFileName, ReplacesOutsideTheSafeSet) {
  EXPECT_EQ(SafeFileName("a:b*c\"d"), "a_b_c\"d");
  EXPECT_EQ(SafeFileName("$&*/:<>?\\^`{}~"), "______________");
  EXPECT_EQ(SafeFileName(" !#%'()+,-.09;=@AZ[]_az|"), " !#%'()+,-.09;=@AZ[]_az|");
  // Control bytes, DEL and bytes above 127 all fall outside the kept set.
  EXPECT_EQ(SafeFileName(std::string("\x1F\x7F\xE4", 3)), "___");
}

TEST(LittleEndian, ReadsMissingBytesAsZero) {
  std::string s("\x01\x02\x03", 3);
  EXPECT_EQ(GetU16(s, 0), 0x0201);
  // Reading three bytes as a 32-bit value takes zero for the missing top byte.
  EXPECT_EQ(GetU32(s, 0), 0x030201u);
  EXPECT_EQ(GetU32(s, 5), 0u);
  std::string w;
  AppendU32(w, 0xA1B2C3D4);
  EXPECT_EQ(w, "\xD4\xC3\xB2\xA1");
}

TEST(AsciiLowerCase, LowersOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLowerCase("Software\\Marrowbeck\\KELVRIX"), "software\\marrowbeck\\kelvrix");
  EXPECT_EQ(AsciiLowerCase(std::string("\xC4@[Z", 4)), std::string("\xC4@[z", 4));
}
