#include "wire/compress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress_reference.h"
#include "wire/packet.h"
#include "wire/textdata.h"
#include "test_bytes.h"

using namespace kvx;
using kvx::test::Bytes;

namespace {

std::string WithKind3(std::string p) {
  if (!p.empty()) p[0] = 3;
  return p;
}

// Compares the fast compressor with the plain one and checks the round trip.
void ExpectLikeReference(const std::string& packet, const std::string& what) {
  const std::string fast = TPacket::Compress(packet);
  const std::string slow = reference::Compress(packet);
  ASSERT_EQ(HexDump(fast), HexDump(slow)) << what << " length " << packet.size() << "\n" << HexDump(packet);
  ASSERT_EQ(TPacket::Decompress(fast), WithKind3(packet)) << what << " length " << packet.size();
}

}  // namespace

// ---- hand-worked streams -----------------------------------------------------------

TEST(Compress, RunOfOneByteIsOneLiteralAndOneCopyOfIt) {
  // x y, then twenty 'a', then z as the last byte.
  const std::string p = Bytes({3, 0x11, 0x22}) + "xy" + std::string(20, 'a') + "z";
  // The first 'a' is a literal; the next 17 copy from it (1-based offset 3 of the stream,
  // overlapping); the two 'a' before the last byte are too short for a match.
  const std::string expected = Bytes({4, 0x11, 0x22, 0x88, 'x', 'y', 'a', 0x3F, 0x00, 'a', 'a', 'z', 0x00, 0x00});
  EXPECT_EQ(HexDump(TPacket::Compress(p)), HexDump(expected));
  EXPECT_EQ(HexDump(reference::Compress(p)), HexDump(expected));
  EXPECT_EQ(TPacket::Decompress(expected), WithKind3(p));
}

TEST(Compress, LongMatchIsOne17ByteItemThenCodedAfresh) {
  const std::string seq = "0123456789abcdefghij";  // 20 distinct bytes
  const std::string p = Bytes({3, 0, 0}) + "AB" + seq + seq + "!";
  std::string stream;
  stream += Bytes({0x00}) + "AB" + seq.substr(0, 6);
  stream += Bytes({0x00}) + seq.substr(6, 8);
  // 17 bytes from stream position 3 (the first '0'), then "hij" afresh from position 20.
  stream += Bytes({0xC0}) + seq.substr(14, 6) + Bytes({0x3F, 0x00, 0x41, 0x01});
  stream += Bytes({0xFE}) + "!" + Bytes({0x00, 0x00});
  const std::string expected = Bytes({4, 0, 0}) + stream;
  EXPECT_EQ(HexDump(TPacket::Compress(p)), HexDump(expected));
  EXPECT_EQ(HexDump(reference::Compress(p)), HexDump(expected));
  EXPECT_EQ(TPacket::Decompress(expected), WithKind3(p));
}

TEST(Compress, EqualMatchesKeepTheEarlierStart) {
  const std::string p = Bytes({3, 0, 0}) + "qrWXYZUV-WXYZUV+WXYZUV.";
  // Items: q r W X Y Z U V - copy6@5 + copy6@5 . (the second copy could also come from
  // offset 12; the earlier start wins).
  const std::string expected = Bytes({4, 0, 0, 0x00, 'q', 'r', 'W', 'X', 'Y', 'Z', 'U', 'V', 0xEA, '-', 0x34, 0x00,
                                      '+', 0x34, 0x00, '.', 0x00, 0x00});
  EXPECT_EQ(HexDump(TPacket::Compress(p)), HexDump(expected));
  EXPECT_EQ(HexDump(reference::Compress(p)), HexDump(expected));
}

TEST(Compress, FullLastGroupGetsItsOwnEndTag) {
  // Eight items exactly: A B c copy17 d e f g.
  const std::string p = Bytes({3, 0x5A, 0xA5}) + "ABc" + std::string(17, 'c') + "defg";
  const std::string expected =
      Bytes({4, 0x5A, 0xA5, 0x08, 'A', 'B', 'c', 0x3F, 0x00, 'd', 'e', 'f', 'g', 0xFF, 0x00, 0x00});
  EXPECT_EQ(HexDump(TPacket::Compress(p)), HexDump(expected));
  EXPECT_EQ(HexDump(reference::Compress(p)), HexDump(expected));
}

