#include "wire/compress.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "wire/packet.h"

namespace kvx {

namespace {

// Positions 3 and 4 are always literals; matches are searched for positions up to
// 1999 only, which keeps the 12-bit offset field in range. Later bytes are literals.
constexpr std::size_t kFirstSearched = 5;
constexpr std::size_t kLastSearched = 1999;
constexpr std::size_t kStarts = kLastSearched + 1;  // match starts lie below this
// One copy item carries at most 17 bytes; the game's search stops at the first match
// longer than that.
constexpr std::size_t kMaxItem = 17;
constexpr std::size_t kLongEnough = kMaxItem + 1;
constexpr int kMaxHashBits = 11;  // 2048 buckets for up to 1997 searchable starts
constexpr std::size_t kMaxBuckets = std::size_t{1} << kMaxHashBits;

// Per-thread working memory, so a call allocates nothing but its result. Only the
// part a packet needs is reset (packets are typically 64-1500 bytes).
struct TMatchTables {
  // Hash chains of starts, oldest first, so candidates come in ascending order as the
  // game's own search tries them. link[s] is the start after s in its chain;
  // link[kStarts + h] is the oldest start of bucket h. tail[h] is the newest, or
  // kStarts + h while the bucket is empty. Starts inside runs of one byte are not
  // chained; their runs are listed below instead.
  std::uint16_t link[kStarts + kMaxBuckets];
  std::uint16_t tail[kMaxBuckets];
  // Per byte value, the starts of its runs of 3 or more, oldest first (0 = none).
  std::uint16_t runHead[256];
  std::uint16_t runTail[256];
  std::uint16_t runNext[kStarts];
  std::uint32_t runEnd[kStarts];  // for a listed run start: the end of its run (exclusive)
};
thread_local TMatchTables tables;

// The tail of every empty bucket, copied in at the start of a packet.
constexpr auto kEmptyTails = [] {
  std::array<std::uint16_t, kMaxBuckets> tails{};
  for (std::size_t h = 0; h < kMaxBuckets; ++h) tails[h] = static_cast<std::uint16_t>(kStarts + h);
  return tails;
}();

// The 3 bytes at p as a number; the caller guarantees p[3] exists too, so one 4-byte
// load may serve.
inline std::uint32_t Key3(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v & 0xFFFFFFu;
  } else {
    return p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
  }
}
inline bool IsOneByteKey(std::uint32_t key) { return ((key ^ (key >> 8)) & 0xFFFFu) == 0; }
inline std::uint32_t HashOfKey(std::uint32_t key, int bits) { return (key * 2654435761u) >> (32 - bits); }

// Number of leading equal bytes of a and b, at most `limit`; reads only those bytes.
inline std::size_t CommonPrefix(const unsigned char* a, const unsigned char* b, std::size_t limit) {
  std::size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (k + 8 <= limit) {
      std::uint64_t x, y;
      std::memcpy(&x, a + k, 8);
      std::memcpy(&y, b + k, 8);
      if (x != y) return k + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
      k += 8;
    }
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

// The first position after x whose byte differs from P[x], or L.
inline std::size_t RunEnd(const unsigned char* P, std::size_t L, std::size_t x) {
  const unsigned char b = P[x];
  std::size_t e = x + 1;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t pattern = 0x0101010101010101ull * b;
    while (e + 8 <= L) {
      std::uint64_t w;
      std::memcpy(&w, P + e, 8);
      if (w != pattern) return e + static_cast<std::size_t>(std::countr_zero(w ^ pattern)) / 8;
      e += 8;
    }
  }
  while (e < L && P[e] == b) ++e;
  return e;
}

int HashBitsFor(std::size_t length) {
  int bits = 6;
  while (bits < kMaxHashBits && (std::size_t{1} << bits) < length) ++bits;
  return bits;
}

}  // namespace

// A copy item may name a source beyond what has been produced so far; no well-formed
// sender does that. We stop decoding there and keep what was produced, rather than
// inventing bytes: the packet is damaged either way and a shorter one fails the
// length checks of whoever reads it. A copy word missing its second byte reads it as 0.
// The first pass measures the output (every stop depends on lengths only), the second
// writes it, so the result is allocated once.
std::string DecompressPacket(const std::string& p) {
  std::string out;
  DecompressPacketInto(p, out);
  return out;
}

