/*
 * Derives the summary's name from the demo's name, builds its lines with CR LF breaks, and writes
 * them to that file. Only a failure to create the file is caught; it is logged and turned into
 * false.
 */
#include "demo/demo_summary.h"

#include "demo/demo_format.h"
#include "wire/logging.h"

namespace kvx {

namespace {
constexpr char kCrLf[] = "\r\n";
}

std::string SummaryFileName(const std::string& demoFileName) {
  const std::string ext = demo::kDemoExtension;
  // The extension comparison is exact: "game.kvx" becomes "game.txt", while "game.KVX" becomes
  // "game.KVX.txt".
  if (demoFileName.size() >= ext.size() &&
      demoFileName.compare(demoFileName.size() - ext.size(), ext.size(), ext) == 0)
    return demoFileName.substr(0, demoFileName.size() - ext.size()) + demo::kSummaryExtension;
  return demoFileName + demo::kSummaryExtension;
}

std::string SummaryText(const TDemoSummaryInfo& info) {
  std::string t;
  t += "Num players: " + std::to_string(info.PlayerNames.size()) + kCrLf;
  t += std::string("Players in game:") + kCrLf;
  for (const std::string& name : info.PlayerNames) t += name + kCrLf;
  t += "Map played: " + info.MapName + kCrLf;
  t += "Max units: " + std::to_string(info.MaxUnits) + kCrLf;
  t += "Date recorded: " + info.DateText + kCrLf;
  t += std::string("Chat msgs sent:") + kCrLf;
  // The chat log keeps its own line ends and gets one more CR LF after it.
  t += info.ChatLog + kCrLf;
  return t;
}

bool WriteDemoSummary(const std::string& demoFileName, const TDemoSummaryInfo& info) {
  const std::string text = SummaryText(info);
  try {
    TFileStream file(SummaryFileName(demoFileName), TFileMode::Create);
    // A short write also returns false.
    return file.Write(text.data(), text.size()) == text.size();
  } catch (const EFCreateError&) {
    Log.Add("Unable to create summary file " + SummaryFileName(demoFileName));
    return false;
  }
}

}  // namespace kvx
