// The whole loop over a long game: a 60-minute scripted game of 8 players, every game behind its
// own recorder (loopback network, simulated clock), then the host's demo read and replayed to
// two scripted watchers. Each figure stands beside its baseline from the same run:
// - demo size: the bytes the recording game's packets took on the wire;
// - recorder cost per packet: the same game played without any recorder;
// - full scan: a plain sequential read of the same file;
// - replay cost per record: reading and expanding every record without replaying it;
// - peak memory: the same process without recorders / reading the demo without replaying it.
// Games and replays run in child processes so each peak resident size is the step's own.
// KVX_LONG_GAME_MINUTES shortens the game (default 60).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "demo/contload.h"
#include "demo/expand_record.h"
#include "demo/savefile.h"
#include "scenario/replay_check.h"
#include "scenario/recorded_match.h"

namespace {

const std::vector<std::string> kPlayers{"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel"};

std::uint32_t Minutes() {
  const char* text = std::getenv("KVX_LONG_GAME_MINUTES");
  const long minutes = text != nullptr ? std::atol(text) : 60;
  return static_cast<std::uint32_t>(minutes > 0 ? minutes : 60);
}

// What a child process reports: its own figures, its CPU time (user and system: the shared
// machine's load makes wall time meaningless) and its peak resident size.
struct TChild {
  double Seconds = 0;
  double PeakMb = 0;
  double Values[4] = {0, 0, 0, 0};
  bool Ok = false;
};

template <class F>
TChild InChild(F work) {
  int fds[2];
  TChild result;
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    TChild child;
    rusage before{}, usage{};
    getrusage(RUSAGE_SELF, &before);
    child.Ok = work(child.Values);
    getrusage(RUSAGE_SELF, &usage);
    auto cpu = [](const rusage& u) {
      return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    child.Seconds = cpu(usage) - cpu(before);
    child.PeakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    [[maybe_unused]] const auto written = write(fds[1], &child, sizeof child);
    _exit(0);
  }
  close(fds[1]);
  if (pid > 0) {
    if (read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result.Ok = false;
    waitpid(pid, nullptr, 0);
  }
  close(fds[0]);
  return result;
}

std::filesystem::path gDir;
std::string gDemo;
TChild gRecorded, gBaseline;

// The game once with recorders (its demos stay for the other benchmarks) and once without.
bool PlayGames() {
  if (!gDemo.empty()) return true;
  gDir = std::filesystem::temp_directory_path() / ("kvx-bench-long-game-" + std::to_string(getpid()));
  std::filesystem::remove_all(gDir);
  auto play = [](bool record) {
    return InChild([record](double* values) {
      kvx::sim::TMatchOptions options;
      options.Names = kPlayers;
      options.Ticks = Minutes() * 60 * 30;
      options.OutDir = gDir;
      options.Record = record;
      const kvx::sim::TMatchResult match = kvx::sim::PlayRecordedMatch(options);
      values[0] = static_cast<double>(match.PacketsSent);
      values[1] = static_cast<double>(match.PacketsReceived);
      values[2] = static_cast<double>(match.WireBytesSent);
      values[3] = static_cast<double>(match.GameTicks);
      if (!match.Ok) std::fprintf(stderr, "long game: %s\n", match.Problem.c_str());
      return match.Ok;
    });
  };
  gBaseline = play(false);
  gRecorded = play(true);
  for (const auto& e : std::filesystem::directory_iterator(gDir / kPlayers[0]))
    if (e.path().extension() == ".kvx") gDemo = e.path().string();
  return gBaseline.Ok && gRecorded.Ok && !gDemo.empty();
}

void BM_LongGameRecording(benchmark::State& state) {
  if (!PlayGames()) {
    state.SkipWithError("the long game failed");
    return;
  }
  for (auto _ : state) state.SetIterationTime(gRecorded.Seconds);
  // Every recorder sees its game's packets: those it sent and those it received.
  const double handled = gRecorded.Values[0] + gRecorded.Values[1];
  state.counters["game_minutes"] = gRecorded.Values[3] / 30 / 60;
  state.counters["packets_recorded"] = handled;
  state.counters["recorder_ns_per_packet"] = (gRecorded.Seconds - gBaseline.Seconds) * 1e9 / handled;
  state.counters["game_alone_ns_per_packet"] = gBaseline.Seconds * 1e9 / handled;
  state.counters["demo_MB"] = static_cast<double>(std::filesystem::file_size(gDemo)) / 1e6;
  // The host's game sent and received every packet of the game (each one goes to all).
  state.counters["wire_MB"] = gRecorded.Values[2] / 1e6;
  state.counters["peak_MB"] = gRecorded.PeakMb;
  state.counters["peak_MB_without_recorders"] = gBaseline.PeakMb;
}
BENCHMARK(BM_LongGameRecording)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_LongGameFullScan(benchmark::State& state) {
  if (!PlayGames()) {
    state.SkipWithError("the long game failed");
    return;
  }
  std::uint32_t records = 0;
  for (auto _ : state) {
    kvx::TSaveFile demo(gDemo, false);
    records = demo.Loader ? demo.Loader->MoveCount : 0;
    benchmark::DoNotOptimize(records);
  }
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(gDemo));
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["records"] = records;
}
BENCHMARK(BM_LongGameFullScan)->Unit(benchmark::kMillisecond);

// Baseline of the scan: the same bytes read in 256 KB pieces.
void BM_LongGamePlainRead(benchmark::State& state) {
  if (!PlayGames()) {
    state.SkipWithError("the long game failed");
    return;
  }
  std::vector<char> buffer(256 * 1024);
  for (auto _ : state) {
    std::FILE* f = std::fopen(gDemo.c_str(), "rb");
    std::size_t total = 0, got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) total += got;
    std::fclose(f);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(gDemo)));
}
BENCHMARK(BM_LongGamePlainRead)->Unit(benchmark::kMillisecond);

