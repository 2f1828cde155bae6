// The library's offline page: one HTML file with every demo in a table that sorts and filters in
// the browser (no server, nothing fetched), the players' totals, and per demo a link to its
// match report, written beside the page only for new or changed demos.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library/library_query.h"

namespace kvx {
class TUnitIds;
}

namespace kvx::library {

class TDatabase;

struct TPageOptions {
  const TUnitIds* UnitIds = nullptr;
  unsigned Threads = 0;  // report writers; 0: one per core
  std::size_t ChatBytesPerDemo = 4000;  // chat text the page's chat filter sees per demo
  bool Reports = true;  // false: the table alone, its links to reports that may not be there
  std::function<void(std::size_t done, std::size_t total)> Progress;  // reports written so far
  std::function<bool()> Stop;
};

struct TPageResult {
  std::size_t Demos = 0;
  std::size_t ReportsWritten = 0;  // new or changed demos
  std::size_t ReportsKept = 0;     // written by an earlier run for the same file content
  std::size_t ReportsRemoved = 0;  // of demos no longer in the library
  std::vector<std::string> Problems;  // reports that could not be written (the demo's file is gone, ...)
  bool Interrupted = false;           // stopped before the page was written
};

// File name of a demo's match report under reports/: it changes whenever the file does.
std::string ReportFileName(const TFoundDemo& demo);

// The page itself for these demos; `chat` holds each demo's lines (by position in `demos`).
std::string LibraryPageHtml(const std::vector<TFoundDemo>& demos, const std::vector<std::string>& chat);

// Writes DIR/index.html and DIR/reports/. Throws ELibraryError when DIR cannot be written.
TPageResult WriteLibraryPage(TDatabase& db, const std::string& dir, const TPageOptions& options);

}  // namespace kvx::library
