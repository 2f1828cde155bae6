/*
 * Checks the text summary written beside a demo: how its file name is derived from the demo path,
 * the exact CRLF-terminated layout of its fields with the chat log appended as given, and how
 * writing behaves. A write must replace an older, longer file and must report failure when the
 * folder does not exist.
 */
#include "demo/demo_summary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace kvx;

// Only a trailing lowercase .kvx is swapped for .txt. An uppercase extension, a .kvx earlier in
// the name, or "kvx" without its dot gets .txt appended, and an empty path yields .txt alone.
TEST(DemoSummary, NameReplacesOnlyAnExactFinalKvx) {
  struct Case {
    std::string demo, summary;
  } cases[] = {
      {"c:\\demos\\game.kvx", "c:\\demos\\game.txt"},
      {"game.KVX", "game.KVX.txt"},
      {"game.kvx.bak", "game.kvx.bak.txt"},
      {"game", "game.txt"},
      {".kvx", ".txt"},
      {"kvx", "kvx.txt"},
      {"", ".txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(SummaryFileName(c.demo), c.summary) << c.demo;
}

TEST(DemoSummary, LinesEndWithCrLfAndTheChatLogIsKeptAsItIs) {
  TDemoSummaryInfo info;
  info.PlayerNames = {"Alf", "Bo"};
  info.MapName = "Gods";
  info.MaxUnits = 500;
  info.DateText = "16.12.2026 05:00:00";
  // The chat log's lone CR and its own trailing CRLF come out unchanged; the summary adds one more
  // CRLF after it.
  info.ChatLog = "lobby line\r12:00:01: game line\r\n";
  EXPECT_EQ(SummaryText(info),
            "Num players: 2\r\n"
            "Players in game:\r\n"
            "Alf\r\n"
            "Bo\r\n"
            "Map played: Gods\r\n"
            "Max units: 500\r\n"
            "Date recorded: 16.12.2026 05:00:00\r\n"
            "Chat msgs sent:\r\n"
            "lobby line\r12:00:01: game line\r\n\r\n");
}

TEST(DemoSummary, WritesBesideTheDemoOverwritingAnOldFile) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string demo = (dir / "kvx_writer_summary.kvx").string();
  const std::string txt = (dir / "kvx_writer_summary.txt").string();
  {
    std::ofstream old(txt, std::ios::binary);
    // An old file longer than the new text proves the writer truncates instead of overwriting only
    // the first bytes.
    old << std::string(5000, 'o');
  }
  TDemoSummaryInfo info;
  info.PlayerNames = {"Solo"};
  // The chat log carries an embedded NUL, which must be written by length with the rest of the
  // text.
  info.ChatLog = std::string("a\0b", 3);
  ASSERT_TRUE(WriteDemoSummary(demo, info));
  std::ifstream in(txt, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  EXPECT_EQ(written, SummaryText(info));
  EXPECT_NE(written.find(std::string("a\0b\r\n", 5)), std::string::npos);
  std::filesystem::remove(txt);

  // When the path's directories do not exist, the write returns false; a throw would fail this
  // test.
  EXPECT_FALSE(WriteDemoSummary((dir / "kvx_no_such_dir" / "y" / "d.kvx").string(), info));
}
