// The system's millisecond tick count: the clock for delays and time-outs.
#pragma once
#include <cstdint>

namespace kvx {

class TClock {
 public:
  virtual ~TClock() = default;
  // Milliseconds since the system started; wraps around after about 49.7 days, so
  // callers take differences in unsigned 32-bit arithmetic.
  virtual std::uint32_t TickCount() = 0;
};

}  // namespace kvx
