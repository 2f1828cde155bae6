// The match report's cost: reading a demo's figures and writing the page, for a 60-minute
// 8-player scripted game recorded by the first player's recorder (played once, up front), and
// the figures of a generated 200 MB demo with the rise of resident memory while reading them.
// Demos go to the temporary directory and are deleted at the end. KVX_BENCH_REPORT_MINUTES
// (default 60) and KVX_BENCH_DEMO_MB (default 200) change the sizes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "demo/log2.h"
#include "demo/savefile.h"
#include "report/match_report.h"
#include "sim/game_subpackets.h"
#include "stats/demo_figures.h"
#include "stats/scripted_demo.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace {

namespace fs = std::filesystem;

fs::path gDir;
std::string gGameDemo, gBigDemo;
double gGameSeconds = 0;  // time the scripted game took to play (setup, not measured)

unsigned EnvNumber(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? static_cast<unsigned>(std::atoi(text)) : fallback;
}

// A whole game's worth of things to see: every player builds a unit every 30 s of game time,
// finishes it 10 s later and loses every third one; chat every 5 minutes; shares, a speed
// change and a pause now and then.
void LongScript(kvx::statstest::TScriptedDemoOptions& options) {
  using kvx::sim::TPlayAction;
  using kvx::sim::TPlayActionKind;
  const int n = static_cast<int>(options.Names.size());
  for (int p = 0; p < n; ++p) {
    std::uint32_t built = 0;
    for (std::uint32_t tick = 300 + static_cast<std::uint32_t>(p) * 7; tick + 400 < options.Ticks; tick += 900, ++built) {
      TPlayAction a;
      a.Player = p;
      a.Offset = 10 + built % 200;
      a.Kind = TPlayActionKind::CreateUnit, a.Tick = tick, options.Play.push_back(a);
      a.Kind = TPlayActionKind::FinishUnit, a.Tick = tick + 300, options.Play.push_back(a);
      if (built % 3 == 2) a.Kind = TPlayActionKind::Kill, a.Tick = tick + 350, a.Owner = p, options.Play.push_back(a);
      if (built % 10 == 0) {
        TPlayAction chat;
        chat.Player = p, chat.Kind = TPlayActionKind::Chat, chat.Tick = tick + 100, chat.Text = "attack at " + std::to_string(built);
        options.Play.push_back(chat);
        TPlayAction share;
        share.Player = p, share.Kind = TPlayActionKind::Share, share.Tick = tick + 150, share.Target = (p + 1) % n;
        share.Amount = 100, share.Metal = built % 20 == 0;
        options.Play.push_back(share);
      }
    }
  }
  for (std::uint32_t tick = 18000; tick + 1000 < options.Ticks; tick += 36000) {
    TPlayAction pause;
    pause.Player = 1, pause.Kind = TPlayActionKind::Pause, pause.Tick = tick, pause.DurationMs = 5000;
    options.Play.push_back(pause);
    TPlayAction speed;
    speed.Player = 0, speed.Kind = TPlayActionKind::Speed, speed.Tick = tick + 600, speed.Value = 13;
    options.Play.push_back(speed);
  }
}

// A demo of `megabytes` written record by record: 8 players taking turns, each record one
// player's tick (unit state in its stored form), statistics every 90 ticks, now and then a
// unit made or lost and a chat line.
void WriteBigDemo(const std::string& path, unsigned megabytes) {
  kvx::TLog2 log(path);
  kvx::TDemoHeaderInfo info;
  info.MapName = "Generated";
  info.MaxUnits = 250;
  for (int k = 0; k < 8; ++k) {
    kvx::TDemoPlayerInfo player;
    player.Name = "Player" + std::to_string(k + 1);
    player.Number = static_cast<std::uint8_t>(k + 1);
    kvx::sim::TStatusFields status;
    status.PlayerId = 1000u + static_cast<std::uint32_t>(k);
    player.StatusPacket = kvx::TPacket::CreateWithBody(kvx::sim::StatusSubPacket(status)).ToWire();
    info.Players.push_back(player);
  }
  log.WriteHeader(info);
  std::mt19937 random(7);
  const std::uint64_t target = static_cast<std::uint64_t>(megabytes) * 1000000;
  std::uint64_t written = 0;
  float metal[8] = {}, energy[8] = {};
  for (std::uint32_t tick = 1; written < target; ++tick) {
    for (int k = 0; k < 8; ++k) {
      std::string stored("\x03\xFE", 2);
      kvx::AppendU32(stored, tick);
      if (random() % 3 == 0) {
        stored += '\xFF';
      } else {
        stored += '\xFD';
        kvx::AppendU16(stored, 22);
        stored += std::string("\xFF\xFF\x00\x04\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 15);
      }
      metal[k] += 0.75f;
      energy[k] += 12.5f;
      const std::uint16_t unit = static_cast<std::uint16_t>(k * 250 + 10 + tick / 900 % 200);
      if (tick % 90 == 0) {
        kvx::sim::TStatsFields stats;
        stats.MetalTotal = metal[k];
        stats.EnergyTotal = energy[k];
        stored += kvx::sim::Statistics(stats);
      }
      if (tick % 900 == static_cast<std::uint32_t>(k)) stored += kvx::sim::UnitCreate(1, unit, 0, 0, 0);
      if (tick % 2700 == static_cast<std::uint32_t>(k) + 5) stored += kvx::sim::Death(unit, 0xFFFFFFFFu);
      if (tick % 9000 == static_cast<std::uint32_t>(k) * 3) stored += kvx::sim::Chat("<Player" + std::to_string(k + 1) + "> gg");
      log.WritePacketRecord(4, static_cast<std::uint8_t>(k + 1), stored);
      written += stored.size() + 5;
    }
  }
}

// The process's resident memory now and its high-water mark, in kB (Linux /proc).
long StatusKb(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long value = -1;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, field, length) == 0) value = std::atol(line + length);
  std::fclose(status);
  return value;
}

