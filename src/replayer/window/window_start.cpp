// The replayer's command line.
#include "replayer/window/window_start.h"

namespace kvx {

// Each argument gets one blank after it, then bytes of 0x20 or below are cut from both ends:
// {"C:\My", "Demos\a.kvx"} becomes "C:\My Demos\a.kvx", while blanks inside, even doubled ones
// from an empty argument, stay.
std::string JoinArguments(const std::vector<std::string>& arguments) {
  std::string joined;
  for (const std::string& a : arguments) joined += a + " ";
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t b = 0, e = joined.size();
  while (b < e && blank(joined[b])) ++b;
  while (e > b && blank(joined[e - 1])) --e;
  return joined.substr(b, e - b);
}

std::string DirectoryOfPath(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

TStartRequest StartRequestOf(const std::vector<std::string>& arguments) {
  TStartRequest request;
  const std::string joined = JoinArguments(arguments);
  if (joined.empty()) return request;
  // The comparison happens after joining and trimming, so only the exact text "---cp" selects the
  // control panel; "---cp x" is taken as a demo path.
  if (joined == kControlPanelArgument) {
    request.Mode = TStartMode::ControlPanel;
    return request;
  }
  request.Mode = TStartMode::Demo;
  request.DemoDirectory = DirectoryOfPath(joined);
  // The name is whatever follows the directory: "C:\kvx\d.kvx" gives "C:\kvx\" and "d.kvx", and a
  // path ending in a separator gives an empty name.
  request.DemoName = joined.substr(request.DemoDirectory.size());
  return request;
}

}  // namespace kvx
