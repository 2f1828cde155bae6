// The match report page: tables written here, already escaped; the chart series go into the
// page as JSON that a small script hands to the inlined charting library.
#include "report/match_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "demo/savefile.h"
#include "units/demo_info.h"
#include "report/html_text.h"
#include "report/report_assets.h"
#include "stats/clock_text.h"

namespace kvx::report {

namespace {

using nlohmann::json;
using stats::kTicksPerSecond;
using stats::TDemoFigures;
using stats::TPlayerFigures;

// One colour per player position, told apart on screen and in print.
constexpr const char* kPlayerColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                          "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};

// Player positions count from 1, so position 1 takes the first colour. The table has ten entries,
// so position 11 wraps back to the first colour (10 % 10 = 0).
std::string Colour(int position) { return kPlayerColours[static_cast<std::size_t>(position - 1) % 10]; }

// Integer division drops any part second before ClockText formats it. For example, 95 ticks at 30
// a second show as 3 seconds.
std::string GameClock(std::uint64_t ticks) { return stats::ClockText(ticks / kTicksPerSecond); }
// Milliseconds go to whole seconds the same way, so 61999 ms shows as 61 seconds.
std::string WallClock(std::uint64_t ms) { return stats::ClockText(ms / 1000); }

// Fixed-point text with exactly `decimals` digits after the point, through printf's "%.*f". For
// example, Number(1234.5678, 1) gives "1234.6". The 64-byte buffer is enough for the figures this
// page prints.
std::string Number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}
// Cuts a value to `decimals` places so the page's JSON carries short numbers. For example,
// Rounded(3.14159, 2) scales by 100, rounds 314.159 to 314 and divides back to 3.14.
double Rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// Sides 0 to 2 have names, and any other byte is shown by its number, such as "side 5". Callers
// still pass the result through HtmlEscape.
std::string SideText(std::uint8_t side) {
  switch (side) {
    case 0: return "Arm";
    case 1: return "Core";
    case 2: return "Watcher";
    default: return "side " + std::to_string(side);
  }
}

// Positions are 1-based indexes into Players. Anything outside 1..size gives placeholder text
// instead of indexing. The name comes back as raw code page 1252 text, so every caller converts it
// with HtmlText or ShownText.
std::string PlayerName(const TDemoFigures& f, int position) {
  if (position < 1 || static_cast<std::size_t>(position) > f.Players.size()) return "(not a listed player)";
  return f.Players[static_cast<std::size_t>(position - 1)].Name;
}

// A player's name in the page, with its colour chip.
std::string PlayerCell(const TDemoFigures& f, int position) {
  // An out-of-range position, such as an event whose By is 0, gets a greyed placeholder with no
  // colour chip. Otherwise the chip colour follows the position and the name is converted and
  // escaped.
  if (position < 1 || static_cast<std::size_t>(position) > f.Players.size()) return "<span class=\"unlisted\">not a listed player</span>";
  return "<span class=\"chip\" style=\"background:" + Colour(position) + "\"></span>" +
         HtmlText(PlayerName(f, position));
}

// A player's cumulative figure at game tick t (from the first tick): linear between its
// statistics points, from 0 at the start of the game, held after the last point.
struct TCumulative {
  // The points are only referenced, not owned, so they must outlive this object. At() stops at the
  // first point whose tick is at or after t, so the points must be in ascending GameTick order.
  const std::vector<stats::TResourcePoint>& Points;
  // Chooses which of the two figures ValueOf reads from each point.
  bool Metal;
  double ValueOf(const stats::TResourcePoint& p) const { return Metal ? p.Metal : p.Energy; }
  // Example with points (tick 30, value 100) and (tick 90, value 400). At(15) lies before the
  // first point and interpolates from (0, 0) to give 50. At(60) gives 100 + 300 * 30 / 60 = 250.
  // At(120) lies past the last point and holds 400.
  double At(double t) const {
    double prevT = 0, prevV = 0;
    for (const auto& p : Points) {  // few points per bucket: callers walk forward
      if (t <= p.GameTick) {
        // A point at the same tick as the one before it, or a first point at tick 0, would make
        // the divisor zero. Its value is returned directly instead.
        if (p.GameTick == prevT) return ValueOf(p);
        return prevV + (ValueOf(p) - prevV) * (t - prevT) / (p.GameTick - prevT);
      }
      prevT = p.GameTick;
      prevV = ValueOf(p);
    }
    // Past the last point the value is held. With no points at all the result is 0.
    return prevV;
  }
};

// Turns the figures into the JSON object that kScript reads from #kvx-data. Every series shares
// the "t" axis of count_ buckets, and the player arrays follow the order of f.Players. It keeps a
// reference to the figures, so it must not outlive them.
class TSeriesBuilder {
 public:
  TSeriesBuilder(const TDemoFigures& f, std::size_t maxPoints) : f_(f) {
    // PageBucketTicks doubles from the figures' own bucket width. The page width is therefore a
    // whole multiple of BucketTicks, and merge_ is how many source activity buckets make one page
    // bucket. For example, BucketTicks 30 and width 120 give merge_ 4.
    width_ = PageBucketTicks(f, maxPoints);
    merge_ = std::max<std::uint32_t>(1, width_ / std::max<std::uint32_t>(1, f.BucketTicks));
    // Ceiling division: 10 source buckets merged 4 at a time give 3 page buckets. The axis is kept
    // at one bucket or more so it is never empty.
    count_ = (f.Buckets() + merge_ - 1) / merge_;
    if (count_ == 0) count_ = 1;
  }

