/*
 * Checks the packet builders and the typed packet views byte for byte. Every built TPacket's Data
 * is a 7-byte packet header followed by a run of sub-packets; RunOf checks that header and returns
 * the run. The typed views (TChat, TIdent, TIdent2, TUnit, TPing, TProgress, TIdent3) read and
 * write fields at fixed offsets in a packet's sub-packet data. The tests also cover CreateCopy of
 * received packets, including ones shorter than the view expects. They also check that builders
 * filled from templates leave the templates as they were.
 */
#include "protocol/builders.h"

#include <gtest/gtest.h>

#include "wire/logging.h"
#include "wire/textdata.h"
#include "test_bytes.h"

using namespace kvx;
using kvx::test::Bytes;

namespace {

// The header every packet built in these tests carries ahead of its sub-packets.
const std::string kHeader = Bytes({0x03, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});

// The sub-packets of a built packet, after its 7-byte header.
std::string RunOf(const TPacket& p) {
  // A non-fatal check, so a wrong header is reported and the run is still compared.
  EXPECT_EQ(p.Data.substr(0, 7), kHeader);
  return p.Data.substr(7);
}

TPacket StatusPacket() {
  std::string sub(192, '\0');
  sub[0] = 0x20;
  // Byte i holds i (at most 191, so it fits a byte), so any value read shows which offsets it came
  // from.
  for (std::size_t i = 1; i < sub.size(); ++i) sub[i] = static_cast<char>(i);
  // Bytes 156 and 157 hold the flag bits, so they start at zero.
  sub[156] = 0;
  sub[157] = 0;
  TPacket received = TPacket::CreateWithBody(sub);
  received.SetSerial(0x12345678);
  return received;
}

// A Log observer; ctx is the vector that collects each logged line.
void CollectLine(const std::string& line, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }

}  // namespace

TEST(PacketForms, BuildTheirBytes) {
  std::string longestFlood;
  // 5000 copies of "*d" make 10000 bytes, the most FloodTestPacket emits however large the count
  // it is asked for.
  for (int i = 0; i < 5000; ++i) longestFlood += "*d";
  struct Case {
    const char* name;
    TPacket packet;
    std::string run;
  } cases[] = {
      {"SyncStart", SyncStartPacket(), std::string(1, '\x1A') + std::string(13, '\0')},
      {"UnitEntry", UnitEntryPacket(0xA1B2C3D4, 0x0001, 0xFFFF),
       Bytes({0x1A, 0x03, 0, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0x01, 0x00, 0xFF, 0xFF})},
      {"StartGame", StartGamePacket(), Bytes({0x15})},
      {"LaunchA", LaunchPacketA(), Bytes({0xFA, 0x06})},
      {"LaunchB", LaunchPacketB(), Bytes({0x08, 0x06})},
      {"KeepAlive", KeepAlivePacket(), Bytes({0x06, 0x06})},
      {"PlayerOut", PlayerOutPacket(0x01020304), Bytes({0x1B, 0x04, 0x03, 0x02, 0x01, 0x06})},
      {"UnitHit", UnitHitPacket(0x0A0B), Bytes({0x0B, 0x0B, 0x0A, 0x01, 0x00, 0x3C, 0x70, 0xC1, 0x01})},
      {"UnitKill", UnitKillPacket(0x1234),
       Bytes({0x0C, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x64, 0x13})},
      {"UnitGift", UnitGiftPacket(0x0102, 0xAABBCCDD, 0x0304),
       Bytes({0x14, 0x02, 0x01, 0xDD, 0xCC, 0xBB, 0xAA, 0, 0, 0, 0, 0x04, 0x03, 0, 0, 0, 0, 0x64, 0x7E, 0, 0, 0, 0, 0})},
      {"UnitGift keeping the template value", UnitGiftPacket(0x0005, 7),
       Bytes({0x14, 0x05, 0x00, 0x07, 0, 0, 0, 0, 0, 0, 0, 0x46, 0x01, 0, 0, 0, 0, 0x64, 0x7E, 0, 0, 0, 0, 0})},
      {"SonarCreate", SonarCreatePacket(0x0201, 0x0403, 0x0605),
       Bytes({0x09, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x05, 0x06, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x90, 0x00,
              0x00, 0x00, 0xE9, 0x74, 0x00, 0x00})},
      {"SonarFinish", SonarFinishPacket(0x0908), Bytes({0x11, 0x08, 0x09, 0x01})},
      {"GameEndA", GameEndPacketA(), Bytes({0x29, 0x01, 0x00})},
      {"GameEndB", GameEndPacketB(), Bytes({0x29, 0x01, 0x01})},
      {"FloodTest", FloodTestPacket(3), "*d*d*d"},
      {"FloodTest none", FloodTestPacket(-4), ""},
      {"FloodTest capped at the packet body limit", FloodTestPacket(1000000), longestFlood},
      {"TIdent3", TIdent3(0x11223344, 0x105), Bytes({0x22, 0x44, 0x33, 0x22, 0x11, 0x05})},
      {"TPlayerNo", TPlayerNo(0x11223344, 0x105), Bytes({0x22, 0x44, 0x33, 0x22, 0x11, 0x05})},
      {"TPing takes c, a, b", TPing(3, 1, 2), Bytes({0x02, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0})},
      {"TProgress", TProgress(55), Bytes({0x2A, 0x37, 0x06})},
      {"TIdent2 with two ids", TIdent2({5, 6}),
       Bytes({0x26, 5, 0, 0, 0, 6, 0, 0, 0}) + std::string(32, '\0')},
      {"TChat empty", TChat(""), std::string(1, '\x05') + std::string(64, '\0')},
  };
  for (const auto& c : cases) {
    // Hex dumps are compared so that a failure prints readable bytes.
    EXPECT_EQ(HexDump(RunOf(c.packet)), HexDump(c.run)) << c.name;
  }
}

