/*
 * Checks the demo writer TLog2 against the bytes it leaves on disk. Each test writes to a fresh
 * temporary file, and Records cuts the result back into length-prefixed records. The header tests
 * pin down the main record, the count record, the kind 2 to 6 records, the player and status
 * records, and the closing unit list with its checksum entry. The other tests cover refusing bad
 * player counts, cutting overlong texts to the 65535-byte record limit, when the checksum runs,
 * and how packet records store their delay and sender.
 */
#include "demo/log2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "demo/demo_records.h"
#include "wire/packet.h"
#include "wire/textdata.h"
#include "test_bytes.h"

using namespace kvx;
using kvx::test::Bytes;

namespace {

// A file path of its own in the temporary directory, removed at the end of the test.
class TempFile {
 public:
  // Removes any file left at the path, so each test starts without one.
  explicit TempFile(const std::string& name)
      : path_((std::filesystem::temp_directory_path() / ("kvx_writer_" + name)).string()) {
    std::filesystem::remove(path_);
  }
  // The error_code overload keeps the destructor from throwing when the file is already gone.
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

// Cuts a byte string into records by their length words.
std::vector<std::string> Records(const std::string& file) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at + 2 <= file.size()) {
    // The length word is little-endian and counts its own two bytes; for example, TwoPlayers' main
    // record opens 13 00, which is 19 bytes.
    const std::size_t len = GetU16(file, at);
    // A length under 2 would never advance, and one past the end marks a cut record; either one
    // stops the loop, so the EXPECT below reports the leftover bytes.
    if (len < 2 || at + len > file.size()) break;
    out.push_back(file.substr(at, len));
    at += len;
  }
  EXPECT_EQ(at, file.size()) << "bytes left after the last whole record";
  return out;
}

// A 192-byte status sub-packet of type 0x20 with a marker at offset 150, which lets each status
// record be matched to its player after wrapping.
std::string StatusWire(std::uint8_t marker) {
  std::string sub(192, '\0');
  sub[0] = 0x20;
  sub[150] = static_cast<char>(marker);
  return TPacket::CreateWithBody(sub).ToWire();
}

// Two players with ids 3 and 5 on sides 1 and 2, and a unit list of two 14-byte entries.
TDemoHeaderInfo TwoPlayers() {
  TDemoHeaderInfo info;
  info.MapName = "Gods";
  info.MaxUnits = 500;
  info.LobbyChat = "hi\r";
  info.DateText = "d";
  info.CreateMode = "DirectPlayCreate";
  info.Players.push_back({3, 1, "Alf", Bytes({0x01, 0x02}), StatusWire(1)});
  info.Players.push_back({5, 2, "Bo", Bytes({0x7F}), StatusWire(2)});
  info.UnitList = Bytes({0x1A, 0x02, 1, 2, 3, 4, 0x10, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}) +
                  Bytes({0x1A, 0x03, 0, 0, 0, 0, 0x11, 0, 0, 0, 1, 0, 0xFF, 0xFF});
  return info;
}

}  // namespace

