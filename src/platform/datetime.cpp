#include "platform/datetime.h"

namespace kvx {

namespace {

// Days from 1 January 1970 to the given Gregorian date (counted in 400-year eras,
// so it is exact for every date, before 1970 too).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::int32_t DaysSince1899(int year, int month, int day) {
  // Normalise the month into 1..12, carrying whole years, so odd input cannot
  // index outside the month arithmetic.
  std::int64_t y = year;
  std::int64_t m = static_cast<std::int64_t>(month) - 1;
  y += m >= 0 ? m / 12 : (m - 11) / 12;
  m = ((m % 12) + 12) % 12 + 1;
  static const std::int64_t kEpoch = DaysFromCivil(1899, 12, 30);
  return static_cast<std::int32_t>(DaysFromCivil(y, m, 1) + (static_cast<std::int64_t>(day) - 1) - kEpoch);
}

}  // namespace kvx
