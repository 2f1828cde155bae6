/*
 * Converts Gregorian dates to day counts and formats a TLocalTime through a picture string.
 * DaysFromCivil counts days from 1970 in 400-year eras. DaysSince1899 normalises the month and
 * rebases that count on 30 December 1899. FormatDateTime uses that count to find the weekday, then
 * walks the picture one run of equal characters at a time.
 */
#include "platform/datetime.h"

#include <algorithm>
#include <cstdio>

namespace kvx {

namespace {

// Days from 1 January 1970 to the given Gregorian date (counted in 400-year eras,
// so it is exact for every date, before 1970 too).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February count as months 13 and 14 of the year before, so a year runs from March
  // to February and the leap day falls at its end.
  y -= m <= 2 ? 1 : 0;
  // Floor division for negative years: y = -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year: March gives (0+2)/5 = 0 and January (153*10+2)/5 = 306. For 30
  // December 1899 this gives doy 304 and doe 109511, and the result is -25569.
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
  // Month 13 carries into January of the next year; month 0 borrows December of the year before.
  y += m >= 0 ? m / 12 : (m - 11) / 12;
  m = ((m % 12) + 12) % 12 + 1;
  static const std::int64_t kEpoch = DaysFromCivil(1899, 12, 30);
  // The day is added as an offset, so day 0 or day 32 rolls into the neighbouring month; 1 January
  // 1970 gives 25569.
  return static_cast<std::int32_t>(DaysFromCivil(y, m, 1) + (static_cast<std::int64_t>(day) - 1) - kEpoch);
}

namespace {

std::string Number(int value, std::size_t digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*d", static_cast<int>(digits), value);
  return text;
}

const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::string FormatDateTime(const std::string& picture, const TLocalTime& time) {
  std::string text;
  const int hour12 = time.Hour % 12 == 0 ? 12 : time.Hour % 12;
  // 30 December 1899 was a Saturday.
  const int weekday = static_cast<int>(((DaysSince1899(time) % 7) + 7 + 6) % 7);
  // Month names index this clamped value; the numeric M and MM forms still print time.Month
  // unchanged.
  const int month = time.Month >= 1 && time.Month <= 12 ? time.Month : 1;
  for (std::size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    std::size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    // Quoted text is copied as it stands, with '' inside it giving one quote; a missing closing
    // quote runs to the end of the picture.
    if (c == '\'') {
      std::size_t end = i + 1;
      for (; end < picture.size(); ++end) {
        if (picture[end] != '\'') {
          text += picture[end];
        } else if (end + 1 < picture.size() && picture[end + 1] == '\'') {
          text += '\'';
          ++end;
        } else {
          break;
        }
      }
      i = end + 1;
      continue;
    }
    switch (c) {
      case 'd':
        text += run >= 4 ? std::string(kDayNames[weekday])
                : run == 3 ? std::string(kDayNames[weekday]).substr(0, 3)
                           : Number(time.Day, run);
        break;
      case 'M':
        text += run >= 4 ? std::string(kMonthNames[month - 1])
                : run == 3 ? std::string(kMonthNames[month - 1]).substr(0, 3)
                           : Number(time.Month, run);
        break;
      case 'y':
        // y gives the last digit (2005 gives 5), yy two digits (05), and three or more the whole
        // year padded to four.
        text += run >= 3 ? Number(time.Year, 4) : run == 2 ? Number(time.Year % 100, 2) : Number(time.Year % 100, 1);
        break;
      case 'h': text += Number(hour12, std::min<std::size_t>(run, 2)); break;
      case 'H': text += Number(time.Hour, std::min<std::size_t>(run, 2)); break;
      case 'm': text += Number(time.Minute, std::min<std::size_t>(run, 2)); break;
      case 's': text += Number(time.Second, std::min<std::size_t>(run, 2)); break;
      case 't': text += run >= 2 ? (time.Hour < 12 ? "AM" : "PM") : (time.Hour < 12 ? "A" : "P"); break;
      // Any other character is repeated as often as it appears, so "//" stays "//".
      default: text.append(run, c); break;
    }
    i += run;
  }
  return text;
}

}  // namespace kvx
