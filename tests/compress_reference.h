// The packet compression written the plain, quadratic way, exactly as the game does it,
// kept as the oracle for the fast CompressPacket; plus generators of sample packets
// (random and shaped like real game traffic) shared by the tests and the benchmark.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvx::reference {

// Every start below the current position is tried in ascending order; the first
// strictly longer match wins and the search ends once a match is longer than 17.
// Offsets 3 and 4 and everything from 2000 on are literals; the last byte is never
// part of a match. The kind-4 form is returned only when strictly shorter.
inline std::string Compress(const std::string& packet) {
  const std::size_t L = packet.size();
  const auto* P = reinterpret_cast<const unsigned char*>(packet.data());
  std::string C;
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

// ---- sample packets ---------------------------------------------------------------

// Small deterministic generator (xorshift32) so samples are the same on every platform.
class TSampleRng {
 public:
  explicit TSampleRng(std::uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {
    if (state_ == 0) state_ = 1;
  }
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Uniform enough in [0, n) for test data; n > 0.
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 24); }

 private:
  std::uint32_t state_;
};

inline void AppendLE(std::string& s, std::uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// A decoded packet header: kind 3, checksum bytes, serial.
inline std::string SampleHeader(TSampleRng& rng) {
  std::string p;
  p += '\x03';
  AppendLE(p, rng.Next() & 0xFFFF, 2);
  AppendLE(p, 0xFFFFFF00u - rng.Below(5000), 4);
  return p;
}

// Fills up or cuts a packet to exactly `length` bytes (lengths below 7 keep a header prefix).
inline std::string FitLength(std::string p, std::size_t length, TSampleRng& rng) {
  while (p.size() < length) p += static_cast<char>(rng.Below(4) == 0 ? rng.Byte() : 0);
  p.resize(length);
  return p;
}

// Uniformly random bytes after a header: almost nothing to compress.
inline std::string RandomPacket(std::uint32_t seed, std::size_t length) {
  TSampleRng rng(seed);
  std::string p = SampleHeader(rng);
  while (p.size() < length) p += static_cast<char>(rng.Byte());
  p.resize(length);
  return p;
}

// Bytes drawn from a tiny alphabet: many short matches, long hash chains.
inline std::string SmallAlphabetPacket(std::uint32_t seed, std::size_t length, int symbols) {
  TSampleRng rng(seed);
  std::string alphabet;
  for (int k = 0; k < symbols; ++k) alphabet += static_cast<char>(rng.Byte());
  std::string p = SampleHeader(rng);
  while (p.size() < length) p += alphabet[rng.Below(static_cast<std::uint32_t>(alphabet.size()))];
  p.resize(length);
  return p;
}

// Runs of one byte (zeros, 0xFF, others) of random lengths, with short noise between.
inline std::string RunsPacket(std::uint32_t seed, std::size_t length) {
  TSampleRng rng(seed);
  std::string p = SampleHeader(rng);
  while (p.size() < length) {
    const std::uint32_t pick = rng.Below(6);
    const char value = pick < 3 ? '\0' : pick == 3 ? '\xFF' : static_cast<char>(rng.Byte());
    const std::uint32_t runLength = rng.Below(8) == 0 ? 100 + rng.Below(900) : 1 + rng.Below(40);
    p.append(runLength, value);
    for (std::uint32_t k = rng.Below(6); k > 0; --k) p += static_cast<char>(rng.Byte());
  }
  p.resize(length);
  return p;
}

// Traffic shaped like a running game: unit-state sub-packets (0x2C) carrying the game
// tick, the unit and mostly small or zero fields, repeated with small changes, between
// damage, death, creation, ping and resource sub-packets.
inline std::string GameLikePacket(std::uint32_t seed, std::size_t length) {
  TSampleRng rng(seed);
  std::string p = SampleHeader(rng);
  const std::uint32_t tick = 1000 + rng.Below(50000);
  // A handful of unit-state templates that the packet repeats with small changes.
  std::vector<std::string> unitStates;
  for (int k = 0; k < 4; ++k) {
    std::string body;
    const std::uint32_t unit = rng.Below(500);
    AppendLE(body, unit, 2);
    const std::uint32_t fields = 4 + rng.Below(40);
    for (std::uint32_t f = 0; f < fields; ++f) {
      const std::uint32_t kind = rng.Below(10);
      body += static_cast<char>(kind < 5 ? 0 : kind < 7 ? rng.Below(16) : kind < 8 ? 0xFF : rng.Byte());
    }
    unitStates.push_back(body);
  }
  while (p.size() < length) {
    const std::uint32_t pick = rng.Below(20);
    if (pick < 11) {
      std::string body = unitStates[rng.Below(static_cast<std::uint32_t>(unitStates.size()))];
      for (std::uint32_t m = rng.Below(3); m > 0; --m) body[rng.Below(static_cast<std::uint32_t>(body.size()))] ^= 1;
      p += '\x2C';
      AppendLE(p, static_cast<std::uint32_t>(body.size() + 7), 2);
      AppendLE(p, tick, 4);
      p += body;
    } else if (pick < 13) {  // damage report
      p += '\x0B';
      AppendLE(p, rng.Below(500), 2);
      AppendLE(p, rng.Below(500), 2);
      AppendLE(p, rng.Below(300), 2);
      AppendLE(p, 0, 2);
    } else if (pick < 14) {  // unit death
      p += '\x0C';
      AppendLE(p, rng.Below(500), 2);
      p.append(8, '\0');
    } else if (pick < 15) {  // unit creation, mostly zeros
      p += '\x09';
      AppendLE(p, rng.Below(500), 2);
      AppendLE(p, rng.Below(300), 2);
      p.append(18, '\0');
    } else if (pick < 16) {  // resource statistics: floats with repeated patterns
      p += '\x28';
      p += static_cast<char>(rng.Below(10));
      for (int k = 0; k < 14; ++k) AppendLE(p, k % 3 == 0 ? 0x447A0000u : 0x3F800000u + rng.Below(4) * 0x100000u, 4);
      p.append(1, '\0');
    } else if (pick < 17) {  // ping
      p += '\x02';
      p.append(12, '\0');
      p[p.size() - 4] = static_cast<char>(rng.Byte());
    } else if (pick < 18) {  // a stretch of 0xFF
      p.append(4 + rng.Below(40), '\xFF');
    } else if (pick < 19) {  // a long stretch of zeros
      p.append(16 + rng.Below(200), '\0');
    } else {  // short one-byte sub-packets
      p += static_cast<char>(rng.Below(2) ? 0x06 : 0x15);
    }
  }
  return FitLength(p, length, rng);
}

// A mixed batch for oracle comparisons: every generator, lengths spread over 0..maxLength.
inline std::vector<std::string> SampleBatch(std::uint32_t seed, std::size_t count, std::size_t maxLength) {
  TSampleRng rng(seed);
  std::vector<std::string> batch;
  batch.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    // Mostly short packets like real traffic, some long ones up to maxLength.
    const std::uint32_t lengthPick = rng.Below(10);
    const std::size_t length = lengthPick < 4   ? rng.Below(80)
                               : lengthPick < 8 ? rng.Below(1600)
                                                : rng.Below(static_cast<std::uint32_t>(maxLength + 1));
    const std::uint32_t s = rng.Next();
    switch (rng.Below(6)) {
      case 0: batch.push_back(RandomPacket(s, length)); break;
      case 1: batch.push_back(SmallAlphabetPacket(s, length, 2 + static_cast<int>(rng.Below(4)))); break;
      case 2: batch.push_back(RunsPacket(s, length)); break;
      default: batch.push_back(GameLikePacket(s, length)); break;
    }
  }
  return batch;
}

}  // namespace kvx::reference
