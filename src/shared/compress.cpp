#include "shared/compress.h"

#include <algorithm>
#include <cstdint>

#include "shared/packet.h"

namespace kvx {

// A copy item may name a source beyond what has been produced so far; no well-formed
// sender does that. We stop decoding there and keep what was produced, rather than
// inventing bytes: the packet is damaged either way and a shorter one fails the
// length checks of whoever reads it.
std::string DecompressPacket(const std::string& p) {
  const std::size_t srcLen = std::min<std::size_t>(p.size() > 3 ? p.size() - 3 : 0, kMaxBody);
  const auto* s = reinterpret_cast<const unsigned char*>(p.data()) + 3;
  std::string out;
  out.reserve(p.size() < 3 ? 3 : p.size() * 2 + 32);
  out.append(p, 0, std::min<std::size_t>(3, p.size()));
  out.resize(3, '\0');
  out[0] = 3;
  std::size_t k = 0;
  while (k < srcLen) {
    const unsigned tag = s[k++];
    for (int b = 0; b < 8; ++b) {
      if (k >= srcLen) return out;
      if (((tag >> b) & 1u) == 0) {
        out += static_cast<char>(s[k++]);
        continue;
      }
      unsigned w = s[k];
      if (k + 1 < srcLen) w |= static_cast<unsigned>(s[k + 1]) << 8;
      k += 2;
      const std::size_t offset = w >> 4;
      const std::size_t count = (w & 0x0F) + 2;
      if (offset == 0) return out;
      std::size_t from = 3 + offset - 1;  // position in `out`, which carries the 3 header bytes
      if (from >= out.size()) return out;
      for (std::size_t c = 0; c < count; ++c) out += out[from + c];
    }
  }
  return out;
}

std::string CompressPacket(const std::string& packet) {
  const std::size_t L = packet.size();
  const auto* P = reinterpret_cast<const unsigned char*>(packet.data());
  std::string C;
  C.reserve(L + L / 8 + 8);
  int B = 7;
  std::size_t T = 0;
  std::size_t i = 3;
  while (i < L) {
    if (B == 7) {
      C += '\0';
      T = C.size() - 1;
      B = -1;
    }
    ++B;
    if (i < 5 || i > 1999) {
      C += static_cast<char>(P[i]);
      ++i;
      continue;
    }
    std::size_t best = 2, bestAt = 0;
    for (std::size_t s = 3; s + 2 <= i; ++s) {
      std::size_t j = 0;
      while (i + j < L - 1 && s + j < i && P[s + j] == P[i + j]) ++j;
      if (j > best) {
        best = j;
        bestAt = s;
        if (best > 17) break;
      }
    }
    std::size_t r = 0;
    while (i + r < L - 1 && P[i + r] == P[i - 1]) ++r;
    if (r > best) {
      best = r;
      bestAt = i - 1;
    }
    if (best > 2) {
      C[T] = static_cast<char>(static_cast<unsigned char>(C[T]) | (1u << B));
      const std::size_t n = std::min<std::size_t>(best, 17);
      const unsigned w = static_cast<unsigned>(((bestAt - 2) << 4) | (n - 2));
      C += static_cast<char>(w & 0xFF);
      C += static_cast<char>(w >> 8);
      i += n;
    } else {
      C += static_cast<char>(P[i]);
      ++i;
    }
  }
  if (B == 7) {
    C += '\xFF';
  } else {
    C[T] = static_cast<char>(static_cast<unsigned char>(C[T]) | (0xFFu << (B + 1)));
  }
  C += '\0';
  C += '\0';
  if (C.size() + 3 < L) return std::string{'\x04', packet[1], packet[2]} + C;
  std::string plain = packet;
  if (!plain.empty()) plain[0] = 3;
  return plain;
}

}  // namespace kvx
