// kvx info: the information text of each demo as the replayer's browser shows it.
#include <cstdio>
#include <algorithm>
#include <iostream>
#include <memory>

#include "demo/savefile.h"
#include "units/demo_info.h"
#include "units/unitid.h"
#include "stats/clock_text.h"
#include "stats/demo_figures.h"
#include "tool_support.h"

namespace kvx::tool {

namespace {

// The browser's lines for an invalid demo say little ("Unknown error"); the tool names the
// file and says what the reader found.
std::vector<std::string> InvalidLines(const TSaveFile& demo, const std::string& name) {
  std::vector<std::string> lines = {std::string("Name of file: ") + name};
  for (const std::string& line : InvalidDemoLines(demo.Status)) lines.push_back(line);
  if (demo.StatusDetail.empty()) return lines;
  if (demo.Status == kStatusUnreadable) lines.back() = demo.StatusDetail;  // in place of "Unknown error"
  else lines.push_back(demo.StatusDetail);
  return lines;
}

std::string Clock(std::uint64_t seconds) { return stats::ClockText(seconds); }

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// What the browser lacks and a player looks for first: how long the game lasted, and per
// player the units built and lost and the resources the statistics sub-packets recorded.
std::vector<std::string> FigureLines(const stats::TDemoFigures& f) {
  std::vector<std::string> lines = {"", "The game", kSeparatorLine};
  lines.push_back("Game time: " + (f.HasTicks ? Clock(f.GameTicks() / stats::kTicksPerSecond) : std::string("-")) + " (" +
                  std::to_string(f.GameTicks()) + " ticks, 30 a second)");
  lines.push_back("Wall time: " + Clock(f.WallMs / 1000) + " (from the recorded delays)");
  std::uint64_t pausedMs = 0;
  for (const auto& p : f.Pauses) pausedMs += p.DurationMs;
  lines.push_back("Pauses: " + std::to_string(f.Pauses.size()) + " (" + Clock(pausedMs / 1000) +
                  " of wall time); speed changes: " + std::to_string(f.SpeedChanges.size()));
  if (!f.HasStatistics()) lines.push_back("Resources: no statistics recorded in this demo");
  const double seconds = f.GameSeconds();
  for (const auto& p : f.Players) {
    std::string line = p.Name + ": " + std::to_string(p.UnitsCreated) + " units built (" +
                       std::to_string(p.UnitsFinished) + " finished), " + std::to_string(p.UnitsLost) + " lost";
    if (p.StatisticsCount > 0)
      line += "; metal " + Fixed(p.MetalTotal, 0) + " (" + Fixed(p.MetalPerSecond(seconds), 1) + "/s), energy " +
              Fixed(p.EnergyTotal, 0) + " (" + Fixed(p.EnergyPerSecond(seconds), 1) + "/s)";
    else if (f.HasStatistics())
      line += "; no statistics recorded";
    if (p.MetalGiven + p.MetalReceived + p.EnergyGiven + p.EnergyReceived > 0)
      line += "; shared metal " + Fixed(p.MetalGiven, 0) + " given, " + Fixed(p.MetalReceived, 0) + " received, energy " +
              Fixed(p.EnergyGiven, 0) + " given, " + Fixed(p.EnergyReceived, 0) + " received";
    lines.push_back(line);
  }
  for (const std::string& note : f.Problems.Notes()) lines.push_back("Not read: " + note);
  return lines;
}

// The figures go after the browser's block of players (the title, the separator and N names).
void InsertFigures(std::vector<std::string>& lines, const TSaveFile& demo, const stats::TDemoFigures& figures) {
  auto at = std::find(lines.begin(), lines.end(), std::string("The players"));
  const std::size_t skip = 2u + demo.PlayerCount;
  if (at == lines.end() || static_cast<std::size_t>(lines.end() - at) < skip) {
    at = lines.end();
  } else {
    at += static_cast<std::ptrdiff_t>(skip);
  }
  const std::vector<std::string> more = FigureLines(figures);
  lines.insert(at, more.begin(), more.end());
}

}  // namespace

int RunInfo(const std::vector<std::string>& files, const InfoOptions& options) {
  // Loaded once, as the replayer does at start-up. The default table may be missing (no
  // unit sets are listed then); a table the user names must load.
  bool tableFailed = false;
  const TUnitIds unitIds(options.UnitIds, [&](TUnitIdProblem, const std::string& text) {
    tableFailed = true;
    std::cerr << "kvx: " << text << " (" << options.UnitIds << ")\n";
  });
  if (tableFailed && options.UnitIdsGiven) throw ToolError(options.UnitIds + ": the unit id table cannot be used");
  TOutput out;
  int status = kExitOk;
  bool first = true;
  for (const std::string& file : files) {
    std::unique_ptr<TSaveFile> demo;
    try {
      demo = ReadDemo(file, true);
    } catch (const ToolError& e) {
      out.Flush();
      std::cerr << "kvx: " << e.what() << "\n";
      status = kExitError;
      continue;
    }
    if (!first) out.Line("");
    first = false;
    const std::string name = BaseName(file);
    std::vector<std::string> lines =
        demo->Status == kStatusValid ? DemoInfoLines(*demo, name, &unitIds) : InvalidLines(*demo, name);
    if (demo->Status == kStatusValid) {
      try {
        InsertFigures(lines, *demo, stats::ReadDemoFigures(file));
      } catch (const std::exception& e) {
        out.Flush();
        std::cerr << "kvx: " << file << ": the game's figures cannot be read: " << e.what() << "\n";
      }
    }
    for (const std::string& line : lines) {
      const std::string shown = EscapeControls(line);
      out.Line(options.Utf8 ? Cp1252ToUtf8(shown) : shown);
    }
  }
  return status;
}

}  // namespace kvx::tool
