/*
 * Tests the demo save-file reader TSaveFile, which takes a path and a header-only flag and
 * produces a status, a refusal detail, header fields and per-player entries. When the header-only
 * flag is false, it also produces a packet loader plus per-sender last-move and id-order tables.
 * Files are built with the fixture helpers (Header, MainHeader, Rec, Extra, PacketRec) or by the
 * recorder's TLog2 writer, written into a TTempDir and read back. The same file is often read both
 * header-only and fully so that the two paths can be compared. Further tests cover the status and
 * size texts, the header checksum entry in the unit list, and ClassifyUnreadTail, which describes
 * whatever lies past the last record the scan could read.
 */
#include "demo/savefile.h"

#include <gtest/gtest.h>

#include "reader_fixtures.h"
#include "demo/demo_format.h"
#include "demo/log2.h"
#include "wire/logging.h"

using namespace kvx;
using namespace kvx::reader_test;

namespace {

// Sizes below one million show whole kilobytes, truncated, so 999 gives 0 kb and 999999 gives 999
// kb. From one million up they show megabytes with one truncated decimal: 1099999 gives 1.0 mb,
// 2345678 gives 2.3 mb, and there is no larger unit even at 10000.0 mb.
TEST(SaveFileSize, TextShowsKilobytesThenTenthsOfMegabytes) {
  const struct {
    std::uint64_t size;
    const char* text;
  } cases[] = {{0, "0 kb"},          {999, "0 kb"},         {999999, "999 kb"},       {1000000, "1.0 mb"},
               {1099999, "1.0 mb"},  {2345678, "2.3 mb"},   {123456789, "123.4 mb"}, {10000000000ull, "10000.0 mb"}};
  // The size is streamed after the check so that a failure names the failing case.
  for (const auto& c : cases) EXPECT_EQ(FileSizeText(c.size), c.text) << c.size;
}

// Each of the five status values maps to a fixed user text, and only kStatusValid maps to the
// empty string.
TEST(SaveFileStatus, TextsForEveryValue) {
  EXPECT_EQ(SaveFileStatusText(kStatusValid), "");
  EXPECT_EQ(SaveFileStatusText(kStatusUnreadable), "Unknown error");
  EXPECT_EQ(SaveFileStatusText(kStatusTooOld),
            "We are sorry, but old versions of the file format are not supported since they contain corrupted "
            "packets");
  EXPECT_EQ(SaveFileStatusText(kStatusBadMagic), "The header is incorrect");
  EXPECT_EQ(SaveFileStatusText(kStatusTooNew), "This file is too new. Please upgrade your replayer");
}

// Each case is read both header-only and fully. A refused file must give the same status both
// ways, no loader and a player count of zero.
TEST(SaveFileStatus, EveryRefusalOfTheMainHeader) {
  TTempDir dir("status");
  // This valid version-5 header is the source of the cut-short prefix case.
  const std::string good = Header(5, TwoPlayers());
  const struct {
    const char* what;
    std::string bytes;
    std::uint8_t status;
  } cases[] = {
      {"empty file", "", kStatusUnreadable},
      {"one byte", "\x10", kStatusUnreadable},
      {"length 0 (zero-filled)", std::string(64, '\0'), kStatusUnreadable},
      {"length 1", Bytes({1, 0}) + std::string(40, 'x'), kStatusUnreadable},
      {"record cut short", good.substr(0, 10), kStatusUnreadable},
      {"magic wrong", MainHeader(5, 1, 10, "m", std::string("Kelvrax\0", 8)), kStatusBadMagic},
      {"magic too short", Rec("Kelv"), kStatusBadMagic},
      {"version 0", MainHeader(0, 1, 10, "m"), kStatusTooOld},
      {"version 2", MainHeader(2, 1, 10, "m"), kStatusTooOld},
      {"version 6", MainHeader(6, 1, 10, "m"), kStatusTooNew},
      {"version 0xFFFF", MainHeader(0xFFFF, 1, 10, "m"), kStatusTooNew},
      {"version missing", Rec(std::string("Kelvrix\0", 8)), kStatusTooOld},
  };
  for (const auto& c : cases) {
    // Every case overwrites the same file name, so each read sees only that case's bytes.
    const std::string path = dir.Write("f.kvx", c.bytes);
    TSaveFile headerOnly(path, true);
    EXPECT_EQ(headerOnly.Status, c.status) << c.what;
    TSaveFile full(path, false);
    EXPECT_EQ(full.Status, c.status) << c.what;
    EXPECT_EQ(full.Loader, nullptr) << c.what;
    EXPECT_EQ(full.PlayerCount, 0) << c.what;
  }
}

// The main header record starts with a 2-byte length, so the 8-byte magic fills offsets 2 to 9.
// Offset 9 is its last byte, after the seven letters, and changing it still gives a valid status.
TEST(SaveFileStatus, ByteAfterTheMagicLettersIsNotTested) {
  TTempDir dir("magic");
  std::string file = Header(4, TwoPlayers());
  file[9] = 'Q';
  TSaveFile save(dir.Write("f.kvx", file), true);
  EXPECT_EQ(save.Status, kStatusValid);
}

TEST(SaveFileStatus, MissingFileThrowsTheStreamError) {
  TTempDir dir("missing");
  // A path that cannot be opened raises EFOpenError from the constructor instead of producing a
  // status.
  EXPECT_THROW(TSaveFile(dir.File("nothere.kvx"), true), EFOpenError);
}

TEST(SaveFileHeader, Version5FieldsAndExtraKinds) {
  TTempDir dir("v5");
  // Kinds 2 to 4 fill LobbyChat, VersionText and RecordedAt. Kind 1 builds CommentText. No checked
  // field shows the kind 5, 6 or 77 records.
  const std::vector<std::string> extras = {
      Extra(2, "hello\rall\r"), Extra(3, "0.98\xDF" "5"), Extra(4, "2026-12-16 05:00:00"),
      Extra(5, "DirectPlayCreate"), Extra(6, "addr1"), Extra(6, "addr2"),
      Extra(1, "first"), Extra(77, "unknown kind"), Extra(1, "second\r\nline"),
  };
  const std::string units = std::string(14, '\x1A') + std::string(14, '\x1B');
  const std::string path = dir.Write("f.kvx", Header(5, TwoPlayers(), extras, "Lava Run", 500, units));
  TSaveFile save(path, true);
  ASSERT_EQ(save.Status, kStatusValid);
  EXPECT_EQ(save.Version, 5u);
  EXPECT_EQ(save.PlayerCount, 2);
  EXPECT_EQ(save.MapName, "Lava Run");
  EXPECT_EQ(save.MaxUnits, 500);
  EXPECT_EQ(save.LobbyChat, "hello\rall\r");
  EXPECT_EQ(save.VersionText, "0.98\xDF" "5");
  EXPECT_EQ(save.RecordedAt, "2026-12-16 05:00:00");
  // Kind 1 records add up instead of replacing one another: the comments are joined in file order
  // with "\r\n*\r\n" between them.
  EXPECT_EQ(save.CommentText, "first\r\n*\r\nsecond\r\nline");
  EXPECT_EQ(save.UnitList, units);
  // Players is indexed from 1. Position is the 1-based order of the player record in the file,
  // while Number and Side come from the record's bytes.
  EXPECT_EQ(save.Players[1].Number, 1);
  EXPECT_EQ(save.Players[1].Side, 0);
  EXPECT_EQ(save.Players[1].Position, 1);
  EXPECT_EQ(save.Players[1].Name, "Ash");
  // RecordedId is taken from the player's status packet, and the packet itself is kept byte for
  // byte.
  EXPECT_EQ(save.Players[1].RecordedId, 0x300u);
  EXPECT_EQ(save.Players[1].StatusPacket, StatusWire(0x300));
  EXPECT_EQ(save.Players[2].Name, "Birch");
  EXPECT_EQ(save.Players[2].Side, 1);
  EXPECT_EQ(save.Players[2].Position, 2);
  EXPECT_EQ(save.Players[2].RecordedId, 0x200u);
  EXPECT_EQ(save.Players[3].Name, "");
  // A header-only read builds no loader. The file is under 1000 bytes, so its size text is 0 kb.
  EXPECT_EQ(save.Loader, nullptr);
  EXPECT_EQ(save.FileSize, "0 kb");
}

// For kinds 2, 3 and 4 the last record of a kind wins, unlike kind 1, where records are joined.
TEST(SaveFileHeader, LaterExtraRecordsReplaceEarlierOnes) {
  TTempDir dir("replace");
  const std::vector<std::string> extras = {Extra(3, "A"), Extra(2, "chat1"), Extra(3, "B"), Extra(2, "chat2"),
                                           Extra(4, "d1"), Extra(4, "d2")};
  TSaveFile save(dir.Write("f.kvx", Header(5, TwoPlayers(), extras)), true);
  ASSERT_EQ(save.Status, kStatusValid);
  EXPECT_EQ(save.VersionText, "B");
  EXPECT_EQ(save.LobbyChat, "chat2");
  EXPECT_EQ(save.RecordedAt, "d2");
}

// When the header carries no version-text record, VersionText falls back to a fixed string for
// each format version 3 to 5.
TEST(SaveFileHeader, VersionTextsByVersion) {
  TTempDir dir("vtext");
  const struct {
    std::uint16_t version;
    const char* text;
  } cases[] = {{3, "0.80\xDF"}, {4, "0.81a"}, {5, "0.90\xDF"}};
  for (const auto& c : cases) {
    TSaveFile save(dir.Write("f.kvx", Header(c.version, TwoPlayers())), true);
    ASSERT_EQ(save.Status, kStatusValid) << c.version;
    EXPECT_EQ(save.Version, c.version);
    EXPECT_EQ(save.VersionText, c.text);
    EXPECT_EQ(save.CommentText, "");
    EXPECT_EQ(save.RecordedAt, "");
    EXPECT_EQ(save.Players[2].Name, "Birch");
  }
}

TEST(SaveFileHeader, HeaderEndingEarlyIsRefusedAtEveryCut) {
  TTempDir dir("cut");
  // Versions 3 to 5 are the only ones accepted, so each is cut at every length.
  for (std::uint16_t version : {3, 4, 5}) {
    const std::string file = Header(version, TwoPlayers(), {Extra(2, "chat"), Extra(1, "c")});
    // Every proper prefix of the header lacks at least the end of the unit-list record.
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
      const std::string path = dir.Write("f.kvx", file.substr(0, cut));
      TSaveFile save(path, false);
      ASSERT_NE(save.Status, kStatusValid) << "version " << version << " cut " << cut;
      EXPECT_EQ(save.Loader, nullptr);
    }
    // A zero-filled tail in place of the unit-list record: a length of 0 fails the read.
    std::string zeroed = file;
    // The last 16 bytes of this header are the unit-list record. Zeroing from there to the end
    // keeps the file's length unchanged.
    const std::size_t unitListAt = file.size() - 16;
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(unitListAt), zeroed.end(), '\0');
    TSaveFile save(dir.Write("z.kvx", zeroed), true);
    EXPECT_EQ(save.Status, kStatusUnreadable);
    // The untouched file still reads as valid, so the refusal above comes only from the zeroed
    // tail.
    TSaveFile whole(dir.Write("w.kvx", file), true);
    EXPECT_EQ(whole.Status, kStatusValid);
  }
}

