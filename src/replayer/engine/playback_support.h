// Small text and sub-packet helpers of the playback engine: the game's trimming and letter
// case, decimal arguments, the fixed number format of the statistics answers, and a walk
// over a run of sub-packets that cuts exactly as the codec's splitter does, without copying.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "wire/packet.h"

namespace kvx::playback {

// Without the characters up to the blank (control characters and zero bytes included) at
// both ends, as the game's tools trim.
std::string Trim(const std::string& text);
std::string UpperCase(const std::string& text);  // ASCII letters only
// A decimal integer (optional sign, digits, within 32 bits); nothing for anything else.
std::optional<std::int32_t> ParseDecimal(const std::string& text);
// Fixed notation without decimals, rounded half away from zero ("-0" never appears).
std::string FixedNoDecimals(double value);
// Rounds half to even, as the window toolkit's Round does.
std::int64_t RoundHalfEven(double value);
// The text of a chat field: up to the first zero byte, at most `limit` bytes.
std::string FieldText(const char* data, std::size_t size, std::size_t limit);
float FloatAt(const char* data, std::size_t at);
std::uint32_t U32At(const char* data, std::size_t at);

// Calls f(pointer, length) for each sub-packet of s from `from`, cut by the game's length
// table. A sub-packet whose length is unknown or reaches past the end takes the rest, and
// after each cut at most the game's body limit is kept, as the splitter does. f returns
// false to stop.
template <class F>
void ForEachSubPacket(const std::string& s, std::size_t from, F&& f) {
  std::size_t at = from;
  std::size_t end = s.size();
  while (at < end) {
    const std::size_t remaining = end - at;
    const int n = TPacket::SplitLength(s, at);
    const std::size_t length = (n <= 0 || static_cast<std::size_t>(n) > remaining) ? remaining : static_cast<std::size_t>(n);
    if (!f(s.data() + at, length)) return;
    at += length;
    end = std::min(end, at + kMaxBody);
  }
}

}  // namespace kvx::playback