void BM_LongGameReplay(benchmark::State& state) {
  if (!PlayGames()) {
    state.SkipWithError("the long game failed");
    return;
  }
  TChild replay, reading;
  for (auto _ : state) {
    replay = InChild([](double* values) {
      kvx::scenario::TReplayCheckOptions options;
      options.Demo = gDemo;
      const kvx::scenario::TReplayCheck check = kvx::scenario::CheckReplay(options);
      values[0] = static_cast<double>(check.RecordsSent);
      values[1] = static_cast<double>(check.Faults());
      values[2] = static_cast<double>(check.PlaybackMs);
      return check.Faithful();
    });
    state.SetIterationTime(replay.Seconds);
  }
  // Baseline: every record read and expanded, as the replayer does before sending it.
  reading = InChild([](double* values) {
    kvx::TSaveFile demo(gDemo, false);
    if (!demo.Loader) return false;
    std::vector<std::uint32_t> ticks(256, 0);
    std::vector<kvx::TUnitValueTable> tables(256, kvx::MakeUnitValueTable(demo.MaxUnits));
    std::size_t bytes = 0;
    for (std::uint32_t n = 0; n < demo.Loader->MoveCount; ++n) {
      const kvx::TMove* move = demo.Loader->GetMove(n);
      bytes += kvx::ExpandRecord(move->Bytes, demo.Version, kvx::TExpandMode::Full, ticks[move->Sender],
                                 tables[move->Sender]).size();
    }
    values[0] = demo.Loader->MoveCount;
    benchmark::DoNotOptimize(bytes);
    return true;
  });
  if (!replay.Ok || !reading.Ok) state.SkipWithError("the replay was not faithful");
  state.counters["records_sent"] = replay.Values[0];
  state.counters["mismatches"] = replay.Values[1];
  state.counters["playback_minutes"] = replay.Values[2] / 60000;
  state.counters["replay_us_per_record"] = replay.Seconds * 1e6 / replay.Values[0];
  state.counters["read_expand_us_per_record"] = reading.Seconds * 1e6 / reading.Values[0];
  state.counters["peak_MB"] = replay.PeakMb;
  state.counters["peak_MB_read_expand"] = reading.PeakMb;
}
BENCHMARK(BM_LongGameReplay)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!gDir.empty()) std::filesystem::remove_all(gDir);
  return 0;
}