// The player-count byte is checked before any player record is stored. A count of 0 or above 10 is
// refused, leaves PlayerCount at 0 and leaves every Players name empty.
TEST(SaveFileHeader, MoreThanTenPlayersIsRefusedWithoutFillingEntries) {
  TTempDir dir("many");
  std::vector<TPlayerSpec> players;
  for (int i = 0; i < 11; ++i) {
    std::string name = "p";
    name += std::to_string(i);
    players.push_back({static_cast<std::uint8_t>(i + 1), 0, name, 1u});
  }
  for (std::uint8_t n : {11, 200, 255, 0}) {
    std::string file = Header(5, players);
    // Offset 12 holds the player count: it follows the 2-byte length, the 8-byte magic and the
    // 2-byte version.
    file[12] = static_cast<char>(n);
    TSaveFile save(dir.Write("f.kvx", file), false);
    EXPECT_EQ(save.Status, kStatusUnreadable) << int(n);
    EXPECT_EQ(save.PlayerCount, 0);
    for (const auto& p : save.Players) EXPECT_EQ(p.Name, "");
  }
  players.resize(10);
  TSaveFile ten(dir.Write("ten.kvx", Header(5, players)), false);
  ASSERT_EQ(ten.Status, kStatusValid);
  EXPECT_EQ(ten.PlayerCount, 10);
  // Ten players is the most accepted, so Players has a slot at index 10.
  EXPECT_EQ(ten.Players[10].Name, "p9");
}