TEST(Compress, UsesTheCompressedFormOnlyWhenStrictlyShorter) {
  // x y, k times 'a', z: the stream is 9 bytes for k from 4 to 18, so 12 bytes with the header.
  auto packet = [](int k) { return Bytes({3, 0x34, 0x12}) + "xy" + std::string(static_cast<std::size_t>(k), 'a') + "z"; };
  const std::string equal = packet(6);  // 12 bytes: not shorter
  EXPECT_EQ(TPacket::Compress(equal), WithKind3(equal));
  const std::string shorter = packet(7);  // 13 bytes
  EXPECT_EQ(HexDump(TPacket::Compress(shorter)),
            HexDump(Bytes({4, 0x34, 0x12, 0xE8, 'x', 'y', 'a', 0x34, 0x00, 'z', 0x00, 0x00})));

  // Incompressible and tiny packets come back unchanged apart from the kind byte.
  for (const std::string& p : {std::string(), Bytes({4}), Bytes({4, 1, 2}), Bytes({4, 1, 2, 3, 4, 5, 6}),
                               reference::RandomPacket(7, 300)}) {
    EXPECT_EQ(TPacket::Compress(p), WithKind3(p)) << HexDump(p);
  }
}

TEST(Compress, BytesFrom2000OnAreLiterals) {
  const std::string p = Bytes({3, 1, 2}) + std::string(2600, '\0');
  const std::string c = TPacket::Compress(p);
  ASSERT_EQ(c[0], 4);
  // Offsets 2000..2602 are 603 literals in 76 groups of up to 8, one tag each.
  EXPECT_GT(c.size(), 603u + 75u);
  EXPECT_EQ(c.substr(c.size() - 2), Bytes({0, 0}));
  EXPECT_EQ(TPacket::Decompress(c), WithKind3(p));
  EXPECT_EQ(HexDump(c), HexDump(reference::Compress(p)));
}

TEST(Compress, HugePacketWhoseStreamWouldBeCutIsSentPlain) {
  // Receivers decode at most 10000 stream bytes. Highly compressible bytes up to 2000,
  // then 11000 bytes of literals: shorter than the packet, but longer than 10000.
  std::string p = Bytes({3, 1, 2}) + std::string(1997, '\0');
  p += reference::RandomPacket(11, 11000);
  const std::string c = TPacket::Compress(p);
  EXPECT_EQ(c, WithKind3(p));
  EXPECT_EQ(TPacket::Decompress(c), WithKind3(p));
  // Just inside the limit it is still compressed, and decodes whole.
  p.resize(9000);
  const std::string c2 = TPacket::Compress(p);
  ASSERT_EQ(c2[0], 4);
  EXPECT_EQ(TPacket::Decompress(c2), WithKind3(p));
}

// ---- the fast compressor against the plain one ----------------------------------------

TEST(CompressOracle, MixedSamplesMatchByteForByte) {
  const auto batch = reference::SampleBatch(20251216, 900, 5000);
  for (std::size_t k = 0; k < batch.size(); ++k) ExpectLikeReference(batch[k], "sample " + std::to_string(k));
}

TEST(CompressOracle, EveryShortLength) {
  for (std::uint32_t len = 0; len <= 300; ++len) {
    ExpectLikeReference(reference::GameLikePacket(len, len), "game-like");
    ExpectLikeReference(reference::SmallAlphabetPacket(len, len, 2), "two symbols");
    ExpectLikeReference(reference::RunsPacket(len, len), "runs");
    ExpectLikeReference(std::string(len, '\0'), "zeros");
  }
}

TEST(CompressOracle, AroundTheLiteralTailBoundary) {
  for (std::uint32_t len = 1990; len <= 2030; ++len) {
    ExpectLikeReference(reference::GameLikePacket(len, len), "game-like");
    ExpectLikeReference(reference::RunsPacket(len, len), "runs");
    ExpectLikeReference(std::string(len, '\xFF'), "0xFF");
    ExpectLikeReference(reference::SmallAlphabetPacket(len, len, 3), "three symbols");
  }
}

TEST(CompressOracle, RunsAgainstEarlierLongMatches) {
  // An earlier run of the same byte gives a long match; the later run may be longer or
  // shorter, which decides between the match and the run item.
  reference::TSampleRng rng(99);
  const std::vector<std::size_t> lengths = {3, 4, 16, 17, 18, 19, 20, 34, 35, 36, 60, 200, 700};
  for (std::size_t a : lengths) {
    for (std::size_t b : lengths) {
      for (char value : {'\0', '\xFF'}) {
        std::string p = Bytes({3, 9, 9, 1, 2, 3, 4});
        p += "pre";
        p.append(a, value);
        p += static_cast<char>(rng.Byte() | 1);
        p += "mid";
        p.append(b, value);
        p += "end";
        ExpectLikeReference(p, "runs " + std::to_string(a) + "/" + std::to_string(b));
        p.append(b + a, value);  // the run reaches the last byte
        ExpectLikeReference(p, "tail runs " + std::to_string(a) + "/" + std::to_string(b));
      }
    }
  }
}