TEST(TLog2, WritesTheHeaderRecordsByteForByte) {
  TempFile file("header.kvx");
  const TDemoHeaderInfo info = TwoPlayers();
  std::uint32_t checksumAfterHeader = 0;
  {
    TLog2 writer(file.path());
    EXPECT_EQ(writer.FileName, file.path());
    EXPECT_EQ(writer.Checksum, 0u);
    EXPECT_FALSE(writer.ChecksumOn);
    writer.WriteHeader(info);
    EXPECT_FALSE(writer.ChecksumOn);
    checksumAfterHeader = writer.Checksum;
  }
  const std::vector<std::string> r = Records(file.Read());
  // main, count, 4 extras, 2 addresses, 2 players, 2 statuses, unit list
  ASSERT_EQ(r.size(), 13u);
  // 19 bytes: the length, the 8-byte name with its zero, then five bytes in which F4 01 is
  // MaxUnits 500 and the 0x02 at offset 12 is the player count, then the map name.
  EXPECT_EQ(r[0], Bytes({0x13, 0x00}) + std::string("Kelvrix\0", 8) + Bytes({0x05, 0x00, 0x02, 0xF4, 0x01}) + "Gods");
  // The count record holds 6: the two players plus the four text kinds.
  EXPECT_EQ(r[1], Bytes({0x06, 0x00, 0x06, 0x00, 0x00, 0x00}));
  EXPECT_EQ(r[2], Bytes({0x09, 0x00, 0x02, 0, 0, 0}) + "hi\r");
  EXPECT_EQ(r[3], Bytes({0x0C, 0x00, 0x03, 0, 0, 0}) + "0.98\xDF" "5");
  EXPECT_EQ(r[4], Bytes({0x07, 0x00, 0x04, 0, 0, 0}) + "d");
  EXPECT_EQ(r[5], Bytes({0x16, 0x00, 0x05, 0, 0, 0}) + "DirectPlayCreate");
  // Each kind 6 record holds one player's address bytes, each XORed with kXorTextKey.
  EXPECT_EQ(r[6], Bytes({0x08, 0x00, 0x06, 0, 0, 0, 0x01 ^ kXorTextKey, 0x02 ^ kXorTextKey}));
  EXPECT_EQ(r[7], Bytes({0x07, 0x00, 0x06, 0, 0, 0, 0x7F ^ kXorTextKey}));
  EXPECT_EQ(r[8], Bytes({0x08, 0x00, 3, 1, 1}) + "Alf");
  EXPECT_EQ(r[9], Bytes({0x07, 0x00, 5, 2, 2}) + "Bo");
  // A status record carries the player's position, 1 or 2, at offset 2 and then the wire packet,
  // whose Data puts 7 bytes before the 192-byte sub-packet.
  for (int i = 0; i < 2; ++i) {
    const std::string& s = r[10 + i];
    EXPECT_EQ(GetU8(s, 2), i + 1);
    const TPacket status = TPacket::CreateFromWire(s.substr(3));
    ASSERT_EQ(status.Data.size(), 7u + 192u);
    EXPECT_EQ(GetU8(status.Data, 7), 0x20);
    EXPECT_EQ(GetU8(status.Data, 7 + 150), i + 1);
  }

  // The checksum covers every byte from the main header to the last status record.
  std::string covered;
  // The CRC covers records 0 to 11 even though ChecksumOn was false both before and after
  // WriteHeader.
  for (int i = 0; i <= 11; ++i) covered += r[i];
  const std::uint32_t expected = Crc32Buffer(0, covered.data(), covered.size());
  EXPECT_EQ(checksumAfterHeader, expected);

  const std::string& units = r[12];
  // 2 length bytes plus the two given entries and one closing entry of 14 bytes each: 44 bytes.
  ASSERT_EQ(units.size(), 2u + 14u * 3u);
  EXPECT_EQ(units.substr(2, 28), info.UnitList);
  // The closing entry is 1A 09, the header CRC, four FF bytes and then 01 00 00 00.
  std::string entry = Bytes({0x1A, 0x09});
  AppendU32(entry, expected);
  entry += Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00});
  EXPECT_EQ(units.substr(30), entry);
}