// A record shorter than its layout is not an error: the missing bytes read as zero. The one-byte
// player record gives number 7 with side and position 0. The empty player record gives number 0.
// Both the empty status record and the damaged packet give id 0.
TEST(SaveFileHeader, ShortRecordsReadMissingFieldsAsZero) {
  TTempDir dir("short");
  std::string file = MainHeader(5, 2, 0, "");
  file += CountRecord(2) + Rec(Bytes({2})) + Rec("");  // extra records cut inside the kind
  file += Rec(Bytes({7})) + Rec("");                    // player records of 3 and 2 bytes
  file += Rec("") + Rec(Bytes({2, 1, 2, 3}));           // empty status record, damaged packet
  file += Rec("");                                      // empty unit list
  TSaveFile save(dir.Write("f.kvx", file), false);
  ASSERT_EQ(save.Status, kStatusValid);
  EXPECT_EQ(save.Players[1].Number, 7);
  EXPECT_EQ(save.Players[1].Side, 0);
  EXPECT_EQ(save.Players[1].Position, 0);
  EXPECT_EQ(save.Players[1].Name, "");
  EXPECT_EQ(save.Players[2].Number, 0);
  EXPECT_EQ(save.Players[1].RecordedId, 0u);
  EXPECT_EQ(save.Players[2].RecordedId, 0u);
  EXPECT_EQ(save.UnitList, "");
  EXPECT_EQ(save.MapName, "");
  // A full read with no packet records still builds a loader, with zero moves.
  EXPECT_EQ(save.Loader->MoveCount, 0u);
}

