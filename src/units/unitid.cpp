#include "units/unitid.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_set>

namespace kvx {

std::string TrimLine(const std::string& line) {
  auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t first = 0;
  std::size_t last = line.size();
  while (first < last && isBlank(line[first])) ++first;
  while (last > first && isBlank(line[last - 1])) --last;
  return line.substr(first, last - first);
}

bool ParseUnitIdHex(const std::string& text, std::uint32_t& id) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  int significant = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return false;
    if (significant > 0 || digit != 0) ++significant;
    // A number that does not fit 64 bits is not a valid identifier.
    if (significant > 16) return false;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  id = static_cast<std::uint32_t>(value);
  return true;
}

TUnitIds::TUnitIds(const std::string& path, TUnitIdReport report) {
  std::error_code error;
  std::ifstream in;
  // A directory opens as a stream on some systems but cannot be read as the table.
  if (!std::filesystem::is_directory(path, error)) in.open(path, std::ios::binary);
  if (!in.is_open()) {
    if (report) report(TUnitIdProblem::FileMissing, kUnitIdMissingText);
    return;
  }
  Load(in, report);
}

TUnitIds::TUnitIds(std::istream& in, TUnitIdReport report) { Load(in, report); }

void TUnitIds::Load(std::istream& in, const TUnitIdReport& report) {
  FFailed = true;
  // Lists and sections are addressed by index: appending may move them in memory.
  // Group -1 is the common group.
  constexpr long kCommon = -1;
  long currentList = kCommon;
  long sectionGroup = kCommon;
  long sectionIndex = -1;  // -1: no section yet
  auto listAt = [&](long group) -> std::vector<TSection>& {
    return group == kCommon ? FCommon : FGroups[static_cast<std::size_t>(group)];
  };
  std::string raw;
  while (std::getline(in, raw)) {  // the CR of a CR LF ending goes with the trimming
    const std::string line = TrimLine(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '+') {
      FGroups.emplace_back();
      currentList = static_cast<long>(FGroups.size()) - 1;
      continue;
    }
    if (line[0] == '=') {
      auto& list = listAt(currentList);
      list.push_back(TSection{line.substr(1), {}});
      sectionGroup = currentList;
      sectionIndex = static_cast<long>(list.size()) - 1;
      continue;
    }
    if (sectionIndex < 0) {
      if (report) report(TUnitIdProblem::IdBeforeSection, kUnitIdBeforeSectionText);
      return;
    }
    std::uint32_t id = 0;
    if (!ParseUnitIdHex(line, id)) {
      if (report) report(TUnitIdProblem::NonHexId, std::string(kUnitIdNonHexText) + line + ")");
      return;
    }
    listAt(sectionGroup)[static_cast<std::size_t>(sectionIndex)].Ids.push_back(id);
  }
  // A read error other than the end of the file leaves the table failed.
  if (in.bad()) return;
  FFailed = false;
}

std::vector<std::string> TUnitIds::SectionsFor(const std::vector<std::uint32_t>& ids) const {
  std::vector<std::string> result;
  if (FFailed) return result;
  const std::unordered_set<std::uint32_t> wanted(ids.begin(), ids.end());
  auto matches = [&](const TSection& section) {
    return std::any_of(section.Ids.begin(), section.Ids.end(),
                       [&](std::uint32_t id) { return wanted.count(id) != 0; });
  };
  for (const auto& group : FGroups) {
    result.clear();
    for (const auto& section : group)
      if (matches(section)) result.push_back(section.Name);
    if (!result.empty()) break;
  }
  for (const auto& section : FCommon)
    if (matches(section)) result.push_back(section.Name);
  return result;
}

}  // namespace kvx
