// The information text the demo browser shows for a selected demo file, as lines of
// code-page-1252 bytes. Shared by the replayer's window and the command-line tool.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvx {

class TSaveFile;
class TUnitIds;

inline constexpr char kInvalidDemoText[] = "This is not a valid Kelvrix file";
inline constexpr char kRecordedTheGameMark[] = " <<-- Recorded the game";
inline constexpr char kSeparatorLine[] = "-----------------";

// The lines for `demo` (read header-only or fully) named `listedName` as the file list
// shows it. `unitIds` may be null: then, as with a failed table, no unit sets are listed.
std::vector<std::string> DemoInfoLines(const TSaveFile& demo, const std::string& listedName,
                                       const TUnitIds* unitIds);

// The lines of an invalid demo for a reader status other than 0.
std::vector<std::string> InvalidDemoLines(std::uint8_t status);

// Lobby chat cut at CR bytes: while more than one byte remains, the bytes before the next
// CR make a line and everything up to and including that CR goes. A last byte alone
// (usually a line feed) is not shown; two or more bytes without a CR make a last line.
std::vector<std::string> LobbyChatLines(const std::string& chat);

// A text cut at its CR LF line breaks.
std::vector<std::string> SplitCrLfLines(const std::string& text);

// Unit-set names of a demo's unit-list block: the block built into a unit list, the
// entries not in use dropped, the remaining ids looked up in the table.
std::vector<std::string> UnitSetNames(const std::string& unitListBlock, const TUnitIds* unitIds);

}  // namespace kvx
