/*
 * Builds an offline HTML library page from the database and writes one match report file per demo
 * beside it. WriteLibraryPage loads every demo and its chat and names each report with
 * ReportFileName. It renders, on a pool of threads, only the reports whose file is absent, deletes
 * report files no current demo names, and writes index.html from LibraryPageHtml last. The page
 * embeds its data as JSON, and an inline script filters, sorts and totals it in the browser, so
 * the element ids, the JSON row layout and the script must agree. Every file is written to a
 * temporary first and then replaced.
 */
#include "library/library_page.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "demo/file_replace.h"
#include "demo/savefile.h"
#include "library/sqlite_db.h"
#include "report/html_text.h"
#include "report/match_report.h"
#include "stats/demo_figures.h"

namespace kvx::library {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Subfolder of the output directory that holds the reports; it is also the prefix of every report
// link in the page's rows.
constexpr char kReportsDir[] = "reports";

// FNV-1a 64-bit: xor in each byte, then multiply by the prime. The default is the usual offset
// basis; passing an earlier result as `hash` continues one hash over more text, which
// ReportFileName uses to chain two strings.
std::uint64_t Fnv(const std::string& text, std::uint64_t hash = 14695981039346656037ull) {
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// Lower case as the page compares it (the stored texts are UTF-8 of code page 1252; the page's
// script lower-cases the user's text with the browser's rules, which agree on those letters).
std::string LowerUtf8(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // ASCII capitals: add 32, e.g. 'M' (0x4D) becomes 'm' (0x6D).
    if (b >= 'A' && b <= 'Z') {
      out.push_back(static_cast<char>(b + 32));
    } else if (b == 0xC3 && i + 1 < utf8.size()) {  // U+00C0..U+00DE, but U+00D7
      // Under lead byte 0xC3 an upper-case letter differs from its lower case by 0x20 in the
      // second byte, e.g. À is C3 80 and à is C3 A0; the 0x97 check leaves the multiplication sign
      // as it is.
      const auto n = static_cast<unsigned char>(utf8[i + 1]);
      out.push_back(static_cast<char>(b));
      out.push_back(static_cast<char>(n >= 0x80 && n <= 0x9E && n != 0x97 ? n + 0x20 : n));
      // Both bytes were written, so skip the second one.
      ++i;
    } else if (b == 0xC5 && i + 1 < utf8.size()) {  // Š Œ Ž Ÿ
      const auto n = static_cast<unsigned char>(utf8[i + 1]);
      // Ÿ (C5 B8) lowers to ÿ, which sits under lead byte C3 as C3 BF, so both bytes change; Š, Œ
      // and Ž lower by adding one to the second byte.
      out.push_back(static_cast<char>(n == 0xB8 ? 0xC3 : b));
      out.push_back(static_cast<char>(n == 0xA0 || n == 0x92 || n == 0xBD ? n + 1 : n == 0xB8 ? 0xBF : n));
      ++i;
    } else {
      // Everything else is copied unchanged: a lead byte with nothing after it, and every byte of
      // longer sequences.
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

// Cuts UTF-8 text to at most `bytes`, never inside a character.
std::string CutUtf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // Start at the first byte past the limit and step back over continuation bytes (10xxxxxx), so
  // the cut falls before a lead byte: with bytes = 5 and é at bytes 4 and 5, text[5] is a
  // continuation, end becomes 4 and "abcd" is kept.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}


std::string FileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

void WriteFileAtomically(const fs::path& target, const std::string& bytes) {
  std::random_device random;
  // A random number below one million is appended to the full target name, so the temporary sits
  // in the target's own folder.
  const fs::path temporary = target.string() + "." + std::to_string(random() % 1000000) + ".tmp";
  std::error_code error;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw ELibraryError(target.string() + ": cannot be written");
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a failure that only appears on flush, such as a full disk, is
    // caught here and the partial temporary is removed.
    out.close();
    if (!out) {
      fs::remove(temporary, error);
      throw ELibraryError(target.string() + ": cannot be written (disk full?)");
    }
  }
  // Only a completely written temporary reaches ReplaceFileAtomically; if that returns false, the
  // temporary is deleted (errors ignored) and an error is thrown.
  if (!ReplaceFileAtomically(temporary.string(), target.string())) {
    fs::remove(temporary, error);
    throw ELibraryError(target.string() + ": cannot be written");
  }
}

// The match report of one demo, as `kvx report` writes it.
std::string ReportPage(const std::string& path, const TUnitIds* unitIds) {
  // The demo is opened first, and only a valid one is read a second time for figures. For any
  // other status the figures carry that status with its text and detail, so MatchReportHtml still
  // receives the reason the demo could not be read.
  const TSaveFile demo(path, true);
  stats::TDemoFigures figures;
  if (demo.Status == kStatusValid) {
    figures = stats::ReadDemoFigures(path);
  } else {
    figures.Status = demo.Status;
    figures.StatusText = SaveFileStatusText(demo.Status);
    figures.StatusDetail = demo.StatusDetail;
  }
  return report::MatchReportHtml(demo, figures, FileNameOf(path), unitIds);
}

// The script's output depends on these rules: side0 and side1 colour the two sides, watch marks
// side-2 entries, note marks damaged demos, muted marks the file-time star, and th[aria-sort]
// draws the arrow on the sorted column.
constexpr char kStyle[] = R"css(
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0;color:#1d2430;background:#f4f5f7}
main{max-width:1400px;margin:0 auto;padding:16px 20px 40px}
h1{font-size:26px;margin:8px 0 2px}h2{font-size:18px;margin:20px 0 8px}
.sub{color:#5a6475;margin:0 0 12px}
section{background:#fff;border-radius:8px;padding:4px 16px 14px;margin-top:14px;box-shadow:0 1px 2px rgba(0,0,0,.06)}
form{display:flex;flex-wrap:wrap;gap:8px 14px;align-items:end;margin:8px 0}
label{display:flex;flex-direction:column;font-size:12px;color:#5a6475}
input{font:inherit;padding:3px 6px;border:1px solid #c5cad3;border-radius:4px}
input.n{width:70px}
table{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}
th,td{padding:3px 8px;text-align:left;border-bottom:1px solid #eceef2;vertical-align:top}
th{background:#f0f2f5;font-weight:600;white-space:nowrap}
th[data-sort]{cursor:pointer}th[aria-sort=ascending]::after{content:" \25B2"}th[aria-sort=descending]::after{content:" \25BC"}
td.r,th.r{text-align:right}.side1{color:#b03a2e}.side0{color:#1f5fa8}.watch{color:#888}
.note{color:#9a6700}.muted{color:#6b7280}button{font:inherit}
footer{color:#6b7280;font-size:12px;margin-top:24px}
)css";

// Filters, sorting and totals over the page's JSON; the state lives in the address's #fragment
// (player=..&map=..&from=..&to=..&min=..&max=..&chat=..&sort=..&dir=..), so a view can be
// bookmarked or handed on.
constexpr char kScript[] = R"js(
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("kvx-library").textContent);
  var names = data.players, folded = names.map(function (n) { return n.toLowerCase(); });
  var rows = data.demos.map(function (d, i) {
    return { i: i, date: d[0], map: d[1], mapLower: d[1].toLowerCase(), secs: d[2], players: d[3], chat: d[4],
             report: d[5], file: d[6], notes: d[7], fromFile: d[8] };
  });
  var fields = ["player", "map", "from", "to", "min", "max", "chat"];
  var state = { sort: "date", dir: "desc", all: false };
  var shownAtOnce = 500;
  function $(id) { return document.getElementById(id); }
  function esc(s) {
    return String(s).replace(/[&<>"']/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c];
    });
  }
  function clock(s) {
    s = Math.max(0, Math.floor(s));
    var h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60, sec = s % 60;
    return (h > 0 ? h + ":" + (m < 10 ? "0" : "") : "") + m + ":" + (sec < 10 ? "0" : "") + sec;
  }
  function readHash() {
    var params = new URLSearchParams(location.hash.replace(/^#/, ""));
    fields.forEach(function (f) { $("f-" + f).value = params.get(f) || ""; });
    if (params.get("sort")) state.sort = params.get("sort");
    if (params.get("dir")) state.dir = params.get("dir") === "asc" ? "asc" : "desc";
  }
  function writeHash() {
    var params = new URLSearchParams();
    fields.forEach(function (f) { var v = $("f-" + f).value.trim(); if (v) params.set(f, v); });
    params.set("sort", state.sort);
    params.set("dir", state.dir);
    history.replaceState(null, "", "#" + params.toString());
  }
  function wanted() {
    var w = {};
    fields.forEach(function (f) { w[f] = $("f-" + f).value.trim().toLowerCase(); });
    w.players = w.player ? w.player.split(",").map(function (s) { return s.trim(); }).filter(Boolean) : [];
    w.minS = w.min !== "" && !isNaN(w.min) ? parseFloat(w.min) * 60 : null;
    w.maxS = w.max !== "" && !isNaN(w.max) ? parseFloat(w.max) * 60 : null;
    w.toDate = w.to ? w.to + (w.to.length <= 10 ? " 23:59:59" : "") : "";
    return w;
  }
  function matches(r, w) {
    if (w.map && r.mapLower.indexOf(w.map) < 0) return false;
    if (w.from && r.date < w.from) return false;
    if (w.toDate && r.date > w.toDate) return false;
    if (w.minS !== null && r.secs < w.minS) return false;
    if (w.maxS !== null && r.secs > w.maxS) return false;
    if (w.chat && r.chat.indexOf(w.chat) < 0) return false;
    for (var k = 0; k < w.players.length; k++) {
      var found = false;
      for (var j = 0; j < r.players.length && !found; j++) found = folded[r.players[j][0]].indexOf(w.players[k]) >= 0;
      if (!found) return false;
    }
    return true;
  }
  var keys = {
    date: function (r) { return r.date; }, map: function (r) { return r.mapLower; },
    duration: function (r) { return r.secs; }, players: function (r) { return r.players.length; },
    file: function (r) { return r.file.toLowerCase(); }
  };
  function sorted(list) {
    var key = keys[state.sort] || keys.date, sign = state.dir === "asc" ? 1 : -1;
    return list.sort(function (a, b) {
      var x = key(a), y = key(b);
      if (x < y) return -sign;
      if (x > y) return sign;
      return a.i - b.i;
    });
  }
  function playersCell(r) {
    return r.players.map(function (p) {
      var cls = p[1] === 2 ? "watch" : "side" + p[1];
      return '<span class="' + cls + '" data-side="' + p[1] + '">' + esc(names[p[0]]) + "</span>";
    }).join(", ");
  }
  function renderTable(list) {
    var n = state.all ? list.length : Math.min(list.length, shownAtOnce), html = [];
    for (var k = 0; k < n; k++) {
      var r = list[k];
      html.push('<tr data-demo="' + r.i + '"><td class="date">' + esc(r.date) + (r.fromFile ? ' <span class="muted" title="the file\'s time: the demo holds no readable date">*</span>' : "") +
        '</td><td class="map">' + esc(r.map) + '</td><td class="players">' + playersCell(r) +
        '</td><td class="r duration" data-seconds="' + r.secs + '">' + clock(r.secs) +
        '</td><td class="file"><a href="' + esc(r.report) + '">' + esc(r.file) + "</a>" +
        (r.notes ? ' <span class="note" title="' + esc(r.notes) + '">(damaged: see the report)</span>' : "") + "</td></tr>");
    }
    $("demo-rows").innerHTML = html.join("");
    $("count").textContent = list.length + " of " + rows.length + " demos";
    $("more").hidden = n >= list.length;
    $("more").textContent = "Show all " + list.length;
    document.querySelectorAll("#demos th[data-sort]").forEach(function (th) {
      th.setAttribute("aria-sort", th.dataset.sort === state.sort ? (state.dir === "asc" ? "ascending" : "descending") : "none");
    });
  }
  function top(counts, n) {
    return Object.keys(counts).sort(function (a, b) { return counts[b] - counts[a] || (a < b ? -1 : 1); }).slice(0, n)
      .map(function (k) { return esc(k) + " (" + counts[k] + ")"; }).join(", ");
  }
  function renderTotals(list) {
    var per = {};
    list.forEach(function (r) {
      r.players.forEach(function (p) {
        if (p[1] === 2) return;
        var key = folded[p[0]], t = per[key] || (per[key] = { name: names[p[0]], games: 0, secs: 0, maps: {}, vs: {} });
        t.games++; t.secs += r.secs; t.maps[r.map] = (t.maps[r.map] || 0) + 1;
        r.players.forEach(function (q) {
          if (q[1] < 2 && p[1] < 2 && q[1] !== p[1]) t.vs[names[q[0]]] = (t.vs[names[q[0]]] || 0) + 1;
        });
      });
    });
    var list2 = Object.keys(per).map(function (k) { return per[k]; })
      .sort(function (a, b) { return b.games - a.games || b.secs - a.secs || (a.name < b.name ? -1 : 1); });
    var html = list2.slice(0, 100).map(function (t) {
      return '<tr><td class="pname">' + esc(t.name) + '</td><td class="r games">' + t.games + '</td><td class="r time">' +
        clock(t.secs) + '</td><td class="maps">' + top(t.maps, 3) + '</td><td class="opponents">' + top(t.vs, 3) + "</td></tr>";
    });
    $("total-rows").innerHTML = html.join("");
    $("totals-note").textContent = list2.length > 100 ? "The 100 players with the most games of " + list2.length + "." : "";
  }
  function apply() {
    var t0 = performance.now();
    var w = wanted(), list = sorted(rows.filter(function (r) { return matches(r, w); }));
    renderTable(list);
    renderTotals(list);
    document.body.dataset.rows = list.length;
    document.body.dataset.filterMs = (performance.now() - t0).toFixed(1);
  }
  var timer = 0;
  fields.forEach(function (f) {
    $("f-" + f).addEventListener("input", function () {
      clearTimeout(timer);
      timer = setTimeout(function () { state.all = false; writeHash(); apply(); }, 120);
    });
  });
  document.querySelectorAll("#demos th[data-sort]").forEach(function (th) {
    th.addEventListener("click", function () {
      if (state.sort === th.dataset.sort) state.dir = state.dir === "asc" ? "desc" : "asc";
      else { state.sort = th.dataset.sort; state.dir = th.dataset.sort === "date" || th.dataset.sort === "duration" ? "desc" : "asc"; }
      writeHash(); apply();
    });
  });
  $("more").addEventListener("click", function () { state.all = true; apply(); });
  $("reset").addEventListener("click", function () {
    fields.forEach(function (f) { $("f-" + f).value = ""; });
    state.all = false; writeHash(); apply();
  });
  window.addEventListener("hashchange", function () { readHash(); apply(); });
  $("player-names").innerHTML = names.slice(0, 5000).map(function (n) { return '<option value="' + esc(n) + '">'; }).join("");
  readHash();
  apply();
  document.body.dataset.loadMs = performance.now().toFixed(1);
  document.body.dataset.ready = "1";
})();
)js";

}  // namespace

// The path's hash is continued over size, modification time and header hash, so a changed file
// gets a new name and an unchanged one keeps its old name. The result is 'r', 16 hex digits and
// '.html', which is 22 characters: the shape WriteLibraryPage's cleanup looks for before it
// deletes stale reports.
std::string ReportFileName(const TFoundDemo& demo) {
  std::uint64_t hash = Fnv(demo.Path);
  hash = Fnv(std::to_string(demo.Size) + "/" + std::to_string(demo.ModifiedNs) + "/" + demo.HeaderHash, hash);
  char name[40];
  std::snprintf(name, sizeof name, "r%016llx.html", static_cast<unsigned long long>(hash));
  return name;
}

std::string LibraryPageHtml(const std::vector<TFoundDemo>& demos, const std::vector<std::string>& chat) {
  // Each distinct shown name is stored once, and rows refer to players by index, which keeps the
  // JSON small when the same players recur.
  json players = json::array();
  std::unordered_map<std::string, std::size_t> playerIndex;  // by the name as shown
  json rows = json::array();
  double totalSeconds = 0;
  for (std::size_t i = 0; i < demos.size(); ++i) {
    const TFoundDemo& d = demos[i];
    json who = json::array();
    for (const TFoundPlayer& p : d.Players) {
      const std::string name = ShownText(p.Name);
      // emplace keeps the first index given to a name, so indices follow the order of first
      // appearance and equal the positions in `players`. Names are keyed after ShownText, so two
      // raw names that display the same share one entry.
      auto [at, added] = playerIndex.emplace(name, playerIndex.size());
      if (added) players.push_back(name);
      // Each player becomes [name index, side]; the script treats side 2 as a watcher and leaves
      // it out of the totals and the opponents.
      who.push_back({at->second, p.Side});
    }
    std::string notes;
    // Notes are joined with single spaces into one title text; an empty string means the row gets
    // no damage marker.
    for (const auto& n : d.Notes) notes += (notes.empty() ? "" : " ") + n;
    // These nine positional fields must stay in the order the script reads as d[0] to d[8].
    // Seconds are rounded to tenths: 123.456 becomes 1234.56, rounds to 1235, and ends as 123.5. A
    // demo with no chat entry gets an empty string.
    rows.push_back({d.Date, ShownText(d.Map), std::round(d.GameSeconds * 10) / 10, who, i < chat.size() ? chat[i] : "",
                    std::string(kReportsDir) + "/" + ReportFileName(d), ShownText(FileNameOf(d.Path)), notes,
                    d.DateFromFile ? 1 : 0});
    // The heading's total adds up the unrounded seconds.
    totalSeconds += d.GameSeconds;
  }
  const json data = {{"players", players}, {"demos", rows}};
  // The policy allows only inline script, inline style and data: images, so the page loads nothing
  // from elsewhere.
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
      "style-src 'unsafe-inline'; img-src data:\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><meta name=\"generator\" "
      "content=\"kvx library\"><title>Demo library</title><style>";
  page += kStyle;
  page += "</style></head><body><main><h1>Demo library</h1><p class=\"sub\">" + std::to_string(demos.size()) +
          " demos, " + DurationText(totalSeconds) +
          " of game time. Filters and sorting work offline; each file name opens the demo's match report.</p>";
  // The input ids are 'f-' plus each name in the script's fields list, and player-names is the
  // datalist the script fills; renaming either side breaks the filters.
  page +=
      "<section id=\"filters\"><form onsubmit=\"return false\">"
      "<label>Players (comma between)<input id=\"f-player\" list=\"player-names\" autocomplete=\"off\"></label>"
      "<datalist id=\"player-names\"></datalist>"
      "<label>Map<input id=\"f-map\"></label>"
      "<label>From<input id=\"f-from\" type=\"date\"></label><label>To<input id=\"f-to\" type=\"date\"></label>"
      "<label>Minutes at least<input id=\"f-min\" class=\"n\" inputmode=\"decimal\"></label>"
      "<label>at most<input id=\"f-max\" class=\"n\" inputmode=\"decimal\"></label>"
      "<label>Chat or comment text<input id=\"f-chat\"></label>"
      "<button type=\"button\" id=\"reset\">Clear</button></form><p id=\"count\" class=\"muted\"></p></section>";
  // Each data-sort value must be a key of the script's sort table; the script rewrites demo-rows
  // and the more button on every filter or sort.
  page +=
      "<section><h2>Demos</h2><table id=\"demos\"><thead><tr><th data-sort=\"date\">Date</th><th data-sort=\"map\">Map"
      "</th><th data-sort=\"players\">Players</th><th class=\"r\" data-sort=\"duration\">Game time</th>"
      "<th data-sort=\"file\">File (match report)</th></tr></thead><tbody id=\"demo-rows\"></tbody></table>"
      "<p><button type=\"button\" id=\"more\" hidden></button></p></section>";
  page +=
      "<section><h2>Players</h2><p class=\"sub\">Over the demos the filters select: games played, game time, the "
      "most played maps and the most met opponents (players on the other side).</p><table id=\"totals\"><thead><tr>"
      "<th>Player</th><th class=\"r\">Games</th><th class=\"r\">Game time</th><th>Most played maps</th>"
      "<th>Most met opponents</th></tr></thead><tbody id=\"total-rows\"></tbody></table><p id=\"totals-note\" "
      "class=\"muted\"></p></section>";
  // The data sits in a JSON script block that does not execute, and the script reads it back by
  // the id kvx-library.
  page += "<footer>Made by kvx library page.</footer></main><script type=\"application/json\" id=\"kvx-library\">";
  // Compact dump in which invalid UTF-8 is replaced rather than thrown on; the text then goes
  // through ScriptSafeJson before it is placed inside the script element.
  page += report::ScriptSafeJson(data.dump(-1, ' ', false, json::error_handler_t::replace));
  page += "</script><script>";
  page += kScript;
  page += "</script></body></html>\n";
  return page;
}

// Order matters: reports are written before the page, a stopped run returns before the cleanup and
// before index.html, and stale reports are removed only after the new ones exist.
TPageResult WriteLibraryPage(TDatabase& db, const std::string& dir, const TPageOptions& options) {
  TPageResult result;
  const fs::path out(dir);
  const fs::path reports = out / kReportsDir;
  std::error_code error;
  // create_directories also makes `dir` itself; a folder that already exists is not an error.
  fs::create_directories(reports, error);
  if (error) throw ELibraryError(reports.string() + ": cannot be made (" + error.message() + ")");

  const std::vector<TFoundDemo> demos = AllDemos(db);
  result.Demos = demos.size();
  // Chat rows carry demo ids; this maps each id to its position in `demos`, which is the index the
  // page uses.
  std::unordered_map<std::int64_t, std::size_t> byId;
  for (std::size_t i = 0; i < demos.size(); ++i) byId[demos[i].Id] = i;
  std::vector<std::string> chat(demos.size());
  {
    // One pass over all chat, grouped by demo and in kind-then-id order, the same order DemoLines
    // uses.
    TStatement lines = db.Prepare("SELECT demo_id, text FROM chat ORDER BY demo_id, kind, id");
    while (lines.Step()) {
      const auto at = byId.find(lines.Int(0));
      // Chat of demos not in the list is skipped.
      if (at == byId.end()) continue;
      std::string& text = chat[at->second];
      // Once a demo's text reaches the cap, further lines are skipped. A line that crosses the cap
      // is appended and then cut at a character boundary: with a cap of 4000, 3990 bytes so far
      // and a 20-byte line, the 4011 bytes are cut back to at most 4000, and the line's newline is
      // lost.
      if (text.size() >= options.ChatBytesPerDemo) continue;
      // Lower-cased the way the page's script lower-cases the filter text, so a plain substring
      // test matches.
      text += LowerUtf8(lines.Text(1)) + "\n";
      if (text.size() > options.ChatBytesPerDemo) text = CutUtf8(text, options.ChatBytesPerDemo);
    }
  }

  // Reports only for demos whose file changed since the last page (the name holds its stamp).
  std::unordered_set<std::string> wantedNames;
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < demos.size(); ++i) {
    const std::string name = ReportFileName(demos[i]);
    wantedNames.insert(name);
    // Every current name goes into wantedNames even when Reports is off; with it off, no report is
    // checked or written.
    if (!options.Reports) continue;
    // A failed existence check counts as missing, so that report is written again.
    if (fs::exists(reports / name, error)) ++result.ReportsKept;
    else missing.push_back(i);
  }
  // `next` hands out indices into `missing` one per fetch_add, so each report is claimed by
  // exactly one thread; `done` counts only reports written without error, for progress and for the
  // result.
  std::atomic<std::size_t> next{0}, done{0};
  std::mutex problemsLock;
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < missing.size();) {
      // Stop is asked before each claimed report, so writes already running finish, and a worker
      // that sees it returns without writing the report it just claimed.
      if (options.Stop && options.Stop()) return;
      const TFoundDemo& d = demos[missing[k]];
      try {
        WriteFileAtomically(reports / ReportFileName(d), ReportPage(d.Path, options.UnitIds));
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(problemsLock);
        result.Problems.push_back(d.Path + ": no match report (" + e.what() + ")");
        continue;
      }
      ++done;
    }
  };
  // hardware_concurrency may return 0; max keeps at least one worker.
  const unsigned threads = std::max(1u, options.Threads != 0 ? options.Threads : std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  // Starts one helper fewer than min(threads, missing reports), because the calling thread or
  // `writer` below is the last worker: with 8 threads and 3 missing reports, 2 helpers start, and
  // with none missing, none start.
  for (unsigned t = 1; t < std::min<std::size_t>(threads, missing.size()); ++t) pool.emplace_back(work);
  if (options.Progress && !missing.empty()) {
    // The progress line is drawn from this thread while the others write.
    std::atomic<bool> finished{false};
    std::thread writer([&] {
      work();
      finished = true;
    });
    while (!finished) {
      options.Progress(done.load(), missing.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    writer.join();
    for (auto& t : pool) t.join();
    options.Progress(done.load(), missing.size());
  } else {
    work();
    for (auto& t : pool) t.join();
  }
  // Reports that failed are listed in Problems, not counted here.
  result.ReportsWritten = done.load();
  // A stop keeps the old index.html and every old report; reports already written stay for the
  // next run.
  if (options.Stop && options.Stop()) {
    result.Interrupted = true;
    return result;
  }
  // Deletes files shaped like report names that no current demo wants: a changed demo's old report
  // and the reports of demos gone from the library. Other files in the folder are left alone, and
  // an error opening the folder gives an empty loop.
  for (const auto& entry : fs::directory_iterator(reports, error)) {
    if (!options.Reports) break;
    const std::string name = entry.path().filename().string();
    if (name.size() == 22 && name[0] == 'r' && entry.path().extension() == ".html" && wantedNames.count(name) == 0 &&
        fs::remove(entry.path(), error))
      ++result.ReportsRemoved;
  }
  // Written last, so its links point at reports that now exist, except those listed in Problems.
  WriteFileAtomically(out / "index.html", LibraryPageHtml(demos, chat));
  return result;
}

}  // namespace kvx::library
