// Texts the recorder builds: chat lines for the players' games and names of demo files.
#pragma once
#include <string>

namespace kvx::recorder {

// A chat sub-packet carries 64 text bytes; a longer recorder text is cut so the sub-packet
// stays 65 bytes and nothing after it can pass for game sub-packets.
inline constexpr std::size_t kChatTextSize = 64;
std::string ChatText(const std::string& text);

// A foreign string (a player or map name, a path, another program's text) inside a recorder
// line: its ">" become ")" so no recorder takes the line for a player's command.
std::string ForeignText(const std::string& text);

// A file name the recorder builds from players' texts: only the safe characters stay, and
// '"' and '|' become '_' as well.
std::string DemoFileNamePart(const std::string& text);

// A chat line without its type byte and the blanks, zero bytes and control characters around it.
std::string TrimmedChatLine(const std::string& line);

}  // namespace kvx::recorder
