// A tick clock that tests set and advance by hand.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace kvx {

class TFakeClock : public TClock {
 public:
  explicit TFakeClock(std::uint32_t start = 0) : FNow(start) {}
  std::uint32_t TickCount() override { return FNow; }
  void Set(std::uint32_t now) { FNow = now; }
  // Wraps like the system's count.
  void Advance(std::uint32_t milliseconds) { FNow += milliseconds; }

 private:
  std::uint32_t FNow;
};

}  // namespace kvx
