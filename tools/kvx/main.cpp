// kvx: looks into demo files from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>

#include "tool_support.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
  using namespace kvx::tool;
#ifdef _WIN32
  // Lines end with LF and texts go out as their raw bytes, as on every other system.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  CLI::App app{"kvx - looks into Kelvrix demo files (.kvx)"};
  app.require_subcommand(1);
  // "/path/file.kvx" is a file, not a Windows-style option (subcommands inherit this).
  app.allow_windows_style_options(false);

  std::vector<std::string> infoFiles;
  std::string unitIds;
  auto* info = app.add_subcommand("info", "Print the information text of each demo, as the replayer shows it");
  info->add_option("FILE", infoFiles, "Demo files")->required();
  info->add_option("--unitids", unitIds, "Unit id table (default: unitid.txt beside kvx)");

  std::string file;
  auto* dump = app.add_subcommand("dump", "One line per packet record: move, delay, sender, tick and sub-packets");
  dump->add_option("FILE", file, "Demo file")->required();

  auto* json = app.add_subcommand("json", "Header, players, unit list, comments, chat and record counts as JSON");
  json->add_option("FILE", file, "Demo file")->required();

  std::string text;
  auto* comment = app.add_subcommand("comment", "Append a comment to a demo (line feeds become line breaks)");
  comment->add_option("FILE", file, "Demo file")->required();
  comment->add_option("TEXT", text, "Comment text")->required();

  auto* check = app.add_subcommand("check",
                                   "Validate a demo: exit status 0 valid, 1 invalid; reports an incomplete tail");
  check->add_option("FILE", file, "Demo file")->required();

  SampleOptions sampleOptions;
  auto* sample = app.add_subcommand("sample", "Write a small made-up demo for trying things out");
  sample->add_option("OUT", sampleOptions.OutFile, "File to write")->required();
  sample->add_option("--records", sampleOptions.Records, "Number of packet records")
      ->check(CLI::Range(1u, 100000000u));
  sample->add_option("--seed", sampleOptions.Seed, "Seed of the made-up traffic");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitError;
  }

  try {
    if (*info) {
      if (unitIds.empty())
        unitIds = (std::filesystem::path(ExecutableDir(argc > 0 ? argv[0] : nullptr)) / "unitid.txt").string();
      return RunInfo(infoFiles, unitIds);
    }
    if (*dump) return RunDump(file);
    if (*json) return RunJson(file);
    if (*comment) return RunComment(file, text);
    if (*check) return RunCheck(file);
    if (*sample) return RunSample(sampleOptions);
  } catch (const ToolError& e) {
    std::fflush(stdout);
    std::cerr << "kvx: " << e.what() << "\n";
    return kExitError;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::cerr << "kvx: error: " << e.what() << "\n";
    return kExitError;
  }
  return kExitError;
}