TEST(PacketForms, TemplatesStayUnchangedBetweenBuilds) {
  // Building with every field 0xFF first proves that a later build still sees the template's own
  // values.
  const std::string first = UnitGiftPacket(0xFFFF, 0xFFFFFFFF, 0xFFFF).Data;
  // With no third argument, offset 11 keeps the template's 0x46 0x01 instead of the earlier
  // build's 0xFFFF.
  EXPECT_EQ(RunOf(UnitGiftPacket(0x0005, 7)).substr(11, 2), Bytes({0x46, 0x01}));
  EXPECT_EQ(RunOf(SonarCreatePacket(0, 0, 0)), Bytes({0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x90, 0, 0, 0,
                                                    0xE9, 0x74, 0, 0}));
  EXPECT_EQ(RunOf(SonarFinishPacket(0)), Bytes({0x11, 0, 0, 0x01}));
  // The two builds differ, so the first did write its values into its own copy.
  EXPECT_NE(first, UnitGiftPacket(0x0005, 7).Data);
}

TEST(PacketForms, SlotNumbersFitOneHexDigitOrAreRefused) {
  struct Case {
    int k;
    bool ok;
  } cases[] = {{0, true}, {9, true}, {10, true}, {15, true}, {16, false}, {-1, false}, {255, false}};
  for (const Case& c : cases) {
    const auto slot = PlayerSlotPacket(c.k);
    const auto loaded = LoadedSlotPacket(c.k);
    ASSERT_EQ(slot.has_value(), c.ok) << c.k;
    ASSERT_EQ(loaded.has_value(), c.ok) << c.k;
    if (!c.ok) continue;
    EXPECT_EQ(RunOf(*slot), Bytes({0x18, c.k})) << c.k;
    EXPECT_EQ(RunOf(*loaded), Bytes({0x1E, c.k})) << c.k;
  }
}

TEST(TChat, CutsAt64AndReadsUpToTheFirstZero) {
  const std::string seventy(70, 'z');
  TChat full(seventy);
  // The text is cut to 64 bytes, giving a 65-byte sub-packet (type byte plus 64) after the 7-byte
  // header.
  EXPECT_EQ(full.Data.size(), 7u + 65u);
  EXPECT_EQ(full.GetText(), std::string(64, 'z'));
  EXPECT_EQ(TChat("hello").GetText(), "hello");
  TChat withZero(std::string("ab\0cd", 5));
  EXPECT_EQ(withZero.GetText(), "ab");
  // A received copy that ends early yields what is there.
  TChat shortCopy = TChat::CreateCopy(TPacket::CreateWithType(0x05, std::string("xy")));
  EXPECT_EQ(shortCopy.GetText(), "xy");
  EXPECT_EQ(TChat::CreateCopy(TPacket::CreateWithType(0x05, std::string())).GetText(), "");
}

TEST(TIdent, ViewsAndChangesAStatusPacket) {
  TIdent ident = TIdent::CreateCopy(StatusPacket());
  EXPECT_EQ(ident.GetSerial(), 0x12345678u);  // a copy keeps serial and sub-packets
  EXPECT_EQ(ident.FirstType(), 0x20);
  EXPECT_EQ(ident.GetPlayerId(), 0x94939291u);
  EXPECT_FALSE(ident.IsWatcher());

  ident.SetPlayerId(0xCAFEBABE);
  EXPECT_EQ(ident.GetPlayerId(), 0xCAFEBABEu);
  EXPECT_EQ(GetU32(ident.Data, 7 + 187), 0xCAFEBABEu);
  EXPECT_EQ(GetU8(ident.Data, 7 + 191), 191);  // neighbours untouched
  EXPECT_EQ(GetU8(ident.Data, 7 + 149), 149);

  // Bit 7 of byte 156 is set and cleared without touching the other bits of the byte.
  ident.SetFlags1Bit7(true);
  EXPECT_EQ(GetU8(ident.Data, 7 + 156), 0x80);
  ident.SetFlags1Bit7(false);
  EXPECT_EQ(GetU8(ident.Data, 7 + 156), 0x00);

  ident.SetFlags2To8();
  ident.SetFlags2Bit5(true);
  // SetFlags2To8 makes byte 157 equal 0x08; bit 5 adds 0x20, giving 0x28.
  EXPECT_EQ(GetU8(ident.Data, 7 + 157), 0x28);
  ident.SetFlags2Bit5(false);
  EXPECT_EQ(GetU8(ident.Data, 7 + 157), 0x08);
  EXPECT_EQ(ident.Data.size(), 7u + 192u);
}

