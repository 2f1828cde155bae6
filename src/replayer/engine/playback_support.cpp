/*
 * Helpers the playback engine uses on chat lines and sub-packet bytes: trimming, ASCII
 * upper-casing, strict decimal parsing, two rounding rules and little-endian reads. None of them
 * keeps state.
 */
#include "replayer/engine/playback_support.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kvx::playback {

// Bytes are compared unsigned, so bytes 0x80 and above count as text and are kept. Text that is
// all blanks gives an empty string.
std::string Trim(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

std::string UpperCase(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// An empty text or a lone sign fails. The loop gives up past 2^31, so "-2147483648" passes, while
// "2147483648" passes the loop and then fails the final range check.
std::optional<std::int32_t> ParseDecimal(const std::string& text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at >= text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Rounds half away from zero, so 2.5 gives "3" and -2.5 gives "-3".
std::string FixedNoDecimals(double value) {
  double rounded = std::round(value);
  if (rounded == 0) rounded = 0;  // no "-0"
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", rounded);
  return text;
}

// Under the default rounding mode nearbyint rounds ties to even, so 2.5 gives 2 and 3.5 gives 4.
std::int64_t RoundHalfEven(double value) { return static_cast<std::int64_t>(std::nearbyint(value)); }

// The field is cut at `limit` first, then at the first zero byte inside that prefix.
std::string FieldText(const char* data, std::size_t size, std::size_t limit) {
  const std::size_t n = std::min(size, limit);
  const void* zero = std::memchr(data, 0, n);
  return std::string(data, zero ? static_cast<const char*>(zero) - data : n);
}

// Reads little-endian whatever the host's byte order is. Four bytes from `at` must exist.
std::uint32_t U32At(const char* data, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(data) + at;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float FloatAt(const char* data, std::size_t at) {
  const std::uint32_t bits = U32At(data, at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace kvx::playback
