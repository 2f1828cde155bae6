// The local date and time, as numbers and as texts in the user's own formats.
#pragma once
#include <cstdint>
#include <string>

namespace kvx {

struct TLocalTime {
  int Year = 1899;
  int Month = 12;  // 1 to 12
  int Day = 30;    // 1 to 31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

class TDateTimeSource {
 public:
  virtual ~TDateTimeSource() = default;
  virtual TLocalTime Now() = 0;
  // The user's short date format, a blank, then the long time format: "16/12/2026 05:51:56".
  virtual std::string DateTimeText() = 0;
  // The long time format alone: "05:51:56".
  virtual std::string TimeText() = 0;
  // The user's short date and long time formats as pictures ("dd/MM/yyyy", "HH:mm:ss"), so a
  // call log can give the same texts elsewhere; empty when the platform cannot say.
  virtual std::string ShortDateFormat() { return {}; }
  virtual std::string LongTimeFormat() { return {}; }
};

// A date or time in a picture of the platform's kind: d dd (ddd dddd: English day names),
// M MM (MMM MMMM: English month names), y yy yyyy, h hh H HH, m mm, s ss, t tt (A/P, AM/PM),
// text in single quotes ('' is a quote); any other character stands for itself.
std::string FormatDateTime(const std::string& picture, const TLocalTime& time);

// Whole days from 30 December 1899 to the given date of the (proleptic) Gregorian
// calendar; negative before it. The month and day are not range-checked beyond what the
// arithmetic needs: out-of-range values roll over into the neighbouring months.
std::int32_t DaysSince1899(int year, int month, int day);
inline std::int32_t DaysSince1899(const TLocalTime& time) { return DaysSince1899(time.Year, time.Month, time.Day); }

}  // namespace kvx
