/*
 * Loads unit-id tables from text or files and checks how TUnitIds parses them and answers
 * SectionsFor. A line starting with = opens a named section, a + line starts a new group, and
 * other non-comment lines are hex ids of the current section. Sections before the first + are
 * common. SectionsFor lists the matching sections of the first group that matches any id, then the
 * matching common sections. The first bad line stops loading, is reported once through the
 * optional callback, and leaves a failed table that matches nothing.
 */
#include "units/unitid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvx {
namespace {

// Collects every reported problem in order. Sink captures this object, so the Reported must
// outlive the table's construction, where loading happens.
struct Reported {
  std::vector<std::pair<TUnitIdProblem, std::string>> items;
  TUnitIdReport Sink() {
    return [this](TUnitIdProblem p, const std::string& text) { items.emplace_back(p, text); };
  }
};

// Passes an empty TUnitIdReport when no collector is given, so loading runs without a callback.
TUnitIds FromText(const std::string& text, Reported* reported = nullptr) {
  std::istringstream in(text);
  return TUnitIds(in, reported ? reported->Sink() : TUnitIdReport{});
}

TEST(UnitIds, CommentsAndBlankLinesOnlyLoadAndMatchNothing) {
  Reported reported;
  // Lines are trimmed before being classified. Whitespace-only lines count as blank, and a line
  // starting with ; is a comment even when = follows it.
  TUnitIds table = FromText("; the table\r\n\r\n   \r\n;=not a section\n\t\n", &reported);
  EXPECT_FALSE(table.Failed());
  EXPECT_TRUE(reported.items.empty());
  EXPECT_TRUE(table.SectionsFor({0x1234, 0xFFFFFFFF}).empty());
}

TEST(UnitIds, TrimsLinesAndKeepsSectionNameUnchanged) {
  TUnitIds table = FromText("   =Core Contingency \r\n  00AB12cd \r\n=\tSpaced name\n1\n");
  ASSERT_FALSE(table.Failed());
  ASSERT_EQ(table.Common().size(), 2u);
  EXPECT_EQ(table.Common()[0].Name, "Core Contingency");
  EXPECT_EQ(table.Common()[0].Ids, std::vector<std::uint32_t>{0x00AB12CD});
  // Only the line is trimmed; what follows "=" is taken as it stands.
  EXPECT_EQ(table.Common()[1].Name, "\tSpaced name");
}

TEST(UnitIds, LongIdentifierKeepsLowBits) {
  // Ids are read as 64-bit hex and cut to their low 32 bits. Leading zeros do not count toward the
  // limit, so 24 digits ending in FF are accepted, while 10000000000000000 in the error cases is
  // refused.
  TUnitIds table = FromText("=S\n123456789ABCDEF0\n0000000000000000000000FF\n");
  ASSERT_FALSE(table.Failed());
  EXPECT_EQ(table.Common()[0].Ids, (std::vector<std::uint32_t>{0x9ABCDEF0, 0xFF}));
}

TEST(UnitIds, GroupsPickFirstMatchingGroupThenCommon) {
  // X is common. The first group holds A, and the second holds B and C. Text after the + is
  // ignored.
  const std::string text =
      "=X\n10\n"
      "+ group one\n=A\n1\n"
      "+\n=B\n2\n=C\n3\n";
  TUnitIds table = FromText(text);
  ASSERT_FALSE(table.Failed());
  EXPECT_EQ(table.SectionsFor({2, 0x10}), (std::vector<std::string>{"B", "X"}));
  // Id 1 matches group one, so group two is never looked at, although 2 would match B.
  EXPECT_EQ(table.SectionsFor({1, 2, 0x10}), (std::vector<std::string>{"A", "X"}));
  // Within a group, matching sections come in table order, not in the order of the ids asked for.
  EXPECT_EQ(table.SectionsFor({3, 2}), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(table.SectionsFor({0x10}), (std::vector<std::string>{"X"}));
  EXPECT_TRUE(table.SectionsFor({}).empty());
}

TEST(UnitIds, SectionListedOncePerSectionEvenWithSeveralMatches) {
  TUnitIds table = FromText("=S\n1\n2\n3\n=S\n3\n");
  // Two sections with the same name stay separate entries, and each is listed once however many of
  // its ids match.
  EXPECT_EQ(table.SectionsFor({1, 2, 3}), (std::vector<std::string>{"S", "S"}));
}

TEST(UnitIds, PlusLineKeepsCurrentSectionForFollowingIds) {
  // Ids after "+" still belong to the section before it until the next "=".
  TUnitIds table = FromText("=Common\n1\n+\n2\n=G\n3\n");
  ASSERT_FALSE(table.Failed());
  ASSERT_EQ(table.Common().size(), 1u);
  EXPECT_EQ(table.Common()[0].Ids, (std::vector<std::uint32_t>{1, 2}));
  ASSERT_EQ(table.Groups().size(), 1u);
  // Id 2 went into Common, so the group holding G does not match it.
  EXPECT_EQ(table.SectionsFor({2}), (std::vector<std::string>{"Common"}));
  EXPECT_EQ(table.SectionsFor({3, 2}), (std::vector<std::string>{"G", "Common"}));
}

TEST(UnitIds, IdAfterPlusInsideGroupSurvivesGroupGrowth) {
  // Many groups force the group list to grow while a section of an earlier group is current.
  std::string text = "+\n=First\n";
  // Every + adds a group even when no section follows, but the ids still go to First in group 0.
  // Ids are decimal text read as hex, so the last one, 139, is 0x139.
  for (int i = 0; i < 40; ++i) text += "+\n" + std::to_string(100 + i) + "\n";
  TUnitIds table = FromText(text);
  ASSERT_FALSE(table.Failed());
  ASSERT_EQ(table.Groups().size(), 41u);
  EXPECT_EQ(table.Groups()[0][0].Ids.size(), 40u);
  EXPECT_EQ(table.SectionsFor({0x139}), (std::vector<std::string>{"First"}));
}

TEST(UnitIds, LoadingErrorsStopAndFailTheTable) {
  struct Case {
    const char* text;
    TUnitIdProblem problem;
    const char* message;
  };
  // Each text has exactly one bad line, and loading stops there, so later lines such as =T are
  // never reached. The message shows the line trimmed. Prefixes like $ or 0x and inner spaces are
  // refused.
  const Case cases[] = {
      {"; c\n1234\n=S\n1\n", TUnitIdProblem::IdBeforeSection, "Unit id before section found.. Not good"},
      {"+\n1234\n", TUnitIdProblem::IdBeforeSection, "Unit id before section found.. Not good"},
      {"=S\n12G4  \r\n=T\n1\n", TUnitIdProblem::NonHexId, "Non-hex unit id found. (12G4)"},
      {"=S\n$12\n", TUnitIdProblem::NonHexId, "Non-hex unit id found. ($12)"},
      {"=S\n0x12\n", TUnitIdProblem::NonHexId, "Non-hex unit id found. (0x12)"},
      {"=S\n12 34\n", TUnitIdProblem::NonHexId, "Non-hex unit id found. (12 34)"},
      {"=S\n10000000000000000\n", TUnitIdProblem::NonHexId, "Non-hex unit id found. (10000000000000000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reported reported;
    TUnitIds table = FromText(c.text, &reported);
    EXPECT_TRUE(table.Failed());
    ASSERT_EQ(reported.items.size(), 1u);
    EXPECT_EQ(reported.items[0].first, c.problem);
    EXPECT_EQ(reported.items[0].second, c.message);
    EXPECT_TRUE(table.SectionsFor({1, 0x12, 0x1234}).empty());
  }
}

TEST(UnitIds, MissingFileReportsAndFails) {
  Reported reported;
  // A path under a directory that does not exist gives the file-missing report.
  TUnitIds table(std::string(KELVRIX_TEST_DATA) + "/no-such-dir/unitid.txt", reported.Sink());
  EXPECT_TRUE(table.Failed());
  ASSERT_EQ(reported.items.size(), 1u);
  EXPECT_EQ(reported.items[0].first, TUnitIdProblem::FileMissing);
  EXPECT_EQ(reported.items[0].second, "No unitid.txt found");
  EXPECT_TRUE(table.SectionsFor({1}).empty());
}

TEST(UnitIds, ReadsFileWithCrLfEndings) {
  // The file is written to the working directory and removed right after the constructor has read
  // it.
  const std::string path = "unitid_test_table.txt";
  {
    std::ofstream out(path, std::ios::binary);
    out << "; sample\r\n=Set one\r\nabc\r\n+\r\n=Set two\r\nDEF";  // no line end at the end
  }
  TUnitIds table(path);
  std::remove(path.c_str());
  ASSERT_FALSE(table.Failed());
  // Set two is in a group, so it comes before the common Set one. The last line, which has no line
  // end, is still read.
  EXPECT_EQ(table.SectionsFor({0xDEF, 0xABC}), (std::vector<std::string>{"Set two", "Set one"}));
}

TEST(UnitIds, ShippedTableDocumentsFormatAndHoldsNoIds) {
  Reported reported;
  // Three parent_path steps lead from this source file to the directory that holds
  // data/unitid.txt.
  const auto shipped = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "unitid.txt";
  TUnitIds table(shipped.string(), reported.Sink());
  EXPECT_TRUE(reported.items.empty());
  EXPECT_FALSE(table.Failed());
  EXPECT_TRUE(table.Common().empty());
  EXPECT_TRUE(table.Groups().empty());
}

TEST(UnitIds, HexParsing) {
  std::uint32_t id = 0;
  EXPECT_TRUE(ParseUnitIdHex("0", id));
  EXPECT_EQ(id, 0u);
  EXPECT_TRUE(ParseUnitIdHex("fFfFfFfF", id));
  EXPECT_EQ(id, 0xFFFFFFFFu);
  EXPECT_TRUE(ParseUnitIdHex("FFFFFFFFFFFFFFFF", id));
  EXPECT_EQ(id, 0xFFFFFFFFu);
  EXPECT_FALSE(ParseUnitIdHex("", id));
  EXPECT_FALSE(ParseUnitIdHex("-1", id));
  // Empty text, a sign and a non-ASCII byte are all refused.
  EXPECT_FALSE(ParseUnitIdHex("1\xE4", id));
}

}  // namespace
}  // namespace kvx
