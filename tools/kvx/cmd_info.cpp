// kvx info: the information text of each demo as the replayer's browser shows it.
#include <iostream>
#include <memory>

#include "demo/savefile.h"
#include "replayer/demo_info.h"
#include "replayer/unitid.h"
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
    const std::vector<std::string> lines =
        demo->Status == kStatusValid ? DemoInfoLines(*demo, name, &unitIds) : InvalidLines(*demo, name);
    for (const std::string& line : lines) {
      const std::string shown = EscapeControls(line);
      out.Line(options.Utf8 ? Cp1252ToUtf8(shown) : shown);
    }
  }
  return status;
}

}  // namespace kvx::tool
