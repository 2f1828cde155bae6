// Shared line of sight: six patch sites in the supported build's two line-of-sight routines jump
// to small stubs of ours, which run each routine again for every allied player listed in
// LosPlayers with the game's current-player byte set to that player, and set it back to 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/game_memory.h"
#include "platform/modules.h"

namespace kvx::recorder {

class TDPlay;

inline constexpr char kLosErrorText[] = "Error rewriting TA los function";

// Where the stubs find what they use, as 32-bit addresses of the game's process.
struct TLosAddresses {
  std::uint32_t LosPlayers = 0;  // 10 words
  std::uint32_t LosCount = 0;
  std::uint32_t LosIndex = 0;
  std::uint32_t LosSave = 0;
  std::uint32_t StubArea = 0;    // executable bytes of the library that receive the stubs
  std::size_t StubAreaSize = 0;
};

// The stubs laid out for a stub area, and the offset of each stub in it.
struct TLosStubs {
  std::string Code;
  std::uint32_t Entry1 = 0, Exit1 = 0, Entry2 = 0, Exit2 = 0, Branch = 0, Store = 0;
};
TLosStubs BuildLosStubs(const TLosAddresses& at);

// One patch of the game's code.
struct TLosPatch {
  std::uint32_t Site;
  std::string Bytes;  // E9, displacement, NOPs
};
// The six patches, in the order they are written, for stubs at `at.StubArea`.
std::vector<TLosPatch> LosPatches(const TLosAddresses& at, const TLosStubs& stubs);

// Pins the library holding the stub area (so the stubs can never be unloaded from under the
// game), writes the stubs, then the six patches in order, each with its exact length. Every
// write that does not report its full length gives one `sayError` call; the rest still go.
// Returns the number of failed writes.
int ApplyLosPatches(TGameMemory& memory, TModuleLoader& modules, const TLosAddresses& at,
                    const std::function<void()>& sayError);

// ".sharelos" on the supported build: the patches for this library's own globals and stub area,
// errors told to every player.
void ApplyLosPatches(TDPlay& proxy);

// The addresses ApplyLosPatches(TDPlay&) uses: the library's LosPlayers/LosCount and our own
// LosIndex, LosSave and stub area; all zero where 32-bit code cannot run (then every patch is
// refused with the error line). Tests may put their own in place; an empty argument restores.
TLosAddresses LosAddressesFor(TDPlay& proxy);
void SetLosAddressesForTests(const std::function<TLosAddresses(TDPlay&)>& provider);

}  // namespace kvx::recorder
