/*
 * Tests for TPacket's wire handling. They cover scrambling with its per-offset key and checksum,
 * and the builders and accessors over the plain seven-byte header. They also cover compression in
 * ToWire and CreateFromWire, and the cutting of sub-packet runs by Split, SubPacketLength and
 * SplitFirst. Expected bytes are spelled out with Bytes, and logged lines are caught by
 * TLogCapture, which hooks the shared Log for its own lifetime. Each test builds its inputs from
 * scratch.
 */
#include "wire/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress_reference.h"
#include "wire/logging.h"
#include "wire/textdata.h"
#include "test_bytes.h"

using namespace kvx;
using kvx::test::Bytes;

namespace {

// Collects what is handed to the silent log while it lives.
class TLogCapture {
 public:
  TLogCapture() {
    // The observer gets the capture back through the void pointer registered beside it, so each
    // logged line lands in this instance's vector.
    Log.SetObserver([](const std::string& line, void* self) { static_cast<TLogCapture*>(self)->lines.push_back(line); },
                    this);
  }
  // Clearing the observer stops Log from calling into a destroyed capture; because there is one
  // observer, captures must not overlap or the inner one's destructor unhooks the outer.
  ~TLogCapture() { Log.SetObserver(nullptr, nullptr); }
  std::vector<std::string> lines;
};

// Prefix of the line logged for an unlisted or unusable sub-packet type; the type follows in
// decimal, and in Split also a space and the hex dump of the run.
const std::string kUnknown = "Ok\xE4nt paket : ";

}  // namespace

// ---- scrambling and the checksum ----------------------------------------------------------

TEST(Scramble, SevenBytePacketSumsOnlyOffset3) {
  // Only offset 3 is scrambled here: 0x41 XOR key 3 gives 0x42. Offsets 3..len-4 are summed, so
  // the checksum is that one wire byte, stored little-endian as 0x42, 0x00.
  const std::string plain = Bytes({3, 0, 0, 0x41, 0x42, 0x43, 0x44});
  const std::string wire = TPacket::Scramble(plain);
  EXPECT_EQ(wire, Bytes({3, 0x42, 0x00, 0x42, 0x42, 0x43, 0x44}));
  // Unscramble restores the data but keeps the checksum bytes instead of zeroing them.
  EXPECT_EQ(TPacket::Unscramble(wire), Bytes({3, 0x42, 0x00, 0x41, 0x42, 0x43, 0x44}));
}

TEST(Scramble, FourToSixBytesHaveChecksumZero) {
  // With four to six bytes no offset lies between 3 and len-4, so the checksum is zero, and a
  // packet whose checksum bytes are not zero fails the check.
  for (std::size_t len = 4; len <= 6; ++len) {
    std::string plain = Bytes({4, 0x77, 0x66, 0x10, 0x20, 0x30}).substr(0, len);
    std::string expected = plain;
    expected[1] = expected[2] = 0;
    EXPECT_EQ(TPacket::Scramble(plain), expected) << len;
    EXPECT_EQ(TPacket::Unscramble(expected), expected) << len;
    EXPECT_EQ(TPacket::Unscramble(plain), kChecksumErrorText) << len;  // nonzero checksum bytes
  }
}

TEST(Scramble, KeyWrapsAt256AndLastThreeBytesStayPlain) {
  const std::string plain = Bytes({3, 0, 0}) + std::string(297, '\0');  // 300 bytes
  const std::string wire = TPacket::Scramble(plain);
  // Sum of (i AND 0xFF) for i = 3..296.
  EXPECT_EQ(GetU16(wire, 1), 0x82B1);
  EXPECT_EQ(GetU8(wire, 3), 3);
  // The key is the offset AND 0xFF: offset 255 gets 255, 256 wraps to 0, 259 to 3 and 296 to 40.
  EXPECT_EQ(GetU8(wire, 255), 255);
  EXPECT_EQ(GetU8(wire, 256), 0);
  EXPECT_EQ(GetU8(wire, 259), 3);
  EXPECT_EQ(GetU8(wire, 296), 40);
  // Offsets 297..299 are the last three bytes and are never scrambled, and the kind byte keeps its
  // value.
  EXPECT_EQ(wire.substr(297), std::string(3, '\0'));
  EXPECT_EQ(wire[0], 3);
}

