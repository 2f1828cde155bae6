/*
 * Reads demos from the SQLite library. FindDemos turns a TFindQuery into one SELECT with a
 * placeholder per filter value, binds the values in the order they were added, and hands the
 * statement to ReadDemos, which fills TFoundDemo records and then attaches their players.
 * ParseQueryDate turns typed dates into fixed-width date-time text, and ParseDuration turns typed
 * durations into seconds. Names and maps are folded with Fold before they are compared, and chat
 * is searched as one FTS5 phrase. ShownText and DurationText format values for display.
 */
#include "library/library_query.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "library/sqlite_db.h"
#include "wire/cp1252.h"

namespace kvx::library {

namespace {

// Lower-cases in code page 1252 and then converts to UTF-8; the result is compared for equality
// with name_fold and as a substring of map_fold.
std::string Fold(const std::string& cp1252) { return wire::Cp1252ToUtf8(wire::Cp1252Lower(cp1252)); }

// A text the user typed as one FTS5 phrase: its words in this order. Quotes inside are doubled,
// so nothing in it is taken as query syntax.
std::string Phrase(const std::string& utf8) {
  // For example, say "hi" becomes "say ""hi""", one phrase that contains the quotes as ordinary
  // characters.
  std::string phrase = "\"";
  for (char c : utf8) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  return phrase + "\"";
}

bool Digits(const std::string& s, std::size_t at, std::size_t n) {
  // Also false when the run would pass the end of the string; n = 0 gives true.
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The column order is the order ReadDemos reads with its running index c, so adding or moving a
// column means changing both.
constexpr char kDemoColumns[] =
    "d.id, d.path, d.size, d.mtime_ns, d.header_hash, d.date, d.date_from_file, d.recorded_at, d.map, d.version_text, "
    "d.max_units, d.unit_sets, d.game_seconds, d.wall_ms, d.pauses, d.paused_ms, d.speed_changes, d.status, d.notes";

std::vector<TFoundDemo> ReadDemos(TDatabase& db, TStatement& statement) {
  std::vector<TFoundDemo> demos;
  std::unordered_map<std::int64_t, std::size_t> byId;
  while (statement.Step()) {
    TFoundDemo d;
    int c = 0;
    d.Id = statement.Int(c++);
    d.Path = statement.Text(c++);
    d.Size = static_cast<std::uint64_t>(statement.Int(c++));
    d.ModifiedNs = statement.Int(c++);
    d.HeaderHash = statement.Text(c++);
    d.Date = statement.Text(c++);
    d.DateFromFile = statement.Int(c++) != 0;
    d.RecordedAt = statement.Text(c++);
    d.Map = statement.Text(c++);
    d.VersionText = statement.Text(c++);
    d.MaxUnits = static_cast<std::uint16_t>(statement.Int(c++));
    // Parsed without exceptions: text that is not a JSON array gives no unit sets, and entries
    // that are not strings are skipped.
    const auto sets = nlohmann::json::parse(statement.Text(c++), nullptr, false);
    if (sets.is_array())
      for (const auto& s : sets)
        if (s.is_string()) d.UnitSets.push_back(s.get<std::string>());
    d.GameSeconds = statement.Real(c++);
    d.WallMs = statement.Int(c++);
    d.Pauses = statement.Int(c++);
    d.PausedMs = statement.Int(c++);
    d.SpeedChanges = statement.Int(c++);
    d.Status = static_cast<int>(statement.Int(c++));
    const std::string notes = statement.Text(c++);
    // Notes are separated by newlines: a trailing newline adds no empty entry, two newlines in a
    // row do, and an empty column gives none.
    for (std::size_t at = 0; at < notes.size();) {
      const std::size_t end = std::min(notes.find('\n', at), notes.size());
      d.Notes.push_back(notes.substr(at, end - at));
      at = end + 1;
    }
    // byId lets each player row find the position of its demo.
    byId[d.Id] = demos.size();
    demos.push_back(std::move(d));
  }
  if (demos.empty()) return demos;
  // The players of the selected demos in one pass over the players table (the whole table when
  // most demos are selected, else one look-up per demo).
  auto addPlayer = [&](TStatement& p) {
    // Rows for demos that were not selected are ignored, which the whole-table scan depends on.
    const auto at = byId.find(p.Int(0));
    if (at == byId.end()) return;
    TFoundPlayer player;
    player.Position = static_cast<std::uint8_t>(p.Int(1));
    player.Name = p.Text(2);
    player.Side = static_cast<std::uint8_t>(p.Int(3));
    player.Recorder = p.Int(4) != 0;
    player.UnitsCreated = p.Int(5);
    player.UnitsFinished = p.Int(6);
    player.UnitsLost = p.Int(7);
    player.Statistics = p.Int(8);
    player.Metal = p.Real(9);
    player.Energy = p.Real(10);
    player.SubPackets = p.Int(11);
    player.SubPacketsPerMinute = p.Real(12);
    demos[at->second].Players.push_back(std::move(player));
  };
  constexpr char kPlayerColumns[] =
      "SELECT demo_id, position, name, side, recorder, units_created, units_finished, units_lost, statistics, metal, "
      "energy, sub_packets, sub_packets_per_minute FROM players";
  // Above 200 demos, one scan of the whole players table; otherwise one query per demo, with the
  // same statement bound and reset each time. Either way, each demo's players arrive in position
  // order.
  if (demos.size() > 200) {
    TStatement all = db.Prepare(std::string(kPlayerColumns) + " ORDER BY demo_id, position");
    while (all.Step()) addPlayer(all);
  } else {
    TStatement one = db.Prepare(std::string(kPlayerColumns) + " WHERE demo_id = ? ORDER BY position");
    for (const auto& d : demos) {
      one.Bind(1, d.Id);
      while (one.Step()) addPlayer(one);
      one.Reset();
    }
  }
  return demos;
}

}  // namespace

// Accepts YYYY-MM-DD, optionally followed by ' ' or 'T' and HH:MM, optionally followed by :SS, and
// writes 'YYYY-MM-DD HH:MM:SS' to iso. Missing parts take the start of the period, or its end with
// endOfDay: '2020-05-01' with endOfDay gives 23:59:59, and '2020-05-01T10:30' without it gives
// 10:30:00. Days are checked only against 1..31, whatever the month, and iso is left untouched
// when the result is false.
bool ParseQueryDate(const std::string& text, bool endOfDay, std::string& iso) {
  if (!Digits(text, 0, 4) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2) || text[7] != '-' ||
      !Digits(text, 8, 2))
    return false;
  const int month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  std::string time = endOfDay ? "23:59:59" : "00:00:00";
  if (text.size() > 10) {
    if ((text[10] != ' ' && text[10] != 'T') || !Digits(text, 11, 2) || text.size() < 16 || text[13] != ':' ||
        !Digits(text, 14, 2))
      return false;
    time = text.substr(11, 5) + (endOfDay ? ":59" : ":00");
    if (text.size() > 16) {
      if (text.size() != 19 || text[16] != ':' || !Digits(text, 17, 2)) return false;
      time = text.substr(11, 8);
    }
    if (std::stoi(time.substr(0, 2)) > 23 || std::stoi(time.substr(3, 2)) > 59 || std::stoi(time.substr(6, 2)) > 60)
      return false;
  }
  iso = text.substr(0, 10) + " " + time;
  return true;
}

bool ParseDuration(const std::string& text, double& seconds) {
  if (text.empty()) return false;
  // Colon form: one to three groups of 1 to 6 digits, combined in base 60, so '1:30' is 90 and
  // '1:02:03' is 3723. An empty group, as in '1::2' or after a trailing colon, fails. Groups are
  // not range-checked, so '90:00' is 5400.
  if (text.find(':') != std::string::npos) {  // [h:]mm:ss
    double total = 0;
    int parts = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
      const std::size_t end = std::min(text.find(':', at), text.size());
      if (end == at || !Digits(text, at, end - at) || end - at > 6) return false;
      total = total * 60 + std::stod(text.substr(at, end - at));
      ++parts;
      at = end + 1;
    }
    // More than three groups is rejected only after every group has been parsed.
    if (parts > 3) return false;
    seconds = total;
    return true;
  }
  // Unit form: numbers each followed by h, m or s, with a final bare number taken as minutes, so
  // '1h30' is 3600 + 1800 = 5400 and '1.5' is 90.
  double total = 0;
  std::size_t at = 0;
  bool any = false;
  while (at < text.size()) {
    std::size_t digits = 0;
    while (at + digits < text.size() && ((text[at + digits] >= '0' && text[at + digits] <= '9') || text[at + digits] == '.'))
      ++digits;
    // Fails on a number longer than nine characters (digits and dots) and on a unit with no number
    // before it, such as 'h'.
    if (digits == 0 || digits > 9) return false;
    const double value = std::stod(text.substr(at, digits));
    at += digits;
    const char unit = at < text.size() ? text[at] : 'm';  // a bare number is minutes
    if (unit == 'h') total += value * 3600;
    else if (unit == 'm') total += value * 60;
    else if (unit == 's') total += value;
    else return false;
    if (at < text.size()) ++at;
    any = true;
  }
  if (!any || !std::isfinite(total)) return false;
  seconds = total;
  return true;
}

