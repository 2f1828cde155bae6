#include "demo/add_comment.h"

#include <gtest/gtest.h>

#include "reader_fixtures.h"
#include "wire/logging.h"
#include "demo/savefile.h"

using namespace kvx;
using namespace kvx::reader_test;

namespace {

std::string PacketRecords(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += PacketRec(static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(1 + i % 2),
                                                 Bytes({3, 0x17, i & 0xFF}));
  return s;
}

std::string CommentRec(const std::string& text) { return Extra(1, text); }

TEST(AddComment, Version4BecomesVersion5WithACountRecordOfOne) {
  TTempDir dir("v4");
  const std::string mainHeader = MainHeader(4, 2, 250, "Greenhaven");
  const std::string original = Header(4, TwoPlayers()) + PacketRecords(20);
  const std::string rest = original.substr(mainHeader.size());
  const std::string path = dir.Write("g.kvx", original);

  EXPECT_EQ(AddComment("nice game", path), kStatusValid);
  std::string expectedHeader = mainHeader;
  PutU16(expectedHeader, 10, 5);
  EXPECT_EQ(ReadFile(path), expectedHeader + CountRecord(1) + CommentRec("nice game") + rest);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  TSaveFile save(path, false);
  ASSERT_EQ(save.Status, kStatusValid);
  EXPECT_EQ(save.Version, 5u);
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
  const std::string afterExtras = original.substr(mainHeader.size() + 6 + extraBytes.size());
  const std::string path = dir.Write("g.kvx", original);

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
  const std::string tooLong(kMaxCommentLength + 1, 'x');
  EXPECT_THROW(AddComment(tooLong, path), ECommentError);
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  const std::string longest(kMaxCommentLength, 'y');
  ASSERT_EQ(AddComment(longest, path), kStatusValid);
  const std::string written = ReadFile(path);
  EXPECT_EQ(written.size(), original.size() + 65535);
  TSaveFile save(path, false);
  ASSERT_EQ(save.Status, kStatusValid);
  EXPECT_EQ(save.CommentText, longest);
  EXPECT_EQ(save.Loader->MoveCount, 2u);
}

TEST(AddComment, DamagedTailIsKeptByteForByte) {
  TTempDir dir("tail");
  const std::string header = Header(5, TwoPlayers());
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
    EXPECT_EQ(written.substr(written.size() - tail.size()), tail);
    EXPECT_EQ(written.size(), header.size() + tail.size() + CommentRec("c").size());
  }
}

TEST(AddComment, StaleCopyIsReplacedAndRemoved) {
  TTempDir dir("stale");
  const std::string original = Header(4, TwoPlayers()) + PacketRecords(4);
  const std::string path = dir.Write("s.kvx", original);
  dir.Write("s.kvx.tmp", std::string(100000, 'Q'));
  ASSERT_EQ(AddComment("c", path), kStatusValid);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_EQ(ReadFile(path).size(), original.size() + 6 + CommentRec("c").size());
}

TEST(AddComment, CopyThatCannotBeCreatedLeavesTheDemo) {
  TTempDir dir("nocopy");
  const std::string original = Header(5, TwoPlayers()) + PacketRecords(4);
  const std::string path = dir.Write("n.kvx", original);
  std::filesystem::create_directory(path + ".tmp");  // the copy's name is taken by a folder
  EXPECT_THROW(AddComment("c", path), EFCreateError);
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_TRUE(std::filesystem::is_directory(path + ".tmp"));
}

TEST(AddComment, MissingDemoThrowsTheStreamError) {
  TTempDir dir("missing");
  EXPECT_THROW(AddComment("c", dir.File("none.kvx")), EFOpenError);
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.kvx.tmp")));
}

}  // namespace