  json Build() const {
    json data;
    // Bucket width in seconds; at 30 ticks a second, a 120-tick width gives 4.
    data["bucketSeconds"] = width_ / static_cast<double>(kTicksPerSecond);
    json t = json::array();
    // Each time value is the end of its bucket in seconds, rounded to milliseconds. With
    // BucketStart 0 and width 120 at 30 ticks a second, the values run 4, 8, 12 and so on.
    for (std::size_t i = 0; i < count_; ++i) t.push_back(Rounded(End(i) / static_cast<double>(kTicksPerSecond), 3));
    data["t"] = t;
    json players = json::array();
    for (const auto& p : f_.Players)
      players.push_back({{"name", ShownText(p.Name)}, {"color", Colour(p.Position)}, {"stats", p.StatisticsCount > 0}});
    data["players"] = players;
    data["hasStats"] = f_.HasStatistics();
    // Two passes: metal first, then energy. Each pass builds a cumulative series and an income
    // series for every player.
    for (bool metal : {true, false}) {
      json total = json::array(), income = json::array();
      for (const auto& p : f_.Players) {
        json totalSeries = json::array(), incomeSeries = json::array();
        const TCumulative cumulative{p.Resources, metal};
        // The tick of the player's last statistics point. It caps each income window so that the
        // held value after that point does not read as zero income.
        const double last = p.Resources.empty() ? -1 : p.Resources.back().GameTick;
        for (std::size_t i = 0; i < count_; ++i) {
          // A player with no statistics points gets null in every bucket. Since the script sets
          // spanGaps to false, the chart shows a gap rather than a line at zero.
          if (p.Resources.empty()) {
            totalSeries.push_back(nullptr);
            incomeSeries.push_back(nullptr);
            continue;
          }
          // Income is measured over the bucket cut at the last statistics point. Once the bucket
          // starts after that point, b <= a and the value is null.
          const double a = Start(i), b = std::min<double>(End(i), last);
          // The cumulative figure is sampled at the bucket's end and rounded to one decimal.
          totalSeries.push_back(Rounded(cumulative.At(End(i)), 1));
          if (b <= a) incomeSeries.push_back(nullptr);  // after the player's last statistics
          else incomeSeries.push_back(Rounded((cumulative.At(b) - cumulative.At(a)) / ((b - a) / kTicksPerSecond), 2));
        }
        total.push_back(totalSeries);
        income.push_back(incomeSeries);
      }
      data[metal ? "metal" : "energy"] = total;
      data[metal ? "metalIncome" : "energyIncome"] = income;
    }
    // Units created, finished and lost become running totals per player. Activity becomes a rate
    // per bucket.
    json created = json::array(), finished = json::array(), lost = json::array(), activity = json::array();
    for (const auto& p : f_.Players) {
      json c = json::array(), fi = json::array(), l = json::array(), a = json::array();
      // These sums live outside the bucket loop, so each value is the total up to that bucket's
      // end, not the count within it.
      std::uint64_t sumC = 0, sumF = 0, sumL = 0;
      for (std::size_t i = 0; i < count_; ++i) {
        std::uint64_t sub = 0;
        // Page bucket i merges source buckets i*merge_ up to (i+1)*merge_, so with merge_ 4,
        // bucket 2 takes 8 to 11. The bound is capped at this player's Activity size, so a shorter
        // list just stops adding.
        for (std::size_t j = i * merge_; j < std::min(p.Activity.size(), (i + 1) * merge_); ++j) {
          sumC += p.Activity[j].Created;
          sumF += p.Activity[j].Finished;
          sumL += p.Activity[j].Lost;
          sub += p.Activity[j].SubPackets;
        }
        c.push_back(sumC);
        fi.push_back(sumF);
        l.push_back(sumL);
        // Per minute of the game time the bucket covers (the last one may be shorter).
        const double covered = std::max(1.0, std::min<double>(End(i), std::max<double>(f_.GameTicks(), Start(i) + 1)) - Start(i));
        // For example, 10 sub-packets over 60 ticks at 30 a second give 10 * 60 * 30 / 60 = 300 a
        // minute.
        a.push_back(Rounded(sub * 60.0 * kTicksPerSecond / covered, 1));
      }
      created.push_back(c);
      finished.push_back(fi);
      lost.push_back(l);
      activity.push_back(a);
    }
    data["created"] = created;
    data["finished"] = finished;
    data["lost"] = lost;
    data["activity"] = activity;
    json marks = json::array();
    // Marks give positions in seconds of game time. A pause's label carries its wall-clock length,
    // since game time stands still while the game is paused.
    for (const auto& p : f_.Pauses)
      marks.push_back({{"t", p.At.GameTick / static_cast<double>(kTicksPerSecond)}, {"kind", "pause"},
                       {"label", "pause " + WallClock(p.DurationMs)}});
    for (const auto& s : f_.SpeedChanges)
      marks.push_back({{"t", s.At.GameTick / static_cast<double>(kTicksPerSecond)}, {"kind", "speed"},
                       {"label", "speed " + stats::SpeedText(s.Speed)}});
    data["marks"] = marks;
    json chat = json::array();
    // Only the times of chat lines go into the JSON, never their text. The script draws them as
    // small ticks along the foot of the activity chart.
    for (const auto& line : f_.Chat) chat.push_back(Rounded(line.At.GameTick / static_cast<double>(kTicksPerSecond), 1));
    data["chat"] = chat;
    return data;
  }