// Bytes below 0x20 and 0x7F become visible \xNN text, so a tab shows as \x09; bytes from 0x80 up
// pass through, which keeps multi-byte UTF-8 whole.
std::string ShownText(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Fractions are dropped and negatives show as 0: 59.9 gives '0:59' and 3723 gives '1:02:03'. Hours
// appear only from 3600 on.
std::string DurationText(double seconds) {
  const auto total = static_cast<long long>(seconds < 0 ? 0 : seconds);
  char text[32];
  if (total >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

std::vector<TFoundDemo> FindDemos(TDatabase& db, const TFindQuery& q) {
  // WHERE 1 lets every filter below append ' AND ...' in the same way.
  std::string sql = std::string("SELECT ") + kDemoColumns + " FROM demos d WHERE 1";
  std::vector<std::string> texts;  // bound in order
  std::vector<double> numbers;
  // Records each placeholder's type and slot in the order its ? was appended, so texts and numbers
  // interleave correctly when they are bound from 1 up.
  struct TParam {
    bool Text;
    std::size_t Index;
  };
  std::vector<TParam> params;
  auto text = [&](const std::string& value) {
    params.push_back({true, texts.size()});
    texts.push_back(value);
  };
  auto number = [&](double value) {
    params.push_back({false, numbers.size()});
    numbers.push_back(value);
  };
  // Each named player must appear in the demo; with several names, all of them must.
  for (const std::string& name : q.Players) {
    sql += " AND EXISTS (SELECT 1 FROM players p WHERE p.demo_id = d.id AND p.name_fold = ?)";
    text(Fold(name));
  }
  for (const std::string& name : q.Opponents) {
    // Matches when a player of that name is on side 0 or 1 and no player who is on that same side,
    // or on side 2 or above, is one of the listed players (or the recorder, when none are listed).
    sql += " AND EXISTS (SELECT 1 FROM players v WHERE v.demo_id = d.id AND v.name_fold = ? AND v.side < 2"
           " AND NOT EXISTS (SELECT 1 FROM players r WHERE r.demo_id = d.id AND (r.side >= 2 OR r.side = v.side) AND ";
    text(Fold(name));
    if (q.Players.empty()) {
      sql += "r.recorder = 1))";
    } else {
      sql += "r.name_fold IN (";
      for (std::size_t i = 0; i < q.Players.size(); ++i) {
        // The player names are bound again for each opponent, after that opponent's own name.
        sql += i == 0 ? "?" : ", ?";
        text(Fold(q.Players[i]));
      }
      sql += ")))";
    }
  }
  if (!q.Map.empty()) {
    sql += " AND instr(d.map_fold, ?) > 0";
    text(Fold(q.Map));
  }
  if (!q.Since.empty()) {
    // Dates compare as text, which orders correctly when both sides have the fixed-width
    // 'YYYY-MM-DD HH:MM:SS' form.
    sql += " AND d.date >= ?";
    text(q.Since);
  }
  if (!q.Until.empty()) {
    sql += " AND d.date <= ?";
    text(q.Until);
  }
  if (q.MinSeconds) {
    sql += " AND d.game_seconds >= ?";
    number(*q.MinSeconds);
  }
  if (q.MaxSeconds) {
    sql += " AND d.game_seconds <= ?";
    number(*q.MaxSeconds);
  }
  if (q.PlayerCount) {
    // Counts only players not on side 2.
    sql += " AND (SELECT count(*) FROM players c WHERE c.demo_id = d.id AND c.side <> 2) = ?";
    number(*q.PlayerCount);
  }
  if (!q.Chat.empty()) {
    sql += " AND d.id IN (SELECT c.demo_id FROM chat c WHERE c.id IN (SELECT rowid FROM chat_fts WHERE chat_fts MATCH ?))";
    // The chat text is converted to UTF-8 but not folded here, then searched as one phrase in
    // chat_fts, whose matching rowids are chat ids.
    text(Phrase(wire::Cp1252ToUtf8(q.Chat)));
  }
  // d.path breaks ties, so equal dates, durations or maps still come back in a fixed order.
  switch (q.Sort) {
    case TSortOrder::Date: sql += " ORDER BY d.date, d.path"; break;
    case TSortOrder::Duration: sql += " ORDER BY d.game_seconds, d.date, d.path"; break;
    case TSortOrder::Map: sql += " ORDER BY d.map_fold, d.date, d.path"; break;
  }
  TStatement statement = db.Prepare(sql);
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite placeholders are numbered from 1.
    const int at = static_cast<int>(i + 1);
    if (params[i].Text) statement.Bind(at, texts[params[i].Index]);
    else statement.Bind(at, numbers[params[i].Index]);
  }
  return ReadDemos(db, statement);
}

// An empty query has no filters, so every demo is returned in date order.
std::vector<TFoundDemo> AllDemos(TDatabase& db) { return FindDemos(db, TFindQuery{}); }

// A demo's chat lines in kind-then-id order, the same order WriteLibraryPage reads them in.
std::vector<std::string> DemoLines(TDatabase& db, std::int64_t id) {
  std::vector<std::string> lines;
  TStatement statement = db.Prepare("SELECT text FROM chat WHERE demo_id = ? ORDER BY kind, id");
  statement.Bind(1, id);
  while (statement.Step()) lines.push_back(statement.Text(0));
  return lines;
}

}  // namespace kvx::library
