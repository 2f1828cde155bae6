// The demo library: indexing throughput on game-sized demos (5 to 60 minutes, 2 to 8 players)
// against a plain read of the same files, and on an archive of many demos (10,000 by default,
// KVX_BENCH_LIBRARY_DEMOS) a run over it unchanged against a plain walk that stats every file,
// find's latency, and writing the page. Everything is generated into the temporary directory
// and deleted at the end; the page of the large archive is kept when KVX_BENCH_LIBRARY_PAGE
// names a folder (for the browser's figures, bench/library_page.sh).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "demo/log2.h"
#include "demo/record_form.h"
#include "library/archive.h"
#include "library/library.h"
#include "library/library_page.h"
#include "library/library_query.h"
#include "wire/textdata.h"

namespace {

namespace fs = std::filesystem;
using namespace kvx;

fs::path gRoot;
fs::path gGames, gArchive;
std::uint64_t gGameBytes = 0;
std::size_t gGameCount = 0, gArchiveCount = 0;
std::string gArchiveDb;

unsigned EnvNumber(const char* name, unsigned fallback) {
  const char* value = std::getenv(name);
  return value && *value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : fallback;
}

// A game as dense as the scripted 60-minute game's demo (every player's unit states every
// tick): one record per player and tick, now and then chat, damage or a statistics-sized run.
void WriteGame(const fs::path& file, std::uint32_t minutes, int players, std::mt19937& random) {
  TDemoHeaderInfo info;
  info.MapName = "Bench Map " + std::to_string(minutes);
  info.MaxUnits = 500;
  for (int p = 0; p < players; ++p)
    info.Players.push_back({static_cast<std::uint8_t>(p + 1), static_cast<std::uint8_t>(p % 2), "Player" + std::to_string(p),
                            "", librarytest::PlannedStatusPacket(0x100u + p, static_cast<std::uint8_t>(p % 2))});
  info.DateText = "17.12.2026 12:00:00";
  TLog2 writer(file.string());
  writer.WriteHeader(info);
  const std::uint32_t ticks = minutes * 60 * 30;
  for (std::uint32_t tick = 1000; tick < 1000 + ticks; ++tick) {
    for (int p = 0; p < players; ++p) {
      std::string run(1, '\x2C');
      const std::size_t tail = random() % 3 == 0 ? 4 : 6 + random() % 24;
      AppendU16(run, static_cast<std::uint16_t>(7 + tail));
      AppendU32(run, tick);
      if (tail == 4) run.append("\xFF\xFF\x01\x00", 4);
      else
        for (std::size_t i = 0; i < tail; ++i) run += static_cast<char>(random() & 0x3F);
      if (random() % 2000 == 0) run += librarytest::PlannedChatLine("<Player" + std::to_string(p) + "> gg wp");
      if (random() % 8 == 0) run += std::string("\x0B\x01\x00\x01\x00\x3C\x70\xC1\x01", 9);
      writer.WritePacketRecord(p == 0 ? 33 : 0, static_cast<std::uint8_t>(p + 1), ToRecordForm(run, false));
    }
  }
}

// The large archive: demos of 5 to 60 minutes between 2 to 8 of 300 players on 40 maps over
// two years, with a few chat lines each; written sparse (a record every 10 s of game time), as
// only their number matters here.
void WriteArchive(std::size_t count) {
  std::mt19937 random(7);
  for (std::size_t i = 0; i < count; ++i) {
    librarytest::TPlannedDemo plan;
    plan.File = "season" + std::to_string(i % 20) + "/game" + std::to_string(i) + ".kvx";
    plan.Map = "Map " + std::to_string(random() % 40);
    char date[32];
    std::snprintf(date, sizeof date, "%02u.%02u.%u 20:%02u:00", 1 + static_cast<unsigned>(random() % 28),
                  1 + static_cast<unsigned>(random() % 12), 2025 + static_cast<unsigned>(random() % 2),
                  static_cast<unsigned>(random() % 60));
    plan.Date = date;
    const int players = 2 + static_cast<int>(random() % 7);
    for (int p = 0; p < players; ++p)
      plan.Players.push_back({"Player" + std::to_string(random() % 300), static_cast<std::uint8_t>(p % 2)});
    plan.Minutes = 5 + static_cast<std::uint32_t>(random() % 56);
    plan.LobbyChat = "<" + plan.Players[0].Name + "> gl hf\r";
    plan.Chat.push_back({600, 1, "<" + plan.Players[1].Name + "> nice one " + std::to_string(i)});
    plan.Chat.push_back({1200, 0, "<" + plan.Players[0].Name + "> gg wp"});
    librarytest::WritePlannedDemo(gArchive, plan);
  }
}

void SetUp() {
  gRoot = fs::temp_directory_path() / ("kvx_bench_library_" + std::to_string(::getpid()));
  gGames = gRoot / "games";
  gArchive = gRoot / "archive";
  std::mt19937 random(3);
  int players = 2;
  for (std::uint32_t minutes = 5; minutes <= 60; minutes += 5) {
    const fs::path file = gGames / ("game" + std::to_string(minutes) + ".kvx");
    fs::create_directories(gGames);
    WriteGame(file, minutes, players, random);
    gGameBytes += fs::file_size(file);
    ++gGameCount;
    players = players == 8 ? 2 : players + 2;
  }
  gArchiveCount = EnvNumber("KVX_BENCH_LIBRARY_DEMOS", 10000);
  WriteArchive(gArchiveCount);
  gArchiveDb = (gRoot / "archive.sqlite").string();
  std::fprintf(stderr, "games: %zu demos, %.1f MB; archive: %zu demos\n", gGameCount, gGameBytes / 1e6, gArchiveCount);
}

void RemoveDb(const std::string& file) {
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(file + end);
}

void BM_PlainReadGames(benchmark::State& state) {
  std::vector<char> buffer(256 * 1024);
  for (auto _ : state) {
    std::uint64_t bytes = 0;
    for (const auto& e : fs::directory_iterator(gGames)) {
      std::FILE* f = std::fopen(e.path().c_str(), "rb");
      for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) bytes += got;
      std::fclose(f);
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["MB/s"] = benchmark::Counter(gGameBytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["demos/s"] = benchmark::Counter(static_cast<double>(gGameCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainReadGames)->Unit(benchmark::kMillisecond)->UseRealTime();

// Indexing the game-sized demos from scratch, with one reader per core (arg) .
void BM_IndexGames(benchmark::State& state) {
  const std::string db = (gRoot / "games.sqlite").string();
  for (auto _ : state) {
    state.PauseTiming();
    RemoveDb(db);
    state.ResumeTiming();
    library::TLibrary lib(db, true);
    library::TAddOptions options;
    options.Threads = static_cast<unsigned>(state.range(0));
    const auto result = lib.Add({gGames.string()}, options);
    if (result.Added != gGameCount) state.SkipWithError("not every demo was indexed");
  }
  state.counters["MB/s"] = benchmark::Counter(gGameBytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["demos/s"] = benchmark::Counter(static_cast<double>(gGameCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IndexGames)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_IndexArchive(benchmark::State& state) {
  for (auto _ : state) {
    RemoveDb(gArchiveDb);
    library::TLibrary lib(gArchiveDb, true);
    const auto result = lib.Add({gArchive.string()}, {});
    if (result.Added != gArchiveCount) state.SkipWithError("not every demo was indexed");
  }
  state.counters["demos/s"] = benchmark::Counter(static_cast<double>(gArchiveCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IndexArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The yardstick of a run over an unchanged archive: walk the folders and stat every file.
void BM_PlainStatWalk(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(gArchive)) {
      struct stat info {};
      if (::stat(e.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) ++files;
    }
    benchmark::DoNotOptimize(files);
  }
}
BENCHMARK(BM_PlainStatWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RerunUnchanged(benchmark::State& state) {
  for (auto _ : state) {
    library::TLibrary lib(gArchiveDb, false);
    const auto result = lib.Add({gArchive.string()}, {});
    if (result.Unchanged != gArchiveCount) state.SkipWithError("the archive was read again");
  }
}
BENCHMARK(BM_RerunUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Find(benchmark::State& state) {
  library::TLibrary lib(gArchiveDb, false);
  library::TFindQuery query;
  switch (state.range(0)) {
    case 0: query.Players = {"player17"}; break;
    case 1: query.Players = {"Player17"}; query.Opponents = {"Player42"}; break;
    case 2: query.Map = "map 3"; query.MinSeconds = 1200; break;
    case 3: query.Chat = "nice one 4242"; break;
    case 4: query.Chat = "gg wp"; break;  // in every demo
    case 5: break;                        // everything
  }
  static const char* names[] = {"player", "player vs player", "map and length", "rare chat", "common chat", "all"};
  std::size_t found = 0;
  for (auto _ : state) found = library::FindDemos(lib.Db(), query).size();
  state.SetLabel(std::string(names[state.range(0)]) + ": " + std::to_string(found) + " demos");
}
BENCHMARK(BM_Find)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PageTable(benchmark::State& state) {
  library::TLibrary lib(gArchiveDb, false);
  const char* keep = std::getenv("KVX_BENCH_LIBRARY_PAGE");
  const fs::path out = keep && *keep ? fs::path(keep) : gRoot / "page";
  library::TPageOptions options;
  options.Reports = false;
  for (auto _ : state) library::WriteLibraryPage(lib.Db(), out.string(), options);
  state.SetLabel(std::to_string(fs::file_size(out / "index.html") / 1000) + " kB page");
}
BENCHMARK(BM_PageTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SetUp();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(gRoot);
  return 0;
}
