#include "platform/fake_datetime.h"

#include <cstdio>

namespace kvx {

std::string TFakeDateTime::DateTimeText() {
  char date[48];
  std::snprintf(date, sizeof date, "%02d/%02d/%04d ", FNow.Day, FNow.Month, FNow.Year);
  return date + TimeText();
}

std::string TFakeDateTime::TimeText() {
  char time[40];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", FNow.Hour, FNow.Minute, FNow.Second);
  return time;
}

}  // namespace kvx
