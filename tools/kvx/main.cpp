// kvx: looks into demo files from the command line.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>

#include "cmd_library.h"
#include "cmd_report.h"
#include "cmd_verify.h"
#include "tool_support.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr char kVersion[] = "kvx 1.1";

// UnknownSubcommand refuses any first word that is not in this list before CLI11 parses anything.
// A new subcommand therefore has to be added here as well as registered.
constexpr const char* kSubcommands[] = {"info", "dump", "json", "comment", "check", "sample", "report", "verify", "library"};

constexpr char kFooter[] =
    "Exit status: 0 done (check: the demo is valid); 1 check: the demo is invalid;\n"
    "2 bad arguments, a file that cannot be read or written, or output that cannot be written.\n"
    "Put -- before file names that begin with '-':  kvx check -- -game.kvx\n"
    "Run 'kvx SUBCOMMAND --help' for the options of one subcommand.";

// CLI11 takes an unknown word for a missing subcommand; name it instead.
bool UnknownSubcommand(int argc, char** argv) {
  // Only the first argument is looked at. Options such as "--version" and an empty first word are
  // left to CLI11.
  if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0') return false;
  for (const char* known : kSubcommands)
    if (std::string(argv[1]) == known) return false;
  std::cerr << "kvx: unknown subcommand '" << argv[1] << "'; the subcommands are info, dump, json, comment, check and "
            << "sample (kvx --help)\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kvx::tool;
#ifdef _WIN32
  // Lines end with LF and texts go out as their raw bytes, as on every other system.
  _setmode(_fileno(stdout), _O_BINARY);
#else
  // A file-size limit then makes a write fail, which is reported, instead of killing kvx.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // One subcommand is required, so bare "kvx" fails as a parse error.
  CLI::App app{"kvx - looks into Kelvrix demo files (.kvx)"};
  app.require_subcommand(1);
  app.set_version_flag("--version", kVersion);
  app.footer(kFooter);
  // "/path/file.kvx" is a file, not a Windows-style option (subcommands inherit this).
  app.allow_windows_style_options(false);

  // The "info" subcommand alone takes several files.
  std::vector<std::string> infoFiles;
  InfoOptions infoOptions;
  auto* info = app.add_subcommand(
      "info",
      "Print the information text of each demo, as the replayer shows it. Texts are the demo's own code page 1252 "
      "bytes (control characters shown as \\xHH); --utf8 converts them for a UTF-8 terminal");
  info->add_option("FILE", infoFiles, "Demo files")->required();
  // Kept so that count() can tell, after parsing, whether --unitids was given.
  auto* unitIdsOption =
      info->add_option("--unitids", infoOptions.UnitIds,
                       "Unit id table (default: unitid.txt beside kvx, which may be missing; a table given here must load)");
  info->add_flag("--utf8", infoOptions.Utf8, "Convert the texts from code page 1252 to UTF-8");

  // Shared by dump, json, comment and check. Only one subcommand runs, so they never clash.
  std::string file;
  auto* dump = app.add_subcommand(
      "dump", "One line per packet record: move, delay, sender, tick and sub-packets; unread bytes at the end are reported");
  dump->add_option("FILE", file, "Demo file")->required();

  auto* json = app.add_subcommand(
      "json", "Header, players, unit list, comments, chat, record counts and unread bytes as JSON (UTF-8)");
  json->add_option("FILE", file, "Demo file")->required();

  std::string text;
  CommentOptions commentOptions;
  auto* comment = app.add_subcommand(
      "comment",
      "Append a comment to a demo (line feeds become CR LF line breaks; at most 65529 bytes after that). The text is "
      "UTF-8 and must be in code page 1252, which demos store");
  comment->add_option("FILE", file, "Demo file")->required();
  comment->add_option("TEXT", text, "Comment text")->required();
  comment->add_flag("--cp1252", commentOptions.Cp1252, "The text is code page 1252 bytes already; store it as it is");
  comment->add_flag("--split-links", commentOptions.SplitLinks,
                    "Comment a demo that has several names (hard links): only this name gets the comment");

  auto* check = app.add_subcommand(
      "check",
      "Validate a demo: header, header checksum and every record. Exit status 0 valid (a cut last record, as a crash "
      "leaves it, is reported), 1 invalid");
  check->add_option("FILE", file, "Demo file")->required();

  SampleOptions sampleOptions;
  auto* sample = app.add_subcommand("sample", "Write a small made-up demo for trying things out");
  sample->add_option("OUT", sampleOptions.OutFile, "File to write")->required();
  sample->add_option("--records", sampleOptions.Records, "Number of packet records")
      ->check(CLI::Range(1u, 100000000u))
      ->capture_default_str();
  sample->add_option("--seed", sampleOptions.Seed, "Seed of the made-up traffic")->capture_default_str();
  sample->add_flag("--force", sampleOptions.Force, "Overwrite OUT when it exists");

  if (UnknownSubcommand(argc, argv)) return kExitError;
  // Starts as kExitError. The callbacks of report, verify and library set it during parse. The
  // other six subcommands set it afterwards from their Run function.
  int status = kExitError;
  // argv[0] is passed only when it exists. With argc 0 the callee gets nullptr.
  AddReportCommand(app, argc > 0 ? argv[0] : nullptr, status);
  AddVerifyCommand(app, status);
  AddLibraryCommand(app, argc > 0 ? argv[0] : nullptr, status);
  // The inner try turns CLI11's help, version and parse outcomes into exit codes. The outer try
  // catches errors thrown by the Run functions and by the subcommand callbacks during parse.
  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
      // app.exit prints the help or version text and returns its status. FinishOutput then runs,
      // as it does after a normal run.
      status = app.exit(e);
      FinishOutput();
      return status;
    } catch (const CLI::CallForAllHelp& e) {
      status = app.exit(e);
      FinishOutput();
      return status;
    } catch (const CLI::CallForVersion& e) {
      status = app.exit(e);
      FinishOutput();
      return status;
    } catch (const CLI::ParseError& e) {
      // app.exit prints the parse error. Its own return code is ignored, so bad arguments always
      // give kExitError.
      app.exit(e);
      return kExitError;
    }

    if (*info) {
      infoOptions.UnitIdsGiven = unitIdsOption->count() > 0;
      // Falls back to unitid.txt beside the executable. UnitIdsGiven stays false in that case, so
      // RunInfo can tell the default table, which may be missing, from one given on the command
      // line, which must load.
      if (!infoOptions.UnitIdsGiven)
        infoOptions.UnitIds =
            (std::filesystem::path(ExecutableDir(argc > 0 ? argv[0] : nullptr)) / "unitid.txt").string();
      status = RunInfo(infoFiles, infoOptions);
    } else if (*dump) {
      status = RunDump(file);
    } else if (*json) {
      status = RunJson(file);
    } else if (*comment) {
      status = RunComment(file, text, commentOptions);
    } else if (*check) {
      status = RunCheck(file);
    } else if (*sample) {
      status = RunSample(sampleOptions);
    }
    FinishOutput();
  } catch (const ToolError& e) {
    // Flushes stdout before the message goes to stderr, so output already written comes first.
    std::fflush(stdout);
    std::cerr << "kvx: " << e.what() << "\n";
    return kExitError;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::cerr << "kvx: error: " << e.what() << "\n";
    return kExitError;
  }
  // For report, verify and library this is the value their callback stored during parse.
  return status;
}
