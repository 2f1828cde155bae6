// What recording costs the game's thread per packet, and its worst case, on a normal disk and on
// one that takes a second per write: records written through a 50000-byte buffer flushed on the
// game's thread (the way demos were written before the writer thread), against records handed
// to the writer thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "demo/log2.h"
#include "demo/record_form.h"
#include "platform/files.h"
#include "recorder/core/demo_file_writer.h"
#include "wire/textdata.h"

namespace kvx::recorder {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The platform's files, every write taking `DelayMs` longer.
class TSlowFiles : public TFileSystem {
 public:
  explicit TSlowFiles(int delayMs) : DelayMs(delayMs) {}
  int DelayMs;
  std::unique_ptr<TWriteFile> CreateNew(const std::string& path, TFileError& error) override {
    auto file = PlatformFiles().CreateNew(path, error);
    return file ? std::make_unique<TSlowFile>(std::move(file), DelayMs) : nullptr;
  }
  bool ReplaceContents(const std::string& path, const std::string& bytes, TFileError& error) override {
    return PlatformFiles().ReplaceContents(path, bytes, error);
  }
  bool Remove(const std::string& path) override { return PlatformFiles().Remove(path); }
  bool Exists(const std::string& path) override { return PlatformFiles().Exists(path); }

 private:
  struct TSlowFile : TWriteFile {
    TSlowFile(std::unique_ptr<TWriteFile> real, int delayMs) : Real(std::move(real)), DelayMs(delayMs) {}
    std::unique_ptr<TWriteFile> Real;
    int DelayMs;
    std::size_t WriteAt(std::uint64_t offset, const void* data, std::size_t count, TFileError& error) override {
      if (DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
      return Real->WriteAt(offset, data, count, error);
    }
    bool Truncate(std::uint64_t size, TFileError& error) override { return Real->Truncate(size, error); }
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t count) override {
      return Real->ReadAt(offset, data, count);
    }
    bool Unnamed() override { return Real->Unnamed(); }
  };
};

// Demos as they were written before: TBufStream's algorithm (a 50000-byte buffer; a write that
// would fill it first writes out what waits) with the write on the calling thread.
class TGameThreadOutput final : public TRecordOutput {
 public:
  explicit TGameThreadOutput(std::unique_ptr<TWriteFile> file) : FFile(std::move(file)) { FBuffer.reserve(kSize); }
  ~TGameThreadOutput() override { Flush(); }
  void Write(const void* data, std::size_t count) override {
    if (FBuffer.size() + count < kSize) {
      FBuffer.append(static_cast<const char*>(data), count);
      return;
    }
    Flush();
    FBuffer.assign(static_cast<const char*>(data), count);
  }