// StatusPacketPlayerId returns 0 for a checksum failure, for a valid packet too short to hold the
// id, and for empty input. Callers therefore cannot tell these cases apart from a real id of 0.
TEST(SaveFileHeader, StatusPacketFailingItsChecksumGivesIdZero) {
  std::string wire = StatusWire(0x12345678);
  EXPECT_EQ(StatusPacketPlayerId(wire), 0x12345678u);
  wire[20] = static_cast<char>(wire[20] ^ 0x01);
  EXPECT_EQ(StatusPacketPlayerId(wire), 0u);
  // A valid packet too short to hold the id.
  EXPECT_EQ(StatusPacketPlayerId(TPacket::CreateWithType(0x20, std::string(100, '\x55')).ToWire()), 0u);
  EXPECT_EQ(StatusPacketPlayerId(""), 0u);
}

// A header written by TLog2 reads back field for field, with version 5 and the writer's version
// text. The writer also appends a checksum entry to the unit list.
TEST(SaveFileHeader, WrittenByTheRecordersWriterReadsBack) {
  TTempDir dir("log2");
  TDemoHeaderInfo info;
  info.MapName = "Coast To Coast";
  info.MaxUnits = 1500;
  info.LobbyChat = "<Ash> gl\r<Birch> hf\r";
  info.DateText = "16.12.2026 05:00:00";
  info.CreateMode = "TLobby.Connect";
  info.UnitList = std::string(14, '\x1A') + std::string(14, '\x1A');
  info.Players = {{1, 0, "Ash", "address-one", StatusWire(0x9000)},
                  {3, 2, "Birch", "address-two", StatusWire(0x10)},
                  {2, 1, "Cedar", "", StatusWire(0x500)}};
  const std::string path = dir.File("w.kvx");
  std::uint32_t checksum = 0;
  {
    TLog2 writer(path);
    writer.WriteHeader(info);
    writer.WritePacketRecord(100, 2, Bytes({3, 0x06}));
    writer.WritePacketRecord(70000, 1, Bytes({3, 0x06, 0x07}));
    checksum = writer.Checksum;
  }
  TSaveFile save(path, false);
  ASSERT_EQ(save.Status, kStatusValid);
  EXPECT_EQ(save.Version, 5u);
  EXPECT_EQ(save.MapName, info.MapName);
  EXPECT_EQ(save.MaxUnits, 1500);
  EXPECT_EQ(save.LobbyChat, info.LobbyChat);
  EXPECT_EQ(save.VersionText, "0.98\xDF" "5");
  EXPECT_EQ(save.RecordedAt, info.DateText);
  EXPECT_EQ(save.CommentText, "");
  ASSERT_EQ(save.PlayerCount, 3);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(save.Players[k].Number, info.Players[k - 1].Number);
    EXPECT_EQ(save.Players[k].Side, info.Players[k - 1].Side);
    EXPECT_EQ(save.Players[k].Position, k);
    EXPECT_EQ(save.Players[k].Name, info.Players[k - 1].Name);
    EXPECT_EQ(save.Players[k].StatusPacket, info.Players[k - 1].StatusPacket);
  }
  EXPECT_EQ(save.Players[1].RecordedId, 0x9000u);
  // The unit list ends with the checksum entry: 1A 09 <crc> FF FF FF FF 01 00 00 00.
  ASSERT_EQ(save.UnitList.size(), 42u);
  EXPECT_EQ(save.UnitList.substr(0, 28), info.UnitList);
  EXPECT_EQ(GetU32(save.UnitList, 30), checksum);
  EXPECT_EQ(GetU32(save.UnitList, 34), 0xFFFFFFFFu);
  // Ids 0x9000, 0x10, 0x500 sort to positions 2, 3, 1.
  EXPECT_EQ(save.IdOrder[1], 2u);
  EXPECT_EQ(save.IdOrder[2], 3u);
  EXPECT_EQ(save.IdOrder[3], 1u);
  // IdOrder slots beyond the player count stay 0.
  EXPECT_EQ(save.IdOrder[4], 0u);
  ASSERT_NE(save.Loader, nullptr);
  EXPECT_EQ(save.Loader->MoveCount, 2u);
  const TMove* second = save.Loader->GetMove(1);
  ASSERT_NE(second, nullptr);
  // The delta field holds 16 bits, so 70000 is stored as 70000 - 65536 = 4464.
  EXPECT_EQ(second->Delta, 70000u % 65536u);
  EXPECT_EQ(second->Sender, 1);
  EXPECT_EQ(second->Bytes, Bytes({3, 0x06, 0x07}));
}

