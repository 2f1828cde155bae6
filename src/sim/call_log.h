// The call log as the scripted games and the call-log player use it: the recorder writes it
// (calllog/call_log.h holds the format's writer and the logging object), the scripted games
// put the same object above and below their recorders.
#pragma once
#include "calllog/call_log.h"

namespace kvx::sim {

using recorder::CallLogEntryPoints;
using recorder::FromHex;
using recorder::GuidFromText;
using recorder::GuidText;
using recorder::JsonText;
using recorder::TextJson;
using recorder::TCallLogDirectPlay;
using recorder::ToHex;

// The scripted games' writer (a class of its own here, so the sim's headers can name it ahead).
class TCallLog : public recorder::TCallLog {
 public:
  using recorder::TCallLog::TCallLog;
};

}  // namespace kvx::sim
