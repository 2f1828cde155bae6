// Quick bases: the standard layout, base files read whole or refused with the exact reply, and
// the buildings the host's recorder creates for ".dobase".
#include <filesystem>
#include <fstream>

#include "chat_game.h"
#include "recorder/chat/quick_base.h"
#include "wire/textdata.h"

namespace kvx::chattest {
namespace {

using recorder::ParseBaseFile;

// Each case is parsed on its own, and the error text names the entry's number that failed: 1 for
// the entry number, 2 for the unit type, 3 and 4 for the offsets, 5 for the last number or its
// missing semicolon.
TEST(BaseFile, ReadWholeOrRefusedWithItsReply) {
  struct Case {
    const char* Label;
    std::string Text;
    std::string Error;  // empty: read
  };
  // The count says 2 but four entries follow. Entries are stored by their own entry number, not by
  // position, and those past the count are still read, as Entries[4] shows below.
  const std::vector<Case> cases = {
      {"count and entries, comments and blank lines skipped",
       "; my base\r\n\r\n2\r\n1 132 -100 140 2500;\r\n  2 22 100 140 2500; gate\r\n;x\r\n3 1 2 3 4;\n4 5 6 7 8;", ""},
      {"no count at all", "; only a comment\n", "Erroneous number of possible buildings"},
      {"count not a number", "two\n1 1 1 1 1;", "Erroneous number of possible buildings"},
      {"count 0", "0\n", "Erroneous number of possible buildings"},
      {"count above 100", "101\n", "Erroneous number of possible buildings"},
      {"fifth number without its semicolon", "1\n1 132 -100 140 2500", "Erroneous base file5"},
      {"entry number not a number", "1\nx 132 -100 140 2500;", "Erroneous base file1"},
      {"entry number 0", "1\n0 132 -100 140 2500;", "Erroneous base file1"},
      {"entry number beyond the table", "1\n201 132 -100 140 2500;", "Erroneous base file1"},
      {"unit type", "1\n1 1x -100 140 2500;", "Erroneous base file2"},
      {"first offset missing", "1\n1 132", "Erroneous base file3"},
      {"second offset", "1\n1 132 -100 +-140 2500;", "Erroneous base file4"},
      {"two blanks make an empty number", "1\n1  132 -100 140 2500;", "Erroneous base file2"},
      {"a number beyond 32 bits", "1\n1 132 -100 140 99999999999;", "Erroneous base file5"},
  };
  // A result must carry either an error text or a table, never both and never neither.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const recorder::TBaseFileResult result = ParseBaseFile(c.Text);
    EXPECT_EQ(result.Error, c.Error);
    EXPECT_EQ(result.Table.has_value(), c.Error.empty());
  }
  // The first case is parsed again so its values can be checked: "1 132 -100 140 2500;" lands in
  // Entries[1] as type 132, offsets -100 and 140, value 2500.
  const auto read = ParseBaseFile(cases[0].Text);
  ASSERT_TRUE(read.Table);
  EXPECT_EQ(read.Table->Count, 2);
  const recorder::TBaseEntry first = read.Table->Entries[1];
  EXPECT_EQ(first.Type, 132);
  EXPECT_EQ(first.OffsetX, -100);
  EXPECT_EQ(first.OffsetZ, 140);
  EXPECT_EQ(first.Value, 2500);
  // "4 5 6 7 8;" ends the text with no line break and is still read.
  EXPECT_EQ(read.Table->Entries[4].Value, 8);
  // Values are kept as signed 16-bit numbers.
  EXPECT_EQ(ParseBaseFile("1\n1 70000 0 0 40000;").Table->Entries[1].Type, static_cast<std::int16_t>(70000));
}

// One building is three sub-packets of 23, 4 and 24 bytes, checked byte for byte against a fixed
// call; a position off the map gives an empty string.
TEST(BaseBuilding, SubPacketsAndPositionsOffTheMapSkipped) {
  const recorder::TBaseEntry entry{132, -100, 140, 2500};
  const std::string run = recorder::BuildingRun(entry, 499, 1000, 77, 2000, 0x01020304);
  ASSERT_EQ(run.size(), 23u + 4u + 24u);
  EXPECT_EQ(HexDump(run.substr(0, 23)), HexDump(std::string("\x09\x84\x00\xF3\x01\x00\x00\x84\x03\x00\x00\x4D\x00\x00\x00"
                                                           "\x5C\x08\x00\x00\xE9\x74\x00\x00", 23)));
  EXPECT_EQ(HexDump(run.substr(23, 4)), HexDump(std::string("\x11\xF3\x01\x01", 4)));
  EXPECT_EQ(HexDump(run.substr(27)), HexDump(std::string("\x14\xF3\x01\x04\x03\x02\x01\x00\x00\x00\x00\xC4\x09\x00\x00"
                                                        "\x00\x00\x64\x7E\x00\x00\x00\x00\x00", 24)));
  struct Case {
    std::uint16_t X, Z;
    std::int16_t Dx, Dz;
    bool Built;
  };
  // The start plus the offset must land in 1..65535: 101-100 gives 1 and is built, 100-100 gives 0
  // and is skipped, 65435+100 gives 65535 and is built, 65500+100 would pass 16 bits and is
  // skipped.
  for (const Case& c : std::vector<Case>{{50, 500, -100, 0, false},
                                         {100, 500, -100, 0, false},
                                         {101, 500, -100, 0, true},
                                         {500, 100, 0, -100, false},
                                         {65500, 500, 100, 0, false},
                                         {65435, 500, 100, 0, true},
                                         {65535, 500, 0, 0, true}}) {
    const std::string built = recorder::BuildingRun({1, c.Dx, c.Dz, 1}, 10, c.X, 0, c.Z, 1);
    EXPECT_EQ(!built.empty(), c.Built) << c.X << " " << c.Dx << " " << c.Z << " " << c.Dz;
  }
}

// Every recorder reads its base files from one temporary directory. Each path the recorder reads
// is collected, so a test can show that a refused name was never read.
struct QuickBase : ChatGame {
  std::filesystem::path dir;
  std::vector<std::string> reads;

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / "kvx-chat-quickbase";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Machine creates the machines before Start, so this option survives into the game.
    for (int p = 0; p < 3; ++p) Machine(p).Settings.SetOption("serverdir", dir.string());
    recorder::SetFileReadObserver([this](const std::string& path) { reads.push_back(path); });
  }
  void TearDown() override {
    // The observer's lambda holds this, so it is cleared before the fixture goes away. The game is
    // closed before its directory is removed.
    recorder::SetFileReadObserver({});
    ChatGame::TearDown();
    std::filesystem::remove_all(dir);
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  // Joining with "" leaves a trailing separator, so the result matches the directory plus the name
  // as the recorder reports it.
  std::string PathOf(const std::string& name) { return (dir / "").string() + name; }
};

TEST_F(QuickBase, BaseFilesFromTheRecordersDirectory) {
  // two.txt counts 2 but holds four entries, all kept. In bad.txt the second entry lacks its
  // semicolon, which gives "Erroneous base file5".
  Write("two.txt", "2\n1 10 0 0 1;\n2 11 0 0 1;\n3 12 0 0 1;\n4 13 0 0 1;\n");
  Write("bad.txt", "2\n1 10 0 0 1;\n2 11 0 0 1\n");
  Start();
  Type(0, ".base two.txt");
  EXPECT_EQ(Replies(1),
            std::vector<std::string>{("Fast base initiated from " + PathOf("two.txt") + " .baseoff to disable").substr(0, 64)});
  EXPECT_EQ(State(0).Chat.Base.Count, 2);
  EXPECT_EQ(State(0).Chat.Base.Entries[3].Type, 12);

  // A refused file leaves the table and the arming as they were.
  for (auto& p : State(0).Players) p.QuickBase = false;
  Mark();
  Type(0, ".base bad.txt");
  EXPECT_EQ(Replies(2), std::vector<std::string>{"Erroneous base file5"});
  EXPECT_EQ(State(0).Chat.Base.Entries[3].Type, 12);
  EXPECT_FALSE(State(0).Players[1].QuickBase);

  Mark();
  Type(0, ".base missing.txt");
  EXPECT_EQ(Replies(1), std::vector<std::string>{("Unable to open file " + PathOf("missing.txt")).substr(0, 64)});

  // A name with a directory part names no file: nothing is looked at.
  reads.clear();
  // Each name is answered as typed, not joined to the directory, and reads stays empty for all
  // four.
  for (const std::string name : {"../two.txt", "/etc/passwd", "c:\\x.txt", ".."}) {
    Mark();
    Type(0, ".base " + name);
    EXPECT_EQ(Replies(1), std::vector<std::string>{"Unable to open file " + name});
  }
  EXPECT_TRUE(reads.empty());
}

TEST_F(QuickBase, DoBaseBuildsAroundTheFirstBuildingOncePerPlayer) {
  Start(true);
  // The host armed the standard base in the battle room (set here directly, the game is on).
  recorder::TSessionState& host = State(0);
  host.Chat.Base = recorder::StandardBase();
  for (auto& p : host.Players) p.QuickBase = true;
  const int bravo = [&] {
    for (int i = 1; i <= host.PlayerCount; ++i)
      if (host.Players[static_cast<std::size_t>(i)].Name == "Bravo") return i;
    return 0;
  }();
  ASSERT_GT(bravo, 0);
  // A StartX of 0 stands for no first building yet, so the reply asks for one instead of building.
  host.Game[static_cast<std::size_t>(bravo)].StartX = 0;
  Type(1, ".dobase");
  EXPECT_EQ(Replies(2), std::vector<std::string>{"Please build a building to mark the centre of your base"});

  host.Game[static_cast<std::size_t>(bravo)].StartX = 150;  // those 190 and 220 to the left would be off the map
  host.Game[static_cast<std::size_t>(bravo)].StartY = 30;
  host.Game[static_cast<std::size_t>(bravo)].StartZ = 1000;
  host.Players[static_cast<std::size_t>(bravo)].Side = 1;
  Mark();
  // The sender was just answered, so two seconds pass for the next ".dobase" to be answered.
  game->StepFor(2000);  // the command answers one player once a second
  Mark();
  Type(1, ".dobase");
  EXPECT_EQ(Replies(2), std::vector<std::string>{"Bravo just built a base"});
  EXPECT_FALSE(host.Players[static_cast<std::size_t>(bravo)].QuickBase);
  // Only the host's game gets the buildings, in the name of the last id of the host's block.
  const std::uint16_t unit = static_cast<std::uint16_t>(host.Game[1].UnitBase + host.MaxUnits - 1);
  std::vector<std::string> created;
  // Only received sub-packets of type 0x09 after the mark count, so the game's own sends are left
  // out.
  for (std::size_t i = marks[0]; i < Client(0).Traffic().size(); ++i)
    for (const std::string& sub : Client(0).Traffic()[i].SubPackets)
      if (!Client(0).Traffic()[i].Sent && sub[0] == '\x09') created.push_back(sub);
  // The standard base has 15 entries. With StartX 150, the 4 whose offsets reach past the left
  // edge are skipped, leaving 11 created.
  ASSERT_EQ(created.size(), 15u - 4u);
  for (const std::string& sub : created) {
    EXPECT_EQ(GetU16(sub, 3), unit);
    EXPECT_GT(static_cast<std::int16_t>(GetU16(sub, 7)), 0);
  }
  // The other games must see no 0x09 sub-packet at all.
  for (int p = 1; p < 3; ++p)
    for (std::size_t i = marks[static_cast<std::size_t>(p)]; i < Client(p).Traffic().size(); ++i)
      for (const std::string& sub : Client(p).Traffic()[i].SubPackets)
        EXPECT_NE(sub[0], '\x09') << "player " << p;

  // Waiting past the once-a-second limit means the silence comes from QuickBase having been
  // cleared, not from the rate limit.
  Mark();
  game->StepFor(1500);
  Mark();
  Type(1, ".dobase");  // once only
  EXPECT_TRUE(Replies(0).empty());

  // A watcher gets no base.
  host.Players[static_cast<std::size_t>(bravo)].QuickBase = true;
  host.Players[static_cast<std::size_t>(bravo)].Side = 2;
  game->StepFor(1500);
  Mark();
  Type(1, ".dobase");
  EXPECT_EQ(Replies(0), std::vector<std::string>{"not arm/core"});
}

}  // namespace
}  // namespace kvx::chattest