// LastMove[s] is the index of sender s's last move and stays 0 when s sent nothing. Senders 1 to
// kMaxSenders are tracked: sender 1 last sent at index 6, 2 at 1, 3 at 8, 11 at 9, 13 at 3. Sender
// 0 (indices 2 and 7), 14 and 255 still count toward MoveCount but leave no entry.
TEST(SaveFileScan, LastMovePerSenderAndIdOrder) {
  TTempDir dir("scan");
  // The id 0xFFFFFFF0 for player b checks that the ids are compared as unsigned values.
  std::vector<TPlayerSpec> players = {{1, 0, "a", 50}, {2, 0, "b", 0xFFFFFFF0u}, {3, 0, "c", 50}, {4, 0, "d", 7}};
  std::string file = Header(4, players);
  const std::uint8_t senders[] = {1, 2, 0, 13, 14, 255, 1, 0, 3, 11};
  for (std::uint8_t s : senders) file += PacketRec(10, s, Bytes({3, 0x06}));
  TSaveFile save(dir.Write("f.kvx", file), false);
  ASSERT_EQ(save.Status, kStatusValid);
  ASSERT_NE(save.Loader, nullptr);
  EXPECT_EQ(save.Loader->MoveCount, 10u);
  // The loader carries the file's format version.
  EXPECT_EQ(save.Loader->Version, 4u);
  const std::uint32_t expected[] = {0, 6, 1, 8, 0, 0, 0, 0, 0, 0, 0, 9, 0, 3};
  for (int s = 0; s <= TSaveFile::kMaxSenders; ++s) EXPECT_EQ(save.LastMove[s], expected[s]) << "sender " << s;
  // Ids ascending, unsigned, equal ids in file order: 7 (d), 50 (a), 50 (c), 0xFFFFFFF0 (b).
  EXPECT_EQ(save.IdOrder[1], 4u);
  EXPECT_EQ(save.IdOrder[2], 1u);
  EXPECT_EQ(save.IdOrder[3], 3u);
  EXPECT_EQ(save.IdOrder[4], 2u);
}

