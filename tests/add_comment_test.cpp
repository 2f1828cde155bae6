/*
 * Exercises AddComment, which inserts a comment extra record into a demo file's header and
 * rewrites the file. Each test builds a file from the fixture helpers and writes it into its own
 * TTempDir. It then calls one of three AddComment forms: the free function returning a status,
 * TSaveFile's member returning bool, or the TCommentOptions overload returning a status with a
 * detail text. Each test checks the exact bytes left on disk and reads the result back through
 * TSaveFile. Refused, over-long and missing files must leave the original bytes and no path +
 * ".tmp" behind.
 */
#include "demo/add_comment.h"

#include <gtest/gtest.h>

#include "reader_fixtures.h"
#include "wire/logging.h"
#include "demo/savefile.h"
#include "wire/textdata.h"

using namespace kvx;
using namespace kvx::reader_test;

namespace {

// Record i gets i as its first argument and 1, 2, 1, 2... as its second, and i's low byte ends its
// body, so no two neighbouring records are equal.
std::string PacketRecords(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += PacketRec(static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(1 + i % 2),
                                                 Bytes({3, 0x17, i & 0xFF}));
  return s;
}

// Extra records of kind 1 are what the reader joins into CommentText.
std::string CommentRec(const std::string& text) { return Extra(1, text); }

TEST(AddComment, Version4BecomesVersion5KeepingItsVersionText) {
  TTempDir dir("v4");
  const std::string mainHeader = MainHeader(4, 2, 250, "Greenhaven");
  const std::string original = Header(4, TwoPlayers()) + PacketRecords(20);
  // Everything after the main header: a version 4 file has no count record, so this is the player
  // records and packets that must follow the inserted records unchanged.
  const std::string rest = original.substr(mainHeader.size());
  const std::string path = dir.Write("g.kvx", original);

  EXPECT_EQ(AddComment("nice game", path), kStatusValid);
  std::string expectedHeader = mainHeader;
  // The version word sits at offset 10 of the main header; the rest of the main header must stay
  // as it was.
  PutU16(expectedHeader, 10, 5);
  // A version record keeps "0.81a": without it the file would show version 5's text.
  EXPECT_EQ(ReadFile(path), expectedHeader + CountRecord(2) + Extra(3, "0.81a") + CommentRec("nice game") + rest);
  EXPECT_EQ(std::filesystem::directory_iterator(dir.Path())->path().filename(), "g.kvx");

  TSaveFile save(path, false);
  ASSERT_EQ(save.Status, kStatusValid);
  EXPECT_EQ(save.Version, 5u);
  EXPECT_EQ(save.VersionText, "0.81a");
  EXPECT_EQ(save.CommentText, "nice game");
  EXPECT_EQ(save.Players[2].Name, "Birch");
  EXPECT_EQ(save.Loader->MoveCount, 20u);
}

TEST(AddComment, Version5KeepsEveryOtherByteAndJoinsComments) {
  TTempDir dir("v5");
  const std::vector<std::string> extras = {Extra(2, "chat\r"), Extra(3, "0.98\xDF" "5"), Extra(4, "date"),
                                           Extra(5, "DirectPlayCreate"), Extra(6, "a1"), Extra(6, "a2")};
  const std::string mainHeader = MainHeader(5, 2, 250, "Greenhaven");
  std::string extraBytes;
  for (const auto& e : extras) extraBytes += e;
  const std::string original = Header(5, TwoPlayers(), extras) + PacketRecords(30);
  // The 6 skips the count record, so afterExtras starts right after the last existing extra, where
  // the comments go.
  const std::string afterExtras = original.substr(mainHeader.size() + 6 + extraBytes.size());
  const std::string path = dir.Write("g.kvx", original);

  // One TSaveFile adds all three comments. The count rises 6, 7, 8, 9, and each new comment lands
  // after the previous one.
  TSaveFile browser(path, true);
  ASSERT_TRUE(browser.AddComment("first\r\nline two", path));
  ASSERT_TRUE(browser.AddComment("", path));
  ASSERT_TRUE(browser.AddComment("third", path));
  EXPECT_EQ(ReadFile(path), mainHeader + CountRecord(9) + extraBytes + CommentRec("first\r\nline two") +
                                CommentRec("") + CommentRec("third") + afterExtras);
  TSaveFile save(path, false);
  ASSERT_EQ(save.Status, kStatusValid);
  // The empty comment still counts as one and gets its separator line.
  EXPECT_EQ(save.CommentText, "first\r\nline two\r\n*\r\n\r\n*\r\nthird");
  EXPECT_EQ(save.LobbyChat, "chat\r");
  EXPECT_EQ(save.Loader->MoveCount, 30u);
}

TEST(AddComment, RefusedFilesAreLeftUnchanged) {
  TTempDir dir("refused");
  // Each case pairs the bytes with the status the refusal must report; "what" labels the failure
  // message.
  const struct {
    const char* what;
    std::string bytes;
    std::uint8_t status;
  } cases[] = {
      {"version 3", Header(3, TwoPlayers()) + PacketRecords(3), kStatusTooOld},
      {"version 2", MainHeader(2, 1, 10, "m"), kStatusTooOld},
      {"version 6", MainHeader(6, 1, 10, "m"), kStatusTooNew},
      {"bad magic", MainHeader(5, 1, 10, "m", std::string("kelvrix\0", 8)) + CountRecord(0), kStatusBadMagic},
      {"empty file", "", kStatusUnreadable},
      {"zero-filled", std::string(100, '\0'), kStatusUnreadable},
      {"count record missing", MainHeader(5, 1, 10, "m"), kStatusUnreadable},
      {"count record too short", MainHeader(5, 1, 10, "m") + Rec(Bytes({1, 0})), kStatusUnreadable},
      {"fewer extra records than counted", MainHeader(5, 1, 10, "m") + CountRecord(3) + Extra(2, "x"),
       kStatusUnreadable},
      {"count at its maximum", MainHeader(5, 1, 10, "m") + CountRecord(0xFFFFFFFFu), kStatusUnreadable},
  };
  // Every case reuses r.kvx, so each write replaces the previous case's file.
  for (const auto& c : cases) {
    const std::string path = dir.Write("r.kvx", c.bytes);
    TSaveFile save(path, true);
    EXPECT_FALSE(save.AddComment("text", path)) << c.what;
    EXPECT_EQ(save.Status, c.status) << c.what;
    EXPECT_EQ(ReadFile(path), c.bytes) << c.what;
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << c.what;
  }
}

TEST(AddComment, LongestCommentFitsOneLongerIsRefused) {
  TTempDir dir("long");
  const std::string original = Header(5, TwoPlayers()) + PacketRecords(2);
  const std::string path = dir.Write("l.kvx", original);
  // One character over the limit throws instead of returning a status, and must still leave the
  // file and no temporary behind.
  const std::string tooLong(kMaxCommentLength + 1, 'x');
  EXPECT_THROW(AddComment(tooLong, path), ECommentError);
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  const std::string longest(kMaxCommentLength, 'y');
  ASSERT_EQ(AddComment(longest, path), kStatusValid);
  const std::string written = ReadFile(path);
  // A version 5 file already has its count record, so the growth is the new record alone: the
  // longest comment plus its record framing comes to 65535 bytes.
  EXPECT_EQ(written.size(), original.size() + 65535);
  TSaveFile save(path, false);
  ASSERT_EQ(save.Status, kStatusValid);
  EXPECT_EQ(save.CommentText, longest);
  EXPECT_EQ(save.Loader->MoveCount, 2u);
}

TEST(AddComment, DamagedTailIsKeptByteForByte) {
  TTempDir dir("tail");
  const std::string header = Header(5, TwoPlayers());
  // The tails do not read as whole packet records; whatever follows the header must come out
  // unchanged.
  const std::string tails[] = {
      PacketRecords(5) + PacketRec(1, 1, std::string(50, 'z')).substr(0, 20),  // cut last record
      PacketRecords(5) + std::string(3000, '\0'),                               // zero-filled after a crash
      PacketRecords(5) + Bytes({1, 0}) + PacketRecords(3),                      // a length of 1 inside
      std::string(1, '\x07'),                                                   // half a length word
  };
  for (const auto& tail : tails) {
    const std::string path = dir.Write("t.kvx", header + tail);
    ASSERT_EQ(AddComment("c", path), kStatusValid);
    const std::string written = ReadFile(path);
    ASSERT_GE(written.size(), tail.size());
    // The tail must be the file's last bytes, and the size check shows that nothing but the
    // comment record was added in front of it.
    EXPECT_EQ(written.substr(written.size() - tail.size()), tail);
    EXPECT_EQ(written.size(), header.size() + tail.size() + CommentRec("c").size());
  }
}

TEST(AddComment, AnExistingTmpFileIsLeftAlone) {
  TTempDir dir("stale");
  const std::string original = Header(4, TwoPlayers()) + PacketRecords(4);
  const std::string path = dir.Write("s.kvx", original);
  const std::string stale(100000, 'Q');
  // A file already named path + ".tmp" must keep its 100000 bytes, so the rewrite may neither
  // reuse nor remove that name.
  dir.Write("s.kvx.tmp", stale);  // another program's file, or one left by a killed run
  ASSERT_EQ(AddComment("c", path), kStatusValid);
  EXPECT_EQ(ReadFile(path + ".tmp"), stale);
  TSaveFile save(path, false);
  EXPECT_EQ(save.CommentText, "c");
  EXPECT_EQ(save.Loader->MoveCount, 4u);
}

TEST(AddComment, WhatTheReaderRefusesIsRefusedWithItsReason) {
  TTempDir dir("reader");
  const std::string good = Header(5, TwoPlayers()) + PacketRecords(2);
  // The last 16 bytes of the header are the unit-list record, so cutting them gives a header that
  // ends right before it.
  const std::string noUnitList = Header(5, TwoPlayers()).substr(0, Header(5, TwoPlayers()).size() - 16);
  const struct {
    const char* what;
    std::string bytes;
    std::string detail;
  } cases[] = {
      // main header 25 bytes, count record 6, player records 8 and 10
      {"cut inside the player records", good.substr(0, 45), "header cut at byte 45 (inside the player record 2)"},
      {"no unit-list record", noUnitList, "header cut at byte " + std::to_string(noUnitList.size()) + " (no unit-list record)"},
      {"player count 0", MainHeader(5, 0, 10, "m") + CountRecord(0) + Rec(std::string(14, '\x1A')),
       "player count 0 (a demo names 1 to 10 players)"},
      {"player count 11", MainHeader(5, 11, 10, "m") + CountRecord(0), "player count 11 (a demo names 1 to 10 players)"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write("r.kvx", c.bytes);
    // This form reports the reader's reason in Detail, and the file must still be untouched.
    const TCommentResult result = AddComment("text", path, TCommentOptions{});
    EXPECT_EQ(result.Status, kStatusUnreadable) << c.what;
    EXPECT_EQ(result.Detail, c.detail) << c.what;
    EXPECT_EQ(ReadFile(path), c.bytes) << c.what;
  }
}

TEST(AddComment, HeaderChecksumStillMatchesAfterComments) {
  TTempDir dir("checksum");
  // Run for both versions: the version 4 file also gains its count record, while the version 5
  // file already has extras in front of the comments.
  for (const std::uint16_t version : {4, 5}) {
    // Build the file as the recorder would: the checksum over main header to last status.
    std::string file = Header(version, TwoPlayers(), version == 5 ? std::vector<std::string>{Extra(2, "hi\r"), Extra(3, "v")}
                                                                   : std::vector<std::string>{});
    // The unit-list record is the last 16 bytes; dropping it leaves the main header up to the last
    // status, which the CRC covers.
    const std::size_t unitList = file.size() - 16;
    file.resize(unitList);
    const std::uint32_t crc = Crc32Buffer(0, file.data(), file.size());
    std::string entry = Bytes({0x1A, 0x09});
    AppendU32(entry, crc);
    entry += Bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0});
    // The rebuilt unit-list record has 14 bytes of 0x1A, then the 14-byte entry carrying the CRC,
    // followed by three packet records.
    file += Rec(std::string(14, '\x1A') + entry) + PacketRecords(3);
    const std::string path = dir.Write("c.kvx", file);
    // This precondition makes sure a mismatch after the comments can only come from AddComment.
    ASSERT_TRUE(TSaveFile(path, true).HeaderChecksumMatches) << version;
    ASSERT_EQ(AddComment("one", path), kStatusValid);
    ASSERT_EQ(AddComment("two", path), kStatusValid);
    TSaveFile save(path, true);
    EXPECT_TRUE(save.HasHeaderChecksum) << version;
    EXPECT_TRUE(save.HeaderChecksumMatches) << version;
    EXPECT_EQ(save.CommentText, "one\r\n*\r\ntwo") << version;
  }
}

TEST(AddComment, MissingDemoThrowsTheStreamError) {
  TTempDir dir("missing");
  // Opening a missing file throws EFOpenError before any temporary file is made.
  EXPECT_THROW(AddComment("c", dir.File("none.kvx")), EFOpenError);
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.kvx.tmp")));
}

}  // namespace
