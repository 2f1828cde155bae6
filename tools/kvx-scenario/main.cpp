// kvx-scenario: runs a replay scenario (JSON) against the replayer engine on a simulated
// network and clock, and writes what every watcher received as JSON lines.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "scenario/scenario.h"
#include "scenario/scenario_runner.h"

// Exit status: 2 when a file cannot be opened or parsing or running throws, 1 when the run reports
// errors, and 0 otherwise.
int main(int argc, char** argv) {
  CLI::App app{"kvx-scenario - replays a demo to scripted watchers and logs what they receive"};
  std::string scenarioFile;
  std::string outFile;
  app.add_option("scenario", scenarioFile, "scenario file (JSON)")->required();
  app.add_option("-o,--out", outFile, "JSON lines output (default: standard output)");
  CLI11_PARSE(app, argc, argv);

  std::ifstream in(scenarioFile, std::ios::binary);
  if (!in) {
    std::cerr << scenarioFile << ": cannot open\n";
    return 2;
  }
  std::stringstream text;
  // The whole scenario is read at once so ParseScenario gets the complete text.
  text << in.rdbuf();
  try {
    const auto scenario = kvx::scenario::ParseScenario(
        text.str(), std::filesystem::path(scenarioFile).parent_path().string());
    // Left unopened without -o, in which case output goes to standard output.
    std::ofstream file;
    if (!outFile.empty()) {
      file.open(outFile, std::ios::binary | std::ios::trunc);
      if (!file) {
        std::cerr << outFile << ": cannot create\n";
        return 2;
      }
    }
    const auto summary = kvx::scenario::RunScenario(scenario, outFile.empty() ? std::cout : file);
    // The summary goes to stderr so standard output carries only JSON lines.
    std::cerr << "phase " << summary.Phase << (summary.PlaybackOver ? ", playback over" : "") << ", "
              << summary.Errors << " error(s)\n";
    return summary.Errors == 0 ? 0 : 1;
  } catch (const kvx::scenario::EScenarioError& e) {
    std::cerr << scenarioFile << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << scenarioFile << ": " << e.what() << "\n";
    return 2;
  }
}