void DecompressPacketInto(const std::string& p, std::string& out) {
  const std::size_t srcLen = std::min<std::size_t>(p.size() > 3 ? p.size() - 3 : 0, kMaxBody);
  const auto* s = srcLen ? reinterpret_cast<const unsigned char*>(p.data()) + 3 : nullptr;

  std::size_t produced = 0;
  for (std::size_t k = 0; k < srcLen;) {
    const unsigned tag = s[k++];
    for (int b = 0; b < 8 && k < srcLen; ++b) {
      if (((tag >> b) & 1u) == 0) {
        ++produced;
        ++k;
        continue;
      }
      unsigned w = s[k];
      if (k + 1 < srcLen) w |= static_cast<unsigned>(s[k + 1]) << 8;
      k += 2;
      const std::size_t offset = w >> 4;
      if (offset == 0 || offset > produced) {
        k = srcLen;
        break;
      }
      produced += (w & 0x0F) + 2;
    }
  }

  out.assign(3 + produced, '\0');
  for (std::size_t h = 1; h < 3 && h < p.size(); ++h) out[h] = p[h];
  out[0] = 3;
  auto* o = reinterpret_cast<unsigned char*>(out.data()) + 3;
  std::size_t n = 0;
  for (std::size_t k = 0; n < produced;) {
    const unsigned tag = s[k++];
    for (int b = 0; b < 8 && n < produced; ++b) {
      if (((tag >> b) & 1u) == 0) {
        o[n++] = s[k++];
        continue;
      }
      unsigned w = s[k];
      if (k + 1 < srcLen) w |= static_cast<unsigned>(s[k + 1]) << 8;
      k += 2;
      const unsigned char* from = o + (w >> 4) - 1;
      // Byte by byte: the source may overlap the bytes being produced (runs).
      for (std::size_t c = (w & 0x0F) + 2; c > 0; --c) o[n++] = *from++;
    }
  }
}

// Produces exactly the bytes of the game's quadratic search (ascending starts, first
// strictly longer match wins, stop past 17, then the run test against the byte before),
// but visits only starts whose first three bytes equal the bytes at the position: any
// other start matches at most 2 bytes and can never beat the initial best of 2.
// The search result is therefore the earliest start among those matching the most
// bytes (counting at most 18).
std::string CompressPacket(const std::string& packet) {
  std::string out;
  CompressPacketInto(packet, out);
  return out;
}

