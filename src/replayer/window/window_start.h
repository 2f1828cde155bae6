// What the replayer makes of its command line: the arguments joined with single blanks
// (a path with blanks may come split), "---cp" for the settings page alone, otherwise the
// path of a demo to select and show.
#pragma once
#include <string>
#include <vector>

namespace kvx {

inline constexpr char kControlPanelArgument[] = "---cp";

enum class TStartMode { Browser, ControlPanel, Demo };

struct TStartRequest {
  TStartMode Mode = TStartMode::Browser;
  std::string DemoDirectory;  // with a final backslash; empty for a bare name (current directory)
  std::string DemoName;       // the name as the file list shows it
};

// The arguments (without the program's name), each followed by one blank, then trimmed.
std::string JoinArguments(const std::vector<std::string>& arguments);

TStartRequest StartRequestOf(const std::vector<std::string>& arguments);

// The directory part of a program path with a final backslash ("C:\kvx\server.exe" ->
// "C:\kvx\").
std::string DirectoryOfPath(const std::string& path);

}  // namespace kvx
