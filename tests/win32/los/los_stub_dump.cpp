// Writes the line-of-sight stubs, laid out for the test addresses, to the file named on the
// command line, so that they can be disassembled where they cannot be run.
#include <cstdio>

#include "recorder/peers/los_patches.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  kvx::recorder::TLosAddresses at;
  at.LosPlayers = 0x10002000;
  at.LosCount = 0x10002028;
  at.LosIndex = 0x1000202C;
  at.LosSave = 0x10002030;
  at.StubArea = 0x10001000;
  at.StubAreaSize = 512;
  const std::string code = kvx::recorder::BuildLosStubs(at).Code;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  const bool written = std::fwrite(code.data(), 1, code.size(), out) == code.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
