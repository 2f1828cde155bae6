// Demo reader throughput: the full scan of a large demo against a plain sequential read of
// the same file (both from the page cache), the header-only read, the streaming loader,
// and the record expander. The demo is generated into the temporary directory (size in MB
// from KVX_BENCH_DEMO_MB, default 200) and deleted at the end.
#include <benchmark/benchmark.h>

// The counting allocator below pairs malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "demo/contload.h"
#include "demo/expand_record.h"
#include "demo/log2.h"
#include "wire/packet.h"
#include "demo/record_form.h"
#include "demo/savefile.h"
#include "wire/textdata.h"

// Heap allocations are counted so the scan can show it allocates nothing per record.
static std::atomic<std::uint64_t> gAllocations{0};
// Counts every call through the global scalar operator new before taking the memory from malloc. A
// zero size becomes one, and a failed malloc throws std::bad_alloc.
void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// GenerateDemo sets the path and size before any benchmark runs, and every benchmark reads them.
std::string gDemoPath;
std::uint64_t gDemoSize = 0;

// Builds a byte, then a u16 length of 7+tailSize, then the tick as a u32, then the tail. A tail of
// 4 is a fixed four bytes; any other tail is random bytes masked to 0 to 63. A tail of 8 gives a
// 15-byte sub-packet whose length field reads 15.
std::string UnitState(std::uint32_t tick, std::size_t tailSize, std::mt19937& random) {
  std::string s(1, '\x2C');
  kvx::AppendU16(s, static_cast<std::uint16_t>(7 + tailSize));
  kvx::AppendU32(s, tick);
  if (tailSize == 4) return s + std::string("\xFF\xFF\x01\x00", 4);
  for (std::size_t i = 0; i < tailSize; ++i) s += static_cast<char>(random() & 0x3F);
  return s;
}

// Runs of the kind a game sends: unit states of consecutive ticks, sometimes a chat line
// or other sub-packets.
std::string GameRun(std::uint32_t& tick, std::mt19937& random) {
  std::string run;
  // Each run holds one to six states. Their ticks are consecutive across runs because `tick` is
  // advanced through the reference.
  const int states = 1 + static_cast<int>(random() % 6);
  // One state in three takes the fixed four-byte tail; the others get 8 to 67 random bytes.
  for (int i = 0; i < states; ++i) run += UnitState(tick++, random() % 3 == 0 ? 4 : 8 + random() % 60, random);
  // One run in ten gets a 65-byte chat line: one byte, five letters and 59 zeros.
  if (random() % 10 == 0) run += "\x05" "gg wp" + std::string(59, '\0');
  if (random() % 4 == 0) run += std::string("\x0B\x01\x00\x01\x00\x3C\x70\xC1\x01", 9);
  return run;
}

// Seed 99 gives the same packets for the same count, so GenerateDemo and BM_ExpandRecord use
// identical data. Results of one byte or less from ToRecordForm are dropped, and drawing continues
// until `count` are kept.
std::vector<std::string> StoredPackets(std::size_t count) {
  std::mt19937 random(99);
  std::uint32_t tick = 1000;
  std::vector<std::string> stored;
  while (stored.size() < count) {
    std::string s = kvx::ToRecordForm(GameRun(tick, random), false);
    if (s.size() > 1) stored.push_back(std::move(s));
  }
  return stored;
}

void GenerateDemo() {
  const char* env = std::getenv("KVX_BENCH_DEMO_MB");
  // A value that parses to 0 writes the header alone.
  const std::uint64_t megabytes = env ? std::strtoull(env, nullptr, 10) : 200;
  // The process id in the name keeps parallel runs from sharing a file.
  gDemoPath = (std::filesystem::temp_directory_path() / ("kvx_bench_" + std::to_string(::getpid()) + ".kvx")).string();
  kvx::TDemoHeaderInfo info;
  info.MapName = "Bench Map";
  info.MaxUnits = 500;
  info.DateText = "16.12.2026 06:00:00";
  info.CreateMode = "DirectPlayCreate";
  info.UnitList = std::string(14 * 20, '\x1A');
  // Each of the four players gets a 191-byte body with 1000*p as a u32 at offset 144.
  for (int p = 1; p <= 4; ++p) {
    std::string sub(191, '\0');
    kvx::PutU32(sub, 144, 1000u * static_cast<std::uint32_t>(p));
    info.Players.push_back({static_cast<std::uint8_t>(p), 0, "Player" + std::to_string(p), "addr",
                            kvx::TPacket::CreateWithType(0x20, sub).ToWire()});
  }
  const std::vector<std::string> stored = StoredPackets(4096);
  {
    // The writer is destroyed at the end of this scope, before file_size reads the finished file's
    // size.
    kvx::TLog2 writer(gDemoPath);
    writer.WriteHeader(info);
    std::uint64_t written = 0;
    // Records cycle through the 4096 packets. Writing stops once the body bytes plus 5 per record
    // reach megabytes*1000000, for example 200000000 for the default.
    for (std::size_t i = 0; written < megabytes * 1000000; ++i) {
      const std::string& s = stored[i % stored.size()];
      writer.WritePacketRecord(static_cast<std::uint32_t>(i % 200), static_cast<std::uint8_t>(1 + i % 4), s);
      written += s.size() + 5;
    }
  }
  // The size includes the header; the byte throughput of the read benchmarks uses it.
  gDemoSize = std::filesystem::file_size(gDemoPath);
}

