// Feeds arbitrary bytes to the packet codec: as a wire packet, as a decoded packet, as
// a compressed stream and as runs of sub-packets. Nothing may crash or read outside
// its buffers, and decoded packets must survive Compress -> Decompress unchanged and
// compress exactly as the plain quadratic search does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/compress_reference.h"
#include "wire/packet.h"

using kvx::TPacket;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string WithKind3(std::string p) {
  if (!p.empty()) p[0] = 3;
  return p;
}

void CheckRoundTrip(const std::string& decoded) {
  const std::string c = TPacket::Compress(decoded);
  Check(TPacket::Decompress(c) == WithKind3(decoded));
  Check(c.size() <= decoded.size());
  // The quadratic search is slow; compare it on packets of everyday size.
  if (decoded.size() <= 300) Check(c == kvx::reference::Compress(decoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);

  // As a wire packet.
  const TPacket packet = TPacket::CreateFromWire(data, size);
  CheckRoundTrip(packet.Data);
  (void)packet.GetSerial();
  (void)packet.Body();
  const std::string wire = packet.ToWire();
  if (packet.Data.size() >= 4) {
    const TPacket again = TPacket::CreateFromWire(wire);
    Check(again.Data.substr(3) == packet.Data.substr(3));
  }

  // As plain bytes to scramble and back.
  if (size >= 4) {
    const std::string scrambled = TPacket::Scramble(in);
    std::string expected = in;
    expected[1] = scrambled[1];
    expected[2] = scrambled[2];
    Check(TPacket::Unscramble(scrambled) == expected);
  }

  // As a compressed stream, whatever its kind byte said.
  std::string kind4 = in;
  if (!kind4.empty()) kind4[0] = 4;
  const std::string decoded = TPacket::Decompress(kind4);
  CheckRoundTrip(decoded);

  // As a run of sub-packets, live and from a demo.
  for (bool fromDemo : {false, true}) {
    std::string rest = in, first;
    std::size_t delivered = 0;
    while (!rest.empty()) {
      const std::size_t before = rest.size();
      TPacket::Split(rest, fromDemo, first);
      Check(!first.empty() && rest.size() < before);
      delivered += first.size();
    }
    Check(delivered <= size);
  }
  for (std::size_t at = 0; at < 12 && at <= size; ++at) (void)TPacket::SubPacketLength(in, at);

  // As a wire packet cut into one-sub-packet wire packets (a few cuts: each recompresses).
  std::string rest = in, first;
  for (int cut = 0; cut < 8 && !rest.empty(); ++cut) TPacket::SplitFirst(rest, first);
  return 0;
}
