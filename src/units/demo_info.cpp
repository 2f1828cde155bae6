/*
 * Builds the information text for one demo as a list of lines. An invalid reader status gives only
 * a fixed three-line notice. A valid demo gives header fields, then the players, then three
 * optional sections: unit sets, file comments and lobby chat. Unit sets come from rebuilding the
 * demo's unit-list block with TUnitSync and looking the remaining ids up in a TUnitIds table.
 * Comments are split at CR LF and lobby chat at CR, each by its own public helper.
 */
#include "units/demo_info.h"

#include "units/unitid.h"
#include "units/unitsync.h"
#include "demo/savefile.h"

namespace kvx {

namespace {
// Indexed by reader status. Entry 0 stands for a valid status and is empty; statuses 1 to 4 pick
// their own text.
const char* const kStatusTexts[] = {
    "",
    "Unknown error",
    "We are sorry, but old versions of the file format are not supported since they contain corrupted packets",
    "The header is incorrect",
    "This file is too new. Please upgrade your replayer",
};
}  // namespace

std::vector<std::string> InvalidDemoLines(std::uint8_t status) {
  // A status the reader never gives still gets a text rather than an empty line.
  const char* reason = status >= 1 && status <= 4 ? kStatusTexts[status] : kStatusTexts[1];
  return {kInvalidDemoText, "", reason};
}

std::vector<std::string> LobbyChatLines(const std::string& chat) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // The loop runs only while at least two bytes remain, so "hi\r\n" gives "hi" and drops the lone
  // "\n". The value of at never passes the string's size, so the subtraction cannot wrap.
  while (chat.size() - at > 1) {
    const std::size_t cr = chat.find('\r', at);
    if (cr == std::string::npos) {
      lines.push_back(chat.substr(at));
      break;
    }
    lines.push_back(chat.substr(at, cr - at));
    at = cr + 1;
  }
  return lines;
}

std::vector<std::string> SplitCrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Every call yields at least one line: an empty text gives one empty line, and a text ending in
  // CR LF gives a trailing empty line.
  for (;;) {
    const std::size_t brk = text.find("\r\n", at);
    if (brk == std::string::npos) {
      lines.push_back(text.substr(at));
      return lines;
    }
    lines.push_back(text.substr(at, brk - at));
    at = brk + 2;
  }
}

std::vector<std::string> UnitSetNames(const std::string& unitListBlock, const TUnitIds* unitIds) {
  // With a null or failed table, the unit list is never built.
  if (unitIds == nullptr || unitIds->Failed()) return {};
  TUnitSync units(unitListBlock);
  // Only enabled entries are looked up, including the extra unit type the constructor appends as
  // enabled.
  units.DropDisabled();
  return unitIds->SectionsFor(units.UnitIds());
}

std::vector<std::string> DemoInfoLines(const TSaveFile& demo, const std::string& listedName,
                                       const TUnitIds* unitIds) {
  if (demo.Status != kStatusValid) return InvalidDemoLines(demo.Status);

  std::vector<std::string> lines;
  lines.push_back("Name of file: " + listedName);
  lines.push_back("Recorded with version: " + demo.VersionText);
  if (!demo.RecordedAt.empty()) lines.push_back("Recorded at: " + demo.RecordedAt);
  lines.push_back("Number of players: " + std::to_string(demo.PlayerCount));
  lines.push_back("Map name: " + demo.MapName);
  lines.push_back("Max units: " + std::to_string(demo.MaxUnits));
  lines.push_back("Filesize: " + demo.FileSize);
  lines.push_back("");
  lines.push_back("The players");
  lines.push_back(kSeparatorLine);
  // Players is read at positions 1 to players, so the count is capped at kMaxPlayers to stay
  // inside the array.
  const int players = demo.PlayerCount <= TSaveFile::kMaxPlayers ? demo.PlayerCount : TSaveFile::kMaxPlayers;
  for (int k = 1; k <= players; ++k) {
    std::string line = demo.Players[static_cast<std::size_t>(k)].Name;
    // Position 1 is marked as the player who recorded the game.
    if (k == 1) line += kRecordedTheGameMark;
    lines.push_back(line);
  }
  lines.push_back("");

  const std::vector<std::string> unitSets = UnitSetNames(demo.UnitList, unitIds);
  if (!unitSets.empty()) {
    lines.push_back("Extra units used in this game:");
    lines.push_back(kSeparatorLine);
    lines.insert(lines.end(), unitSets.begin(), unitSets.end());
  }
  if (!demo.CommentText.empty()) {
    lines.push_back("");
    lines.push_back("Comments in this file");
    lines.push_back(kSeparatorLine);
    for (auto& line : SplitCrLfLines(demo.CommentText)) lines.push_back(std::move(line));
  }
  if (!demo.LobbyChat.empty()) {
    lines.push_back("");
    lines.push_back("Lobby chat");
    lines.push_back(kSeparatorLine);
    for (auto& line : LobbyChatLines(demo.LobbyChat)) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace kvx