struct TMeasuredFigures {
  double Seconds = 0;
  long RssBeforeKb = 0;  // resident memory before the reading
  long PeakKb = 0;       // high-water mark while reading (from the reset)
  std::uint64_t Records = 0;
};

// Reads the figures with the high-water mark of resident memory reset just before.
TMeasuredFigures MeasureFigures(const std::string& path) {
  TMeasuredFigures result;
  if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);  // resets VmHWM to the present VmRSS
    std::fclose(clear);
  }
  result.RssBeforeKb = StatusKb("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  result.Records = kvx::stats::ReadDemoFigures(path).Records;
  result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.PeakKb = StatusKb("VmHWM:");
  return result;
}

void SetUp() {
  gDir = fs::temp_directory_path() / ("kvx_bench_report_" + std::to_string(getpid()));
  fs::create_directories(gDir);
  kvx::statstest::TScriptedDemoOptions options;
  options.Names = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel"};
  options.Ticks = EnvNumber("KVX_BENCH_REPORT_MINUTES", 60) * 60 * 30;
  options.KeepTraffic = false;
  LongScript(options);
  gGameDemo = (gDir / "long.kvx").string();
  const auto start = std::chrono::steady_clock::now();
  kvx::statstest::PlayScriptedDemo(gDir, gGameDemo, options);
  gGameSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  gBigDemo = (gDir / "big.kvx").string();
  WriteBigDemo(gBigDemo, EnvNumber("KVX_BENCH_DEMO_MB", 200));
}

// The 60-minute game: figures and page, as `kvx report` makes them.
void BM_ReportLongGame(benchmark::State& state) {
  std::size_t pageBytes = 0;
  kvx::stats::TDemoFigures figures;
  for (auto _ : state) {
    const kvx::TSaveFile demo(gGameDemo, true);
    figures = kvx::stats::ReadDemoFigures(gGameDemo);
    const std::string page = kvx::report::MatchReportHtml(demo, figures, "long.kvx", nullptr);
    pageBytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["demo_MB"] = static_cast<double>(fs::file_size(gGameDemo)) / 1e6;
  state.counters["records"] = static_cast<double>(figures.Records);
  state.counters["game_minutes"] = figures.GameSeconds() / 60;
  state.counters["page_KB"] = static_cast<double>(pageBytes) / 1000;
  state.counters["units_made"] = static_cast<double>(figures.Players.empty() ? 0 : figures.Players[0].UnitsCreated);
  state.counters["play_setup_s"] = gGameSeconds;
}
BENCHMARK(BM_ReportLongGame)->Unit(benchmark::kMillisecond)->Iterations(3);

// The figures alone of the same game (the page's share is the difference).
void BM_FiguresLongGame(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kvx::stats::ReadDemoFigures(gGameDemo).Records);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(gGameDemo)));
}
BENCHMARK(BM_FiguresLongGame)->Unit(benchmark::kMillisecond)->Iterations(3);

// The generated 200 MB demo: time, and how far resident memory rose above what the process
// held before; the 60-minute game's demo the same way, for the rise with a tenth of the size.
void BM_FiguresBigDemo(benchmark::State& state) {
  TMeasuredFigures big, small;
  for (auto _ : state) {
    big = MeasureFigures(gBigDemo);
    small = MeasureFigures(gGameDemo);
  }
  state.counters["demo_MB"] = static_cast<double>(fs::file_size(gBigDemo)) / 1e6;
  state.counters["records"] = static_cast<double>(big.Records);
  state.counters["read_s"] = big.Seconds;
  state.counters["rss_before_MB"] = big.RssBeforeKb / 1024.0;
  state.counters["rss_rise_MB"] = (big.PeakKb - big.RssBeforeKb) / 1024.0;
  state.counters["game_demo_MB"] = static_cast<double>(fs::file_size(gGameDemo)) / 1e6;
  state.counters["game_rss_rise_MB"] = (small.PeakKb - small.RssBeforeKb) / 1024.0;
}
BENCHMARK(BM_FiguresBigDemo)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SetUp();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(gDir, ignored);
  return 0;
}