// A tail that cannot be read ends the scan quietly, with a valid status. Only the five complete
// sender-1 records count, so LastMove[2] stays 0.
TEST(SaveFileScan, IncompleteOrZeroFilledTailEndsTheScan) {
  TTempDir dir("tail");
  const std::string header = Header(5, TwoPlayers());
  std::string records;
  for (int i = 0; i < 5; ++i) records += PacketRec(1, 1, Bytes({3, 0x06, i}));
  const std::string last = PacketRec(1, 2, Bytes({3, 0x05}) + std::string(64, 'x'));
  const struct {
    const char* what;
    std::string tail;
  } cases[] = {
      {"last record cut", last.substr(0, last.size() - 1)},
      {"only one length byte", last.substr(0, 1)},
      {"zero-filled tail", std::string(4096, '\0')},
      {"length 1 then data", Bytes({1, 0}) + last},
  };
  for (const auto& c : cases) {
    TSaveFile save(dir.Write("f.kvx", header + records + c.tail), false);
    ASSERT_EQ(save.Status, kStatusValid) << c.what;
    EXPECT_EQ(save.Loader->MoveCount, 5u) << c.what;
    EXPECT_EQ(save.LastMove[2], 0u) << c.what;
    EXPECT_EQ(save.LastMove[1], 4u) << c.what;
    // The last block-index position is the first unread byte, just after the fifth complete
    // record. ClassifyUnreadTail starts from there.
    EXPECT_EQ(save.Loader->BlockIndex().back().FilePosition, header.size() + records.size()) << c.what;
  }
}

// The loader is a unique_ptr held by the save file. Once moved out, it stays usable after the
// TSaveFile is destroyed, and here it is opened before moves are read.
TEST(SaveFileScan, TakenOverLoaderOutlivesTheSaveFile) {
  TTempDir dir("takeover");
  std::string file = Header(5, TwoPlayers());
  for (int i = 0; i < 3; ++i) file += PacketRec(static_cast<std::uint16_t>(i), 2, Bytes({3, 0x17, i}));
  std::unique_ptr<TContLoad> loader;
  {
    TSaveFile save(dir.Write("f.kvx", file), false);
    loader = std::move(save.Loader);
  }
  ASSERT_NE(loader, nullptr);
  loader->Open();
  ASSERT_NE(loader->GetMove(2), nullptr);
  EXPECT_EQ(loader->GetMove(2)->Bytes, Bytes({3, 0x17, 2}));
}

}  // namespace

namespace {

// A demo as the recorder's writer makes it, with `records` packet records.
std::string RecorderDemo(const TTempDir& dir, int records) {
  TDemoHeaderInfo info;
  info.MapName = "Coast To Coast";
  info.MaxUnits = 500;
  info.LobbyChat = "<Ash> gl\r";
  info.DateText = "16.12.2026 05:00:00";
  info.CreateMode = "DirectPlayCreate";
  info.UnitList = std::string(14, '\x1A');
  info.Players = {{1, 0, "Ash", "addr", StatusWire(0x9000)}, {2, 1, "Birch", "", StatusWire(0x10)}};
  const std::string path = dir.File("recorded.kvx");
  {
    TLog2 writer(path);
    writer.WriteHeader(info);
    // Senders alternate 1 and 2, and the third payload byte differs per record, so each record is
    // unique.
    for (int i = 0; i < records; ++i)
      writer.WritePacketRecord(10, static_cast<std::uint8_t>(1 + i % 2), Bytes({3, 0x06, i & 0xFF, 0x17, 0x01}));
  }
  // The file's bytes are returned so that tests can change copies of them.
  return ReadFile(path);
}

// A failed search is reported but still returns npos, which callers then add offsets to.
std::size_t Find(const std::string& file, const std::string& what) {
  const std::size_t at = file.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  return at;
}

}  // namespace