TEST(TLog2, CountRecordIsPlayersPlusFourAndKindsComeInOrder) {
  for (std::size_t players : {1u, 2u, 10u}) {
    TempFile file("count.kvx");
    TDemoHeaderInfo info;
    info.MapName = "m";
    for (std::size_t i = 0; i < players; ++i)
      info.Players.push_back({static_cast<std::uint8_t>(i + 1), 0, "p", "a", ""});
    {
      TLog2 writer(file.path());
      writer.WriteHeader(info);
    }
    const auto r = Records(file.Read());
    // Two fixed records, the four text kinds, one address, one player and one status record per
    // player, and the unit list: 10 players give 36 records.
    ASSERT_EQ(r.size(), 2 + 4 + players * 3 + 1);
    EXPECT_EQ(GetU8(r[0], 12), players);
    EXPECT_EQ(GetU32(r[1], 2), players + 4);
    std::vector<std::uint32_t> kinds;
    for (std::size_t i = 0; i < players + 4; ++i) kinds.push_back(GetU32(r[2 + i], 2));
    std::vector<std::uint32_t> want = {2, 3, 4, 5};
    want.insert(want.end(), players, 6u);
    EXPECT_EQ(kinds, want);
    // An empty status packet still gives every player a status record, and an empty unit
    // list still closes with the checksum entry.
    EXPECT_EQ(r[r.size() - 2], Bytes({0x03, 0x00, static_cast<int>(players)}));
    // 16 bytes is the length word plus the 14-byte checksum entry.
    EXPECT_EQ(r.back().size(), 16u);
  }
}

TEST(TLog2, RefusesHeadersWithoutPlayersOrWithTooMany) {
  // Zero and eleven players both throw before any byte is written, leaving an empty file and the
  // checksum off.
  for (std::size_t players : {0u, 11u}) {
    TempFile file("refused.kvx");
    TDemoHeaderInfo info;
    for (std::size_t i = 0; i < players; ++i) info.Players.push_back({1, 0, "p", "", ""});
    {
      TLog2 writer(file.path());
      EXPECT_THROW(writer.WriteHeader(info), EDemoHeaderError);
      EXPECT_FALSE(writer.ChecksumOn);
    }
    EXPECT_EQ(file.Read(), "");
  }
}

TEST(TLog2, CutsOverlongTextsSoEveryRecordStillFits) {
  TempFile file("long.kvx");
  TDemoHeaderInfo info;
  info.MapName = std::string(70000, 'm');
  info.LobbyChat = std::string(65530, 'c');
  info.Players.push_back({1, 0, std::string(66000, 'n'), std::string(65529, 'a'), std::string(65533, 's')});
  // Five thousand entries do not fit in one record, and a trailing half entry is no entry.
  info.UnitList = std::string(14 * 5000 + 3, '\x1A');
  {
    TLog2 writer(file.path());
    writer.WriteHeader(info);
  }
  const auto r = Records(file.Read());
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(r[0].size(), 65535u);
  // 15 bytes come before the map name, which leaves room for 65520 of its 70000.
  EXPECT_EQ(r[0].substr(15), std::string(65520, 'm'));
  EXPECT_EQ(r[2].size(), 65535u);  // 6 + 65530 would not fit
  EXPECT_EQ(r[6].size(), 65535u);  // 6 + 65529 fits exactly
  EXPECT_EQ(r[7].size(), 65535u);
  EXPECT_EQ(r[8].size(), 3u);  // a status packet too long to store whole is left out
  const std::string& units = r[9];
  // The 65533 bytes after the length word hold 4680 entries of 14, the checksum entry included,
  // for 65522 bytes in all; one more entry would make 65536.
  EXPECT_EQ((units.size() - 2) % 14, 0u);
  EXPECT_LE(units.size(), 65535u);
  EXPECT_GT(units.size() + 14, 65535u);
  // The checksum entry ends the record, with its four FF bytes starting 8 bytes before the end.
  EXPECT_EQ(GetU32(units, units.size() - 8), 0xFFFFFFFFu);
}

TEST(TLog2, ReportsAFileThatCannotBeCreated) {
  const std::string bad = (std::filesystem::temp_directory_path() / "kvx_no_such_dir" / "x" / "demo.kvx").string();
  // The directory does not exist, so the constructor itself throws EFCreateError.
  EXPECT_THROW(TLog2 writer(bad), EFCreateError);
}