 private:
  static constexpr std::size_t kSize = 50000;
  void Flush() {
    TFileError error;
    FFile->WriteAt(FOffset, FBuffer.data(), FBuffer.size(), error);
    FOffset += FBuffer.size();
    FBuffer.clear();
  }
  std::unique_ptr<TWriteFile> FFile;
  std::string FBuffer;
  std::uint64_t FOffset = 0;
};

// Runs of a 4-player game in play: each player's unit state every tick (two in three with the
// unit present), now and then a unit made, hit or finished, statistics or a chat line.
std::vector<std::string> PlayRuns(std::size_t count) {
  std::mt19937 random(11);
  std::vector<std::string> runs;
  for (std::size_t i = 0; i < count; ++i) {
    const bool present = random() % 3 != 0;
    std::string run(present ? 20 : 11, '\0');
    run[0] = '\x2C';
    PutU16(run, 1, static_cast<std::uint16_t>(run.size()));
    PutU32(run, 3, static_cast<std::uint32_t>(i / 4 + 10));
    if (present) {
      for (std::size_t b = 7; b < run.size(); ++b) run[b] = static_cast<char>(random());
    } else {
      run.replace(7, 4, std::string("\xFF\xFF\x01\x00", 4));
    }
    switch (random() % 12) {
      case 0: run += std::string(23, '\x09'); break;
      case 1: run += std::string(9, '\x0B'); break;
      case 2: run += std::string(58, '\0').replace(0, 1, "\x28"); break;
      default: break;
    }
    if (random() % 300 == 0) run += std::string("\x05<Player> good game").append(46, '\0');
    runs.push_back(run);
  }
  return runs;
}

TDemoHeaderInfo Header() {
  TDemoHeaderInfo info;
  info.MapName = "Bench Map";
  info.MaxUnits = 500;
  for (int i = 1; i <= 4; ++i) info.Players.push_back({static_cast<std::uint8_t>(i), 1, "Player" + std::to_string(i), "", std::string(40, '\x03')});
  return info;
}

// Game-thread time of every packet: stored form, record, hand-over (a game tick is 33 ms and
// four packets come per tick, so the platform clock moves 8 ms per packet).
struct TCosts {
  std::vector<double> Us;
  std::size_t QueuePeak = 0;
};

template <class Recorder>
TCosts Measure(const std::vector<std::string>& runs, TLog2& log, Recorder&& afterRecord) {
  TCosts costs;
  costs.Us.reserve(runs.size());
  std::string stored, work;
  std::uint32_t now = 100000;
  for (const std::string& run : runs) {
    now += 8;
    const auto start = Clock::now();
    ToRecordForm(run, false, stored, work);
    log.WritePacketRecord(8, 1, stored);
    afterRecord(now, costs);
    costs.Us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return costs;
}

void Report(benchmark::State& state, TCosts& costs) {
  std::sort(costs.Us.begin(), costs.Us.end());
  const auto at = [&](double q) { return costs.Us[static_cast<std::size_t>(q * (costs.Us.size() - 1))]; };
  double sum = 0;
  for (double us : costs.Us) sum += us;
  state.counters["mean_us"] = sum / static_cast<double>(costs.Us.size());
  state.counters["p50_us"] = at(0.5);
  state.counters["p999_us"] = at(0.999);
  state.counters["max_us"] = costs.Us.back();
  state.counters["packets"] = static_cast<double>(costs.Us.size());
  if (costs.QueuePeak) state.counters["queue_peak_KB"] = static_cast<double>(costs.QueuePeak) / 1024.0;
}

fs::path Fresh(const char* name) {
  const fs::path dir = fs::temp_directory_path() / "kvx-bench-writer";
  fs::create_directories(dir);
  fs::remove(dir / name);
  return dir / name;
}

// range(0): milliseconds each write takes besides the disk's own time.
void BM_RecordOnGameThread(benchmark::State& state) {
  TSlowFiles files(static_cast<int>(state.range(0)));
  const std::vector<std::string> runs = PlayRuns(static_cast<std::size_t>(state.range(1)));
  TCosts costs;
  for (auto _ : state) {
    const fs::path path = Fresh("before.kvx");
    TFileError error;
    TGameThreadOutput output(files.CreateNew(path.string(), error));
    TLog2 log(path.string(), output);
    log.WriteHeader(Header());
    costs = Measure(runs, log, [](std::uint32_t, TCosts&) {});
  }
  Report(state, costs);
}

void BM_RecordThroughWriterThread(benchmark::State& state) {
  TSlowFiles files(static_cast<int>(state.range(0)));
  const std::vector<std::string> runs = PlayRuns(static_cast<std::size_t>(state.range(1)));
  TCosts costs;
  for (auto _ : state) {
    const fs::path path = Fresh("after.kvx");
    TFileError error;
    TDemoFileWriter writer(files, files.CreateNew(path.string(), error), path.string(), {});
    TLog2 log(path.string(), writer);
    log.WriteHeader(Header());
    writer.HandOver(100000, true);
    std::size_t n = 0;
    costs = Measure(runs, log, [&](std::uint32_t now, TCosts& c) {
      writer.HandOver(now);
      // Sampled, outside the game's own cost would be fairer, but the lock is cheap.
      if (++n % 256 == 0) c.QueuePeak = std::max(c.QueuePeak, writer.QueuedBytes());
    });
    state.PauseTiming();
    writer.Finish(200000, {});
    writer.WaitDone(std::chrono::minutes(2));
    state.ResumeTiming();
  }
  Report(state, costs);
}

// 20000 packets: about 80 s of a 4-player game, 0.6 MB of records, 12 blocks of 50000 bytes.
BENCHMARK(BM_RecordOnGameThread)->Args({0, 20000})->Args({1000, 20000})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordThroughWriterThread)->Args({0, 20000})->Args({1000, 20000})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvx::recorder

BENCHMARK_MAIN();
