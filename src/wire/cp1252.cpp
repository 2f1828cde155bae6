// Code page 1252 to Unicode: one table for the bytes 0x80..0x9F, the rest map to themselves.
#include "wire/cp1252.h"

namespace kvx::wire {

namespace {
// Indexed by the byte minus 0x80, covering exactly the 32 bytes 0x80..0x9F that Cp1252CodePoint
// looks up.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}  // namespace

// Bytes below 0x80 and from 0xA0 up return their own value, e.g. 0xE9 gives U+00E9.
std::uint32_t Cp1252CodePoint(unsigned char b) { return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b; }

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // Two-byte form for U+0080..U+07FF: U+00E9 becomes C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Three-byte form: U+20AC, from byte 0x80, becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Cp1252ToUtf8(const std::string& text) {
  std::string out;
  // Each byte yields one to three output bytes; the extra quarter is only a first guess.
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) AppendUtf8(out, Cp1252CodePoint(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace kvx::wire

namespace kvx::wire {

std::string Cp1252Lower(const std::string& text) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    // A capital moves up by 0x20, e.g. 0xC4 becomes 0xE4; 0x8A becomes 0x9A and 0x9F becomes 0xFF.
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) c = static_cast<char>(b + 0x20);
    else if (b == 0x8A || b == 0x8C || b == 0x8E) c = static_cast<char>(b + 0x10);
    else if (b == 0x9F) c = static_cast<char>(0xFF);
  }
  return out;
}

}  // namespace kvx::wire
