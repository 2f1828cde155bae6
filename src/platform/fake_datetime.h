// A local clock that tests set by hand; its texts use a day-first short date and a
// 24-hour long time ("03/04/2001 17:05:09"), as many users' formats do.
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

  void Set(const TLocalTime& now) { FNow = now; }

 private:
  TLocalTime FNow{2001, 4, 3, 17, 5, 9, 0};
};

}  // namespace kvx
