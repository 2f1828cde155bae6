// The settings the replayer engine reads, each within its control's range: a stored value
// outside the range reads as missing, so the default applies (no division by zero, no
// endless unit sync, no dead timer).
#pragma once
#include <cstdint>

#include "platform/settings.h"

namespace kvx {

struct TServerSettings {
  std::int32_t Interval = 90;  // "interval", 0..200 ms; the timer runs at Interval + 10
  std::int32_t Sync = 10;      // "sync", 1..20; ten times this many unit entries per round
  std::int32_t Smooth = 3;     // "smooth", 1..10
  bool SkipPause = true;       // "skippause"
  bool NewTime = true;         // "newtimer", then "newtime"
  bool UseComp = true;         // "usecomp"
};

}  // namespace kvx
