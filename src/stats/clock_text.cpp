/*
 * Formats a second count as clock text, adding an hours field only from 3600 seconds on.
 */
#include "stats/clock_text.h"

#include <cstdio>

namespace kvx::stats {

std::string ClockText(std::uint64_t seconds) {
  char text[32];
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  // For example, 3725 gives "1:02:05" and 59 gives "0:59"; the leading field is never zero-padded.
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", n(seconds / 3600), n(seconds / 60 % 60), n(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", n(seconds / 60), n(seconds % 60));
  return text;
}

}  // namespace kvx::stats
