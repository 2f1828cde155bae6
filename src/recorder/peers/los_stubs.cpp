// The line-of-sight stubs as 32-bit x86 code, one table of bytes per stub. "{Name}" stands for the
// 32-bit address of one of our globals; every other token is one byte. The game's own addresses
// (its main state pointer at 0x511DE8, the routines' resume points) are fixed by the supported
// build and written as they are.
#include <cstdlib>
#include <stdexcept>

#include "recorder/peers/los_patches.h"
#include "wire/textdata.h"

namespace kvx::recorder {

namespace {

// Entry of the first routine: our pass counter starts at 0, the caller's registers are kept for
// the passes that follow, then the 5 bytes the jump replaced (sub esp,32; push ebx; push esi).
constexpr const char* kEntry1 =
    "C7 05 {LosIndex} 00 00 00 00"  // mov dword [LosIndex], 0
    " 60"                           // pushad
    " 83 EC 20 53 56"               // sub esp, 32; push ebx; push esi
    " B8 E5 BA 48 00 FF E0";        // mov eax, 0x48BAE5; jmp eax

// End of the first routine: the next listed ally's pass, or the current player back to 0 and the
// routine's own return. The list is ended by an unsigned LosIndex >= LosCount, so a list that
// shrank between two passes never reads past it.
constexpr const char* kExit1 =
    "60"                            // pushad
    " A1 E8 1D 51 00"               // mov eax, [0x511DE8]          (G)
    " 8B 1D {LosIndex}"             // mov ebx, [LosIndex]
    " 3B 1D {LosCount}"             // cmp ebx, [LosCount]
    " 73 4D"                        // jae done
    " 8B 0C 9D {LosPlayers}"        // mov ecx, [LosPlayers + ebx*4]
    " 43"                           // inc ebx
    " 89 1D {LosIndex}"             // mov [LosIndex], ebx
    " 88 88 43 2A 00 00"            // mov [eax + 0x2A43], cl       (current player)
    " 61"                           // popad
    " A3 {LosSave}"                 // mov [LosSave], eax
    " 61"                           // popad                        (the entry's registers)
    " 60 83 EC 20 53 56"            // pushad; sub esp, 32; push ebx; push esi
    " 8B 35 E8 1D 51 00"            // mov esi, [0x511DE8]
    " A1 {LosSave}"                 // mov eax, [LosSave]
    " 89 44 24 0C"                  // mov [esp + 12], eax
    " 8D 8E 27 7E 03 00"            // lea ecx, [esi + 0x37E27]
    " 89 4C 24 08"                  // mov [esp + 8], ecx
    " 89 C1"                        // mov ecx, eax
    " 8B 86 5F 43 01 00"            // mov eax, [esi + 0x1435F]
    " D1 E1 01 C8"                  // shl ecx, 1; add eax, ecx
    " B9 03 BB 48 00 FF E1"         // mov ecx, 0x48BB03; jmp ecx
    // done:
    " C6 80 43 2A 00 00 00"         // mov byte [eax + 0x2A43], 0
    " 61 83 C4 20 C3";              // popad; add esp, 32; ret

// Entry of the second routine (its 5 bytes: sub esp,40; push ebx; push ebp).
constexpr const char* kEntry2 =
    "C7 05 {LosIndex} 00 00 00 00"  // mov dword [LosIndex], 0
    " 60"                           // pushad
    " 83 EC 28 53 55"               // sub esp, 40; push ebx; push ebp
    " B8 45 74 46 00 FF E0";        // mov eax, 0x467445; jmp eax

// End of the second routine: as the first, but the routine starts again from the top of its body.
constexpr const char* kExit2 =
    "60"                            // pushad
    " A1 E8 1D 51 00"               // mov eax, [0x511DE8]
    " 8B 1D {LosIndex}"             // mov ebx, [LosIndex]
    " 3B 1D {LosCount}"             // cmp ebx, [LosCount]
    " 73 23"                        // jae done
    " 8B 0C 9D {LosPlayers}"        // mov ecx, [LosPlayers + ebx*4]
    " 43"                           // inc ebx
    " 89 1D {LosIndex}"             // mov [LosIndex], ebx
    " 88 88 43 2A 00 00"            // mov [eax + 0x2A43], cl
    " 61 61"                        // popad; popad
    " 60 83 EC 28 53 55"            // pushad; sub esp, 40; push ebx; push ebp
    " B8 45 74 46 00 FF E0"         // mov eax, 0x467445; jmp eax
    // done:
    " C6 80 43 2A 00 00 00"         // mov byte [eax + 0x2A43], 0
    " 61 83 C4 20 C3";              // popad; add esp, 32; ret

// Inside the second routine: the 8 bytes replaced tested bit 28 of ECX.
constexpr const char* kBranch =
    "F7 C1 00 00 00 10"             // test ecx, 0x10000000
    " 74 07"                        // jz else
    " BE A9 74 46 00 FF E6"         // mov esi, 0x4674A9; jmp esi
    // else:
    " 8B 74 24 10"                  // mov esi, [esp + 16]
    " B9 FF 74 46 00 FF E1";        // mov ecx, 0x4674FF; jmp ecx

// Inside the second routine: the game's store is made on the local player's pass only.
constexpr const char* kStore =
    "83 3D {LosIndex} 00"           // cmp dword [LosIndex], 0
    " 75 02"                        // jnz skip
    " 89 08"                        // mov [eax], ecx
    // skip:
    " 8B 74 24 10"                  // mov esi, [esp + 16]
    " B9 FF 74 46 00 FF E1";        // mov ecx, 0x4674FF; jmp ecx

std::uint32_t Named(const std::string& name, const TLosAddresses& at) {
  if (name == "LosIndex") return at.LosIndex;
  if (name == "LosCount") return at.LosCount;
  if (name == "LosPlayers") return at.LosPlayers;
  if (name == "LosSave") return at.LosSave;
  throw std::logic_error("line-of-sight stub names an unknown address: " + name);
}

// One stub's table as bytes.
std::string Assemble(const char* table, const TLosAddresses& at) {
  std::string code;
  const std::string text(table);
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
    } else if (text[i] == '{') {
      const std::size_t end = text.find('}', i);
      std::string word(4, '\0');
      PutU32(word, 0, Named(text.substr(i + 1, end - i - 1), at));
      code += word;
      i = end + 1;
    } else {
      code += static_cast<char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16));
      i += 2;
    }
  }
  return code;
}

}  // namespace

TLosStubs BuildLosStubs(const TLosAddresses& at) {
  TLosStubs stubs;
  const auto add = [&](const char* table, std::uint32_t& offset) {
    offset = static_cast<std::uint32_t>(stubs.Code.size());
    stubs.Code += Assemble(table, at);
  };
  add(kEntry1, stubs.Entry1);
  add(kExit1, stubs.Exit1);
  add(kEntry2, stubs.Entry2);
  add(kExit2, stubs.Exit2);
  add(kBranch, stubs.Branch);
  add(kStore, stubs.Store);
  return stubs;
}

}  // namespace kvx::recorder
