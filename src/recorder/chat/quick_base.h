// Quick bases: the host announces a layout of buildings (the standard one or a base file) and,
// once during play, each player may have it placed around the first building he erected.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/dplay.h"
#include "recorder/chat/chat_state.h"

namespace kvx::recorder {

class TDPlay;

// The built-in layout: 15 buildings per side, side 0 in entries 1-15, side 1 in 16-30.
TBaseTable StandardBase();

// A base file read whole, or the reply that says why it was refused.
struct TBaseFileResult {
  std::optional<TBaseTable> Table;  // set only when every line was read
  std::string Error;                // "Erroneous number of possible buildings", "Erroneous base file1".."5"
};
// Lines end with LF or CR LF; blanks and control characters around a line are dropped, empty
// lines and lines beginning with ";" skipped. The count (1..100), then entries "n type x z value;".
TBaseFileResult ParseBaseFile(const std::string& text);

// Reads a whole text file of at most `limit` bytes; nothing for a missing, unreadable, special
// or larger file.
std::optional<std::string> ReadSmallTextFile(const std::string& path, std::size_t limit);
// Tests watch which files the chat commands look at; an empty function stops watching.
void SetFileReadObserver(std::function<void(const std::string&)> observer);

// ".base": `path` empty chooses the standard base; otherwise the base file at `path` (which the
// caller built from the recorder's directory). Answers every player.
void ChooseQuickBase(TDPlay& proxy, const std::string& path);

// ".dobase" on the host: places the buildings for player `id` around its first building.
void BuildBase(TDPlay& proxy, dp::DPID id);

// The three sub-packets (creation, 11, 14) of one building; none when a coordinate would leave
// 1..65535.
std::string BuildingRun(const TBaseEntry& entry, std::uint16_t unit, std::uint16_t startX, std::uint16_t startY,
                        std::uint16_t startZ, dp::DPID owner);

}  // namespace kvx::recorder