void CompressPacketInto(const std::string& packet, std::string& out) {
  const std::size_t L = packet.size();
  const auto* P = reinterpret_cast<const unsigned char*>(packet.data());

  // The kind-4 form is kept only while it stays strictly shorter than the packet, so
  // the compressed bytes never need more room than the packet plus a few bytes.
  auto plain = [&]() {
    out.assign(packet);
    if (!out.empty()) out[0] = 3;
  };
  if (L < 8) return plain();  // 3 header bytes + tag + 2 literals + end marker: never shorter
  out.assign(L + 8, '\0');

  auto* C = reinterpret_cast<unsigned char*>(out.data()) + 3;
  std::size_t c = 0;  // bytes of compressed stream so far
  // Closing the stream adds at least the 2-byte end marker. A receiver decodes only
  // the first 10000 stream bytes, so items reaching past them would lose the packet's
  // tail: such a (huge) packet is sent plain instead.
  const std::size_t giveUpAt = std::min(L - 3 - 2, kMaxBody + 1);

  TMatchTables& t = tables;
  const int hashBits = HashBitsFor(std::min(L, kStarts));
  std::memcpy(t.tail, kEmptyTails.data(), sizeof(t.tail[0]) << hashBits);
  std::memset(t.runHead, 0, sizeof(t.runHead));

  std::size_t nextToInsert = 3;
  // The run of one byte around the current position, [runLo, runHi), found on demand;
  // positions only grow, so every byte is scanned about once.
  std::size_t runLo = 0, runHi = 0;
  auto runEndAt = [&](std::size_t x) {
    if (x < runLo || x >= runHi) {
      runLo = x;
      runHi = RunEnd(P, L, x);
    }
    return runHi;
  };

  int B = 7;
  std::size_t T = 0;
  std::size_t i = 3;
  while (i < L) {
    if (c >= giveUpAt) return plain();
    if (B == 7) {
      C[c] = 0;
      T = c++;
      B = -1;
    }
    ++B;
    if (i < kFirstSearched || i > kLastSearched) {
      C[c++] = P[i++];
      continue;
    }

    // Every start s <= i-3 can match 3 or more bytes; make them all findable.
    while (nextToInsert + 3 <= i) {
      const std::size_t s = nextToInsert;
      const std::uint32_t key = Key3(P + s);
      if (IsOneByteKey(key)) {
        // s starts a run of 3 or more (the byte before differs, or s is 3). Only the
        // run is listed; the starts inside it are derived from it when searching.
        const std::size_t e = RunEnd(P, L, s);
        const unsigned b = P[s];
        t.runNext[s] = 0;
        if (t.runHead[b] == 0)
          t.runHead[b] = static_cast<std::uint16_t>(s);
        else
          t.runNext[t.runTail[b]] = static_cast<std::uint16_t>(s);
        t.runTail[b] = static_cast<std::uint16_t>(s);
        t.runEnd[s] = static_cast<std::uint32_t>(e);
        nextToInsert = e - 2;  // e-2 and e-1 begin other 3-byte keys
        continue;
      }
      const std::uint32_t h = HashOfKey(key, hashBits);
      t.link[t.tail[h]] = static_cast<std::uint16_t>(s);
      t.tail[h] = static_cast<std::uint16_t>(s);
      ++nextToInsert;
    }

    std::size_t best = 2, bestAt = 0;
    std::size_t bestRun = 0;  // how many bytes from bestAt on equal P[bestAt]
    const std::size_t room = L - 1 - i;  // a match never reaches the last byte
    // Tries start s (ascending); false once no later start can be longer.
    auto consider = [&](std::size_t s, std::size_t runFromS) {
      if (i - s <= best) return false;  // later starts are closer still: none can be longer
      if (P[s + best] != P[i + best]) return true;
      const std::size_t j = CommonPrefix(P + s, P + i, std::min({i - s, room, kLongEnough}));
      if (j > best) {
        best = j;
        bestAt = s;
        bestRun = runFromS;
        if (best >= kLongEnough || best >= room) return false;
      }
      return true;
    };
    if (room > best) {
      const std::uint32_t key = Key3(P + i);
      if (IsOneByteKey(key)) {
        // A start s inside a run [a, e) of this byte matches min(e - s, ri) bytes (ri:
        // the run at i), except s = e - ri, which may match on past both runs. Every
        // other start is matched at least as far by the earlier a.
        const std::size_t ri = runEndAt(i) - i;
        for (std::size_t a = t.runHead[P[i]]; a != 0; a = t.runNext[a]) {
          const std::size_t e = t.runEnd[a];
          if (!consider(a, e - a)) break;
          if (e > a + ri && e - ri + 3 <= i && !consider(e - ri, ri)) break;
        }
      } else {
        const std::uint32_t h = HashOfKey(key, hashBits);
        if (t.tail[h] != kStarts + h) {
          // Starts here are not inside runs: at most 2 equal bytes from each.
          for (std::size_t s = t.link[kStarts + h];; s = t.link[s])
            if (!consider(s, 2) || s == t.tail[h]) break;
        }
      }
    }

    // Run test: the bytes from i on that repeat the byte before i.
    const std::size_t r = P[i] == P[i - 1] ? std::min(runEndAt(i), L - 1) - i : 0;
    bool runWins;
    if (best >= kLongEnough) {
      // The match was measured only up to 18 bytes; the run wins if the match's full
      // length is below r. Both then consist of the run's byte, so the match is at
      // least r long exactly when the run from its start and its distance both are.
      runWins = r >= kLongEnough && (bestRun < r || i - bestAt < r);
    } else {
      runWins = r > best;
    }
    if (runWins) {
      best = r;
      bestAt = i - 1;
    }

    if (best > 2) {
      C[T] = static_cast<unsigned char>(C[T] | (1u << B));
      const std::size_t n = std::min(best, kMaxItem);
      const auto w = static_cast<std::uint16_t>(((bestAt - 2) << 4) | (n - 2));
      C[c++] = static_cast<unsigned char>(w & 0xFF);
      C[c++] = static_cast<unsigned char>(w >> 8);
      i += n;
    } else {
      C[c++] = P[i++];
    }
  }

  if (c > kMaxBody) return plain();
  if (B == 7) {
    C[c++] = 0xFF;  // a new tag whose first item is the end marker
  } else {
    C[T] = static_cast<unsigned char>(C[T] | (0xFFu << (B + 1)));
  }
  C[c++] = 0;
  C[c++] = 0;
  if (c + 3 >= L) return plain();
  out[0] = 4;
  out[1] = packet[1];
  out[2] = packet[2];
  out.resize(3 + c);
}

}  // namespace kvx
