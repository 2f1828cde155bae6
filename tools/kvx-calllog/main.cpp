// kvx-calllog: plays a DirectPlay call log through the recorder into a directory (the demos,
// their summaries and replay.jsonl) and reports every difference from what the log holds, and
// what the log lacks for an exact replay.
// Exit status: 0 the same game, 1 differences, 2 bad arguments or an unreadable log, 3 no
// difference seen but the log lacks something (the demo may differ from the game's).
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>

#include "calllog/player/call_log_player.h"

int main(int argc, char** argv) {
  CLI::App app{"Plays a DirectPlay call log through the recorder"};
  std::string logFile, outDir;
  app.add_option("log", logFile, "the call log (JSON lines)")->required();
  app.add_option("outdir", outDir, "where the demos and replay.jsonl go")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  std::ifstream in(logFile, std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << logFile << "\n";
    return 2;
  }
  int bad = 0;
  const kvx::sim::TCallLogLines log = kvx::sim::ReadCallLog(in, &bad);
  if (log.Lines.empty()) {
    std::cerr << logFile << " holds no calls\n";
    return 2;
  }
  kvx::sim::TCallLogReplay replay;
  try {
    replay = kvx::sim::PlayCallLog(log, outDir);
  } catch (const std::exception& e) {
    std::cerr << "replay failed: " << e.what() << "\n";
    return 2;
  }
  std::cout << replay.Calls << " calls, " << replay.Handed << " messages handed to the game, " << replay.Forwarded
            << " packets forwarded, " << replay.Demos.size() << " demo(s)";
  if (bad != 0) std::cout << ", " << bad << " unreadable line(s) skipped";
  std::cout << "\n";
  for (const std::string& demo : replay.Demos) std::cout << "demo: " << demo << "\n";
  for (const std::string& missing : replay.Missing) std::cout << "missing: " << missing << "\n";
  for (const std::string& difference : replay.Differences) std::cout << "difference: " << difference << "\n";
  if (!replay.Differences.empty()) return 1;
  return replay.Missing.empty() ? 0 : 3;
}
