// Texts the recorder builds.
#include "recorder/core/recorder_text.h"

#include "wire/textdata.h"

namespace kvx::recorder {

std::string ChatText(const std::string& text) { return text.substr(0, kChatTextSize); }

std::string ForeignText(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '>') c = ')';
  return out;
}

std::string DemoFileNamePart(const std::string& text) {
  std::string out = SafeFileName(text);
  for (char& c : out)
    if (c == '"' || c == '|') c = '_';
  return out;
}

std::string TrimmedChatLine(const std::string& line) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t b = line.empty() ? 0 : 1;  // the type byte
  // The game pads the text with zero bytes; whatever stands behind the first one is not text.
  std::size_t e = line.find('\0', b);
  if (e == std::string::npos) e = line.size();
  while (b < e && blank(line[b])) ++b;
  while (e > b && blank(line[e - 1])) --e;
  return line.substr(b, e - b);
}

}  // namespace kvx::recorder