// StatusDetail explains each refusal in words and stays empty for a valid file. With MainHeader(5,
// 1, 10, "m") the main record is 16 bytes, so the next record is missing at byte 16. Adding the
// count record and one extra brings the offset to 29. A zero-filled file has status
// kStatusUnreadable above, yet its detail reports the missing magic.
TEST(SaveFileStatus, RefusalsSayWhatIsWrong) {
  TTempDir dir("detail");
  const std::string good = Header(5, TwoPlayers());
  const struct {
    const char* what;
    std::string bytes;
    std::string detail;
  } cases[] = {
      {"empty file", "", "empty file"},
      {"one byte", "\x10", "not a demo file: 1 byte"},
      {"text file", "Hello, this is a text file\n", "not a demo file: no \"Kelvrix\" magic"},
      {"zero bytes", std::string(64, '\0'), "not a demo file: no \"Kelvrix\" magic"},
      {"cut inside the main header", good.substr(0, 12), "header cut at byte 12 (inside the main header record)"},
      {"main header only", MainHeader(5, 1, 10, "m"), "header cut at byte 16 (no extra-header count record)"},
      {"extra record missing", MainHeader(5, 1, 10, "m") + CountRecord(2) + Extra(2, "x"),
       "header cut at byte 29 (no extra header record 2 of 2)"},
      {"zero length in the header", MainHeader(5, 1, 10, "m") + CountRecord(0) + std::string(8, '\0'),
       "damaged header: the player record 1 at byte 22 has length 0"},
      {"player count 0", MainHeader(5, 0, 10, "m") + CountRecord(0), "player count 0 (a demo names 1 to 10 players)"},
      {"bad magic", MainHeader(5, 1, 10, "m", std::string("Kelvrax\0", 8)), "not a demo file: no \"Kelvrix\" magic"},
      {"version 6", MainHeader(6, 1, 10, "m"), "format version 6 (this reader takes versions 3 to 5)"},
  };
  for (const auto& c : cases) {
    TSaveFile save(dir.Write("d.kvx", c.bytes), true);
    EXPECT_NE(save.Status, kStatusValid) << c.what;
    EXPECT_EQ(save.StatusDetail, c.detail) << c.what;
  }
  // A valid file, even one read in full, leaves the detail empty.
  TSaveFile valid(dir.Write("v.kvx", good), false);
  EXPECT_EQ(valid.StatusDetail, "");
}

