// Durations as players read them on a clock.
#pragma once
#include <cstdint>
#include <string>

namespace kvx::stats {

// "m:ss", or "h:mm:ss" from an hour on.
std::string ClockText(std::uint64_t seconds);

}  // namespace kvx::stats
