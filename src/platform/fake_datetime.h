// A local clock that tests set by hand; its texts use a day-first short date and a
// 24-hour long time ("03/04/2001 17:05:09"), as many users' formats do, unless a test gives
// other formats.
#pragma once
#include <string>

#include "platform/datetime.h"

namespace kvx {

class TFakeDateTime : public TDateTimeSource {
 public:
  TFakeDateTime() = default;
  explicit TFakeDateTime(const TLocalTime& now) : FNow(now) {}

  TLocalTime Now() override { return FNow; }
  std::string DateTimeText() override;
  std::string TimeText() override;

  std::string ShortDateFormat() override { return FShortDate; }
  std::string LongTimeFormat() override { return FLongTime; }

  void Set(const TLocalTime& now) { FNow = now; }
  void SetFormats(const std::string& shortDate, const std::string& longTime) {
    FShortDate = shortDate;
    FLongTime = longTime;
  }

 private:
  TLocalTime FNow{2001, 4, 3, 17, 5, 9, 0};
  std::string FShortDate = "dd/MM/yyyy";
  std::string FLongTime = "HH:mm:ss";
};

}  // namespace kvx