TEST(Scramble, RoundTripKeepsBytesAndStoresChecksum) {
  // Lengths 4, 11, ... 697 run past the 256 wrap twice; the expected value takes the checksum
  // bytes from the wire since Unscramble keeps them.
  for (std::uint32_t len = 4; len < 700; len += 7) {
    const std::string plain = reference::RandomPacket(len, len);
    const std::string wire = TPacket::Scramble(plain);
    std::string expected = plain;
    expected[1] = wire[1];
    expected[2] = wire[2];
    EXPECT_EQ(TPacket::Unscramble(wire), expected) << len;
  }
}

TEST(Scramble, ShortPackets) {
  // Under four bytes neither direction works: Unscramble appends byte 6 to what it got, and
  // Scramble returns the no-data text in place of a packet.
  EXPECT_EQ(TPacket::Unscramble(""), Bytes({6}));
  EXPECT_EQ(TPacket::Unscramble(Bytes({3, 1, 2})), Bytes({3, 1, 2, 6}));
  EXPECT_EQ(TPacket::Scramble(""), kNoDataText);
  EXPECT_EQ(TPacket::Scramble(Bytes({3, 1, 2})), "<no data!>");
}

TEST(Scramble, DamagedPacketBecomesTheChecksumText) {
  std::string wire = TPacket::Scramble(Bytes({3, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Flipping one covered byte changes the sum, so the check fails.
  wire[5] ^= 0x10;
  EXPECT_EQ(TPacket::Unscramble(wire), "<error in checksum?!?!>");
  const TPacket p = TPacket::CreateFromWire(wire);
  EXPECT_EQ(p.Data, "<error in checksum?!?!>");
  EXPECT_EQ(p.Data.size(), 23u);
  // FirstType reads index 7, which in the error text is the character 'i'.
  EXPECT_EQ(p.FirstType(), 0x69);  // an unlisted type for whoever splits it
  // The last three bytes are not covered.
  wire[5] ^= 0x10;
  wire[wire.size() - 1] ^= 0x55;
  EXPECT_NE(TPacket::Unscramble(wire), kChecksumErrorText);
}

// ---- construction and accessors -------------------------------------------------------------

TEST(Packet, BuildersUseThePlainHeader) {
  // Each builder writes kind 3, zero checksum bytes and serial 0xFFFFFFFF before the sub-packet
  // bytes; CreateWithType puts its type byte first, then the given count of bytes.
  EXPECT_EQ(TPacket::CreateWithType(0x05, 2, "hi").Data, Bytes({3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 5, 'h', 'i'}));
  EXPECT_EQ(TPacket::CreateWithType(0x06, 0, nullptr).Data, Bytes({3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 6}));
  EXPECT_EQ(TPacket::CreateWithBody(Bytes({6, 7})).Data, Bytes({3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 6, 7}));
  // In the hex text, $00 gives one byte by its hex digits and $$ a literal dollar sign.
  EXPECT_EQ(TPacket::CreateFromHexText(0x02, "A$00$$").Data, Bytes({3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 'A', 0, '$'}));

  TPacket p = TPacket::CreateWithBody(Bytes({0x2A, 0x64}));
  p.SetSerial(0x12345678);
  EXPECT_EQ(p.GetSerial(), 0x12345678u);
  // The serial is stored little-endian at offsets 3..6.
  EXPECT_EQ(p.Data.substr(3, 4), Bytes({0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(p.FirstType(), 0x2A);
  p.Data[1] = 0x11;
  // CreateCopy writes the checksum bytes back as zero, so the 0x11 set at offset 1 does not carry
  // over.
  const TPacket copy = TPacket::CreateCopy(p);
  EXPECT_EQ(copy.Data, Bytes({3, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x2A, 0x64}));
}

TEST(Packet, BodyAndSubPacketDataStopAt10000Bytes) {
  const TPacket big = TPacket::CreateWithBody(std::string(20000, 'b'));
  // Body starts at offset 3, so it opens with the serial, and SubPacketData at offset 7; both are
  // cut to 10000 bytes.
  EXPECT_EQ(big.Body().size(), 10000u);
  EXPECT_EQ(big.SubPacketData().size(), 10000u);
  EXPECT_EQ(big.Body().substr(0, 4), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  // A packet too short to reach the start offset yields an empty string.
  EXPECT_EQ(TPacket(Bytes({3, 0})).Body(), "");
  EXPECT_EQ(TPacket(Bytes({3, 0, 0, 1, 2, 3, 4})).SubPacketData(), "");
}

TEST(Packet, WireRoundTripThroughCompression) {
  // substr(7) drops the reference packet's header so CreateWithBody can add its own.
  TPacket p = TPacket::CreateWithBody(reference::GameLikePacket(3, 600).substr(7));
  p.SetSerial(0xFFFFF000);
  const std::string wire = p.ToWire();
  // Kind 4 marks a compressed wire packet, used here because the result is shorter.
  EXPECT_EQ(wire[0], 4);
  EXPECT_LT(wire.size(), p.Data.size());
  const TPacket back = TPacket::CreateFromWire(wire.data(), wire.size());
  // CreateFromWire expands it and sets the kind back to 3; the checksum bytes are left out of the
  // comparison.
  EXPECT_EQ(back.Data.substr(3), p.Data.substr(3));
  EXPECT_EQ(back.Data[0], 3);
  EXPECT_EQ(p.Data.substr(0, 3), Bytes({3, 0, 0}));  // ToWire leaves Data alone

  // An incompressible packet travels plain.
  const TPacket noise = TPacket::CreateWithBody(reference::RandomPacket(4, 200).substr(7));
  const std::string plainWire = noise.ToWire();
  // Random bytes do not shrink, so the packet goes out with kind 3 at its full size.
  EXPECT_EQ(plainWire[0], 3);
  EXPECT_EQ(plainWire.size(), noise.Data.size());
  EXPECT_EQ(TPacket::CreateFromWire(plainWire).Data.substr(3), noise.Data.substr(3));
}

// ---- splitting runs of sub-packets --------------------------------------------------------------

TEST(Split, CutsByTheLengthTable) {
  // Types 0x05 and 0x02 have fixed lengths of 65 and 13 bytes, counting the type byte.
  std::string rest = Bytes({0x05}) + std::string(64, 't') + Bytes({0x02}) + std::string(12, 'p');
  std::string first;
  TLogCapture log;
  // Each call moves the first sub-packet of rest into first and leaves the remainder in rest.
  TPacket::Split(rest, false, first);
  EXPECT_EQ(first.size(), 65u);
  EXPECT_EQ(first[0], 0x05);
  TPacket::Split(rest, false, first);
  EXPECT_EQ(first.size(), 13u);
  EXPECT_EQ(first[0], 0x02);
  EXPECT_TRUE(rest.empty());
  // On an empty rest, first comes back empty and nothing is logged.
  TPacket::Split(rest, false, first);
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(log.lines.empty());
}

TEST(Split, ComputedLengths) {
  struct Case {
    std::string run;
    std::size_t firstLength;
  } cases[] = {
      {Bytes({0x2C, 0x0B, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x06}), 11},
      {Bytes({0xFB, 0x02, 9, 9, 9, 0x06}), 5},              // byte after the type, plus 3
      {Bytes({0xFD, 0x09, 0x00, 1, 2, 0x06}), 5},           // length word minus 4
      {Bytes({0xFE, 1, 2, 3, 4, 0xFF}), 5},
      {Bytes({0xFF, 0x06}), 1},
      {Bytes({0xFC, 1, 2, 3, 4, 0x06}), 5},
      {Bytes({0xF9}) + std::string(72, 'x') + Bytes({6}), 73},
      {Bytes({0x20}) + std::string(191, '\0') + Bytes({6}), 192},
  };
  // 0x2C reads its length from the little-endian word after the type (0x000B is 11); 0xFE, 0xFC
  // and 0xFF have fixed lengths, and 0xF9 and 0x20 are listed at 73 and 192 bytes.
  for (const auto& c : cases) {
    std::string rest = c.run, first;
    TPacket::Split(rest, true, first);
    EXPECT_EQ(first, c.run.substr(0, c.firstLength)) << HexDump(c.run);
    EXPECT_EQ(rest, c.run.substr(c.firstLength)) << HexDump(c.run);
  }
}

TEST(Split, TooLongUnitStateLogsTwoLinesAndDeliversEverything) {
  // The word claims 16 bytes but only 5 are present.
  const std::string run = Bytes({0x2C, 0x10, 0x00, 0x01, 0x02});
  std::string rest = run, first;
  TLogCapture log;
  TPacket::Split(rest, false, first);
  EXPECT_EQ(first, run);
  EXPECT_TRUE(rest.empty());
  ASSERT_EQ(log.lines.size(), 2u);
  // The error line gives the bytes present, the claimed length and the dump; the second line gives
  // the type in decimal, 0x2C being 44.
  EXPECT_EQ(log.lines[0], "Error subpacket longer than packet 5 16 $2C$10$00$01$02");
  EXPECT_EQ(log.lines[1], "Ok\xE4nt paket : 44 $2C$10$00$01$02");
}

TEST(Split, UnlistedAndZeroLengthTypesTakeTheWholeRest) {
  // Each run has a type outside the table or no usable length: 0x2C with word 0, 0xFD with word 3
  // less 4, and a lone 0x2C with no word to read. Each whole run goes into first with one log
  // line.
  for (const std::string& run : {Bytes({0x00, 0x05, 0x01}), Bytes({0xFA, 0x02, 0x06}), Bytes({0x2C, 0x00, 0x00, 0x06}),
                                 Bytes({0xFD, 0x03, 0x00, 0x06}), Bytes({0x2C})}) {
    std::string rest = run, first;
    TLogCapture log;
    TPacket::Split(rest, true, first);
    EXPECT_EQ(first, run);
    EXPECT_TRUE(rest.empty());
    ASSERT_EQ(log.lines.size(), 1u) << HexDump(run);
    EXPECT_EQ(log.lines[0], kUnknown + std::to_string(GetU8(run, 0)) + " " + HexDump(run));
  }
}

TEST(Split, DemoFormsInLiveTrafficAreWarnedAbout) {
  const std::string run = Bytes({0xFE, 1, 2, 3, 4, 0x06});
  {
    std::string rest = run, first;
    TLogCapture log;
    // Passing false, a 0xFE sub-packet is still cut at 5 bytes but draws a warning and a dump of
    // the run; passing true, it is cut silently.
    TPacket::Split(rest, false, first);
    EXPECT_EQ(first, run.substr(0, 5));
    EXPECT_EQ(rest, Bytes({0x06}));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "Warning erroneous compression assumption");
    EXPECT_EQ(log.lines[1], "Packet:$FE$01$02$03$04$06");
  }
  {
    std::string rest = run, first;
    TLogCapture log;
    TPacket::Split(rest, true, first);
    EXPECT_EQ(first, run.substr(0, 5));
    EXPECT_TRUE(log.lines.empty());
  }
  // A too-long demo form in live traffic: the warning, the error and the unknown line.
  std::string rest = Bytes({0xFD, 0x40, 0x00}), first;
  TLogCapture log;
  TPacket::Split(rest, false, first);
  // 0xFD with word 0x40 claims 60 bytes against 3 present, so the warning pair is followed by the
  // too-long error and the unknown line.
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(log.lines[2], "Error subpacket longer than packet 3 60 $FD$40$00");
  EXPECT_EQ(log.lines[3], kUnknown + "253 $FD$40$00");
}

TEST(Split, RestIsCutTo10000Bytes) {
  std::string rest = Bytes({0x06}) + std::string(12000, '\x06'), first;
  // After the cut, the remaining 12000 bytes are trimmed to 10000.
  TPacket::Split(rest, false, first);
  EXPECT_EQ(first, Bytes({0x06}));
  EXPECT_EQ(rest.size(), 10000u);
}

TEST(SubPacketLength, NarrowTable) {
  const std::string p = Bytes({3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  struct Case {
    std::string sub;
    int length;
  } cases[] = {
      {Bytes({0x05}), 65},         {Bytes({0x2C, 0x2C, 0x01}), 300}, {Bytes({0xFB, 0x05}), 0},
      {Bytes({0xFC}), 0},          {Bytes({0xFD, 0x20, 0x00}), 0},   {Bytes({0xFE}), 5},
      {Bytes({0xFF}), 1},          {Bytes({0x2D}), 0},               {Bytes({0xFA}), 0},
      {Bytes({0x28}), 58},         {Bytes({0x13}), 0},               {Bytes({0x02}), 13},
  };
  // SubPacketLength reads the type at the given offset; unlike Split with true it gives 0 for
  // 0xFB, 0xFC and 0xFD, while 0x2C's word 0x012C yields 300.
  for (const auto& c : cases) EXPECT_EQ(TPacket::SubPacketLength(p + c.sub, 7), c.length) << HexDump(c.sub);
  EXPECT_EQ(TPacket::SubPacketLength(p, 7), 0);   // nothing there
  // An offset past the end also gives 0.
  EXPECT_EQ(TPacket::SubPacketLength(p, 99), 0);
}

// ---- SplitFirst on wire packets --------------------------------------------------------------------

TEST(SplitFirst, CutsAWideUnitStateAtItsFullLength) {
  std::string unitState = Bytes({0x2C, 0x2C, 0x01});  // 300 bytes long
  while (unitState.size() < 300) unitState += static_cast<char>(unitState.size() % 7);
  const std::string tail = Bytes({0x02}) + std::string(12, '\x01') + Bytes({0x06});
  TPacket p = TPacket::CreateWithBody(unitState + tail);
  p.SetSerial(0x01020304);
  std::string wire = p.ToWire(), first;
  TLogCapture log;
  // SplitFirst unpacks the wire, puts the first sub-packet into a wire packet of its own under the
  // original serial, and leaves the rest in wire under serial 0xFFFFFFFF.
  TPacket::SplitFirst(wire, first);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(TPacket::CreateFromWire(first).Data.substr(3), Bytes({4, 3, 2, 1}) + unitState);
  EXPECT_EQ(TPacket::CreateFromWire(wire).Data.substr(3), Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + tail);

  // Two more cuts use up the packet.
  TPacket::SplitFirst(wire, first);
  EXPECT_EQ(TPacket::CreateFromWire(first).Data.substr(7), tail.substr(0, 13));
  TPacket::SplitFirst(wire, first);
  EXPECT_EQ(TPacket::CreateFromWire(first).Data.substr(7), Bytes({0x06}));
  EXPECT_TRUE(wire.empty());
  // Once wire is used up, a further call returns an empty first.
  TPacket::SplitFirst(wire, first);
  EXPECT_TRUE(first.empty());
}

TEST(SplitFirst, UnknownFirstTypeKeepsThePacketWhole) {
  const TPacket p = TPacket::CreateWithBody(Bytes({0x13, 1, 2, 3, 0x06}));
  std::string wire = p.ToWire(), first;
  TLogCapture log;
  TPacket::SplitFirst(wire, first);
  ASSERT_EQ(log.lines.size(), 1u);
  // For SplitFirst the unknown line holds only the decimal type, 0x13 being 19, with no dump.
  EXPECT_EQ(log.lines[0], kUnknown + "19");
  // The whole packet is handed on as first and wire is emptied.
  EXPECT_EQ(TPacket::CreateFromWire(first).Data.substr(3), p.Data.substr(3));
  EXPECT_TRUE(wire.empty());
}

TEST(SplitFirst, DamagedAndTinyWiresDoNotCrash) {
  std::string wire = TPacket::CreateWithBody(Bytes({0x06, 0x06})).ToWire();
  // Flipping a covered byte breaks the checksum.
  wire[4] ^= 1;
  std::string first;
  TPacket::SplitFirst(wire, first);
  // The error text travels on as a packet of its own, under a kind byte and checksum.
  EXPECT_EQ(TPacket::CreateFromWire(first).Data.substr(3), std::string(kChecksumErrorText).substr(3));
  EXPECT_TRUE(wire.empty());

  // Wires too short to hold a sub-packet are still consumed, so a loop calling SplitFirst until
  // wire is empty ends.
  for (const std::string& tiny : {Bytes({3}), Bytes({4, 0, 0}), Bytes({4, 0, 0, 0})}) {
    std::string w = tiny;
    TPacket::SplitFirst(w, first);
    EXPECT_TRUE(w.empty()) << HexDump(tiny);
  }
}
