// Local date and time in the user's own formats (short date, long time).
#include <windows.h>

#include <cstdio>

#include "platform/win32/services.h"

namespace kvx {

namespace {

TLocalTime FromSystemTime(const SYSTEMTIME& st) {
  return TLocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

std::string ShortDateText(const SYSTEMTIME& st) {
  char text[128];
  if (GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, text, sizeof text) > 0) return text;
  // The locale cannot say: a plain numeric date still names the day.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
  return text;
}

std::string LongTimeText(const SYSTEMTIME& st) {
  char text[128];
  // No flags and no format: the user's long time format.
  if (GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, text, sizeof text) > 0) return text;
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", st.wHour, st.wMinute, st.wSecond);
  return text;
}

}  // namespace

TLocalTime TWin32DateTime::Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return FromSystemTime(st);
}

std::string TWin32DateTime::DateTimeText() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return ShortDateText(st) + " " + LongTimeText(st);
}

namespace {
std::string LocaleText(LCTYPE what) {
  char text[128];
  return GetLocaleInfoA(LOCALE_USER_DEFAULT, what, text, sizeof text) > 0 ? text : "";
}
}  // namespace

std::string TWin32DateTime::ShortDateFormat() { return LocaleText(LOCALE_SSHORTDATE); }

std::string TWin32DateTime::LongTimeFormat() { return LocaleText(LOCALE_STIMEFORMAT); }

std::string TWin32DateTime::TimeText() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LongTimeText(st);
}

}  // namespace kvx