 private:
  // Bucket i starts BucketStart ticks in, plus i widths. End(i) is the next bucket's start, so the
  // buckets meet with no gap between them.
  double Start(std::size_t i) const { return f_.BucketStart + static_cast<double>(i) * width_; }
  double End(std::size_t i) const { return Start(i + 1); }

  // A reference to the figures passed to the constructor.
  const TDemoFigures& f_;
  // These defaults are overwritten by the constructor.
  std::uint32_t width_ = kTicksPerSecond;
  std::uint32_t merge_ = 1;
  std::size_t count_ = 1;
};

// PageStart appends this after the library's own style, so a rule here wins over a library rule of
// equal specificity. The .mark-tip and .u-over rules style the tooltip that kScript places inside
// the chart overlay. The ids and classes match what the section writers below emit.
constexpr char kStyle[] = R"css(
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0;color:#1d2430;background:#f4f5f7}
main{max-width:1180px;margin:0 auto;padding:16px 20px 40px}
h1{font-size:26px;margin:8px 0 2px}h2{font-size:18px;margin:28px 0 8px;border-bottom:1px solid #d5d9e0;padding-bottom:4px}
.sub{color:#5a6475;margin:0 0 12px}
section{background:#fff;border-radius:8px;padding:4px 16px 14px;margin-top:14px;box-shadow:0 1px 2px rgba(0,0,0,.06)}
table{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}
th,td{padding:4px 8px;text-align:right;border-bottom:1px solid #eceef2;vertical-align:top}
th{background:#f0f2f5;font-weight:600}
td.l,th.l{text-align:left}
.chip{display:inline-block;width:10px;height:10px;border-radius:2px;margin-right:6px}
.note{background:#fff6e0;border-left:4px solid #e0a100;padding:6px 10px;margin:8px 0}
.bad{background:#fde8e8;border-left:4px solid #c62828;padding:6px 10px;margin:8px 0}
.figures{display:grid;grid-template-columns:repeat(auto-fill,minmax(200px,1fr));gap:8px;margin:8px 0}
.figures div{background:#f0f2f5;border-radius:6px;padding:8px 10px}.figures b{display:block;font-size:20px}
.charts{display:grid;grid-template-columns:1fr;gap:12px}
.chart{min-height:300px}
pre{white-space:pre-wrap;background:#f7f8fa;padding:8px;border-radius:6px;margin:4px 0}
.unlisted{color:#888}footer{color:#6b7280;font-size:12px;margin-top:24px}
.chart .u-over{position:relative}.mark-tip{position:absolute;top:2px;background:#fff;border:1px solid #98a2b3;
border-radius:3px;font-size:11px;padding:1px 5px;pointer-events:none;white-space:nowrap;z-index:5}
dl.info{display:grid;grid-template-columns:max-content 1fr;gap:2px 14px}dl.info dt{color:#5a6475}dl.info dd{margin:0}
)css";

// Builds the charts from the JSON of #kvx-data; runs without any network.
constexpr char kScript[] = R"js(
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("kvx-data").textContent);
  function clock(s) {
    if (s == null) return "-";
    s = Math.max(0, Math.floor(s));
    var h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60, sec = s % 60;
    var mm = h > 0 && m < 10 ? "0" + m : "" + m;
    return (h > 0 ? h + ":" : "") + mm + ":" + (sec < 10 ? "0" : "") + sec;
  }
  // Pauses and speed changes as vertical lines on every chart. A label is drawn only where it
  // does not run into the one before it; pointing at a line shows the labels of the lines there.
  function marksPlugin(chatMarks) {
    function near(u, left) {
      return data.marks.filter(function (m) { return Math.abs(u.valToPos(m.t, "x") - left) <= 4; });
    }
    return { hooks: {
      init: [function (u) {
        var tip = document.createElement("div");
        tip.className = "mark-tip";
        tip.hidden = true;
        u.over.appendChild(tip);
        u.markTip = tip;
      }],
      setCursor: [function (u) {
        var left = u.cursor.left, found = left == null || left < 0 ? [] : near(u, left);
        u.markTip.hidden = found.length === 0;
        if (found.length === 0) return;
        u.markTip.textContent = found.map(function (m) { return clock(m.t) + " " + m.label; }).join(" \u00b7 ");
        u.markTip.style.left = Math.min(left + 8, Math.max(0, u.over.clientWidth - u.markTip.offsetWidth)) + "px";
      }],
      draw: [function (u) {
        var ctx = u.ctx, top = u.bbox.top, height = u.bbox.height, gap = 6 * devicePixelRatio;
        var freeFrom = -Infinity, labelled = 0, boxes = [];
        ctx.save();
        ctx.font = Math.round(10 * devicePixelRatio) + "px sans-serif";
        data.marks.slice().sort(function (a, b) { return a.t - b.t; }).forEach(function (m) {
          var x = Math.round(u.valToPos(m.t, "x", true));
          if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) return;
          ctx.strokeStyle = m.kind === "pause" ? "#c62828" : "#1565c0";
          ctx.setLineDash(m.kind === "pause" ? [] : [4 * devicePixelRatio, 3 * devicePixelRatio]);
          ctx.lineWidth = devicePixelRatio;
          ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + height); ctx.stroke();
          var start = x + 3 * devicePixelRatio, width = ctx.measureText(m.label).width;
          if (start < freeFrom || start + width > u.bbox.left + u.bbox.width) return;
          ctx.fillStyle = ctx.strokeStyle;
          ctx.fillText(m.label, start, top + 12 * devicePixelRatio);
          freeFrom = start + width + gap;
          boxes.push([Math.round(start), Math.round(start + width)]);
          labelled++;
        });
        u.root.dataset.marks = String(data.marks.length);
        u.root.dataset.marksLabelled = String(labelled);
        u.root.dataset.labelBoxes = JSON.stringify(boxes);
        if (chatMarks) {
          ctx.fillStyle = "#555";
          data.chat.forEach(function (t) {
            var x = Math.round(u.valToPos(t, "x", true));
            ctx.fillRect(x - devicePixelRatio, top + height - 8 * devicePixelRatio, 2 * devicePixelRatio, 8 * devicePixelRatio);
          });
        }
        ctx.restore();
      }] } };
  }
  var drawn = 0;
  function chart(id, title, unit, series, decimals, chatMarks) {
    var el = document.getElementById(id);
    if (!el) return;
    var width = Math.max(320, Math.min(el.clientWidth || 1100, 1140));
    var opts = {
      title: title, width: width, height: 280, plugins: [marksPlugin(chatMarks)],
      // Every figure is 0 or more; whole seconds of game time on the x axis.
      scales: { x: { time: false }, y: { range: function (u, min, max) { return [0, max > 0 ? max * 1.08 : 1]; } } },
      axes: [{ label: "game time", incrs: [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400],
               values: function (u, v) { return v.map(clock); } }, { label: unit, size: 70 }],
      series: [{ label: "game time", value: function (u, v) { return clock(v); } }].concat(data.players.map(function (p) {
        return { label: p.name, stroke: p.color, width: 2, spanGaps: false,
                 value: function (u, v) { return v == null ? "-" : v.toFixed(decimals); } };
      }))
    };
    new uPlot(opts, [data.t].concat(series), el);
    el.dataset.series = String(series.length);
    drawn++;
  }
  if (data.hasStats) {
    chart("chart-metal", "Metal produced (cumulative)", "metal", data.metal, 0);
    chart("chart-metal-income", "Metal income per second of game time", "metal / s", data.metalIncome, 1);
    chart("chart-energy", "Energy produced (cumulative)", "energy", data.energy, 0);
    chart("chart-energy-income", "Energy income per second of game time", "energy / s", data.energyIncome, 1);
  }
  chart("chart-created", "Units created (cumulative)", "units", data.created, 0);
  chart("chart-finished", "Units finished (cumulative)", "units", data.finished, 0);
  chart("chart-lost", "Units lost (cumulative)", "units", data.lost, 0);
  chart("chart-activity", "Sub-packets per minute of game time, other than unit states (chat lines marked below)",
        "per minute", data.activity, 0, true);
  document.body.dataset.chartsDrawn = String(drawn);
})();
)js";

// `html` must already be escaped. The "l" class left-aligns a cell, since the style right-aligns
// every other cell for numbers.
std::string Cell(const std::string& html, bool left = false) {
  return std::string(left ? "<td class=\"l\">" : "<td>") + html + "</td>";
}

// Strings from the demo header go through HtmlText, which converts code page 1252 and escapes.
// listedName and FileSize go through HtmlEscape only, so they are treated as UTF-8 already.
void InfoSection(std::string& page, const TSaveFile& demo, const std::string& listedName, const TUnitIds* unitIds) {
  page += "<section id=\"info\"><h2>Demo</h2><dl class=\"info\">";
  // Each `name` is a literal here, and each `html` is escaped by its caller.
  auto row = [&](const char* name, const std::string& html) { page += "<dt>" + std::string(name) + "</dt><dd>" + html + "</dd>"; };
  row("File", HtmlEscape(listedName));
  row("Map", HtmlText(demo.MapName));
  row("Max units", std::to_string(demo.MaxUnits));
  row("Recorded with version", HtmlText(demo.VersionText));
  if (!demo.RecordedAt.empty()) row("Recorded at", HtmlText(demo.RecordedAt));
  row("File size", HtmlEscape(demo.FileSize));
  std::string players = "<ol class=\"players\">";
  // Demo players are indexed from 1. The loop stops at kMaxPlayers even if PlayerCount says more,
  // and entry 1 is labelled as the player who recorded the game.
  for (int k = 1; k <= demo.PlayerCount && k <= TSaveFile::kMaxPlayers; ++k) {
    players += "<li><span class=\"chip\" style=\"background:" + Colour(k) + "\"></span>" + HtmlText(demo.Players[k].Name) +
               " (" + HtmlEscape(SideText(demo.Players[k].Side)) + ")" + (k == 1 ? " — recorded the game" : "") + "</li>";
  }
  row("Players", players + "</ol>");
  const std::vector<std::string> sets = UnitSetNames(demo.UnitList, unitIds);
  std::string setsHtml;
  // Names are joined with commas, and each one is converted and escaped on its own. An empty list
  // makes the row read "none listed".
  for (const auto& s : sets) setsHtml += (setsHtml.empty() ? "" : ", ") + HtmlText(s);
  row("Extra units", sets.empty() ? std::string("none listed") : setsHtml);
  page += "</dl>";
  // Each comment gets its own pre element, so its line breaks survive; the style wraps long lines.
  if (const std::vector<std::string> comments = demo.Comments(); !comments.empty()) {
    page += "<h3>Comments</h3><div id=\"comments\">";
    for (const std::string& comment : comments) page += "<pre class=\"comment\">" + HtmlText(comment) + "</pre>";
    page += "</div>";
  }
  // Lobby lines are joined with newlines inside a single pre element.
  const std::vector<std::string> lobby = LobbyChatLines(demo.LobbyChat);
  if (!lobby.empty()) {
    page += "<h3>Lobby chat</h3><pre id=\"lobby-chat\">";
    for (const auto& line : lobby) page += HtmlText(line) + "\n";
    page += "</pre>";
  }
  page += "</section>";
}

void SummarySection(std::string& page, const TDemoFigures& f) {
  std::uint64_t pausedMs = 0;
  // Total wall time of all pauses, for the "pauses" figure.
  for (const auto& p : f.Pauses) pausedMs += p.DurationMs;
  page += "<section id=\"summary\"><h2>Game</h2><div class=\"figures\">";
  auto figure = [&](const char* id, const std::string& value, const std::string& what) {
    page += std::string("<div id=\"") + id + "\"><b>" + value + "</b>" + what + "</div>";
  };
  // The clock reads "-" when HasTicks is false, but the tick count in the caption still comes from
  // GameTicks().
  figure("game-time", f.HasTicks ? GameClock(f.GameTicks()) : "-",
         "game time (" + std::to_string(f.GameTicks()) + " ticks at 30 a second; it stops while paused)");
  figure("wall-time", WallClock(f.WallMs), "wall time (the recorded delays)");
  figure("pauses", std::to_string(f.Pauses.size()), "pauses, " + WallClock(pausedMs) + " of wall time");
  figure("speed-changes", std::to_string(f.SpeedChanges.size()), "speed changes");
  figure("records", std::to_string(f.Records), "packet records");
  page += "</div></section>";
}

void TotalsSection(std::string& page, const TDemoFigures& f) {
  // The divisor for every per-second and per-minute figure in the table.
  const double seconds = f.GameSeconds();
  page += "<section id=\"players\"><h2>Players</h2>";
  if (!f.HasStatistics())
    page += "<p class=\"note\" id=\"no-statistics\">This demo holds no statistics sub-packets, so it shows no resource "
            "figures.</p>";
  page += "<table id=\"totals\"><thead><tr><th class=\"l\">Player</th><th class=\"l\">Side</th><th>Units created</th>"
          "<th>Units finished</th><th>Units lost</th><th>Metal produced</th><th>Metal / s</th><th>Energy produced</th>"
          "<th>Energy / s</th><th>Metal given / received</th><th>Energy given / received</th>"
          "<th title=\"the player's sub-packets other than unit states, per minute of game time\">Sub-packets / min"
          "</th></tr></thead><tbody>";
  for (const TPlayerFigures& p : f.Players) {
    page += "<tr data-player=\"" + std::to_string(p.Position) + "\">" + Cell(PlayerCell(f, p.Position), true) +
            Cell(HtmlEscape(SideText(p.Side)), true) + Cell(std::to_string(p.UnitsCreated)) +
            Cell(std::to_string(p.UnitsFinished)) + Cell(std::to_string(p.UnitsLost));
    // A player without statistics gets one cell spanning the four resource columns. This keeps
    // every row at the header's twelve columns.
    if (p.StatisticsCount > 0) {
      page += Cell(Number(p.MetalTotal, 0)) + Cell(Number(p.MetalPerSecond(seconds), 1)) + Cell(Number(p.EnergyTotal, 0)) +
              Cell(Number(p.EnergyPerSecond(seconds), 1));
    } else {
      page += "<td colspan=\"4\" class=\"l unlisted\">no statistics recorded</td>";
    }
    // Given and received amounts are shown whether or not the player has statistics. Sub-packets
    // per minute reads "-" when no game time passed; otherwise, for example, 90 sub-packets over
    // 180 s give 30.0.
    page += Cell(Number(p.MetalGiven, 0) + " / " + Number(p.MetalReceived, 0)) +
            Cell(Number(p.EnergyGiven, 0) + " / " + Number(p.EnergyReceived, 0)) +
            Cell(seconds > 0 ? Number(p.SubPackets * 60.0 / seconds, 1) : "-") + "</tr>";
  }
  page += "</tbody></table></section>";
}

// Writes empty placeholders whose ids kScript looks up. The resource charts appear only with
// statistics, matching data.hasStats. chart() in the script returns early when its element is
// missing.
void ChartsSection(std::string& page, const TDemoFigures& f) {
  page += "<section id=\"charts\"><h2>Over game time</h2><p class=\"sub\">Red lines mark pauses (with their length in wall "
          "time), blue dashed lines speed changes; labels stand where they fit, pointing at a line shows its own.</p><div class=\"charts\">";
  if (f.HasStatistics())
    for (const char* id : {"chart-metal", "chart-metal-income", "chart-energy", "chart-energy-income"})
      page += std::string("<div class=\"chart\" id=\"") + id + "\"></div>";
  for (const char* id : {"chart-created", "chart-finished", "chart-lost", "chart-activity"})
    page += std::string("<div class=\"chart\" id=\"") + id + "\"></div>";
  page += "</div></section>";
}

// Pauses and speed changes go into one table ordered by wall time. Because the pauses are pushed
// first, stable_sort keeps a pause ahead of a speed change at the same millisecond.
void EventsSection(std::string& page, const TDemoFigures& f) {
  struct TEvent {
    stats::TMoment At;
    int By;
    std::string What;
  };
  std::vector<TEvent> events;
  for (const auto& p : f.Pauses)
    events.push_back({p.At, p.By,
                      p.Unpaused ? "paused the game for " + WallClock(p.DurationMs) + " of wall time"
                                 : "paused the game (still paused at the end, " + WallClock(p.DurationMs) + ")"});
  for (const auto& s : f.SpeedChanges) events.push_back({s.At, s.By, "set game speed to " + stats::SpeedText(s.Speed)});
  std::stable_sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) { return a.At.WallMs < b.At.WallMs; });
  page += "<section id=\"events\"><h2>Pauses and speed changes</h2>";
  if (events.empty()) {
    page += "<p>None.</p></section>";
    return;
  }
  page += "<table><thead><tr><th>Game time</th><th>Wall time</th><th class=\"l\">Player</th><th class=\"l\">What</th></tr>"
          "</thead><tbody>";
  for (const auto& e : events)
    page += "<tr>" + Cell(GameClock(e.At.GameTick)) + Cell(WallClock(e.At.WallMs)) + Cell(PlayerCell(f, e.By), true) +
            Cell(HtmlEscape(e.What), true) + "</tr>";
  page += "</tbody></table></section>";
}

// Lists at most maxLines play chat lines, in their stored order, with the text converted and
// escaped.
void ChatSection(std::string& page, const TDemoFigures& f, std::size_t maxLines) {
  page += "<section id=\"chat\"><h2>Chat during the game</h2>";
  if (f.Chat.empty()) {
    page += "<p>No chat during the game.</p></section>";
    return;
  }
  page += "<table id=\"chat-lines\"><thead><tr><th>Game time</th><th>Wall time</th><th class=\"l\">Player</th>"
          "<th class=\"l\">Line</th></tr></thead><tbody>";
  // With maxLines 0 the table keeps its header but has no rows, and every line is counted in the
  // note instead.
  const std::size_t shown = std::min(maxLines, f.Chat.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& line = f.Chat[i];
    page += "<tr>" + Cell(GameClock(line.At.GameTick)) + Cell(WallClock(line.At.WallMs)) +
            Cell(PlayerCell(f, line.Player), true) + Cell(HtmlText(line.Text), true) + "</tr>";
  }
  page += "</tbody></table>";
  // Lines cut by the cap are added to lines the figures never kept. For example, 2500 lines with a
  // cap of 2000 and 30 not kept give 530.
  const std::uint64_t more = f.Chat.size() - shown + f.Problems.ChatLinesNotKept;
  if (more != 0) page += "<p class=\"note\">" + std::to_string(more) + " further chat lines are not listed.</p>";
  page += "</section>";
}

// `title` must already be escaped by the caller. The page opens with the library's style, then
// kStyle, and leaves main open for PageEnd to close.
std::string PageStart(const std::string& title) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      // Nothing may be fetched: scripts and styles are inline, images only from data.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
      "style-src 'unsafe-inline'; img-src data:\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><meta name=\"generator\" content=\"kvx report\">"
      "<title>" + title + "</title><style>";
  page += ChartStyle();
  page += kStyle;
  page += "</style></head><body><main>";
  return page;
}

// The data sits in an application/json script element, which the browser does not run. kScript
// reads it through textContent and JSON.parse. ScriptSafeJson keeps any "</script>" inside a
// string from ending the element early. The library script comes before kScript, because kScript
// uses the global uPlot that the library defines.
std::string PageEnd(const std::string& dataJson) {
  std::string page = "<footer>Made by kvx report. Charts drawn with uPlot (MIT licence), carried inside this page.</footer>"
                     "</main><script type=\"application/json\" id=\"kvx-data\">";
  page += ScriptSafeJson(dataJson);
  page += "</script><script>";
  page += ChartScript();
  page += "</script><script>";
  page += kScript;
  page += "</script></body></html>\n";
  return page;
}

}  // namespace

// Starts from the figures' bucket width, at least 1, and doubles it until the span fits in
// maxPoints buckets. For example, BucketTicks 30, BucketStart 0, a 36000-tick game and maxPoints
// 500 give a span of 36001. That needs 1201 buckets at width 30, 601 at 60 and 301 at 120, so the
// result is 120. maxPoints 0 means no thinning, and the 2^30 cap stops doubling before the uint32
// can overflow.
std::uint32_t PageBucketTicks(const TDemoFigures& figures, std::size_t maxPoints) {
  std::uint32_t width = std::max<std::uint32_t>(figures.BucketTicks, 1);
  const std::uint64_t span = static_cast<std::uint64_t>(figures.BucketStart) + figures.GameTicks() + 1;
  while (maxPoints > 0 && (span + width - 1) / width > maxPoints && width < (1u << 30)) width *= 2;
  return width;
}

std::string MatchReportHtml(const TSaveFile& demo, const TDemoFigures& figures, const std::string& listedName,
                            const TUnitIds* unitIds, const TReportOptions& options) {
  // An invalid demo or invalid figures produce a short page that says why. Its stub data has empty
  // arrays and hasStats false, and no chart placeholders are written, so the script draws nothing.
  if (demo.Status != kStatusValid || !figures.Valid()) {
    std::string page = PageStart("Match report: " + HtmlEscape(listedName));
    page += "<h1>" + HtmlEscape(listedName) + "</h1><section id=\"problems\"><p class=\"bad\" id=\"invalid\">" +
            HtmlEscape(kInvalidDemoText) + ": " + HtmlText(SaveFileStatusText(demo.Status)) + "</p>";
    if (!demo.StatusDetail.empty()) page += "<p>" + HtmlText(demo.StatusDetail) + "</p>";
    page += "<p>Nothing of the game could be read.</p></section>";
    return page + PageEnd(json{{"players", json::array()}, {"marks", json::array()}, {"chat", json::array()},
                               {"t", json::array()}, {"hasStats", false}, {"created", json::array()},
                               {"finished", json::array()}, {"lost", json::array()}, {"activity", json::array()}}
                              .dump());
  }
  // A valid demo gets the map name as the heading, the player names joined by "vs", any unreadable
  // parts, then the sections in a fixed order. The chart data is built last, for PageEnd.
  std::string page = PageStart("Match report: " + HtmlText(demo.MapName) + " (" + HtmlEscape(listedName) + ")");
  page += "<h1>" + HtmlText(demo.MapName) + "</h1><p class=\"sub\">";
  for (std::size_t i = 0; i < figures.Players.size(); ++i)
    page += (i == 0 ? "" : " vs ") + HtmlText(figures.Players[i].Name);
  page += " · " + HtmlEscape(listedName) + "</p>";
  // The "What could not be read" section appears only when there is at least one note.
  const std::vector<std::string> notes = figures.Problems.Notes();
  if (!notes.empty()) {
    page += "<section id=\"problems\"><h2>What could not be read</h2>";
    for (const auto& note : notes) page += "<p class=\"note\">" + HtmlEscape(note) + "</p>";
    page += "<p>Everything else on this page was read from the demo.</p></section>";
  }
  SummarySection(page, figures);
  TotalsSection(page, figures);
  ChartsSection(page, figures);
  EventsSection(page, figures);
  ChatSection(page, figures, options.MaxChatLines);
  InfoSection(page, demo, listedName, unitIds);
  // The series builder thins to options.MaxPoints with the same PageBucketTicks rule.
  return page + PageEnd(TSeriesBuilder(figures, options.MaxPoints).Build().dump());
}

}  // namespace kvx::report
