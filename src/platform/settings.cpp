/*
 * Parses stored texts as 32-bit integers and builds the typed reads and writes of a settings
 * section on its two text primitives, ReadText and WriteText.
 */
#include "platform/settings.h"

#include <limits>

namespace kvx {

std::optional<std::int32_t> ParseSettingInteger(std::string_view text) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
    negative = text[begin] == '-';
    ++begin;
  }
  // An empty text, one of blanks only, or a lone sign ends here with no number.
  if (begin == end) return std::nullopt;
  // Accumulate as a magnitude so that the most negative value still fits.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // Checking after each digit keeps the 64-bit magnitude far from overflow; "-2147483648"
    // reaches exactly the limit 2147483648 and is accepted, while "2147483648" exceeds 2147483647
    // and is rejected.
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::string TSettingsStore::ReadString(const std::string& name, const std::string& fallback) {
  std::optional<std::string> text = ReadText(name);
  return text ? *text : fallback;
}

std::int32_t TSettingsStore::ReadInteger(const std::string& name, std::int32_t fallback) {
  std::optional<std::string> text = ReadText(name);
  if (!text) return fallback;
  // A text that is present but not a number, such as "abc" or "1.5", also yields the fallback.
  return ParseSettingInteger(*text).value_or(fallback);
}

bool TSettingsStore::ReadBool(const std::string& name, bool fallback) {
  // The fallback goes through ReadInteger as 1 or 0, so a missing or non-numeric value returns it
  // unchanged.
  return ReadInteger(name, fallback ? 1 : 0) != 0;
}

bool TSettingsStore::WriteString(const std::string& name, const std::string& text) {
  return WriteText(name, text);
}

bool TSettingsStore::WriteInteger(const std::string& name, std::int32_t value) {
  return WriteText(name, std::to_string(value));
}

bool TSettingsStore::WriteBool(const std::string& name, bool value) {
  return WriteText(name, value ? "1" : "0");
}

}  // namespace kvx