// The XOR of each chunk's last byte gives the loop a result to keep, and the byte total is checked
// against the file's size.
void BM_PlainSequentialRead(benchmark::State& state) {
  std::vector<char> buffer(256 * 1024);
  for (auto _ : state) {
    std::FILE* f = std::fopen(gDemoPath.c_str(), "rb");
    std::uint64_t total = 0;
    unsigned char check = 0;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) {
      total += got;
      check ^= static_cast<unsigned char>(buffer[got - 1]);
    }
    std::fclose(f);
    benchmark::DoNotOptimize(check);
    if (total != gDemoSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gDemoSize));
}

// Allocations are measured around one full construction. Each iteration overwrites the counters,
// so they report the last scan.
void BM_FullScan(benchmark::State& state) {
  std::uint64_t moves = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = gAllocations.load();
    kvx::TSaveFile save(gDemoPath, false);
    allocations = gAllocations.load() - before;
    if (save.Status != kvx::kStatusValid) state.SkipWithError("demo not valid");
    moves = save.Loader->MoveCount;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gDemoSize));
  state.counters["moves"] = static_cast<double>(moves);
  // Heap allocations of one whole scan: the header's strings and one index entry per
  // block, never one per record.
  state.counters["allocs_per_scan"] = static_cast<double>(allocations);
  // With zero moves the ratio is reported as 0 instead of dividing by zero.
  state.counters["allocs_per_move"] = moves ? static_cast<double>(allocations) / static_cast<double>(moves) : 0;
}

void BM_HeaderOnly(benchmark::State& state) {
  for (auto _ : state) {
    kvx::TSaveFile save(gDemoPath, true);
    benchmark::DoNotOptimize(save.Status);
  }
}

// The loader is taken from one full scan outside the timed loop. Each iteration reopens it and
// fetches every move by index.
void BM_LoaderAllMoves(benchmark::State& state) {
  kvx::TSaveFile save(gDemoPath, false);
  std::unique_ptr<kvx::TContLoad> loader = std::move(save.Loader);
  for (auto _ : state) {
    loader->Open();
    std::uint64_t bytes = 0;
    for (std::uint32_t n = 0; n < loader->MoveCount; ++n) bytes += loader->GetMove(n)->Bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gDemoSize));
}

// Runs once with mode 1 and once with mode 0, over the same 4096 packets and a table built for 500
// units.
void BM_ExpandRecord(benchmark::State& state) {
  const auto mode = static_cast<kvx::TExpandMode>(state.range(0));
  const std::vector<std::string> stored = StoredPackets(4096);
  std::uint64_t storedBytes = 0;
  for (const auto& s : stored) storedBytes += s.size();
  kvx::TUnitValueTable table = kvx::MakeUnitValueTable(500);
  std::uint32_t tick = 0;
  for (auto _ : state) {
    for (const auto& s : stored) benchmark::DoNotOptimize(kvx::ExpandRecord(s, 5, mode, tick, table));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * storedBytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * stored.size()));
}

}  // namespace

// The two compared reads run for at least 2 seconds each.
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HeaderOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoaderAllMoves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandRecord)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The demo is generated after the flags are parsed, so an unrecognized argument exits before any
  // file is written.
  GenerateDemo();
  // Warm the page cache so both reads compete on equal terms.
  {
    // Reads the whole file once in 1 MiB chunks so both timed reads start from the page cache.
    std::FILE* f = std::fopen(gDemoPath.c_str(), "rb");
    std::vector<char> buffer(1 << 20);
    while (std::fread(buffer.data(), 1, buffer.size(), f) > 0) {
    }
    std::fclose(f);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Deletes the generated demo after all benchmarks have run.
  std::filesystem::remove(gDemoPath);
  return 0;
}
