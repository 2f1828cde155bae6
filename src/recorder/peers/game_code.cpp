// The check of the running game's code against the supported build.
#include "recorder/peers/game_code.h"

#include "recorder/core/recorder_library.h"
#include "recorder/core/shared_block.h"
#include "recorder/core/tdplay.h"

namespace kvx::recorder {

const std::vector<TGameCodeCheck>& GameCodeChecks() {
  // Eleven checks (bits 0 to 10) are meant to cover the places of the supported build's code
  // that players change to cheat. The original bytes of those places are not known to us, and a
  // guessed table would report honest players, so only what is known of that build is listed:
  // the bytes by which the recorder recognises it. The other bits stay clear until the build's
  // own bytes can be read off a copy of it.
  static const std::vector<TGameCodeCheck> checks = {
      {0x4AD494, std::string("\x00\x55\xE8", 3), 0},
  };
  return checks;
}

std::uint32_t GameCodeDifferences(TGameMemory& memory, const std::vector<TGameCodeCheck>& checks) {
  std::uint32_t bits = 0;
  for (const TGameCodeCheck& check : checks) {
    if (check.Bit < 0 || check.Bit > 31 || check.Expected.empty()) continue;
    const std::optional<std::string> found = memory.Read(check.Address, check.Expected.size());
    // Code that cannot be read is not the code of the build either.
    if (!found || *found != check.Expected) bits |= 1u << check.Bit;
  }
  return bits;
}

void CheckGameCode(TDPlay& proxy, const std::vector<TGameCodeCheck>& checks) {
  TSharedBlock* shared = proxy.Library().SharedBlock();
  if (shared == nullptr) return;
  const std::uint32_t bits = GameCodeDifferences(proxy.Library().Services().GameMemory, checks);
  // Bits are only ever added: the next packet reports the new word to the other recorders.
  if (bits != 0) shared->SetWord(block::kGameMemory, shared->Word(block::kGameMemory) | bits);
}

void CheckGameCode(TDPlay& proxy) { CheckGameCode(proxy, GameCodeChecks()); }

}  // namespace kvx::recorder