// The stored header checksum covers the map name, max units, lobby chat, version text and each
// player's number, side, name and status packet. Flipping one bit in any of them, or in the stored
// crc itself, makes the comparison fail while the file still plays.
TEST(SaveFileChecksum, RecorderFilesMatchAndEveryHeaderChangeIsFound) {
  TTempDir dir("crc");
  const std::string original = RecorderDemo(dir, 5);
  {
    TSaveFile save(dir.Write("ok.kvx", original), false);
    ASSERT_EQ(save.Status, kStatusValid);
    EXPECT_TRUE(save.HasHeaderChecksum);
    EXPECT_TRUE(save.HeaderChecksumMatches);
    EXPECT_EQ(save.ComputedHeaderChecksum, save.StoredHeaderChecksum);
  }
  const struct {
    const char* what;
    std::size_t at;
  } changes[] = {
      {"map name", Find(original, "Coast") + 1},
      {"max units", 13},
      {"lobby chat", Find(original, "<Ash>") + 2},
      {"version text", Find(original, "0.98") + 1},
      {"player name", Find(original, "Birch") + 1},
      {"player number byte", Find(original, "Birch") - 3},
      {"side byte", Find(original, "Birch") - 2},
      {"status packet", Find(original, "Birch") + 5 + 10},
      {"stored checksum", original.size() - 5 * 10 - 10},
  };
  for (const auto& c : changes) {
    std::string changed = original;
    changed[c.at] = static_cast<char>(changed[c.at] ^ 0x01);
    TSaveFile save(dir.Write("changed.kvx", changed), false);
    ASSERT_EQ(save.Status, kStatusValid) << c.what;  // the replayer still plays it
    EXPECT_TRUE(save.HasHeaderChecksum) << c.what;
    EXPECT_FALSE(save.HeaderChecksumMatches) << c.what;
  }
  // A file without the entry has no checksum to compare.
  TSaveFile bare(dir.Write("bare.kvx", Header(5, TwoPlayers())), true);
  // A header without the checksum entry reports neither presence nor a match.
  EXPECT_FALSE(bare.HasHeaderChecksum);
  EXPECT_FALSE(bare.HeaderChecksumMatches);
}

// ClassifyUnreadTail names the bytes past the scan's stop point. It reports None when there are
// none and CutRecord when a record or its length word is incomplete. It reports ZeroFilled when
// only zeros remain, and Damaged when a bad length or trailing data follows. For Damaged,
// ResumesAt gives the start of the next readable record, or 0 when none is found.
TEST(SaveFileTail, CutOrZeroFilledEndsAreToldFromDamage) {
  TTempDir dir("tail");
  const std::string header = Header(5, TwoPlayers());
  std::string records;
  std::vector<std::size_t> starts;
  for (int i = 0; i < 60; ++i) {
    starts.push_back(header.size() + records.size());
    records += PacketRec(static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(1 + i % 2),
                         Bytes({i % 2 ? 3 : 4, 0x17, i & 0xFF, 0x2C, 0x0B}));
  }
  const std::string whole = header + records;
  // Only one record's 16-bit length word is overwritten, so every later record stays intact for
  // ResumesAt to find.
  const auto withLength = [&](int record, std::uint16_t length) {
    std::string file = whole;
    PutU16(file, starts[record], length);
    return file;
  };
  const struct {
    const char* what;
    std::string bytes;
    TTailKind kind;
    std::uint64_t offset;
    std::uint64_t resumesAt;
  } cases[] = {
      {"complete", whole, TTailKind::None, 0, 0},
      {"cut last record", whole.substr(0, whole.size() - 3), TTailKind::CutRecord, starts[59], 0},
      {"half a length word", whole + "\x07", TTailKind::CutRecord, whole.size(), 0},
      {"zero-filled end", whole + std::string(5000, '\0'), TTailKind::ZeroFilled, whole.size(), 0},
      {"length FFFF at record 30", withLength(30, 0xFFFF), TTailKind::Damaged, starts[30], starts[31]},
      {"length 0000 at record 30", withLength(30, 0), TTailKind::Damaged, starts[30], starts[31]},
      {"length 1 at record 57", withLength(57, 1), TTailKind::Damaged, starts[57], starts[58]},
      {"zeros, then data", whole + std::string(100, '\0') + "junk", TTailKind::Damaged, whole.size(), 0},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write("t.kvx", c.bytes);
    TSaveFile save(path, false);
    ASSERT_EQ(save.Status, kStatusValid) << c.what;
    const std::uint64_t end = save.Loader->BlockIndex().back().FilePosition;
    const TUnreadTail tail = ClassifyUnreadTail(path, end);
    EXPECT_EQ(tail.Kind, c.kind) << c.what;
    if (c.kind == TTailKind::None) continue;
    EXPECT_EQ(tail.Offset, c.offset) << c.what;
    // Bytes counts every byte from the tail's offset to the end of the file, including any records
    // that could be read again later.
    EXPECT_EQ(tail.Bytes, c.bytes.size() - c.offset) << c.what;
    EXPECT_EQ(tail.ResumesAt, c.resumesAt) << c.what;
  }
}
