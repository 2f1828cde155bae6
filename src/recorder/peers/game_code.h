// The check of the running game's code: fixed addresses of the supported build compared with the
// bytes that build holds there; every check that differs ORs its bit into the shared block's
// game-memory word, which the next packet reports to the other recorders.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/game_memory.h"

namespace kvx::recorder {

class TDPlay;

struct TGameCodeCheck {
  std::uintptr_t Address;
  std::string Expected;  // one to seven bytes
  int Bit;               // 0..31
};

// The checks of the supported build. Only what is known of that build is listed (see the
// definition); the mechanism takes any table.
const std::vector<TGameCodeCheck>& GameCodeChecks();

// The bits of the checks whose bytes differ (or cannot be read).
std::uint32_t GameCodeDifferences(TGameMemory& memory, const std::vector<TGameCodeCheck>& checks);

// Runs the checks against the game and ORs the differing bits into the shared block's
// game-memory word; bits are never cleared. Nothing without a shared block.
void CheckGameCode(TDPlay& proxy);
void CheckGameCode(TDPlay& proxy, const std::vector<TGameCodeCheck>& checks);

}  // namespace kvx::recorder