TEST(TIdent, WatcherAndReadyBits) {
  TIdent ident = TIdent::CreateCopy(StatusPacket());
  ident.Data[7 + 156] = 0x40;
  EXPECT_TRUE(ident.IsWatcher());
  std::vector<std::string> lines;
  // Each IsReady call logs one line; the observer collects them here.
  Log.SetObserver(CollectLine, &lines);
  EXPECT_FALSE(ident.IsReady());
  ident.Data[7 + 156] = 0x20;
  EXPECT_TRUE(ident.IsReady());
  // The observer is removed before the asserts, so a failure cannot leave Log pointing at this
  // local vector.
  Log.SetObserver(nullptr, nullptr);
  ASSERT_EQ(lines.size(), 2u);
  // The second line is sub-packet bytes 153 to 157, showing the ready flag 0x20 in byte 156.
  EXPECT_EQ(lines[1], Bytes({153, 154, 155, 0x20, 0x00}));

  // Missing or short status packets are not watchers and give no id.
  EXPECT_FALSE(TIdent().IsWatcher());
  // The 100-byte body is all 0xFF, so the false result comes from the length check, not from the
  // flag bits.
  TIdent shortOne = TIdent::CreateCopy(TPacket::CreateWithType(0x20, std::string(100, '\xFF')));
  EXPECT_FALSE(shortOne.IsWatcher());
  EXPECT_EQ(shortOne.GetPlayerId(), 0u);
  // Changing a short one makes it a whole status sub-packet instead of writing past its end.
  shortOne.SetPlayerId(9);
  EXPECT_EQ(shortOne.Data.size(), 7u + 192u);
  EXPECT_EQ(shortOne.GetPlayerId(), 9u);
}

TEST(TIdent2, AddIdFillsTheFirstEmptySlotOnly) {
  TIdent2 ids{std::vector<std::uint32_t>{}};
  // The body is 41 bytes: the type byte plus ten 4-byte ids.
  EXPECT_EQ(ids.Data.size(), 7u + 41u);
  ids.AddId(11);
  ids.AddId(12);
  EXPECT_EQ(ids.GetId(0), 11u);
  EXPECT_EQ(ids.GetId(1), 12u);
  EXPECT_EQ(ids.GetId(2), 0u);

  TIdent2 full({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});  // the eleventh does not fit
  const std::string before = full.Data;
  EXPECT_EQ(full.GetId(9), 10u);
  full.AddId(99);
  // AddId on a full list changes nothing.
  EXPECT_EQ(full.Data, before);
  EXPECT_EQ(full.GetId(10), 0u);
}

TEST(TUnitAndFriends, ReadTheirFields) {
  TUnit ack = TUnit::CreateCopy(
      TPacket::CreateWithType(0x1A, Bytes({0x04, 9, 9, 9, 9, 0x78, 0x56, 0x34, 0x12, 0x22, 0x11, 0x44, 0x33})));
  EXPECT_EQ(ack.GetSubType(), 4);
  EXPECT_EQ(ack.GetUnitId(), 0x12345678u);
  EXPECT_EQ(ack.GetAckCount(), 0x1122u);
  // The CRC reads the four bytes after the unit id, overlapping the ack count here: 22 11 44 33
  // gives 0x33441122.
  EXPECT_EQ(ack.GetUnitCrc(), 0x33441122u);
  EXPECT_EQ(TUnit().GetUnitId(), 0u);

  TPing ping = TPing::CreateCopy(TPing(30, 10, 20));
  EXPECT_EQ(ping.GetPingA(), 10u);
  EXPECT_EQ(ping.GetPingB(), 20u);
  EXPECT_EQ(ping.GetPingC(), 30u);

  TProgress progress(55);
  EXPECT_EQ(progress.GetPercent(), 55);
  // The percent is stored in one byte, so 300 reads back as 44.
  EXPECT_EQ(TProgress(300).GetPercent(), 300 & 0xFF);
  std::string rest = progress.SubPacketData();
  std::string first;
  // Split removes the first sub-packet from the front of rest, so two calls empty it.
  TPacket::Split(rest, false, first);
  EXPECT_EQ(first, Bytes({0x2A, 0x37}));
  TPacket::Split(rest, false, first);
  EXPECT_EQ(first, Bytes({0x06}));
  EXPECT_TRUE(rest.empty());

  // TPlayerNo has TIdent3's 0x22 layout, so the TIdent3 view reads its id and number.
  TIdent3 number = TIdent3::CreateCopy(TPlayerNo(0xABCD, 3));
  EXPECT_EQ(number.GetPlayerId(), 0xABCDu);
  EXPECT_EQ(number.GetNumber(), 3);
}
