// Applying the line-of-sight patches: the stubs into our own code area, then the six jumps into
// the game's code. Nothing is written unless the library holding the stubs is pinned first, and
// no jump unless the stubs are in place: a jump into code that is gone would crash the game.
#include "recorder/peers/los_patches.h"

#include "recorder/core/recorder_library.h"
#include "recorder/core/tdplay.h"
#include "wire/textdata.h"

namespace kvx::recorder {

namespace {

// The pass counter and the register kept between passes, read and written by the stubs.
alignas(4) std::uint32_t gLosIndex = 0;
alignas(4) std::uint32_t gLosSave = 0;

std::function<TLosAddresses(TDPlay&)>& AddressProvider() {
  static std::function<TLosAddresses(TDPlay&)> provider;
  return provider;
}

std::string Jump(std::uint32_t site, std::uint32_t target, std::size_t length) {
  std::string bytes(length, '\x90');
  bytes[0] = '\xE9';
  PutU32(bytes, 1, target - (site + 5));
  return bytes;
}

// 32-bit address of our own data, or 0 where it does not fit (a 64-bit process cannot host the
// game's 32-bit code anyway).
std::uint32_t Address32(const void* data) {
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  return address <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(address) : 0;
}

}  // namespace

// The stub area: bytes inside our own code section, so they are executable once written. Only the
// 32-bit Windows build has one.
#if defined(_WIN32) && !defined(_WIN64)
extern "C" unsigned char kvx_los_stub_area[];
asm(".section .text$kvxlos,\"xr\"\n"
    ".globl _kvx_los_stub_area\n"
    ".balign 16\n"
    "_kvx_los_stub_area:\n"
    ".fill 512,1,0xCC\n"
    ".text\n");
constexpr std::size_t kStubAreaSize = 512;
#endif

std::vector<TLosPatch> LosPatches(const TLosAddresses& at, const TLosStubs& stubs) {
  const std::uint32_t base = at.StubArea;
  return {
      {0x48BAE0, Jump(0x48BAE0, base + stubs.Entry1, 5)}, {0x48BCA8, Jump(0x48BCA8, base + stubs.Exit1, 5)},
      {0x467440, Jump(0x467440, base + stubs.Entry2, 5)}, {0x467836, Jump(0x467836, base + stubs.Exit2, 5)},
      {0x4674A1, Jump(0x4674A1, base + stubs.Branch, 8)}, {0x4674F9, Jump(0x4674F9, base + stubs.Store, 6)},
  };
}

int ApplyLosPatches(TGameMemory& memory, TModuleLoader& modules, const TLosAddresses& at,
                    const std::function<void()>& sayError) {
  const TLosStubs stubs = BuildLosStubs(at);
  const bool usable = at.StubArea != 0 && at.LosPlayers != 0 && at.LosCount != 0 && at.LosIndex != 0 &&
                      at.LosSave != 0 && stubs.Code.size() <= at.StubAreaSize;
  if (!usable || !modules.PinModuleContaining(at.StubArea) || memory.Write(at.StubArea, stubs.Code) != stubs.Code.size()) {
    sayError();
    return 1;
  }
  int failed = 0;
  for (const TLosPatch& patch : LosPatches(at, stubs)) {
    if (memory.Write(patch.Site, patch.Bytes) != patch.Bytes.size()) {
      ++failed;
      sayError();
    }
  }
  return failed;
}

TLosAddresses LosAddressesFor(TDPlay& proxy) {
  if (AddressProvider()) return AddressProvider()(proxy);
  TLosAddresses at;
#if defined(_WIN32) && !defined(_WIN64)
  TRecorderLibrary& library = proxy.Library();
  at.LosPlayers = Address32(&library.LosPlayers[0]);
  at.LosCount = Address32(&library.LosCount);
  at.LosIndex = Address32(&gLosIndex);
  at.LosSave = Address32(&gLosSave);
  at.StubArea = Address32(kvx_los_stub_area);
  at.StubAreaSize = kStubAreaSize;
#else
  (void)proxy;
  (void)&Address32;
  (void)&gLosIndex;
  (void)&gLosSave;
#endif
  return at;
}

void SetLosAddressesForTests(const std::function<TLosAddresses(TDPlay&)>& provider) { AddressProvider() = provider; }

void ApplyLosPatches(TDPlay& proxy) {
  TRecorderServices& services = proxy.Library().Services();
  ApplyLosPatches(services.GameMemory, services.Modules, LosAddressesFor(proxy),
                  [&proxy] { proxy.SayToAll(kLosErrorText); });
}

}  // namespace kvx::recorder
