// What the chat commands and the quick base keep per game session. It lives in the session
// state, so every new session starts from these values.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "platform/dplay.h"

namespace kvx::recorder {

// One building of a quick base: unit type, offsets from the first building, value.
struct TBaseEntry {
  std::int16_t Type = 0;
  std::int16_t OffsetX = 0;
  std::int16_t OffsetZ = 0;
  std::int16_t Value = 0;
};

inline constexpr int kMaxBaseCount = 100;                // buildings per side
inline constexpr int kBaseTableSize = 2 * kMaxBaseCount;  // entries 1..200

struct TBaseTable {
  int Count = 0;                                   // buildings per side
  std::array<TBaseEntry, kBaseTableSize + 1> Entries{};  // 1..200; entry 0 is never used
};

// When a command that any player may give last answered a given sender.
struct TReplyMark {
  int Word = 0;
  dp::DPID Sender = 0;
  std::uint32_t Tick = 0;
};

struct TChatState {
  bool QuickBaseAllowed = true;
  std::uint32_t PlTestCount = 0;
  std::uint32_t PingStart = 0;
  TBaseTable Base;
  // Bounded: a mark older than the pause is forgotten before a new one is added.
  std::vector<TReplyMark> ReplyMarks;
};

}  // namespace kvx::recorder
