// The demo library: every demo under a player's or a tournament's folders in one SQLite
// database (WAL, so readers go on while one process writes), kept up to date incrementally.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/demo_entry.h"
#include "library/sqlite_db.h"

namespace kvx {
class TUnitIds;
}

namespace kvx::library {

// Where the database lives unless the user names one: %APPDATA%\Kelvrix\library.sqlite on
// Windows, $XDG_DATA_HOME/kelvrix/library.sqlite (~/.local/share/kelvrix/...) elsewhere.
// Empty when neither the variable nor a home directory is known.
std::string DefaultLibraryFile();

struct TAddProgress {
  std::size_t Done = 0;   // files read so far
  std::size_t Total = 0;  // files to read in this run
  double Seconds = 0;     // since reading began
};

struct TAddOptions {
  const TUnitIds* UnitIds = nullptr;  // unit set names; null lists none
  unsigned Threads = 0;               // readers; 0: one per core
  std::size_t BatchFiles = 64;        // files per transaction
  std::function<void(const TAddProgress&)> Progress;  // after every batch
  std::function<bool()> Stop;         // asked between batches: true ends the run cleanly
};

struct TSkippedFile {
  std::string Path;
  std::string Reason;
};

struct TAddResult {
  std::size_t Found = 0;      // demo files under the folders
  std::size_t Unchanged = 0;  // not read again
  std::size_t Added = 0;      // new, read and stored
  std::size_t Updated = 0;    // changed, read again
  std::size_t Removed = 0;    // gone from the folders, dropped from the library
  std::vector<TSkippedFile> Skipped;  // not demos (this run's, new or changed)
  std::vector<std::string> Problems;  // folders that could not be walked
  bool Interrupted = false;   // stopped between batches: what was committed stays
};

class TLibrary {
 public:
  // Opens the database, making it (and its folder) when `create`; WAL mode; the tables are made
  // when missing. Throws ELibraryError (a database of another layout is refused, not changed).
  TLibrary(const std::string& file, bool create);

  // Indexes every demo (*.kvx) under the folders: new and changed files are read (a file whose
  // size and modification time are unchanged is not opened; one whose time alone changed is
  // kept when its size and header hash are the same), files that vanished from under these
  // folders are dropped. One transaction per batch.
  TAddResult Add(const std::vector<std::string>& folders, const TAddOptions& options);

  // Files that are not demos, as the last runs found them.
  std::vector<TSkippedFile> SkippedFiles();
  std::size_t DemoCount();

  TDatabase& Db() { return db_; }

 private:
  void Store(const TDemoEntry& entry);
  void Forget(const std::string& path);

  TDatabase db_;
};

// A folder or file path as the library stores it: absolute and normalised.
std::string LibraryPath(const std::string& path);

}  // namespace kvx::library
