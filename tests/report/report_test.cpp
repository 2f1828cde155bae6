// The match report page: foreign texts escaped for HTML and for the inline script, the chart
// data of a scripted game, long games thinned to a small page, and the pages of a demo
// without statistics, a damaged one and an invalid one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "demo/savefile.h"
#include "reader_fixtures.h"
#include "report/html_text.h"
#include "report/match_report.h"
#include "report/report_assets.h"
#include "stats/scripted_demo.h"

namespace kvx {
namespace {

using reader_test::TTempDir;

// HtmlText turns code page 1252 into UTF-8 and escapes markup. For example, 0xE9 becomes C3 A9 and
// 0x80 becomes the euro sign E2 82 AC. Control bytes and bytes with no character are written out
// as \xNN text.
TEST(ReportText, ForeignTextsStayText) {
  struct Case {
    const char* name;
    std::string cp1252;
    std::string html;
  };
  const Case cases[] = {
      {"markup", "<b>Zed</b> & 'x' \"y\"", "&lt;b&gt;Zed&lt;/b&gt; &amp; &#39;x&#39; &quot;y&quot;"},
      {"end of a script", "</script><script>alert(1)</script>", "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"code page 1252", "caf\xE9 \x80 \xDF", "caf\xC3\xA9 \xE2\x82\xAC \xC3\x9F"},
      {"control and undefined bytes", std::string("a\0b\x1B\x7F\x81", 6), "a\\x00b\\x1B\\x7F\\x81"},
  };
  for (const Case& c : cases) EXPECT_EQ(report::HtmlText(c.cp1252), c.html) << c.name;

  // In the inline JSON no <, > or & (so no "</script>" or "<!--") and no line separators survive.
  const std::string json = "{\"a\":\"</script><!-- & \xE2\x80\xA8 \xE2\x80\xA9\"}";
  const std::string safe = report::ScriptSafeJson(json);
  EXPECT_EQ(safe.find_first_of("<>&"), std::string::npos);
  EXPECT_EQ(safe.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(safe)["a"], nlohmann::json::parse(json)["a"]);
}

// The JSON the page's script reads.
nlohmann::json PageData(const std::string& page) {
  // Finds the page's JSON data element. A page without it gives JSON null; otherwise the content
  // up to the next "</script>" is parsed, which is why no text may close the element early.
  const std::string open = "<script type=\"application/json\" id=\"kvx-data\">";
  const std::size_t at = page.find(open);
  if (at == std::string::npos) return nullptr;
  const std::size_t begin = at + open.size();
  return nlohmann::json::parse(page.substr(begin, page.find("</script>", begin) - begin));
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search restarts one past each hit, so overlaps count: "aa" in "aaa" counts 2.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The scripted game is played once per suite and shared by its tests. A third player's name and a
// chat line both contain "</script>".
struct ScriptedReport : ::testing::Test {
  static inline std::unique_ptr<TTempDir> dir;
  static inline std::string demoFile;
  static inline statstest::TGameTruth truth;

  static void SetUpTestSuite() {
    dir = std::make_unique<TTempDir>("report");
    demoFile = dir->File("game.kvx");
    statstest::TScriptedDemoOptions options;
    options.Names = {"Alpha", "Bravo", "</script>Zed"};
    sim::TPlayAction chat;
    chat.Kind = sim::TPlayActionKind::Chat;
    chat.Player = 1;
    chat.Tick = 200;
    chat.Text = "</script><script>x()</script>";
    options.Play.push_back(chat);
    // truth holds the totals the game really produced, which the page's final figures are checked
    // against.
    truth = statstest::PlayScriptedDemo(dir->Path(), demoFile, options);
  }
  static void TearDownTestSuite() { dir.reset(); }

  static std::string Page(const std::string& file) {
    const TSaveFile demo(file, true);
    return report::MatchReportHtml(demo, stats::ReadDemoFigures(file), "game.kvx", nullptr);
  }
};

TEST_F(ScriptedReport, ThePageCarriesTheFiguresAndItsChartsInsideItself) {
  const std::string page = Page(demoFile);
  // Self-contained: the charting library inline, nothing to fetch, and exactly the three script
  // elements the page has (no name or chat line closes one).
  EXPECT_NE(page.find(report::ChartScript()), std::string::npos);
  EXPECT_NE(page.find(report::ChartStyle()), std::string::npos);
  EXPECT_EQ(page.find("http:"), std::string::npos);
  // Exactly three script openings and closings: escaped names and chat add none.
  EXPECT_EQ(Count(page, "<script"), 3u);
  EXPECT_EQ(Count(page, "</script>"), 3u);
  EXPECT_NE(page.find("&lt;/script&gt;&lt;script&gt;x()&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&lt;/script&gt;Zed"), std::string::npos);

  const nlohmann::json data = PageData(page);
  ASSERT_TRUE(data.is_object());
  ASSERT_EQ(data["players"].size(), 3u);
  EXPECT_EQ(data["players"][2]["name"], "</script>Zed");
  EXPECT_TRUE(data["hasStats"]);
  // t is the time axis, and every per-player series must have the same length as it.
  const std::size_t points = data["t"].size();
  EXPECT_GE(points, 10u);  // one point per second of game time in a short game
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const auto& t = truth.Players.at(truth.Names[k]);
    EXPECT_EQ(data["created"][k].size(), points);
    EXPECT_EQ(data["created"][k].back(), t.Created);
    EXPECT_EQ(data["finished"][k].back(), t.Finished);
    EXPECT_EQ(data["lost"][k].back(), t.Lost);
    EXPECT_NEAR(data["metal"][k].back().get<double>(), t.Metal, 0.1);
    // The income between statistics is 0.75 metal a tick: 22.5 a second of game time.
    for (const auto& v : data["metalIncome"][k]) {
      // Null entries are skipped, so only computed income values are checked.
      if (!v.is_null()) {
        EXPECT_NEAR(v.get<double>(), 22.5, 0.6);
      }
    }
    double sub = 0;
    for (const auto& v : data["activity"][k]) sub += v.get<double>();
    // Each player must show some activity over the game.
    EXPECT_GT(sub, 0);
  }
  EXPECT_EQ(data["marks"].size(), 3u);  // one pause, two speed changes
  EXPECT_EQ(data["chat"].size(), 4u);
}

TEST_F(ScriptedReport, DamageAndMissingStatisticsAreSaidOnThePage) {
  TTempDir tmp("report-pages");
  const std::string bytes = reader_test::ReadFile(demoFile);
  // Cutting the last 7 bytes ends the file inside a record. The page names the problem but still
  // shows the totals that could be read.
  const std::string cut = Page(tmp.Write("cut.kvx", bytes.substr(0, bytes.size() - 7)));
  EXPECT_NE(cut.find("id=\"problems\""), std::string::npos);
  EXPECT_NE(cut.find("ends inside a record"), std::string::npos);
  EXPECT_NE(cut.find("id=\"totals\""), std::string::npos);  // and what could be read

  EXPECT_EQ(Page(demoFile).find("id=\"no-statistics\""), std::string::npos);
  statstest::TScriptedDemoOptions options;
  options.Statistics = false;
  options.Ticks = 90;
  // A 90-tick game without statistics: the page says so, drops the metal chart but keeps the
  // created-units chart, and its data has hasStats false.
  statstest::PlayScriptedDemo(tmp.Path(), tmp.File("plain.kvx"), options);
  const std::string plain = Page(tmp.File("plain.kvx"));
  EXPECT_NE(plain.find("id=\"no-statistics\""), std::string::npos);
  EXPECT_EQ(plain.find("id=\"chart-metal\""), std::string::npos);
  EXPECT_NE(plain.find("id=\"chart-created\""), std::string::npos);
  EXPECT_FALSE(PageData(plain)["hasStats"]);

  // The first 30 bytes are not a valid file, yet the page still carries a data object.
  const std::string invalid = Page(tmp.Write("bad.kvx", bytes.substr(0, 30)));
  EXPECT_NE(invalid.find("This is not a valid Kelvrix file: Unknown error"), std::string::npos);
  EXPECT_NE(invalid.find("Nothing of the game could be read"), std::string::npos);
  EXPECT_TRUE(PageData(invalid).is_object());
}

// A long game's figures made up directly: an hour of 8 players.
TEST(ReportPage, ALongGameIsThinnedToAtMostFiveHundredPointsAndKeepsItsTotals) {
  struct Case {
    std::uint32_t ticks;
    std::uint32_t width;  // page bucket width in ticks
  };
  // The expected widths fit a doubling from 30 ticks until the point count, ticks/width rounded
  // down plus one, is at most 500. So 14999/30 gives 500 points and keeps 30, 15000/30 gives 501
  // and doubles to 60, and 108000 needs 240 for 451.
  for (const Case& c : {Case{300, 30}, Case{14999, 30}, Case{15000, 60}, Case{108000, 240}, Case{1080000, 3840}}) {
    stats::TDemoFigures f;
    f.HasTicks = true;
    f.LastTick = c.ticks;
    EXPECT_EQ(report::PageBucketTicks(f, 500), c.width) << c.ticks;
  }

  stats::TDemoFigures f;
  f.HasTicks = true;
  f.FirstTick = 1;
  f.LastTick = 108001;
  f.BucketTicks = 30;
  // Each player has 3601 activity buckets of 30 ticks, each with one unit created and two
  // sub-packets. A statistic comes every 90 ticks, with metal growing 0.75 a tick, which is 22.5 a
  // second at 30 ticks a second.
  for (int k = 1; k <= 8; ++k) {
    stats::TPlayerFigures p;
    p.Position = static_cast<std::uint8_t>(k);
    p.Name = "Player " + std::to_string(k);
    p.Activity.resize(3601);
    for (auto& b : p.Activity) b.Created = 1, b.SubPackets = 2;
    p.UnitsCreated = 3601;
    for (std::uint32_t t = 90; t <= 108000; t += 90)
      p.Resources.push_back({t, 0.75f * static_cast<float>(t), 12.5f * static_cast<float>(t)});
    p.StatisticsCount = p.Resources.size();
    p.MetalTotal = p.Resources.back().Metal;
    f.Players.push_back(p);
  }
  TTempDir dir("long");
  std::vector<reader_test::TPlayerSpec> players;
  for (std::uint8_t k = 1; k <= 8; ++k) players.push_back({k, 0, "Player " + std::to_string(k), 100u + k});
  const TSaveFile demo(dir.Write("long.kvx", reader_test::Header(5, players)), true);
  ASSERT_EQ(demo.Status, kStatusValid);
  const std::string page = report::MatchReportHtml(demo, f, "long.kvx", nullptr);
  const nlohmann::json data = PageData(page);
  ASSERT_TRUE(data.is_object());
  // 108000 ticks in 240-tick buckets give 108000/240+1 = 451 points.
  EXPECT_EQ(data["t"].size(), 451u);  // 8-second buckets
  EXPECT_EQ(data["bucketSeconds"], 8.0);
  for (std::size_t k = 0; k < 8; ++k) {
    // After thinning, the final created count is still the whole game's 3601.
    EXPECT_EQ(data["created"][k].back(), 3601);
    EXPECT_NEAR(data["metalIncome"][k][100].get<double>(), 22.5, 0.01);
    EXPECT_NEAR(data["activity"][k][100].get<double>(), 120.0, 0.01);  // 2 sub-packets a second
  }
  // The thinned page stays under 400000 bytes.
  EXPECT_LT(page.size(), 400000u);
}

}  // namespace
}  // namespace kvx