TEST(TLog2, ChecksumFollowsOnlyBytesWrittenWhileSwitchedOn) {
  TempFile file("sum.kvx");
  TLog2 writer(file.path());
  writer.WriteString("abc");
  EXPECT_EQ(writer.Checksum, 0u);
  // Once switched on, the CRC continues over each string written, so "de" then "f" give the CRC of
  // "def", and an empty string leaves it at 0.
  writer.ChecksumOn = true;
  writer.WriteString("");
  EXPECT_EQ(writer.Checksum, 0u);
  writer.WriteString("de");
  writer.WriteString("f");
  EXPECT_EQ(writer.Checksum, Crc32Buffer(0, "def", 3));
}

TEST(TLog2, PacketRecordsCarryDelayModulo65536AndSender) {
  TempFile file("packets.kvx");
  const std::string unitState = Bytes({0x2C, 0x0B, 0x00, 0x10, 0x20, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00});
  const std::string chat = std::string(1, '\x05') + std::string(64, 'x');
  struct Step {
    std::string run;
    std::uint8_t sender;
    bool onlyUnits;
    std::uint32_t now;
    bool written;
    std::uint16_t delay;
    std::uint32_t lastAfter;
  };
  // Delays are now minus last, kept to 16 bits: 1500 - 1000 = 500, while 71500 - 1500 = 70000
  // wraps to 70000 - 65536 = 4464. last moves to now only when a record is written.
  const Step steps[] = {
      {unitState, 1, false, 1500, true, 500, 1500},
      {unitState, 2, false, 1500 + 70000, true, 4464, 71500},        // a 70 s pause wraps
      {chat, 3, true, 90000, false, 0, 71500},                      // nothing to store: clock kept
      {std::string(), 1, false, 95000, false, 0, 71500},            // empty run
      {chat + unitState, 0, false, 72000, true, 500, 72000},        // delay counts from the last record
      {unitState, 1, false, 0x100, true, static_cast<std::uint16_t>(0x100 - 72000), 0x100},  // tick count wrapped
  };
  std::uint32_t last = 1000;
  std::vector<std::string> expected;
  {
    TLog2 writer(file.path());
    for (const Step& s : steps) {
      // RecordRun returns whether it wrote a record and updates last through its reference.
      EXPECT_EQ(writer.RecordRun(s.run, s.sender, s.onlyUnits, s.now, last), s.written);
      EXPECT_EQ(last, s.lastAfter);
      if (s.written) {
        // Only bytes 2 to 4, the 16-bit delay and the sender, are compared; the length word is not
        // built here.
        std::string rec = Bytes({0, 0});
        AppendU16(rec, s.delay);
        rec += static_cast<char>(s.sender);
        expected.push_back(rec);
      }
    }
  }
  const auto r = Records(file.Read());
  ASSERT_EQ(r.size(), expected.size());
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].substr(2, 3), expected[i].substr(2, 3)) << "record " << i;
  }
  // One 11-byte unit state is stored as 03 FE <tick> FF: a 12-byte record.
  EXPECT_EQ(r[0], Bytes({0x0C, 0x00, 0xF4, 0x01, 0x01, 0x03, 0xFE, 0x10, 0x20, 0x00, 0x00, 0xFF}));
}

TEST(TLog2, WritePacketRecordRefusesWhatARecordCannotHold) {
  TempFile file("refuse.kvx");
  {
    TLog2 writer(file.path());
    // A one-byte body is refused, and so are 65531 bytes, since 5 + 65531 exceeds 65535.
    EXPECT_FALSE(writer.WritePacketRecord(1, 1, "\x03"));
    EXPECT_FALSE(writer.WritePacketRecord(1, 1, std::string(65531, '\x03')));
    // 65530 bytes fill the record exactly, and the delay 0x12345 keeps only its low 16 bits,
    // stored as 45 23.
    EXPECT_TRUE(writer.WritePacketRecord(0x12345, 7, std::string(65530, '\x03')));
  }
  const std::string bytes = file.Read();
  // Only the accepted record reaches the file.
  ASSERT_EQ(bytes.size(), 65535u);
  EXPECT_EQ(bytes.substr(0, 5), Bytes({0xFF, 0xFF, 0x45, 0x23, 0x07}));
}
