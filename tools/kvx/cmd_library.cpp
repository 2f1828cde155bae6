// kvx library add|find|page: the command-line side of src/library.
#include "cmd_library.h"

#include <CLI/CLI.hpp>

#include "tool_support.h"

#ifdef KELVRIX_HAVE_LIBRARY
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "library/library.h"
#include "library/library_page.h"
#include "library/library_query.h"
#include "units/unitid.h"

#ifdef _WIN32
#include <io.h>
// Maps the terminal check onto the Windows CRT names, so ProgressWanted has one spelling on both
// platforms.
#define KVX_ISATTY _isatty
#define KVX_FILENO _fileno
#else
#include <unistd.h>
#define KVX_ISATTY isatty
#define KVX_FILENO fileno
#endif
#endif

namespace kvx::tool {

namespace {

// A single instance is filled by CLI11 for all three subcommands. Each command reads only its own
// fields, and the --unitids settings are completed in the callback before any command runs.
struct LibraryOptions {
  std::string Db;
  std::string UnitIds;
  bool UnitIdsGiven = false;
  std::vector<std::string> Folders;
  std::string OutDir;
  // find
  std::vector<std::string> Players, Opponents;
  std::string Map, Since, Until, MinDuration, MaxDuration, Chat, Sort = "date";
  // -1 means no player-count filter; QueryOf copies the value only when it is 0 or more.
  int PlayerCount = -1;
  bool Json = false;
  bool NoReports = false;
};

#ifdef KELVRIX_HAVE_LIBRARY

namespace fs = std::filesystem;

// --db wins. Otherwise the library's default file is used, and an empty default means there is no
// home folder, which is an error rather than a relative path.
std::string DatabaseFile(const LibraryOptions& options) {
  if (!options.Db.empty()) return options.Db;
  const std::string file = library::DefaultLibraryFile();
  if (file.empty()) throw ToolError("no home folder to keep the library in; name a database with --db FILE");
  return file;
}

// The progress line goes to a terminal only, redrawn in place; nothing when stderr is a file or pipe.
bool ProgressWanted() { return KVX_ISATTY(KVX_FILENO(stderr)) != 0; }

// The rate is items done per elapsed second, and the time left is what remains at that rate. For
// example, 200 of 1000 after 10 s gives 20 a second and 40 s left. The leading \r redraws the same
// line, and the trailing spaces cover the end of a longer previous line.
void ProgressLine(std::size_t done, std::size_t total, double seconds, const char* what) {
  const double rate = seconds > 0 ? done / seconds : 0;
  const double left = rate > 0 ? (total - done) / rate : 0;
  std::fprintf(stderr, "\r%s %zu of %zu, %.1f a second, %s left   ", what, done, total, rate,
               library::DurationText(left).c_str());
  std::fflush(stderr);
}

void EndProgressLine() {
  // Overwrites the progress line with 70 spaces and returns to the line start, so the summary that
  // follows begins on a blank line.
  std::fprintf(stderr, "\r%*s\r", 70, "");
  std::fflush(stderr);
}


// Table is left null when the table failed to load. Usable then hands out null, which is what the
// add and page options receive in place of a table.
struct TUnitIdTable {
  std::unique_ptr<TUnitIds> Table;
  const TUnitIds* Usable() const { return Table.get(); }
};

// Load problems are printed only for a table the user named, and such a table must load or the
// command stops. A failing default table is dropped without a word.
TUnitIdTable LoadUnitIds(const LibraryOptions& options) {
  TUnitIdTable result;
  bool failed = false;
  auto table = std::make_unique<TUnitIds>(options.UnitIds, [&](TUnitIdProblem, const std::string& text) {
    failed = true;
    if (options.UnitIdsGiven) std::cerr << "kvx: " << text << " (" << options.UnitIds << ")\n";
  });
  if (failed && options.UnitIdsGiven) throw ToolError(options.UnitIds + ": the unit id table cannot be used");
  if (!failed) result.Table = std::move(table);
  return result;
}

// Interrupts are caught before the Stop check is installed, so Ctrl-C is polled by the add loop.
// The progress line is cleared before the summary, and standard output is flushed before the
// problems go to stderr so the two streams appear in order. An interrupted run still prints its
// summary before exiting by the signal.
int RunAdd(const LibraryOptions& options) {
  const TUnitIdTable unitIds = LoadUnitIds(options);
  library::TLibrary lib(DatabaseFile(options), true);
  library::TAddOptions add;
  add.UnitIds = unitIds.Usable();
  CatchInterrupts();
  add.Stop = [] { return InterruptSignal() != 0; };
  const bool progress = ProgressWanted();
  if (progress)
    add.Progress = [](const library::TAddProgress& p) { ProgressLine(p.Done, p.Total, p.Seconds, "Read"); };
  const library::TAddResult result = lib.Add(options.Folders, add);
  if (progress) EndProgressLine();
  TOutput out;
  for (const auto& skipped : result.Skipped) out.Line("Skipped " + FileNameUtf8(skipped.Path) + ": " + skipped.Reason);
  out.Line(std::to_string(result.Found) + " demo files: " + std::to_string(result.Added) + " new, " +
           std::to_string(result.Updated) + " changed, " + std::to_string(result.Unchanged) + " unchanged, " +
           std::to_string(result.Skipped.size()) + " skipped; " + std::to_string(result.Removed) +
           " gone and dropped; " + std::to_string(lib.DemoCount()) + " demos in " + DatabaseFile(options));
  out.Flush();
  for (const auto& problem : result.Problems) std::cerr << "kvx: " << problem << "\n";
  if (result.Interrupted) {
    std::cerr << "kvx: interrupted; the demos read so far are in the library, the next run goes on from there\n";
    DieOfInterrupt();
  }
  return result.Problems.empty() ? kExitOk : kExitError;
}

// The query's texts are converted to code page 1252, the encoding the demos' own texts use. Each
// bad date or duration throws with the accepted forms in the message.
library::TFindQuery QueryOf(const LibraryOptions& options) {
  library::TFindQuery q;
  for (const auto& p : options.Players) q.Players.push_back(Utf8ToCp1252(p));
  for (const auto& p : options.Opponents) q.Opponents.push_back(Utf8ToCp1252(p));
  q.Map = Utf8ToCp1252(options.Map);
  q.Chat = Utf8ToCp1252(options.Chat);
  if (!options.Since.empty() && !library::ParseQueryDate(options.Since, false, q.Since))
    throw ToolError("--since " + options.Since + ": give a date as YYYY-MM-DD (optionally with HH:MM)");
  if (!options.Until.empty() && !library::ParseQueryDate(options.Until, true, q.Until))
    throw ToolError("--until " + options.Until + ": give a date as YYYY-MM-DD (optionally with HH:MM)");
  // Shared by both duration bounds; each bound is set only when its own text parses.
  double seconds = 0;
  if (!options.MinDuration.empty()) {
    if (!library::ParseDuration(options.MinDuration, seconds))
      throw ToolError("--min-duration " + options.MinDuration + ": give minutes (25), 20m, 90s, 1h30m or 12:34");
    q.MinSeconds = seconds;
  }
  if (!options.MaxDuration.empty()) {
    if (!library::ParseDuration(options.MaxDuration, seconds))
      throw ToolError("--max-duration " + options.MaxDuration + ": give minutes (25), 20m, 90s, 1h30m or 12:34");
    q.MaxSeconds = seconds;
  }
  if (options.PlayerCount >= 0) q.PlayerCount = options.PlayerCount;
  // Any other text falls back to date order, although the CLI check already restricts --sort to
  // these three values.
  q.Sort = options.Sort == "duration" ? library::TSortOrder::Duration
           : options.Sort == "map"    ? library::TSortOrder::Map
                                      : library::TSortOrder::Date;
  return q;
}

// Checks that the file exists first, so find and page do not start a new empty database; an error
// from the existence check also counts as missing. RunAdd opens with true here instead of false.
library::TLibrary OpenExisting(const LibraryOptions& options) {
  const std::string file = DatabaseFile(options);
  std::error_code error;
  if (!fs::exists(file, error)) throw ToolError(file + ": no library yet (kvx library add FOLDER makes it)");
  return library::TLibrary(file, false);
}

// One JSON object per found demo. Only the path goes through FileNameUtf8; the other texts are
// written as the library returns them.
nlohmann::ordered_json DemoJson(const library::TFoundDemo& d) {
  nlohmann::ordered_json players = nlohmann::ordered_json::array();
  for (const auto& p : d.Players)
    players.push_back({{"position", p.Position}, {"name", p.Name}, {"side", p.Side}, {"recorder", p.Recorder},
                       {"units", {{"created", p.UnitsCreated}, {"finished", p.UnitsFinished}, {"lost", p.UnitsLost}}},
                       {"statistics", p.Statistics}, {"metal", p.Metal}, {"energy", p.Energy},
                       {"sub_packets", p.SubPackets}, {"sub_packets_per_minute", p.SubPacketsPerMinute}});
  return {{"path", FileNameUtf8(d.Path)}, {"size", d.Size}, {"date", d.Date}, {"date_from_file", d.DateFromFile},
          {"recorded_at", d.RecordedAt}, {"map", d.Map}, {"version", d.VersionText}, {"max_units", d.MaxUnits},
          {"unit_sets", d.UnitSets}, {"game_seconds", d.GameSeconds}, {"wall_ms", d.WallMs}, {"pauses", d.Pauses},
          {"paused_ms", d.PausedMs}, {"speed_changes", d.SpeedChanges}, {"players", players}, {"notes", d.Notes}};
}

int RunFind(const LibraryOptions& options) {
  const library::TFindQuery query = QueryOf(options);
  library::TLibrary lib = OpenExisting(options);
  const std::vector<library::TFoundDemo> demos = library::FindDemos(lib.Db(), query);
  TOutput out;
  if (options.Json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& d : demos) list.push_back(DemoJson(d));
    // error_handler_t::replace makes dump substitute invalid UTF-8 bytes instead of throwing, so
    // one bad name cannot stop the listing.
    out.Line(list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    return kExitOk;
  }
  for (const auto& d : demos) {
    std::string players;
    for (const auto& p : d.Players)
      players += (players.empty() ? "" : ", ") + library::ShownText(p.Name) + (p.Side == 2 ? " (watching)" : "");
    // Tab-separated columns. substr keeps the first 16 characters of the date (the YYYY-MM-DD
    // HH:MM form), and returns a shorter date whole.
    out.Line(d.Date.substr(0, 16) + "\t" + library::ShownText(d.Map) + "\t" + players + "\t" + library::DurationText(d.GameSeconds) +
             "\t" + library::ShownText(FileNameUtf8(d.Path)));
  }
  return kExitOk;
}

// Has the same shape as RunAdd. The page writer's progress gives only counts, so the elapsed time
// is measured here. On interrupt the reports already written stay, and the index page is not
// written.
int RunPage(const LibraryOptions& options) {
  const TUnitIdTable unitIds = LoadUnitIds(options);
  library::TLibrary lib = OpenExisting(options);
  library::TPageOptions page;
  page.UnitIds = unitIds.Usable();
  page.Reports = !options.NoReports;
  CatchInterrupts();
  page.Stop = [] { return InterruptSignal() != 0; };
  const bool progress = ProgressWanted();
  // The clock starts before WriteLibraryPage, so the rate includes any work done before the first
  // report.
  const auto start = std::chrono::steady_clock::now();
  if (progress)
    page.Progress = [start](std::size_t done, std::size_t total) {
      ProgressLine(done, total, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                   "Match reports");
    };
  const library::TPageResult result = library::WriteLibraryPage(lib.Db(), options.OutDir, page);
  if (progress) EndProgressLine();
  for (const auto& problem : result.Problems) std::cerr << "kvx: " << problem << "\n";
  if (result.Interrupted) {
    std::cerr << "kvx: interrupted; the reports written so far are kept, the page is not written\n";
    DieOfInterrupt();
  }
  TOutput out;
  out.Line("Wrote " + (fs::path(options.OutDir) / "index.html").string() + ": " + std::to_string(result.Demos) +
           " demos; match reports: " + std::to_string(result.ReportsWritten) + " written, " +
           std::to_string(result.ReportsKept) + " unchanged, " + std::to_string(result.ReportsRemoved) + " removed");
  return kExitOk;
}

#endif

}  // namespace

// The options live in a shared_ptr captured by every callback, because the callbacks run after
// this function has returned. Without the library, the subcommands still parse but always fail
// with a message.
void AddLibraryCommand(CLI::App& app, const char* argv0, int& status) {
  auto options = std::make_shared<LibraryOptions>();
  auto* library = app.add_subcommand(
      "library",
      "The demo library: every demo under your folders in one database, to find games and browse them offline");
  // Exactly one of add, find or page must follow "library".
  library->require_subcommand(1);
  auto* add = library->add_subcommand(
      "add", "Index every demo (*.kvx) under the folders; a second run reads only new or changed files");
  add->add_option("DIR", options->Folders, "Folders (searched recursively)")->required();
  auto* find = library->add_subcommand(
      "find", "List the demos that match every filter given: date, map, players, game time, file");
  find->add_option("--player", options->Players, "Took part (the whole name; repeat for several, all must be in)");
  find->add_option("--vs", options->Opponents,
                   "Took part on the other side than every --player (or than the recording player)");
  find->add_option("--map", options->Map, "Part of the map's name");
  find->add_option("--since", options->Since, "Recorded on or after this date (YYYY-MM-DD [HH:MM])");
  find->add_option("--until", options->Until, "Recorded on or before this date (YYYY-MM-DD [HH:MM])");
  find->add_option("--min-duration", options->MinDuration, "At least this much game time (25 = minutes, 90s, 1h30m, 12:34)");
  find->add_option("--max-duration", options->MaxDuration, "At most this much game time");
  // Rejects counts outside 0 to 10 at parse time.
  find->add_option("--players", options->PlayerCount, "Exactly this many players (watchers not counted)")
      ->check(CLI::Range(0, 10));
  find->add_option("--chat", options->Chat, "Words said in the lobby or the game, or written in a comment");
  find->add_option("--sort", options->Sort, "Order: date, duration or map")
      ->check(CLI::IsMember({"date", "duration", "map"}))
      ->capture_default_str();
  find->add_flag("--json", options->Json, "Every field of each demo as JSON (UTF-8)");
  auto* page = library->add_subcommand(
      "page", "Write one offline page with the whole library (sortable, filterable) and a match report per demo");
  page->add_option("-o,--output", options->OutDir, "Folder for index.html and reports/")->required();
  page->add_flag("--no-reports", options->NoReports, "Write the table alone, no match reports");
  // All three --db options write the same field, since only one subcommand runs.
  for (auto* sub : {add, find, page})
    sub->add_option("--db", options->Db, "Database file (default: ~/.local/share/kelvrix/library.sqlite, "
                                          "%APPDATA%\\Kelvrix\\library.sqlite on Windows)");
  // Only add and page take a table; both options write the same field, and run counts both to tell
  // whether the user named one.
  CLI::Option* unitIdOptions[] = {
      add->add_option("--unitids", options->UnitIds, "Unit id table (default: unitid.txt beside kvx)"),
      page->add_option("--unitids", options->UnitIds, "Unit id table (default: unitid.txt beside kvx)")};
  const std::string defaultTable = (std::filesystem::path(ExecutableDir(argv0)) / "unitid.txt").string();
  auto run = [options, unitIdOptions, defaultTable, &status](int (*command)(const LibraryOptions&)) {
    // Decided at callback time, after parsing. The default path is filled in only when neither
    // option was given, so a named table is never replaced.
    options->UnitIdsGiven = unitIdOptions[0]->count() + unitIdOptions[1]->count() > 0;
    if (!options->UnitIdsGiven) options->UnitIds = defaultTable;
    try {
      status = command(*options);
    }
#ifdef KELVRIX_HAVE_LIBRARY
    catch (const library::ELibraryError& e) {
      // Rethrown as the tool's own ToolError with the same message.
      throw ToolError(e.what());
    }
#else
    catch (...) {
      throw;
    }
#endif
  };
#ifdef KELVRIX_HAVE_LIBRARY
  add->callback([run] { run(RunAdd); });
  find->callback([run] { run(RunFind); });
  page->callback([run] { run(RunPage); });
#else
  // Keeps the same subcommands and options in builds without SQLite; running any of them throws.
  auto missing = [](const LibraryOptions&) -> int {
    throw ToolError("this build of kvx has no demo library (it needs SQLite); use the Linux build");
  };
  for (auto* sub : {add, find, page}) sub->callback([run, missing] { run(missing); });
#endif
}

}  // namespace kvx::tool
