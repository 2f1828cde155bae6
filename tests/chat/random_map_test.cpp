// ".randmap": which lines of a map list are entries, the weighted draw and the replies.
#include <filesystem>
#include <fstream>

#include "chat_game.h"
#include "recorder/chat/quick_base.h"
#include "recorder/chat/random_map.h"

namespace kvx::chattest {
namespace {

using recorder::ParseMapList;

// Turns each entry into "name=weight" so a whole parsed list compares in one EXPECT_EQ and a
// failure prints every entry.
std::vector<std::string> Names(const std::vector<recorder::TMapChoice>& maps) {
  std::vector<std::string> names;
  for (const auto& m : maps) names.push_back(m.Name + "=" + std::to_string(m.Weight));
  return names;
}

TEST(MapList, EntriesOnlyInsideSections) {
  struct Case {
    const char* Label;
    std::string Text;
    std::vector<std::string> Entries;
  };
  const std::vector<Case> cases = {
      {"lines before the first + line are never chosen", "5 early\r\n+ big maps\r\n5 alpha\r\n15 beta\r\n",
       {"alpha=5", "beta=15"}},
      {"comments and empty lines skipped, blanks trimmed", "+\n; 3 nope\n\n   7 Lava Run  \r\n", {"Lava Run=7"}},
      {"a word that is no number ends the section", "+\n1 a\nmaps:\n2 b\n+\n3 c\n", {"a=1", "c=3"}},
      {"a + line inside a section: an entry when a weight follows", "+\n+4 d\n+ more\n5 e\n", {"d=4", "e=5"}},
      {"weights of 0 or less are no entries", "+\n0 zero\n-3 minus\n2 two\n", {"two=2"}},
      {"a line without a name ends the section", "+\n9\n1 f\n", {}},
      {"a weight beyond 32 bits is no number", "+\n99999999999 g\n1 h\n", {}},
      {"no + line at all", "1 a\n2 b\n", {}},
  };
  for (const Case& c : cases) {
    // Tags any failure inside the loop with the case's label, since every case runs through the
    // same EXPECT_EQ.
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(Names(ParseMapList(c.Text)), c.Entries);
  }
  // A 600-character name comes back cut to its first 500 characters.
  EXPECT_EQ(ParseMapList("+\n1 " + std::string(600, 'x')).at(0).Name.size(), 500u);
}

// With weights 5 and 15 the running sums are 5 and 20, so draws 0..4 land on alpha and 5..19 on
// beta. A draw equal to the total is past every sum and gives nullptr.
TEST(MapList, DrawsFallOnTheEntryWhoseRunningSumExceedsThem) {
  const auto maps = ParseMapList("+\n5 alpha\n15 beta\n");
  EXPECT_EQ(recorder::TotalWeight(maps), 20);
  for (std::int64_t draw = 0; draw < 20; ++draw)
    EXPECT_EQ(recorder::PickMap(maps, draw)->Name, draw < 5 ? "alpha" : "beta") << draw;
  EXPECT_EQ(recorder::PickMap(maps, 20), nullptr);
  // Sums beyond 32 bits.
  const auto big = ParseMapList("+\n2000000000 a\n2000000000 b\n2000000000 c\n");
  EXPECT_EQ(recorder::TotalWeight(big), 6000000000LL);
  EXPECT_EQ(recorder::PickMap(big, 5999999999LL)->Name, "c");
}

struct RandomMap : ChatGame {
  std::filesystem::path dir;
  void SetUp() override {
    // Starts from an empty directory so files left by an earlier run cannot change the replies.
    dir = std::filesystem::temp_directory_path() / "kvx-chat-randmap";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Each of the three players' settings point serverdir at the same directory.
    for (int p = 0; p < 3; ++p) Machine(p).Settings.SetOption("serverdir", dir.string());
  }
  void TearDown() override {
    // The base teardown runs first, before the directory its game may still use is removed.
    ChatGame::TearDown();
    std::filesystem::remove_all(dir);
  }
  // Binary mode writes the text byte for byte, so "\r\n" and "\n" line ends reach the parser as
  // given.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
};

TEST_F(RandomMap, AnnouncedToEveryPlayer) {
  // With no argument the command reads maps.txt, so "5 never", which comes before the first +
  // line, must never be drawn.
  Write("maps.txt", "5 never\n+\n5 alpha\n15 beta\n");
  Write("none.txt", "+\n0 a\n-1 b\n");
  Write("huge.txt", "+\n2000000000 a\n2000000000 b\n2000000000 c\n");
  Start();
  std::set<std::string> seen;
  // Beta has odds 3 in 4, so all 40 draws being beta has a chance of 0.75^40, about 1 in 100000.
  for (int n = 0; n < 40; ++n) {
    Mark();
    Type(1, ".randmap");
    // The announcement typed by player 1 is read at player 2, which shows it goes to everyone.
    const auto lines = Replies(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "The randomly selected map is:");
    EXPECT_TRUE(lines[1] == "alpha (Odds: 5 out of 20)" || lines[1] == "beta (Odds: 15 out of 20)") << lines[1];
    seen.insert(lines[1]);
  }
  EXPECT_EQ(seen.size(), 2u);  // both come up in 40 draws

  // Appending an empty path adds a trailing separator, giving the directory prefix the replies
  // print.
  const std::string path = (dir / "").string();  // with the platform's separator
  Mark();
  Type(1, ".randmap none.txt");
  EXPECT_EQ(Replies(0), (std::vector<std::string>{"Could not find any map names to pick from",
                                                  ("Used filename: " + path + "none.txt").substr(0, 64)}));
  Mark();
  Type(1, ".randmap huge.txt");
  ASSERT_EQ(Replies(0).size(), 2u);
  EXPECT_NE(Replies(0)[1].find(" out of 6000000000)"), std::string::npos);
  Mark();
  Type(1, ".randmap nothere.txt");
  EXPECT_EQ(Replies(0), std::vector<std::string>{("Unable to open file " + path + "nothere.txt").substr(0, 64)});
  Mark();
  Type(1, ".randmap ../maps.txt");
  // A name containing ".." is not joined to the directory; the reply repeats the name as typed.
  EXPECT_EQ(Replies(0), std::vector<std::string>{"Unable to open file ../maps.txt"});
  Mark();
  Type(0, ".randmap");  // any phase, but only the typing player's recorder answers
  EXPECT_EQ(Replies(2).size(), 2u);
}

}  // namespace
}  // namespace kvx::chattest
