// The unit id table: named sections of unit type identifiers, read from "unitid.txt",
// that tell the user which unit sets a demo needs.
#pragma once
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace kvx {

inline constexpr char kUnitIdFileName[] = "unitid.txt";
inline constexpr char kUnitIdMissingText[] = "No unitid.txt found";
inline constexpr char kUnitIdBeforeSectionText[] = "Unit id before section found.. Not good";
inline constexpr char kUnitIdNonHexText[] = "Non-hex unit id found. (";

// Why loading stopped. The window shows a missing file as an error dialog and the
// others as plain messages; the command-line tool prints them all to stderr.
enum class TUnitIdProblem { FileMissing, IdBeforeSection, NonHexId };
using TUnitIdReport = std::function<void(TUnitIdProblem problem, const std::string& text)>;

class TSection {
 public:
  std::string Name;
  std::vector<std::uint32_t> Ids;
};

class TUnitIds {
 public:
  // Loads the file at `path`; problems go to `report` (may be empty) and leave the table failed.
  explicit TUnitIds(const std::string& path, TUnitIdReport report = {});
  // Loads from an already open stream (a missing stream is the caller's business).
  explicit TUnitIds(std::istream& in, TUnitIdReport report = {});

  // Names of the sections the given unit ids touch: the matching sections of the first
  // "+" group with any match, then the matching common sections. Empty when failed.
  std::vector<std::string> SectionsFor(const std::vector<std::uint32_t>& ids) const;

  bool Failed() const { return FFailed; }
  const std::vector<TSection>& Common() const { return FCommon; }
  const std::vector<std::vector<TSection>>& Groups() const { return FGroups; }

 private:
  void Load(std::istream& in, const TUnitIdReport& report);

  std::vector<TSection> FCommon;
  std::vector<std::vector<TSection>> FGroups;
  bool FFailed = true;
};

// A unit id line: hexadecimal digits only, no prefix, value within 64 bits; the low
// 32 bits are kept. False for anything else.
bool ParseUnitIdHex(const std::string& text, std::uint32_t& id);

// The line with leading and trailing blanks and control characters (bytes up to 0x20) removed.
std::string TrimLine(const std::string& line);

}  // namespace kvx
