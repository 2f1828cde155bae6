/*
 * Builds demo files on disk and checks the text lines DemoInfoLines produces for them. A demo is
 * written either through TLog2 (a header plus one packet record) or from raw records. It is then
 * opened with TSaveFile and read with an optional TUnitIds table, which turns the in-use ids of
 * the header's unit list into set names. The tests cover the full block layout, blocks left out
 * when their data is missing, an older format version and the rejection texts. They also check the
 * lobby-chat, comment and unit-set helpers on their own.
 */
#include "units/demo_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "units/unitid.h"
#include "demo/add_comment.h"
#include "demo/demo_records.h"
#include "demo/log2.h"
#include "wire/packet.h"
#include "demo/savefile.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

using Lines = std::vector<std::string>;

// Owns one file in the temp directory. Any file left from an earlier run is removed first, and the
// destructor uses the error_code overload so cleanup cannot throw.
class TempDemo {
 public:
  explicit TempDemo(const std::string& name)
      : path_((std::filesystem::temp_directory_path() / ("kvx_info_" + name)).string()) {
    std::filesystem::remove(path_);
  }
  ~TempDemo() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Opens in binary mode with the default truncation, so each call replaces the whole file;
  // InvalidDemoTexts reuses one path on the strength of this.
  void Write(const std::string& bytes) const {
    std::ofstream out(path_, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::string path_;
};

// Puts the player id at offset 145 of a 192-byte sub-packet that starts with 0x20, wraps it in a
// packet and returns the wire bytes.
std::string StatusWire(std::uint32_t playerId) {
  std::string sub(192, '\0');
  sub[0] = 0x20;
  PutU32(sub, 145, playerId);
  return TPacket::CreateWithBody(sub).ToWire();
}

// Builds a 14-byte unit-list entry: 0x1A, the sub-type, four zero bytes, the id and the tail word.
// With sub-type 3, a tail of 0x101 marks the id in use and 0x001 marks it not in use. Sub-type 2
// carries a checksum.
std::string UnitEntry14(std::uint8_t subType, std::uint32_t id, std::uint32_t tail) {
  std::string e("\x1A", 1);
  e.push_back(static_cast<char>(subType));
  AppendU32(e, 0);
  AppendU32(e, id);
  AppendU32(e, tail);
  return e;
}

TDemoHeaderInfo SampleHeader() {
  TDemoHeaderInfo info;
  info.MapName = "Lava Highground";
  info.MaxUnits = 250;
  info.LobbyChat = "<Alf> hi\r<Bo> gl \xE4\r";
  info.DateText = "16.12.2026 05:30:00";
  info.CreateMode = demo::kCreateModeDirect;
  info.Players.push_back({1, 0, "Alf", "", StatusWire(1000)});
  info.Players.push_back({2, 1, "Bo", "", StatusWire(900)});
  info.Players.push_back({3, 2, "Cy", "", StatusWire(950)});
  info.UnitList = UnitEntry14(3, 0x101, 0x00000101) + UnitEntry14(2, 0x101, 0x55) +  // in use
                  UnitEntry14(3, 0x202, 0x00000001) +                                // not in use
                  UnitEntry14(3, 0x303, 0x00000101);
  return info;
}

// Writes a header and then one packet record, so the file has a body after the header.
void WriteDemo(const std::string& path, const TDemoHeaderInfo& info) {
  TLog2 writer(path);
  writer.WriteHeader(info);
  writer.WritePacketRecord(10, 1, std::string("\x03\x06", 2));
}

// Only the file name, not the temp directory path, goes into the first output line.
Lines InfoOf(const std::string& path, const TUnitIds* ids) {
  TSaveFile demo(path, true);
  return DemoInfoLines(demo, std::filesystem::path(path).filename().string(), ids);
}

TUnitIds TableFrom(const std::string& text) {
  std::istringstream in(text);
  return TUnitIds(in);
}

TEST(DemoInfo, ValidDemoAllBlocks) {
  TempDemo file("all.kvx");
  WriteDemo(file.path(), SampleHeader());
  ASSERT_EQ(AddComment("First line\r\nsecond line", file.path()), 0);
  ASSERT_EQ(AddComment("gg", file.path()), 0);
  // Set A forms the first group, and Set B with Set C the second, after the common set. The ids in
  // use are 0x101, 0x303 and the extra unit. Set A's 999 matches nothing, so the second group
  // matches through Set C's 101, while Set B's 202 is not in use. Group sections are listed before
  // the common set.
  const TUnitIds table = TableFrom("=Common set\n303\n+\n=Set A\n999\n+\n=Set B\n202\n=Set C\n101\n");
  // The size text comes from TSaveFile itself, so the expected lines do not depend on how many
  // bytes the writer produced.
  const std::string size = TSaveFile(file.path(), true).FileSize;

  // The version string is split after \xDF because a hex escape would otherwise swallow the
  // following 5. The two AddComment texts are separated by a lone asterisk line, and the first
  // text's CRLF yields two lines.
  const Lines expected = {
      "Name of file: kvx_info_all.kvx",
      "Recorded with version: 0.98\xDF" "5",
      "Recorded at: 16.12.2026 05:30:00",
      "Number of players: 3",
      "Map name: Lava Highground",
      "Max units: 250",
      "Filesize: " + size,
      "",
      "The players",
      "-----------------",
      "Alf <<-- Recorded the game",
      "Bo",
      "Cy",
      "",
      "Extra units used in this game:",
      "-----------------",
      "Set C",  // Set B's only id is not in use
      "Common set",
      "",
      "Comments in this file",
      "-----------------",
      "First line",
      "second line",
      "*",
      "gg",
      "",
      "Lobby chat",
      "-----------------",
      "<Alf> hi",
      "<Bo> gl \xE4",
  };
  EXPECT_EQ(InfoOf(file.path(), &table), expected);
}

TEST(DemoInfo, OptionalBlocksLeftOut) {
  TempDemo file("bare.kvx");
  TDemoHeaderInfo info = SampleHeader();
  info.LobbyChat.clear();
  info.DateText.clear();  // no date: no "Recorded at" line
  info.Players.resize(1);
  WriteDemo(file.path(), info);
  const Lines lines = InfoOf(file.path(), nullptr);  // no table: no unit sets
  // Without a date, chat, comments or unit sets, the output is the header block plus the player
  // block with its closing empty line. That makes eleven lines, with the single player at index 9.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[1], "Recorded with version: 0.98\xDF" "5");
  EXPECT_EQ(lines[2], "Number of players: 1");
  EXPECT_EQ(lines[9], "Alf <<-- Recorded the game");
  EXPECT_EQ(lines[10], "");

  // A failed table lists no unit sets either.
  std::istringstream bad("1234\n");
  // The id 1234 before any section makes this table fail to load, and a failed table gives the
  // same lines as no table.
  const TUnitIds failed(bad);
  EXPECT_EQ(InfoOf(file.path(), &failed), lines);
}

TEST(DemoInfo, Version4FileWithoutExtraHeaders) {
  TempDemo file("v4.kvx");
  // A version 4 file built from raw records, with no date or lobby-chat data; it still gets the
  // player block.
  std::string bytes = MainHeaderRecord(2, 500, "Dark Side", 4);
  bytes += PlayerRecord(1, 0, 1, "Alf") + PlayerRecord(2, 0, 2, "Bo");
  bytes += PlayerStatusRecord(1, StatusWire(1)) + PlayerStatusRecord(2, StatusWire(2));
  bytes += UnitListRecord("", 0);
  file.Write(bytes);
  const Lines lines = InfoOf(file.path(), nullptr);
  // Twelve lines: six header lines with no date line, the empty line, the player heading and its
  // rule, two players and the closing empty line.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[1], "Recorded with version: 0.81a");
  EXPECT_EQ(lines[2], "Number of players: 2");
  EXPECT_EQ(lines[3], "Map name: Dark Side");
  // A file of only a few records shows as 0 kb.
  EXPECT_EQ(lines[5], "Filesize: 0 kb");
  EXPECT_EQ(lines[10], "Bo");
}

TEST(DemoInfo, InvalidDemoTexts) {
  struct Case {
    std::string bytes;
    const char* reason;
  };
  // Builds a main header with the given version and overwrites the seven bytes at offset 2 with
  // the given magic text, so magic and version can be varied separately.
  auto header = [](std::uint16_t version, const char* magic) {
    std::string r = MainHeaderRecord(1, 10, "m", version);
    r.replace(2, 7, magic, 7);
    return r;
  };
  // Empty and one-byte files give the generic reason. Version 2 is refused as too old, a wrong
  // magic as a bad header and version 6 as too new.
  const Case cases[] = {
      {"", "Unknown error"},
      {std::string("\x01", 1), "Unknown error"},
      {header(2, "Kelvrix"),
       "We are sorry, but old versions of the file format are not supported since they contain corrupted packets"},
      {header(5, "Kelvrax"), "The header is incorrect"},
      {header(6, "Kelvrix"), "This file is too new. Please upgrade your replayer"},
  };
  TempDemo file("bad.kvx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    file.Write(c.bytes);
    // Every rejection produces the same three lines: the verdict, an empty line and the reason.
    EXPECT_EQ(InfoOf(file.path(), nullptr), (Lines{"This is not a valid Kelvrix file", "", c.reason}));
  }
}

TEST(DemoInfo, LobbyChatCutAtCarriageReturns) {
  struct Case {
    std::string chat;
    Lines lines;
  };
  // Lines end at CR, and zero bytes stay inside a line. Bytes after the last CR form a line only
  // when at least two remain, so the g in "hi\rg" and a trailing lone LF are dropped.
  const Case cases[] = {
      {"hi\rgg\r", {"hi", "gg"}},
      {"hi\rgg\r\n", {"hi", "gg"}},   // the lone line feed at the end is not shown
      {"hi\rgg", {"hi", "gg"}},       // two bytes without CR make a last line
      {"hi\rg", {"hi"}},              // one byte left is never shown
      {"x", {}},
      {"\r", {}},
      {"\r\r", {""}},
      {"a\r\rb\r", {"a", "", "b"}},
      {std::string("a\0b\rc\0", 6), {std::string("a\0b", 3), std::string("c\0", 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chat);
    EXPECT_EQ(LobbyChatLines(c.chat), c.lines);
  }
}

TEST(DemoInfo, CommentLinesSplitAtCrLfOnly) {
  // Only the CR LF pair splits. A trailing pair leaves an empty last line, and a lone CR or LF
  // stays in the text.
  EXPECT_EQ(SplitCrLfLines("a\r\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(SplitCrLfLines("a\r\n"), (Lines{"a", ""}));
  EXPECT_EQ(SplitCrLfLines("a\rb\nc"), (Lines{"a\rb\nc"}));
}

TEST(DemoInfo, UnitSetsFromEnabledEntriesOnly) {
  const TUnitIds table = TableFrom("=Off\n202\n=Extra\n92549357\n");
  // A low word of 0x0100 does not mark 0x202 in use, so the Off set is never matched.
  const std::string block = UnitEntry14(3, 0x202, 0x00000100);
  // The replayer's own extra unit type is always in the list.
  EXPECT_EQ(UnitSetNames(block, &table), Lines{"Extra"});
  // Without a table no names are produced, not even for the extra unit.
  EXPECT_TRUE(UnitSetNames(block, nullptr).empty());
}

}  // namespace
}  // namespace kvx
