// The optional text summary the recorder writes beside a finished demo file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvx {

struct TDemoSummaryInfo {
  std::vector<std::string> PlayerNames;  // in player order
  std::string MapName;
  std::uint32_t MaxUnits = 0;
  std::string DateText;  // when the summary is written, same format as the header's date
  std::string ChatLog;   // written unchanged: lobby lines end with CR, game lines with CR LF
};

// The demo name with a final ".kvx" (exact letter case) replaced by ".txt"; any other name
// gets ".txt" appended.
std::string SummaryFileName(const std::string& demoFileName);
// The summary's bytes, lines ended by CR LF.
std::string SummaryText(const TDemoSummaryInfo& info);
// Writes the summary beside the demo, overwriting an existing file. Returns false when the
// file cannot be created; the recording itself is not affected.
bool WriteDemoSummary(const std::string& demoFileName, const TDemoSummaryInfo& info);

}  // namespace kvx