TEST(CompressOracle, RepeatedSubPacketsWithSmallChanges) {
  reference::TSampleRng rng(5);
  for (int round = 0; round < 60; ++round) {
    std::string unit = "\x2C";
    reference::AppendLE(unit, 11 + rng.Below(40), 2);
    reference::AppendLE(unit, 5000 + rng.Below(100), 4);
    while (unit.size() < 11 + rng.Below(40)) unit += static_cast<char>(rng.Below(3));
    std::string p = Bytes({3, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF});
    const std::size_t target = 64 + rng.Below(1500);
    while (p.size() < target) {
      std::string copy = unit;
      copy[7 + rng.Below(static_cast<std::uint32_t>(copy.size() - 7))] ^= static_cast<char>(1 + rng.Below(3));
      p += copy;
    }
    ExpectLikeReference(p, "repeated 0x2C round " + std::to_string(round));
  }
}

// ---- decompression of damaged or unusual streams -----------------------------------------

TEST(Decompress, LeavesOtherKindsAlone) {
  for (const std::string& p : {std::string(), Bytes({3, 1, 2, 0xFF}), std::string("<error in checksum?!?!>")})
    EXPECT_EQ(TPacket::Decompress(p), p);
}

TEST(Decompress, StopsSafelyOnDamagedStreams) {
  struct Case {
    const char* what;
    std::string stream;  // after 04 A1 A2
    std::string output;  // after 03 A1 A2
  } cases[] = {
      {"end marker ends the stream", Bytes({0x02, 'a', 0x00, 0x00, 'b', 'c'}), "a"},
      {"input ends at a tag byte", Bytes({0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), "abcdefgh"},
      {"input ends inside a group", Bytes({0x00, 'a', 'b'}), "ab"},
      {"only a tag byte", Bytes({0xFF}), ""},
      {"nothing at all", "", ""},
      {"copy word missing its second byte reads it as 0", Bytes({0x02, 'a', 0x10}), "aaa"},
      {"copy source beyond the output stops decoding", Bytes({0x04, 'a', 'b', 0x30, 0x00, 'c'}), "ab"},
      {"copy source one past the output stops decoding", Bytes({0x02, 'a', 0x20, 0x00, 'b'}), "a"},
      {"copy before any output stops decoding", Bytes({0x01, 0x10, 0x00, 'a'}), ""},
      {"overlapping copy repeats the bytes it produces", Bytes({0x04, 'a', 'b', 0x1F, 0x00}),
       "ab" + std::string("abababababababab") + "a"},
      {"longest copy", Bytes({0x06, 'z', 0x1F, 0x00, 0x00, 0x00}), std::string(18, 'z')},
  };
  for (const auto& c : cases) {
    const std::string packet = Bytes({4, 0xA1, 0xA2}) + c.stream;
    EXPECT_EQ(HexDump(TPacket::Decompress(packet)), HexDump(Bytes({3, 0xA1, 0xA2}) + c.output)) << c.what;
  }
  // Packets too short to hold the checksum bytes still decode to a 3-byte header.
  EXPECT_EQ(TPacket::Decompress(Bytes({4})), Bytes({3, 0, 0}));
  EXPECT_EQ(TPacket::Decompress(Bytes({4, 7})), Bytes({3, 7, 0}));
}

TEST(Decompress, ReadsAtMost10000StreamBytes) {
  // 10000 stream bytes of literals (tag 00 + 8 bytes), then more that must be ignored.
  std::string stream;
  std::string expected;
  while (stream.size() + 9 <= 10000) {
    stream += '\0';
    for (int k = 0; k < 8; ++k) {
      const char b = static_cast<char>('a' + (stream.size() % 26));
      stream += b;
      expected += b;
    }
  }
  const std::size_t left = 10000 - stream.size();  // a partial group within the limit
  stream += '\0';
  for (std::size_t k = 1; k < left; ++k) {
    stream += 'q';
    expected += 'q';
  }
  ASSERT_EQ(stream.size(), 10000u);
  stream += std::string("RSTUVWXYZ");
  const std::string out = TPacket::Decompress(Bytes({4, 0, 0}) + stream);
  EXPECT_EQ(out, Bytes({3, 0, 0}) + expected);
}

TEST(Decompress, LargestExpansionFromTheLimit) {
  // One literal then nothing but 17-byte copies: 10000 stream bytes expand to about 80000.
  std::string stream = Bytes({0xFE, 'x'});
  for (int k = 0; k < 7; ++k) stream += Bytes({0x1F, 0x00});
  while (stream.size() + 17 <= 10000) {
    stream += '\xFF';
    for (int k = 0; k < 8; ++k) stream += Bytes({0x1F, 0x00});
  }
  const std::string out = TPacket::Decompress(Bytes({4, 0, 0}) + stream);
  const std::size_t copies = 7 + (stream.size() - 16) / 17 * 8;
  EXPECT_EQ(out.size(), 3 + 1 + copies * 17);
  EXPECT_EQ(out.find_first_not_of('x', 3), std::string::npos);
}
