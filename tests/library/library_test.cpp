// The demo library over a generated archive: what is indexed, find's filters alone and together,
// incremental runs, interruption, and readers beside a writer.
#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "library/archive.h"
#include "library/library.h"
#include "library/library_page.h"
#include "library/library_query.h"
#include "demo/savefile.h"
#include "stats/scripted_demo.h"

namespace kvx::library {
namespace {

namespace fs = std::filesystem;
using librarytest::TPlannedDemo;

// Stamps both access and modification time with noon UTC of the given day; timegm reads the tm as
// UTC, and a failed ASSERT returns from this helper only. A demo without a date text takes this
// time as its date, so dark reads back as "2026-06-01 12:00:00".
void SetModified(const fs::path& file, int year, int month, int day) {
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = 12;
  utimbuf times{};
  times.actime = times.modtime = timegm(&when);
  ASSERT_EQ(utime(file.c_str(), &times), 0);
}

// Short names of the archive's demos (file name without folder and extension).
std::set<std::string> Names(const std::vector<TFoundDemo>& demos) {
  // A set compares results without regard to order, and the stem turns "2026/GREEN.KVX" into
  // "GREEN"; two demos with one stem in different folders would collapse into one entry.
  std::set<std::string> names;
  for (const auto& d : demos) names.insert(fs::path(d.Path).stem().string());
  return names;
}
// Keeps the order FindDemos returned, for the sorting checks.
std::vector<std::string> Ordered(const std::vector<TFoundDemo>& demos) {
  std::vector<std::string> names;
  for (const auto& d : demos) names.push_back(fs::path(d.Path).stem().string());
  return names;
}

// SetUpTestSuite builds one archive shared by every test. Each test gets its own database from
// FreshDb, and tests that change files work on a copy of the archive.
class LibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With TZ set to UTC and tzset called, the process's local-time conversions use UTC, matching
    // the UTC times SetModified writes.
    setenv("TZ", "UTC", 1);
    tzset();
    // The process id in the folder name keeps concurrent test processes apart, and remove_all
    // clears anything an earlier run left there.
    root_ = fs::temp_directory_path() / ("kvx-library-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    const fs::path a = root_ / "archive";
    // The date texts come in several locale forms, while dark and tiny carry none. The names and
    // chat in dark use code page 1252 bytes. The lengths are 25, 45, 8, 60, 12 and 1 minutes, and
    // chat ticks count from the demo's start.
    const std::vector<TPlannedDemo> plans = {
        {"2026/lava1.kvx", "Lava Run", "17.12.2026 20:00:00", {{"Alpha", 0}, {"Bravo", 1}}, 25, "<Bravo> hi\r",
         {{600, 0, "<Alpha> gg wp"}}, ""},
        {"2026/coast.kvx", "Coast to Coast", "12/01/2026 9:15:00 PM", {{"Alpha", 0}, {"Charlie", 0}, {"Bravo", 1}}, 45,
         "", {{900, 2, "<Bravo> nice try"}}, "The big comeback"},
        {"lava2.kvx", "Lava Run", "2026-11-05 10:00:00", {{"Bravo", 0}, {"Charlie", 1}, {"Zed", 2}}, 8, "", {}, ""},
        {"deep/er/dark.kvx", "Dark Side", "", {{"\xC4rger", 1}, {"\x8C" "dipe", 0}}, 60, "",
         {{300, 0, "<\xC4rger> \xC9norme!"}}, ""},
        {"2026/GREEN.KVX", "Green Hills", "03.10.2026 12:00:00", {{"Alpha", 1}, {"Charlie", 0}, {"Bravo", 1}}, 12,
         "<Charlie> gl hf\r", {}, ""},
        {"tiny.kvx", "Tiny Header", "", {{"Solo", 0}}, 1, "", {}, ""},
    };
    for (const auto& plan : plans) librarytest::WritePlannedDemo(a, plan);
    // dark stores no date text, so this file time becomes its indexed date.
    SetModified(a / "deep/er/dark.kvx", 2026, 6, 1);
    // A real game behind the recorder (three players, chat, units, statistics).
    statstest::PlayScriptedDemo(root_ / "play", (a / "scripted.kvx").string());
    // What archives also hold: a demo cut short, a damaged one, a header alone, no demo at all.
    const std::string lava2 = librarytest::ReadBytes(a / "lava2.kvx");
    // Dropping the last 5 bytes cuts lava2's final record short. cut keeps lava2's header, so it
    // matches lava2's map, players and date, while its length comes out shorter.
    librarytest::WriteBytes(a / "broken/cut.kvx", lava2.substr(0, lava2.size() - 5));
    std::string green = librarytest::ReadBytes(a / "2026/GREEN.KVX");
    // Forty bytes from the middle of GREEN are overwritten with 0x01. The header stays whole, so
    // damaged still answers GREEN's player, side and lobby chat filters.
    for (std::size_t i = green.size() / 2; i < green.size() / 2 + 40; ++i) green[i] = '\x01';
    librarytest::WriteBytes(a / "broken/damaged.kvx", green);
    const std::string tiny = librarytest::ReadBytes(a / "tiny.kvx");
    // Only the first 60 bytes of tiny survive as header.kvx, and tiny itself is removed, which
    // leaves nine demos.
    librarytest::WriteBytes(a / "broken/header.kvx", tiny.substr(0, 60));
    fs::remove(a / "tiny.kvx");
    // With no date text stored, this 2025 time is what puts header into the "until 2026-10-03"
    // results.
    SetModified(a / "broken/header.kvx", 2025, 1, 1);
    // notes.kvx has the demo extension but is skipped as no demo, and readme.txt is never found at
    // all, which gives Found 10 and Added 9 below.
    librarytest::WriteBytes(a / "notes.kvx", "These are my notes, not a demo.\n");
    librarytest::WriteBytes(a / "readme.txt", "not looked at");
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  static fs::path root_;
  fs::path Archive() const { return root_ / "archive"; }
  // Deletes the database together with its -wal and -shm side files, so each test starts from an
  // empty index.
  std::string FreshDb(const std::string& name) {
    const fs::path db = root_ / (name + ".sqlite");
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(db.string() + end);
    return db.string();
  }
};
fs::path LibraryTest::root_;

TEST_F(LibraryTest, IndexesTheArchiveAndAnswersEveryFilter) {
  TLibrary lib(FreshDb("filters"), true);
  TAddOptions options;
  // Three files a batch spreads the ten files over several batches.
  options.BatchFiles = 3;
  const TAddResult added = lib.Add({Archive().string()}, options);
  EXPECT_TRUE(added.Problems.empty());
  EXPECT_EQ(added.Found, 10u);  // every *.kvx, whatever the case of its extension
  EXPECT_EQ(added.Added, 9u);
  ASSERT_EQ(added.Skipped.size(), 1u);
  EXPECT_EQ(fs::path(added.Skipped[0].Path).filename(), "notes.kvx");
  EXPECT_NE(added.Skipped[0].Reason.find("not a demo"), std::string::npos);
  EXPECT_EQ(lib.DemoCount(), 9u);

  // Damage is indexed with what could be read and a note.
  std::map<std::string, TFoundDemo> all;
  // Keyed by stem, which is unique within this archive.
  for (auto& d : AllDemos(lib.Db())) all[fs::path(d.Path).stem().string()] = d;
  ASSERT_EQ(all.size(), 9u);
  EXPECT_TRUE(all["lava1"].Notes.empty());
  EXPECT_FALSE(all["cut"].Notes.empty());
  EXPECT_FALSE(all["damaged"].Notes.empty());
  EXPECT_NE(all["header"].Status, 0);
  EXPECT_FALSE(all["header"].Notes.empty());
  // Both the dotted day-first form and the slashed AM/PM form become ISO text; for example,
  // 12/01/2026 9:15:00 PM reads as 2026-12-01 21:15:00.
  EXPECT_EQ(all["lava1"].Date, "2026-12-17 20:00:00");
  EXPECT_EQ(all["coast"].Date, "2026-12-01 21:15:00");
  EXPECT_EQ(all["dark"].Date, "2026-06-01 12:00:00");
  EXPECT_TRUE(all["dark"].DateFromFile);
  // The planned 60 minutes span ticks 1000 to 1000 + 60*60*30 = 109000, and at 30 ticks a second
  // those 108000 ticks are 3600 seconds.
  EXPECT_DOUBLE_EQ(all["dark"].GameSeconds, 3600);
  // Byte 0xC4 in code page 1252 is Ä, which is stored as the two UTF-8 bytes C3 84.
  EXPECT_EQ(all["dark"].Players.at(0).Name, "\xC3\x84rger");  // UTF-8 of the code page 1252 name
  // The scripted game's figures as its demo holds them.
  const TFoundDemo& scripted = all["scripted"];
  ASSERT_EQ(scripted.Players.size(), 3u);
  EXPECT_TRUE(scripted.Players[0].Recorder);
  EXPECT_EQ(scripted.Players[0].UnitsCreated, 3);
  EXPECT_EQ(scripted.Players[0].UnitsLost, 1);
  EXPECT_GT(scripted.Players[0].Statistics, 0);
  EXPECT_GT(scripted.GameSeconds, 9);

  struct TCase {
    const char* What;
    TFindQuery Query;
    std::set<std::string> Expected;
  };
  // Starts from a default query and lets the lambda set only the fields its case tests.
  auto q = [](auto&& fill) {
    TFindQuery query;
    fill(query);
    return query;
  };
  // Bravo opposes Alpha in lava1 and coast, but in GREEN he shares side 1 with Alpha, and in lava2
  // he is the first player, so neither matches. Zed, on side 2 in lava2, counts as a watcher: he
  // opposes no one and lava2 counts two players. Until with true stretches 2026-12-01 to 23:59:59,
  // so coast at 21:15 falls inside the range. MinSeconds is inclusive, so dark's 3600 seconds
  // meets 3600.
  const std::vector<TCase> cases = {
      {"everything", {}, {"scripted", "lava1", "coast", "lava2", "dark", "GREEN", "cut", "damaged", "header"}},
      {"a player, in any case", q([](auto& x) { x.Players = {"ALPHA"}; }), {"scripted", "lava1", "coast", "GREEN", "damaged"}},
      {"two players", q([](auto& x) { x.Players = {"alpha", "Charlie"}; }), {"scripted", "coast", "GREEN", "damaged"}},
      {"a whole name, not a part", q([](auto& x) { x.Players = {"Alph"}; }), {}},
      {"code page 1252 capitals", q([](auto& x) { x.Players = {"\xE4RGER"}; }), {"dark"}},
      {"code page 1252 capitals beyond Latin-1", q([](auto& x) { x.Players = {"\x9C" "DIPE"}; }), {"dark"}},
      {"against the recording player", q([](auto& x) { x.Opponents = {"bravo"}; }), {"scripted", "lava1", "coast"}},
      {"against a named player", q([](auto& x) {
         x.Players = {"Charlie"};
         x.Opponents = {"Bravo"};
       }), {"scripted", "coast", "lava2", "GREEN", "damaged", "cut"}},
      {"two against one", q([](auto& x) {
         x.Players = {"Alpha", "Charlie"};
         x.Opponents = {"Bravo"};
       }), {"scripted", "coast"}},
      {"a watcher is on no side", q([](auto& x) { x.Opponents = {"Zed"}; }), {}},
      {"part of a map", q([](auto& x) { x.Map = "LAVA"; }), {"lava1", "lava2", "cut", "scripted"}},
      {"since a day", q([](auto& x) { ParseQueryDate("2026-12-01", false, x.Since); }), {"coast", "lava1"}},
      {"since a time", q([](auto& x) { ParseQueryDate("2026-12-01 22:00", false, x.Since); }), {"lava1"}},
      {"a date range, both days whole", q([](auto& x) {
         ParseQueryDate("2026-11-05", false, x.Since);
         ParseQueryDate("2026-12-01", true, x.Until);
       }), {"lava2", "cut", "coast"}},
      {"until a day", q([](auto& x) { ParseQueryDate("2026-10-03", true, x.Until); }),
       {"scripted", "GREEN", "damaged", "dark", "header"}},
      {"at least 20 minutes", q([](auto& x) { x.MinSeconds = 1200; }), {"lava1", "coast", "dark"}},
      {"between 20 and 50 minutes", q([](auto& x) {
         x.MinSeconds = 1200;
         x.MaxSeconds = 3000;
       }), {"lava1", "coast"}},
      {"an hour exactly", q([](auto& x) { x.MinSeconds = 3600; }), {"dark"}},
      {"two players, watchers not counted", q([](auto& x) { x.PlayerCount = 2; }), {"lava1", "lava2", "cut", "dark"}},
      {"three players", q([](auto& x) { x.PlayerCount = 3; }), {"scripted", "coast", "GREEN", "damaged"}},
      {"play chat words", q([](auto& x) { x.Chat = "gg wp"; }), {"lava1"}},
      {"chat in any case", q([](auto& x) { x.Chat = "GG"; }), {"lava1", "scripted"}},  // "gg from Alpha"
      {"words in their order", q([](auto& x) { x.Chat = "wp gg"; }), {}},
      {"lobby chat", q([](auto& x) { x.Chat = "gl hf"; }), {"GREEN", "damaged"}},
      {"a comment", q([](auto& x) { x.Chat = "comeback"; }), {"coast"}},
      {"code page 1252 chat", q([](auto& x) { x.Chat = "\xE9norme"; }), {"dark"}},
      {"query syntax is text", q([](auto& x) { x.Chat = "x\" OR \"gg"; }), {}},
      {"player, map and length", q([](auto& x) {
         x.Players = {"alpha"};
         x.Map = "lava";
         x.MinSeconds = 1200;
       }), {"lava1"}},
      {"player, chat and date", q([](auto& x) {
         x.Players = {"bravo"};
         x.Chat = "nice try";
         ParseQueryDate("2026-12-01", false, x.Since);
       }), {"coast"}},
  };
  // Each case's What text goes into the failure message to name the case that failed.
  for (const auto& c : cases) EXPECT_EQ(Names(FindDemos(lib.Db(), c.Query)), c.Expected) << c.What;

  // The Duration sort runs shortest first: scripted lasts seconds, cut is shorter than lava2's 8
  // minutes, and lava1 runs 25.
  TFindQuery byLength;
  byLength.Map = "lava";
  byLength.Sort = TSortOrder::Duration;
  EXPECT_EQ(Ordered(FindDemos(lib.Db(), byLength)), (std::vector<std::string>{"scripted", "cut", "lava2", "lava1"}));
  // Results sort by map name, Coast to Coast before Green Hills before Lava Run, and by date
  // within one map, lava1 of 2026-12-17 coming last. The Since bound leaves out scripted, which
  // also has Bravo.
  TFindQuery byMap;
  byMap.Players = {"bravo"};
  ParseQueryDate("2026-01-01", false, byMap.Since);
  byMap.Sort = TSortOrder::Map;
  EXPECT_EQ(Ordered(FindDemos(lib.Db(), byMap)),
            (std::vector<std::string>{"coast", "GREEN", "damaged", "cut", "lava2", "lava1"}));
  // With no Sort the results come oldest first: scripted, then GREEN and damaged on 2026-10-03,
  // coast on 2026-12-01 and lava1 on 2026-12-17.
  TFindQuery byDate;
  byDate.Players = {"alpha"};
  EXPECT_EQ(Ordered(FindDemos(lib.Db(), byDate)),
            (std::vector<std::string>{"scripted", "GREEN", "damaged", "coast", "lava1"}));
}

TEST_F(LibraryTest, QueryTexts) {
  std::string iso;
  // With true, a bare day means its last second, so an Until bound takes in the whole day.
  EXPECT_TRUE(ParseQueryDate("2026-12-17", true, iso));
  EXPECT_EQ(iso, "2026-12-17 23:59:59");
  EXPECT_TRUE(ParseQueryDate("2026-12-17T08:30", false, iso));
  EXPECT_EQ(iso, "2026-12-17 08:30:00");
  // The rejected texts are the dotted day-first form, month 13, hour 25, a one-digit day and plain
  // words.
  for (const char* bad : {"17.12.2026", "2026-13-01", "2026-12-17 25:00", "2026-12-1", "x"})
    EXPECT_FALSE(ParseQueryDate(bad, false, iso)) << bad;
  // A bare number counts minutes, so "25" is 1500 seconds and "1.5" is 90. The suffixes s, m and h
  // add up, "1h30m" giving 5400. Colon forms are m:ss or h:mm:ss, "1:02:03" giving 3723.
  const std::vector<std::pair<const char*, double>> lengths = {
      {"25", 1500}, {"90s", 90}, {"20m", 1200}, {"1h30m", 5400}, {"12:34", 754}, {"1:02:03", 3723}, {"1.5", 90}};
  for (const auto& [text, seconds] : lengths) {
    double got = -1;
    EXPECT_TRUE(ParseDuration(text, got)) << text;
    EXPECT_DOUBLE_EQ(got, seconds) << text;
  }
  double unused = 0;
  for (const char* bad : {"", "abc", "10x", "1::2", ":30"}) EXPECT_FALSE(ParseDuration(bad, unused)) << bad;
  EXPECT_EQ(DurationText(754), "12:34");
  EXPECT_EQ(DurationText(3723), "1:02:03");
  // The recorder's date texts in the usual locales.
  EXPECT_EQ(IsoDateOf("17.12.2026 07:05:09"), "2026-12-17 07:05:09");
  // Slashed dates resolve by which field can be a month: 12/17 reads month first and 17/12 day
  // first. PM adds twelve hours, so 7:05:09 PM becomes 19:05:09.
  EXPECT_EQ(IsoDateOf("12/17/2026 7:05:09 PM"), "2026-12-17 19:05:09");
  EXPECT_EQ(IsoDateOf("17/12/2026 07:05:09"), "2026-12-17 07:05:09");
  EXPECT_EQ(IsoDateOf("2026-12-17 07:05"), "2026-12-17 07:05:00");
  EXPECT_EQ(IsoDateOf("no date"), "");
}

TEST_F(LibraryTest, ASecondRunReadsOnlyWhatChanged) {
  const fs::path archive = root_ / "rerun";
  fs::remove_all(archive);
  // Works on a copy so the changes below leave the shared archive untouched.
  fs::copy(Archive(), archive, fs::copy_options::recursive);
  TLibrary lib(FreshDb("rerun"), true);
  const TAddResult first = lib.Add({archive.string()}, {});
  EXPECT_EQ(first.Added, 9u);

  const TAddResult second = lib.Add({archive.string()}, {});
  EXPECT_EQ(second.Found, 10u);
  EXPECT_EQ(second.Unchanged, 10u);  // the non-demo is not read again either
  EXPECT_EQ(second.Added + second.Updated + second.Removed + second.Skipped.size(), 0u);

  // A new time alone (a copy that kept the content) is not a change; a comment, a new file and a
  // vanished one are.
  SetModified(archive / "2026/lava1.kvx", 2027, 1, 1);
  ASSERT_EQ(AddComment("Casted live", (archive / "2026/coast.kvx").string()), kvx::kStatusValid);
  fs::remove(archive / "lava2.kvx");
  fs::copy_file(archive / "deep/er/dark.kvx", archive / "deep/dark-copy.kvx");
  // Against the second run, coast's comment makes one update, dark-copy one addition and the loss
  // of lava2 one removal. The other eight files, lava1 among them, stay unchanged.
  const TAddResult third = lib.Add({archive.string()}, {});
  EXPECT_EQ(third.Updated, 1u);
  EXPECT_EQ(third.Added, 1u);
  EXPECT_EQ(third.Removed, 1u);
  EXPECT_EQ(third.Unchanged, 8u);
  TFindQuery comment;
  comment.Chat = "casted live";
  EXPECT_EQ(Names(FindDemos(lib.Db(), comment)), (std::set<std::string>{"coast"}));
  TFindQuery lava;
  lava.Map = "lava";
  // With lava2 gone, only lava1, cut and scripted still match the map.
  EXPECT_EQ(Names(FindDemos(lib.Db(), lava)), (std::set<std::string>{"lava1", "cut", "scripted"}));
  // The re-read demo's old chat and players are gone with it, nothing is left twice.
  TStatement orphans = lib.Db().Prepare(
      "SELECT (SELECT count(*) FROM chat WHERE demo_id NOT IN (SELECT id FROM demos)) + "
      "(SELECT count(*) FROM players WHERE demo_id NOT IN (SELECT id FROM demos))");
  // Counts chat and player rows whose demo no longer exists; such rows could only come from the
  // re-read coast or the removed lava2.
  ASSERT_TRUE(orphans.Step());
  EXPECT_EQ(orphans.Int(0), 0);

  // Adding another folder keeps the first; a folder that is gone drops nothing.
  const fs::path other = root_ / "other";
  // The second folder holds one new two-minute demo.
  librarytest::WritePlannedDemo(other, {"x.kvx", "Other Map", "", {{"Alpha", 0}, {"Bravo", 1}}, 2, "", {}, ""});
  // The missing folder is reported as one problem and removes nothing, so nine demos plus x make
  // ten.
  const TAddResult fourth = lib.Add({other.string(), (root_ / "missing").string()}, {});
  EXPECT_EQ(fourth.Added, 1u);
  EXPECT_EQ(fourth.Removed, 0u);
  EXPECT_EQ(fourth.Problems.size(), 1u);
  EXPECT_EQ(lib.DemoCount(), 10u);
}

TEST_F(LibraryTest, AnInterruptedRunLeavesWholeBatches) {
  TLibrary lib(FreshDb("interrupted"), true);
  TAddOptions options;
  // Two files a batch on two threads. The test counts each Progress call as a batch, and Stop
  // turns true after the second call, so only two whole batches, four files, reach the index.
  options.BatchFiles = 2;
  options.Threads = 2;
  int batches = 0;
  options.Progress = [&](const TAddProgress& p) {
    ++batches;
    EXPECT_EQ(p.Total, 10u);
  };
  options.Stop = [&] { return batches >= 2; };
  const TAddResult cut = lib.Add({Archive().string()}, options);
  EXPECT_TRUE(cut.Interrupted);
  EXPECT_EQ(cut.Added + cut.Skipped.size(), 4u);
  // Every demo row must have as many player rows as its player_count, so no demo is stored
  // halfway.
  TStatement consistent = lib.Db().Prepare(
      "SELECT count(*) FROM demos d WHERE player_count <> (SELECT count(*) FROM players p WHERE p.demo_id = d.id)");
  ASSERT_TRUE(consistent.Step());
  EXPECT_EQ(consistent.Int(0), 0);
  // The second run finds the four stored files unchanged and reads the other six, giving nine
  // demos once notes.kvx is skipped.
  const TAddResult rest = lib.Add({Archive().string()}, {});
  EXPECT_FALSE(rest.Interrupted);
  EXPECT_EQ(rest.Unchanged, 4u);
  EXPECT_EQ(lib.DemoCount(), 9u);
}

TEST_F(LibraryTest, ReadersGoOnWhileAWriterIndexes) {
  const std::string file = FreshDb("concurrent");
  const fs::path archive = root_ / "concurrent";
  fs::remove_all(archive);
  fs::copy(Archive(), archive, fs::copy_options::recursive);
  { TLibrary(file, true).Add({archive.string()}, {}); }
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::vector<std::string> failures;
  std::mutex failuresLock;
  auto reader = [&] {
    try {
      TLibrary lib(file, false);
      // The shared reads counter keeps the loops going until four reads are done in total, even if
      // the writer finishes first.
      while (writing || reads < 4) {
        TFindQuery alpha;
        alpha.Players = {"Alpha"};
        const auto found = FindDemos(lib.Db(), alpha);
        TStatement consistent = lib.Db().Prepare(
            "SELECT count(*) FROM demos d WHERE player_count <> (SELECT count(*) FROM players p WHERE p.demo_id = d.id)");
        consistent.Step();
        // A read fails when fewer than four Alpha demos show or when any demo's player rows
        // disagree with its player_count.
        if (found.size() < 4 || consistent.Int(0) != 0) {
          std::lock_guard<std::mutex> lock(failuresLock);
          failures.push_back("a reader saw " + std::to_string(found.size()) + " demos of Alpha, " +
                             std::to_string(consistent.Int(0)) + " half-written");
        }
        ++reads;
      }
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(failuresLock);
      failures.push_back(e.what());
    }
  };
  std::thread first(reader), second(reader);
  try {
    TLibrary writer(file, true);
    for (int round = 0; round < 3; ++round) {
      // Every demo changes its time and content, so each round reads and rewrites them all.
      for (const auto& entry : fs::recursive_directory_iterator(archive))
        if (entry.path().extension() == ".kvx" && entry.path().filename() != "notes.kvx" &&
            entry.path().parent_path().filename() != "broken")
          AddComment("round " + std::to_string(round), entry.path().string());
      TAddOptions options;
      // One file a batch makes the writer commit many times while the readers query.
      options.BatchFiles = 1;
      const TAddResult result = writer.Add({archive.string()}, options);
      EXPECT_GE(result.Updated, 5u);
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  // Clearing the flag lets each reader stop once four reads are done in total.
  writing = false;
  first.join();
  second.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_GT(reads.load(), 0);
}

TEST_F(LibraryTest, ThePageHoldsEveryDemoAndWritesReportsOnce) {
  TLibrary lib(FreshDb("page"), true);
  lib.Add({Archive().string()}, {});
  const fs::path out = root_ / "page";
  fs::remove_all(out);
  // Writes index.html and one report per demo under reports.
  const TPageResult first = WriteLibraryPage(lib.Db(), out.string(), {});
  EXPECT_EQ(first.Demos, 9u);
  EXPECT_EQ(first.ReportsWritten, 9u);
  EXPECT_TRUE(first.Problems.empty());
  const std::string page = librarytest::ReadBytes(out / "index.html");
  for (const auto& d : AllDemos(lib.Db())) {
    EXPECT_NE(page.find("reports/" + ReportFileName(d)), std::string::npos) << d.Path;
    EXPECT_TRUE(fs::exists(out / "reports" / ReportFileName(d))) << d.Path;
  }
  EXPECT_NE(page.find("\xC3\x84rger"), std::string::npos);
  // The page must not contain "</script><b", so text from a demo cannot end a script element
  // early.
  EXPECT_EQ(page.find("</script><b"), std::string::npos);
  // A second write over the same output keeps all nine reports and writes none.
  const TPageResult second = WriteLibraryPage(lib.Db(), out.string(), {});
  EXPECT_EQ(second.ReportsWritten, 0u);
  EXPECT_EQ(second.ReportsKept, 9u);
}

}  // namespace
}  // namespace kvx::library
