/*
 * Keeps a SQLite index of demo files. The constructor opens the database, switches it to WAL, and
 * checks or creates the layout. Add walks the folders for *.kvx files and compares each one's
 * size, modification time and header hash with the stored rows. It then drops files that vanished
 * from fully walked folders, updates times of unchanged ones, and reads the rest in parallel
 * batches with ReadDemoEntry. Each batch goes through Store in one transaction. Store replaces a
 * path's rows by calling Forget first. Texts are converted from code page 1252 to UTF-8, with
 * folded copies kept for case-free search.
 */
#include "library/library.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "wire/cp1252.h"

namespace kvx::library {

namespace {

namespace fs = std::filesystem;

// Stored in meta under 'layout'; the constructor refuses a database holding any other value.
constexpr char kLayout[] = "1";

// The layout of the database. Texts are UTF-8 (the demo's code page 1252 converted); the *_fold
// columns hold them with code page 1252's capitals made small, for comparisons without case.
constexpr char kSchema[] = R"SQL(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS demos(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  header_hash TEXT NOT NULL,
  status INTEGER NOT NULL,
  notes TEXT NOT NULL,
  version INTEGER NOT NULL,
  version_text TEXT NOT NULL,
  recorded_at TEXT NOT NULL,
  date TEXT NOT NULL,
  date_from_file INTEGER NOT NULL,
  map TEXT NOT NULL,
  map_fold TEXT NOT NULL,
  max_units INTEGER NOT NULL,
  unit_sets TEXT NOT NULL,
  player_count INTEGER NOT NULL,
  game_ticks INTEGER NOT NULL,
  game_seconds REAL NOT NULL,
  wall_ms INTEGER NOT NULL,
  pauses INTEGER NOT NULL,
  paused_ms INTEGER NOT NULL,
  speed_changes INTEGER NOT NULL,
  records INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS demos_date ON demos(date);
CREATE INDEX IF NOT EXISTS demos_seconds ON demos(game_seconds);
CREATE TABLE IF NOT EXISTS players(
  demo_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  name_fold TEXT NOT NULL,
  side INTEGER NOT NULL,
  recorder INTEGER NOT NULL,
  recorded_id INTEGER NOT NULL,
  units_created INTEGER NOT NULL,
  units_finished INTEGER NOT NULL,
  units_lost INTEGER NOT NULL,
  statistics INTEGER NOT NULL,
  metal REAL NOT NULL,
  energy REAL NOT NULL,
  metal_given REAL NOT NULL,
  energy_given REAL NOT NULL,
  metal_received REAL NOT NULL,
  energy_received REAL NOT NULL,
  sub_packets INTEGER NOT NULL,
  sub_packets_per_minute REAL NOT NULL,
  PRIMARY KEY(demo_id, position)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS players_name ON players(name_fold);
CREATE TABLE IF NOT EXISTS chat(
  id INTEGER PRIMARY KEY,
  demo_id INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  game_seconds REAL,
  player INTEGER NOT NULL,
  text TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS chat_demo ON chat(demo_id);
CREATE VIRTUAL TABLE IF NOT EXISTS chat_fts USING fts5(text, content='chat', content_rowid='id',
  tokenize='unicode61 remove_diacritics 0');
CREATE TRIGGER IF NOT EXISTS chat_added AFTER INSERT ON chat BEGIN
  INSERT INTO chat_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS chat_removed AFTER DELETE ON chat BEGIN
  INSERT INTO chat_fts(chat_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;
CREATE TABLE IF NOT EXISTS skipped(
  path TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  header_hash TEXT NOT NULL,
  reason TEXT NOT NULL);
)SQL";

std::string Utf8(const std::string& cp1252) { return wire::Cp1252ToUtf8(cp1252); }
// Lowercases in code page 1252 before converting, so the code page's non-ASCII capitals fold too.
std::string Fold(const std::string& cp1252) { return wire::Cp1252ToUtf8(wire::Cp1252Lower(cp1252)); }

// Lines joined with '\n' and no trailing newline; an empty list gives "".
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// The extension is compared case-free, so "Game.KVX" counts.
bool DemoFileName(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".kvx";
}

// Whether `path` lies under `folder` (both as LibraryPath gives them).
bool Under(const std::string& path, const std::string& folder) {
  // A path equal to the folder is not under it. The prefix must end at a separator, so
  // "/demos2/a.kvx" is not under "/demos", while under a root such as "/" the folder's own
  // trailing separator suffices.
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  const char next = path[folder.size()];
  const char last = folder.back();
  return next == '/' || next == '\\' || last == '/' || last == '\\';
}

// What the database holds for a path; Skipped marks a row from the skipped table.
struct TKnown {
  TFileStamp Stamp;
  std::string HeaderHash;
  bool Skipped = false;
};

// A file found by the walk, with its current stamp. Known is set when the database already has its
// path.
struct TFound {
  std::string Path;
  TFileStamp Stamp;
  bool Known = false;
};

}  // namespace

// XDG_DATA_HOME is used only when it is absolute, that is, when it starts with '/'; otherwise HOME
// is tried.
std::string DefaultLibraryFile() {
#ifdef _WIN32
  if (const char* appData = std::getenv("APPDATA"); appData && *appData)
    return (fs::path(appData) / "Kelvrix" / "library.sqlite").string();
  return {};
#else
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return (fs::path(data) / "kelvrix" / "library.sqlite").string();
  if (const char* home = std::getenv("HOME"); home && *home)
    return (fs::path(home) / ".local" / "share" / "kelvrix" / "library.sqlite").string();
  return {};
#endif
}

// Falls back to the path as given when fs::absolute fails. Trailing separators are stripped,
// except for a one-character root or one after a colon, so "/a/b/" becomes "/a/b" and "C:\" stays.
std::string LibraryPath(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(fs::path(path), error);
  if (error) absolute = fs::path(path);
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\') && text[text.size() - 2] != ':') text.pop_back();
  return text;
}

// When creating, the parent folders are made before TDatabase opens the file. A failure there is
// only recorded in the error code, so the later open reports it.
TLibrary::TLibrary(const std::string& file, bool create) : db_([&] {
  if (create) {
    std::error_code error;
    const fs::path parent = fs::path(file).parent_path();
    if (!parent.empty()) fs::create_directories(parent, error);
  }
  return file;
}(), create) {
  // A database already in WAL mode and of this layout is only read here: a reader opening it
  // while a writer indexes must not ask for the writer's lock.
  bool wal = false;
  {
    TStatement mode = db_.Prepare("PRAGMA journal_mode");
    wal = mode.Step() && mode.Text(0) == "wal";
  }
  // WAL is requested only when not already set, because changing the mode needs the write lock.
  if (!wal) db_.Exec("PRAGMA journal_mode=WAL");
  // Set on every open, since this setting is per connection.
  db_.Exec("PRAGMA synchronous=NORMAL");
  std::string layout;
  // A new database has no meta table, so its existence is checked before querying it.
  TStatement hasMeta = db_.Prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'meta'");
  if (hasMeta.Step() && hasMeta.Int(0) > 0) {
    TStatement existing = db_.Prepare("SELECT value FROM meta WHERE key = 'layout'");
    if (existing.Step()) layout = existing.Text(0);
  }
  if (!layout.empty() && layout != kLayout)
    throw ELibraryError(file + ": a library database of another layout (" + layout +
                        "); remove it and add the folders again");
  // A database already of this layout is left unwritten.
  if (layout == kLayout) return;
  // The schema and the layout row are created in one transaction. INSERT OR IGNORE keeps an
  // existing layout row.
  TTransaction transaction(db_);
  db_.Exec(kSchema);
  db_.Prepare("INSERT OR IGNORE INTO meta(key, value) VALUES ('layout', ?)").Bind(1, std::string(kLayout)).Run();
  transaction.Commit();
}

// Counts only stored demos; skipped files live in their own table.
std::size_t TLibrary::DemoCount() {
  TStatement count = db_.Prepare("SELECT count(*) FROM demos");
  count.Step();
  return static_cast<std::size_t>(count.Int(0));
}

std::vector<TSkippedFile> TLibrary::SkippedFiles() {
  std::vector<TSkippedFile> files;
  TStatement list = db_.Prepare("SELECT path, reason FROM skipped ORDER BY path");
  while (list.Step()) files.push_back({list.Text(0), list.Text(1)});
  return files;
}

// Deletes chat, players and the demo row by id, then any skipped row for the path. Deleting chat
// fires chat_removed, which keeps chat_fts in step. No transaction is opened here; the callers
// wrap it in one.
void TLibrary::Forget(const std::string& path) {
  TStatement find = db_.Prepare("SELECT id FROM demos WHERE path = ?");
  find.Bind(1, path);
  if (find.Step()) {
    const std::int64_t id = find.Int(0);
    db_.Prepare("DELETE FROM chat WHERE demo_id = ?").Bind(1, id).Run();
    db_.Prepare("DELETE FROM players WHERE demo_id = ?").Bind(1, id).Run();
    db_.Prepare("DELETE FROM demos WHERE id = ?").Bind(1, id).Run();
  }
  db_.Prepare("DELETE FROM skipped WHERE path = ?").Bind(1, path).Run();
}

// Calls Forget first, so a re-read file replaces its old rows, including a file that moves between
// the demos and skipped tables.
void TLibrary::Store(const TDemoEntry& e) {
  Forget(e.Path);
  if (e.Skipped) {
    db_.Prepare("INSERT INTO skipped(path, size, mtime_ns, header_hash, reason) VALUES (?, ?, ?, ?, ?)")
        .Bind(1, e.Path)
        .Bind(2, static_cast<std::int64_t>(e.Stamp.Size))
        .Bind(3, e.Stamp.ModifiedNs)
        .Bind(4, e.HeaderHash)
        .Bind(5, e.Reason)
        .Run();
    return;
  }
  // Unit set names are stored as one JSON array text of UTF-8 strings.
  nlohmann::json unitSets = nlohmann::json::array();
  for (const auto& name : e.UnitSets) unitSets.push_back(Utf8(name));
  TStatement demo = db_.Prepare(
      "INSERT INTO demos(path, size, mtime_ns, header_hash, status, notes, version, version_text, recorded_at, date, "
      "date_from_file, map, map_fold, max_units, unit_sets, player_count, game_ticks, game_seconds, wall_ms, pauses, "
      "paused_ms, speed_changes, records) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  using I = std::int64_t;
  // The argument order follows the column list above; unsigned counters are narrowed to SQLite's
  // 64-bit integer.
  demo.BindAll(e.Path, static_cast<I>(e.Stamp.Size), e.Stamp.ModifiedNs, e.HeaderHash, I{e.Status}, Joined(e.Notes),
               I{e.Version}, Utf8(e.VersionText), Utf8(e.RecordedAt), e.Date, I{e.DateFromFile}, Utf8(e.MapName),
               Fold(e.MapName), I{e.MaxUnits}, unitSets.dump(), static_cast<I>(e.Players.size()),
               static_cast<I>(e.GameTicks), e.GameSeconds(), static_cast<I>(e.WallMs), I{e.Pauses},
               static_cast<I>(e.PausedMs), I{e.SpeedChanges}, static_cast<I>(e.Records));
  demo.Run();
  // The new demo's rowid becomes demo_id for its players and chat.
  const std::int64_t id = db_.LastInsertId();

  TStatement player = db_.Prepare(
      "INSERT INTO players(demo_id, position, name, name_fold, side, recorder, recorded_id, units_created, "
      "units_finished, units_lost, statistics, metal, energy, metal_given, energy_given, metal_received, "
      "energy_received, sub_packets, sub_packets_per_minute) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  for (const TEntryPlayer& p : e.Players) {
    player.BindAll(id, I{p.Position}, Utf8(p.Name), Fold(p.Name), I{p.Side}, I{p.Recorder}, I{p.RecordedId},
                   static_cast<I>(p.UnitsCreated), static_cast<I>(p.UnitsFinished), static_cast<I>(p.UnitsLost),
                   static_cast<I>(p.Statistics), p.Metal, p.Energy, p.MetalGiven, p.EnergyGiven, p.MetalReceived,
                   p.EnergyReceived, static_cast<I>(p.SubPackets), p.SubPacketsPerMinute);
    player.Run();
    // Reset lets the one prepared statement be reused for the next row.
    player.Reset();
  }
  TStatement line = db_.Prepare("INSERT INTO chat(demo_id, kind, game_seconds, player, text) VALUES (?,?,?,?,?)");
  for (const TEntryLine& l : e.Lines) {
    line.Bind(1, id).Bind(2, static_cast<std::int64_t>(l.Kind));
    // A negative time, as for lobby lines and comments, is stored as NULL.
    if (l.GameSeconds >= 0) line.Bind(3, l.GameSeconds);
    else line.BindNull(3);
    line.Bind(4, std::int64_t{l.Player}).Bind(5, Utf8(l.Text));
    line.Run();
    line.Reset();
  }
}

// Runs in four phases: load the stored stamps, walk the folders, sort found files into unchanged,
// retimed and to-read, then read and store the to-read files in batches.
TAddResult TLibrary::Add(const std::vector<std::string>& folders, const TAddOptions& options) {
  TAddResult result;
  std::unordered_map<std::string, TKnown> known;
  {
    TStatement demos = db_.Prepare("SELECT path, size, mtime_ns, header_hash FROM demos");
    while (demos.Step())
      known[demos.Text(0)] = {{static_cast<std::uint64_t>(demos.Int(1)), demos.Int(2)}, demos.Text(3), false};
    TStatement skipped = db_.Prepare("SELECT path, size, mtime_ns, header_hash FROM skipped");
    while (skipped.Step())
      known[skipped.Text(0)] = {{static_cast<std::uint64_t>(skipped.Int(1)), skipped.Int(2)}, skipped.Text(3), true};
  }

  // The walk: every *.kvx file under the folders (links to folders are not followed).
  std::vector<std::string> walked;  // folders walked whole: only under them can a file have vanished
  std::vector<TFound> found;
  // Overlapping folders can yield the same path twice; each path is counted and read only once.
  std::unordered_set<std::string> seen;
  for (const std::string& given : folders) {
    const std::string folder = LibraryPath(given);
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
      result.Problems.push_back(given + ": not a folder");
      continue;
    }
    bool whole = true;
    // Unreadable subfolders are skipped rather than failing the walk.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
    if (error) {
      result.Problems.push_back(given + ": " + error.message());
      continue;
    }
    // An iteration error stops this folder and marks it as not walked whole, so its unseen files
    // are not taken as vanished.
    for (; it != end; it.increment(error)) {
      if (error) {
        result.Problems.push_back(given + ": " + error.message());
        whole = false;
        break;
      }
      std::error_code typeError;
      // A type error counts as not a regular file.
      if (!it->is_regular_file(typeError) || !DemoFileName(it->path())) continue;
      // The folder is already absolute from LibraryPath, so the normalised path matches the form
      // stored in the database.
      std::string path = it->path().lexically_normal().string();
      if (!seen.insert(path).second) continue;
      TFileStamp stamp;
      // A file that cannot be stat-ed is not read but stays in seen, so any stored row for it is
      // kept.
      if (!StampOf(path, stamp)) continue;
      found.push_back({std::move(path), stamp, false});
    }
    if (whole) walked.push_back(folder);
  }
  result.Found = found.size();

  std::vector<TFound> toRead;
  std::vector<std::pair<std::string, TFileStamp>> retimed;  // same content, new modification time
  for (TFound& f : found) {
    const auto k = known.find(f.Path);
    if (k != known.end()) {
      f.Known = true;
      // Same size and time: the file is not opened at all.
      if (k->second.Stamp.Size == f.Stamp.Size && k->second.Stamp.ModifiedNs == f.Stamp.ModifiedNs) {
        ++result.Unchanged;
        continue;
      }
      // Same size and same header hash: only the stored time is updated, without reading the file.
      if (k->second.Stamp.Size == f.Stamp.Size && !k->second.HeaderHash.empty() &&
          HeaderHashOf(f.Path) == k->second.HeaderHash) {
        ++result.Unchanged;
        retimed.push_back({f.Path, f.Stamp});
        continue;
      }
    }
    toRead.push_back(f);
  }

  std::vector<std::string> vanished;
  // Only paths not seen and under a folder walked whole are dropped. Rows under other folders are
  // left alone.
  for (const auto& [path, entry] : known) {
    if (seen.count(path) != 0) continue;
    for (const std::string& folder : walked)
      if (Under(path, folder)) {
        vanished.push_back(path);
        break;
      }
  }
  if (!vanished.empty() || !retimed.empty()) {
    TTransaction transaction(db_);
    for (const std::string& path : vanished) {
      // Removed counts demos only; dropped skipped rows are not counted.
      if (!known.at(path).Skipped) ++result.Removed;
      Forget(path);
    }
    for (const auto& [path, stamp] : retimed) {
      // Both tables are updated because the path is in one of them.
      db_.Prepare("UPDATE demos SET mtime_ns = ? WHERE path = ?").Bind(1, stamp.ModifiedNs).Bind(2, path).Run();
      db_.Prepare("UPDATE skipped SET mtime_ns = ? WHERE path = ?").Bind(1, stamp.ModifiedNs).Bind(2, path).Run();
    }
    transaction.Commit();
  }

  // Reading is the work: the batch's files are read by one thread per core, then stored in
  // one transaction, so an interruption loses at most the batch being read.
  const unsigned threads = std::max(1u, options.Threads != 0 ? options.Threads : std::thread::hardware_concurrency());
  // A BatchFiles of 0 is treated as 1.
  const std::size_t batchFiles = std::max<std::size_t>(1, options.BatchFiles);
  const auto start = std::chrono::steady_clock::now();
  auto stopAsked = [&] { return options.Stop && options.Stop(); };
  for (std::size_t first = 0; first < toRead.size(); first += batchFiles) {
    if (stopAsked()) {
      result.Interrupted = true;
      break;
    }
    const std::size_t count = std::min(batchFiles, toRead.size() - first);
    std::vector<TDemoEntry> entries(count);
    // Each thread claims the next index with fetch_add, so every file in the batch is read by
    // exactly one thread.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) {
        // A stop leaves later entries default-constructed; the check after the join then discards
        // the whole batch unstored.
        if (stopAsked()) return;
        entries[i] = ReadDemoEntry(toRead[first + i].Path, toRead[first + i].Stamp, options.UnitIds);
      }
    };
    std::vector<std::thread> pool;
    // Starts min(threads, count) - 1 extra threads, and the calling thread works too.
    for (unsigned t = 1; t < std::min<std::size_t>(threads, count); ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    if (stopAsked()) {
      result.Interrupted = true;
      break;
    }
    TTransaction transaction(db_);
    // Storing the batch in one transaction means an interruption loses at most this batch.
    for (std::size_t i = 0; i < count; ++i) Store(entries[i]);
    transaction.Commit();
    // Updated only when the path was a stored demo before; a file that was previously skipped and
    // is now a demo counts as Added.
    for (std::size_t i = 0; i < count; ++i) {
      const TDemoEntry& e = entries[i];
      if (e.Skipped) result.Skipped.push_back({e.Path, e.Reason});
      else if (const auto k = known.find(e.Path); k != known.end() && !k->second.Skipped) ++result.Updated;
      else ++result.Added;
    }
    if (options.Progress) {
      TAddProgress progress;
      // Done counts the files read in the batches finished so far.
      progress.Done = first + count;
      progress.Total = toRead.size();
      progress.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      options.Progress(progress);
    }
  }
  return result;
}

}  // namespace kvx::library
