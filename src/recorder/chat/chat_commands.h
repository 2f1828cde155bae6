// The players' dot commands: every chat line that passes the proxy, from the local game or from
// another player, is read here; commands change the recorder's switches and answer in the chat.
#pragma once
#include <string>

#include "platform/dplay.h"

namespace kvx::recorder {

class TDPlay;
struct TSessionState;

// The version the recorder names in its replies ("0.98ß5", ß being byte 0xDF).
inline constexpr char kRecorderVersion[] = "0.98\xDF" "5";

// What the interpreter tells the analyser about the line it was given.
struct TChatOutcome {
  // The line is to be left out of the packet (a battle-room ".status" or ".forcecd"): the other
  // players do not see it.
  bool TakeOut = false;
};

// Interprets one chat sub-packet (type byte 05 and 64 text bytes, as the packet's walk gives it)
// from `sender` on `proxy`: recognises the commands, acts and answers, then adds the line to the
// chat log. A line of another length is ignored.
TChatOutcome ChatCommand(TDPlay& proxy, const std::string& line, dp::DPID sender);

// Three letters "T" or "-": will record, factory-explosion fix on, missing-DT fix on.
std::string RecordFlags(const TSessionState& state);

}  // namespace kvx::recorder
