// kvx report: writes one self-contained HTML page (charts included) for a demo.
#include "cmd_report.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "demo/file_replace.h"
#include "demo/savefile.h"
#include "units/unitid.h"
#include "report/match_report.h"
#include "stats/demo_figures.h"
#include "tool_support.h"

namespace kvx::tool {

namespace {

namespace fs = std::filesystem;

// Filled by CLI11. UnitIds is set to the default path in the callback when --unitids is absent.
struct ReportOptions {
  std::string File;
  std::string Output;
  std::string UnitIds;
  bool UnitIdsGiven = false;
};

// "game.kvx" gives "game.html" in the current directory.
std::string DefaultOutput(const std::string& file) {
  // filename() drops the directory, so the page lands in the current directory. replace_extension
  // also adds .html to a name with no extension: "game" gives "game.html".
  fs::path name = fs::path(file).filename();
  name.replace_extension(".html");
  return name.string();
}

// Writes the page beside its final name first and then puts it in place in one step, so an
// interrupted or failed write never leaves half a page under the name.
void WritePage(const std::string& output, const std::string& page) {
  const fs::path target(output);
  std::error_code error;
  // Refuses a directory or other non-regular file at the target. With the error_code forms, a
  // failed check counts as "does not exist".
  if (fs::exists(target, error) && !fs::is_regular_file(target, error))
    throw ToolError(output + ": not a regular file; the report is not written there");
  std::random_device random;
  // The temporary file sits beside the target with a random suffix of up to six digits, for
  // example game.html.48213.tmp, in the target's own folder.
  const fs::path temporary = target.string() + "." + std::to_string(random() % 1000000) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw ToolError(output + ": cannot be written");
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
    // Closing before the check catches write errors that surface only when the buffer is flushed.
    out.close();
    if (!out) {
      fs::remove(temporary, error);
      throw ToolError(output + ": cannot be written (disk full?)");
    }
  }
  // If the swap fails, the temporary file is removed and any existing page under the name is left
  // as it was.
  if (!ReplaceFileAtomically(temporary.string(), target.string())) {
    fs::remove(temporary, error);
    throw ToolError(output + ": cannot be written");
  }
}

// fs::equivalent with an error_code returns false when the output does not exist yet, so only an
// existing file that is the demo is refused, however its path is spelled.
int RunReport(const ReportOptions& options) {
  RequireDemoFile(options.File);
  const std::string output = options.Output.empty() ? DefaultOutput(options.File) : options.Output;
  std::error_code error;
  if (fs::equivalent(fs::path(options.File), fs::path(output), error))
    throw ToolError(output + ": that is the demo itself; name another file with -o");
  bool tableFailed = false;
  const TUnitIds unitIds(options.UnitIds, [&](TUnitIdProblem, const std::string& text) {
    tableFailed = true;
    if (options.UnitIdsGiven) std::cerr << "kvx: " << text << " (" << options.UnitIds << ")\n";
  });
  if (tableFailed && options.UnitIdsGiven) throw ToolError(options.UnitIds + ": the unit id table cannot be used");

  std::unique_ptr<TSaveFile> demo = ReadDemo(options.File, true);
  stats::TDemoFigures figures;
  // An invalid demo is not read for figures; its status, text and detail are copied in so the page
  // can say what went wrong.
  if (demo->Status == kStatusValid) figures = stats::ReadDemoFigures(options.File);
  else {
    figures.Status = demo->Status;
    figures.StatusText = SaveFileStatusText(demo->Status);
    figures.StatusDetail = demo->StatusDetail;
  }
  const std::string page = report::MatchReportHtml(*demo, figures, FileNameUtf8(BaseName(options.File)),
                                                   tableFailed ? nullptr : &unitIds);
  WritePage(output, page);

  TOutput out;
  // The page is already written by this point; an invalid demo still exits with kExitInvalid.
  if (!figures.Valid()) {
    out.Line("Wrote " + output + ": the demo is not valid (" + SaveFileStatusText(figures.Status) + "); the page says so");
    return kExitInvalid;
  }
  // The size is rounded up to whole kB: 1001 bytes show as 2 kB, an empty page as 0.
  out.Line("Wrote " + output + " (" + std::to_string((page.size() + 999) / 1000) + " kB): " +
           std::to_string(figures.Players.size()) + " players, " + std::to_string(figures.GameTicks()) +
           " ticks of game time");
  for (const std::string& note : figures.Problems.Notes()) out.Line("Note: " + note);
  return kExitOk;
}

}  // namespace

void AddReportCommand(CLI::App& app, const char* argv0, int& status) {
  auto options = std::make_shared<ReportOptions>();
  auto* report = app.add_subcommand(
      "report",
      "Write the match report of a demo: one HTML page that opens offline (game length, resources, units and activity "
      "per player over game time, pauses, speed changes, chat). Exit status 1 when the demo is not valid (the page "
      "says so)");
  report->add_option("FILE", options->File, "Demo file")->required();
  report->add_option("-o,--output", options->Output, "Page to write (default: the demo's name with .html, here)");
  auto* unitIds = report->add_option("--unitids", options->UnitIds,
                                     "Unit id table (default: unitid.txt beside kvx, which may be missing)");
  const std::string defaultTable = (fs::path(ExecutableDir(argv0)) / "unitid.txt").string();
  report->callback([options, unitIds, defaultTable, &status] {
    // Checked after parsing. Without --unitids the table beside the executable is used, and
    // RunReport then keeps quiet if it fails to load.
    options->UnitIdsGiven = unitIds->count() > 0;
    if (!options->UnitIdsGiven) options->UnitIds = defaultTable;
    status = RunReport(*options);
  });
}

}  // namespace kvx::tool
