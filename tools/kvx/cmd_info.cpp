// kvx info: the information text of each demo exactly as the replayer's browser shows it.
#include <iostream>
#include <memory>

#include "replayer/demo_info.h"
#include "replayer/unitid.h"
#include "demo/savefile.h"
#include "tool_support.h"

namespace kvx::tool {

int RunInfo(const std::vector<std::string>& files, const std::string& unitIdsPath) {
  // Loaded once, as the replayer does at start-up; a problem leaves it failed, so no
  // unit sets are listed.
  const TUnitIds unitIds(unitIdsPath, [&](TUnitIdProblem, const std::string& text) {
    std::cerr << "kvx: " << text << " (" << unitIdsPath << ")\n";
  });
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
    for (const std::string& line : DemoInfoLines(*demo, BaseName(file), &unitIds)) out.Line(line);
  }
  return status;
}

}  // namespace kvx::tool
