// The packet codec on game-like packets of typical sizes: the plain quadratic search,
// the fast compressor, the decompressor, and zlib level 1 as a yardstick.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "compress_reference.h"
#include "wire/packet.h"

namespace {

// RunOver cycles through these 32 packets in turn, so the timed loop sees varied inputs rather
// than one packet over and over.
constexpr int kPacketsPerSize = 32;

// The same packets for every contender at one size.
const std::vector<std::string>& Packets(std::size_t size) {
  // Indexed directly by packet size and built once per size on first use; every size passed in
  // must stay below 2000, and the largest one registered is 1500.
  static std::vector<std::vector<std::string>> cache(2000);
  auto& set = cache[size];
  // An empty slot means that size has not been generated yet; seeds 1000 to 1031 make the same 32
  // packets for every benchmark that asks for this size.
  if (set.empty())
    for (int k = 0; k < kPacketsPerSize; ++k) set.push_back(kvx::reference::GameLikePacket(1000 + k, size));
  return set;
}

// inputs must not be empty, because k wraps modulo its size. With 32 inputs, the 33rd iteration
// uses inputs[0] again.
template <typename Fn>
void RunOver(benchmark::State& state, const std::vector<std::string>& inputs, std::size_t rawBytes, Fn fn) {
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(inputs[k]));
    k = (k + 1) % inputs.size();
  }
  // Throughput is always counted in raw packet bytes, even for decompression: 1000 iterations at
  // size 600 report 600000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rawBytes));
}

void BM_CompressReference(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  RunOver(state, Packets(size), size, [](const std::string& p) { return kvx::reference::Compress(p); });
}

void BM_Compress(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto& packets = Packets(size);
  std::size_t compressed = 0;
  for (const auto& p : packets) compressed += kvx::TPacket::Compress(p).size();
  // The ratio is measured before and outside the timed loop: 32 packets of 200 bytes are 6400 raw
  // bytes, so 3200 compressed bytes give 0.5.
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(size * packets.size());
  RunOver(state, packets, size, [](const std::string& p) { return kvx::TPacket::Compress(p); });
}

void BM_Decompress(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> compressed;
  // Compressed once, untimed, so only Decompress is measured.
  for (const auto& p : Packets(size)) compressed.push_back(kvx::TPacket::Compress(p));
  RunOver(state, compressed, size, [](const std::string& c) { return kvx::TPacket::Decompress(c); });
}

void BM_ZlibLevel1(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto& packets = Packets(size);
  // compressBound is large enough for any input of this size, so compress2 never runs out of room.
  std::vector<unsigned char> out(compressBound(static_cast<uLong>(size)));
  std::size_t compressed = 0;
  for (const auto& p : packets) {
    // compress2 treats n as both capacity in and length out, so it is reset before every call.
    uLongf n = static_cast<uLongf>(out.size());
    compress2(out.data(), &n, reinterpret_cast<const Bytef*>(p.data()), static_cast<uLong>(p.size()), 1);
    compressed += n;
  }
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(size * packets.size());
  RunOver(state, packets, size, [&](const std::string& p) {
    uLongf n = static_cast<uLongf>(out.size());
    compress2(out.data(), &n, reinterpret_cast<const Bytef*>(p.data()), static_cast<uLong>(p.size()), 1);
    return n;
  });
}

// The same work without compress2's per-call set-up of its state (a reused stream).
void BM_ZlibLevel1Reused(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  // Zeroed allocator fields make zlib use its default allocation; the stream is built once and
  // reused across all iterations.
  z_stream z{};
  deflateInit(&z, 1);
  std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(size)));
  RunOver(state, Packets(size), size, [&](const std::string& p) {
    // deflateReset starts a new stream and also zeroes total_out, so the returned total_out is
    // this packet's compressed size alone.
    deflateReset(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.data()));
    z.avail_in = static_cast<uInt>(p.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // A single Z_FINISH call completes because out was sized with deflateBound.
    deflate(&z, Z_FINISH);
    return z.total_out;
  });
  // Frees the stream's state only after every iteration has finished.
  deflateEnd(&z);
}

#define KVX_SIZES Arg(64)->Arg(200)->Arg(600)->Arg(1500)
BENCHMARK(BM_CompressReference)->KVX_SIZES;
BENCHMARK(BM_Compress)->KVX_SIZES;
BENCHMARK(BM_Decompress)->KVX_SIZES;
BENCHMARK(BM_ZlibLevel1)->KVX_SIZES;
BENCHMARK(BM_ZlibLevel1Reused)->KVX_SIZES;

}  // namespace

BENCHMARK_MAIN();
