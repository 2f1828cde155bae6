// Playback cost per record sent: PlaybackTick over a long demo (loading, expansion,
// rewriting, compression and the send to a host that drops everything) against expanding
// the same records alone in the same run, with the heap's peak while playing. The demo is
// generated into the temporary directory (size in MB from KVX_BENCH_DEMO_MB, default 50)
// and deleted at the end.
#include <benchmark/benchmark.h>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>

#include "demo/contload.h"
#include "demo/expand_record.h"
#include "demo/log2.h"
#include "demo/record_form.h"
#include "demo/savefile.h"
#include "platform/fake_clock.h"
#include "replayer/engine/playback.h"
#include "units/unitsync.h"
#include "wire/packet.h"
#include "wire/textdata.h"

// Live heap bytes and their peak, so the playback can show it holds one block, not the file.
static std::atomic<std::int64_t> gLive{0};
// Each allocation is counted by malloc_usable_size rather than the requested size, so delete can
// subtract exactly the same amount without knowing the request.
static std::atomic<std::int64_t> gPeak{0};
void* operator new(std::size_t size) {
  // A zero-byte request still mallocs one byte, so new never returns null for size 0.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  // fetch_add returns the value before the add, so adding the size again gives the live total
  // after this allocation.
  const std::int64_t live = gLive.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                            static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = gPeak.load();
  // compare_exchange_weak reloads peak when it fails; the loop ends once another thread has stored
  // a higher peak or this thread's value is stored.
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p) gLive.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
// Sized deletes forward to the unsized one, so they also lower the live count.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace kvx;

constexpr int kPlayers = 4;
// Unit slots per player: UnitBase gives player 1 base 0 and player 4 base 750.
constexpr std::uint16_t kUnits = 250;
std::string gDemoPath;
std::uint64_t gDemoBytes = 0;

// Builds one 0x2C record whose u16 length counts the 7 header bytes (type, length, tick) plus the
// tail. A tail of 8 gives a declared length of 15 and a 15-byte string. Random tail bytes are
// masked to 0..63.
std::string UnitState(std::uint32_t tick, std::size_t tailSize, std::mt19937& random) {
  std::string s(1, '\x2C');
  AppendU16(s, static_cast<std::uint16_t>(7 + tailSize));
  AppendU32(s, tick);
  if (tailSize == 4) return s + std::string("\xFF\xFF\x01\x00", 4);
  for (std::size_t i = 0; i < tailSize; ++i) s += static_cast<char>(random() & 0x3F);
  return s;
}

std::string GameRun(std::uint32_t& tick, int player, std::mt19937& random) {
  std::string run;
  const int states = 1 + static_cast<int>(random() % 6);
  // Each state takes the next tick of this player's counter. The tail is 4 bytes in one case out
  // of three, otherwise 8 to 67 bytes.
  for (int i = 0; i < states; ++i) run += UnitState(tick++, random() % 3 == 0 ? 4 : 8 + random() % 60, random);
  if (random() % 10 == 0) {
    std::string chat = "\x05<P" + std::to_string(player) + "> gg wp " + std::to_string(random() % 1000);
    // The chat entry is always padded with zeros to exactly 65 bytes.
    chat.resize(65, '\0');
    run += chat;
  }
  if (random() % 4 == 0) run += std::string("\x0B\x01\x00\x01\x00\x3C\x70\xC1\x01", 9);
  if (random() % 50 == 0) run += std::string("\x19\x01\x0C", 3);  // a recorded speed change
  return run;
}

// A 192-byte body that begins with 0x20 and carries the id as a u32 at offsets 145 and 187,
// returned in wire form.
std::string StatusPacket(std::uint32_t id) {
  std::string sub(192, '\0');
  sub[0] = 0x20;
  PutU32(sub, 145, id);
  PutU32(sub, 187, id);
  return TPacket::CreateWithBody(sub).ToWire();
}

// Generates the demo only once per process; an empty gDemoPath means it has not been generated
// yet.
void MakeDemo() {
  if (!gDemoPath.empty()) return;
  const char* mb = std::getenv("KVX_BENCH_DEMO_MB");
  // KVX_BENCH_DEMO_MB=20 gives a target of 20000000 bytes; text atoi cannot parse gives 0, so only
  // the header is written.
  const std::uint64_t target = static_cast<std::uint64_t>(mb ? std::atoi(mb) : 50) * 1000 * 1000;
  // The process id in the name keeps concurrent runs from sharing a file.
  gDemoPath = (std::filesystem::temp_directory_path() / ("kvx_bench_playback_" + std::to_string(getpid()) + ".kvx")).string();
  TDemoHeaderInfo info;
  info.MapName = "Bench Plains";
  info.MaxUnits = kUnits;
  for (int p = 0; p < kPlayers; ++p)
    info.Players.push_back({static_cast<std::uint8_t>(p + 1), 0, "Player" + std::to_string(p + 1), "",
                            StatusPacket(0x100u * static_cast<std::uint32_t>(p + 1))});
  info.UnitList = std::string(14, '\0');
  std::mt19937 random(7);
  // Each player keeps its own tick counter, starting at 100.
  std::uint32_t ticks[kPlayers] = {100, 100, 100, 100};
  {
    // The scope destroys the writer before file_size reads the finished file.
    TLog2 writer(gDemoPath);
    writer.WriteHeader(info);
    std::uint64_t written = 0;
    // Players take turns through i % 4. Only records that WritePacketRecord accepts count toward
    // the target.
    for (std::uint64_t i = 0; written < target; ++i) {
      const int p = static_cast<int>(i % kPlayers);
      const std::string stored = ToRecordForm(GameRun(ticks[p], p, random), false);
      if (writer.WritePacketRecord(random() % 40, static_cast<std::uint8_t>(p + 1), stored)) written += stored.size() + 5;
    }
  }
  gDemoBytes = std::filesystem::file_size(gDemoPath);
}

// A host that drops everything it is asked to send.
class TNullHost : public TPlaybackHost {
 public:
  // Only slots 1 to 4 are copied from the demo; the other slots of the 11 stay default.
  explicit TNullHost(const TSaveFile& demo) {
    for (int k = 1; k <= kPlayers; ++k) players_[k] = demo.Players[k];
  }
  std::uint64_t WireBytes = 0;
  std::uint64_t Packets = 0;
  TFakeClock Clock_{1000};

  int RecordedCount() override { return kPlayers; }
  std::uint32_t LiveId(int k) override { return 100 + static_cast<std::uint32_t>(k); }
  std::int32_t UnitBase(int k) override { return (k - 1) * kUnits; }
  const TDemoPlayer& Recorded(int k) override { return players_[static_cast<std::size_t>(k)]; }
  // Every send goes through Count, so WireBytes and Packets add up everything playback produced
  // and this host then drops.
  void SendFrom(int, std::uint32_t, TPacket p) override { Count(p.ToWire()); }
  void SendGuaranteedFrom(int, std::uint32_t, TPacket p) override { Count(p.ToWire()); }
  // A non-empty chat counts as one packet but adds no wire bytes.
  void SendChat(int, const std::string& text) override { Packets += text.size() > 0; }
  void SendWireFrom(int, std::uint32_t, const std::string& wire) override { Count(wire); }
  bool ReceiveMessage(TPlaybackMessage&) override { return false; }
  std::optional<std::string> PlayerShortName(std::uint32_t) override { return "Watcher"; }
  int WatcherCount() override { return 1; }
  int WatcherCounter() override { return 1; }
  std::uint32_t WatcherId(int) override { return 500; }
  // Only id 500 is known, at index 0, which matches WatcherCount of 1.
  int FindWatcher(std::uint32_t id) override { return id == 500 ? 0 : -1; }
  bool WatcherHasTaken(int) override { return false; }
  void SetWatcherHasTaken(int) override {}
  void SortWatchersById() override {}
  const TUnitSync& UnitList() override { return units_; }
  bool NoCheat() override { return false; }
  void ShowPlayPage() override {}
  void AddEvent(const std::string&) override {}
  void SetupPositionSlider(int, int) override {}
  void SetPositionSlider(int) override {}
  void EnablePositionSlider(bool) override {}
  void ShowGameTime(const std::string&) override {}
  void SetSpeedSlider(int) override {}
  bool TimeModeChecked() override { return false; }
  void SetTimeModeChecked(bool) override {}
  bool CompressionChecked() override { return true; }
  void ReportError(const std::string&) override {}
  void StartPlaybackTimer() override {}
  void StopTimer() override {}
  TClock& Clock() override { return Clock_; }
  TPlaybackSettings Settings() override { return {200, 3, true}; }

 private:
  void Count(const std::string& wire) {
    WireBytes += wire.size();
    ++Packets;
  }
  std::array<TDemoPlayer, 11> players_{};
  TUnitSync units_;
};

// The whole replay, tick by tick, as the timer would drive it (at the top speed, so the
// budget and not the clock decides how many records each tick sends).
void BM_PlaybackTick(benchmark::State& state) {
  MakeDemo();
  std::uint64_t records = 0;
  std::int64_t peakDuringPlay = 0;
  std::int64_t liveBefore = 0;
  for (auto _ : state) {
    // Loading the demo and handing its loader over happen outside the timed region.
    state.PauseTiming();
    auto demo = std::make_unique<TSaveFile>(gDemoPath, false);
    TNullHost host(*demo);
    TPlayback playback(host);
    playback.ResetForSession(demo->MaxUnits);
    playback.TakeLoader(std::move(demo->Loader), demo->LastMove);
    // The save file is freed before the baseline is taken, so the remaining heap holds only what
    // playback itself keeps.
    demo.reset();
    playback.StartPlayback();
    playback.FSpeed = 1000;
    liveBefore = gLive.load();
    // The peak is reset to the current live bytes, so heap_peak_KB measures growth above the heap
    // at the start of play.
    gPeak.store(liveBefore);
    state.ResumeTiming();
    while (!playback.Complete()) {
      // The fake clock moves 100 per tick before each PlaybackTick; the loop runs until playback
      // reports it is complete.
      host.Clock_.Advance(100);
      playback.PlaybackTick();
    }
    state.PauseTiming();
    records += playback.RecordCount();
    // The largest growth across both iterations is kept; heap_before_KB reports the last
    // iteration's starting heap.
    peakDuringPlay = std::max(peakDuringPlay, gPeak.load() - liveBefore);
    benchmark::DoNotOptimize(host.WireBytes);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(records));
  state.counters["demo_MB"] = static_cast<double>(gDemoBytes) / 1e6;
  state.counters["heap_peak_KB"] = static_cast<double>(peakDuringPlay) / 1024.0;
  state.counters["heap_before_KB"] = static_cast<double>(liveBefore) / 1024.0;
}
BENCHMARK(BM_PlaybackTick)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The same records through the loader and the expander only (full mode, each player's tick
// and unit values kept as playback keeps them).
void BM_ExpandOnly(benchmark::State& state) {
  MakeDemo();
  std::uint64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto demo = std::make_unique<TSaveFile>(gDemoPath, false);
    std::unique_ptr<TContLoad> loader = std::move(demo->Loader);
    loader->Open();
    // Slots 1 to 4 belong to players; any sender above kPlayers is folded into slot 0, so a sender
    // of 7 uses slot 0.
    std::uint32_t ticks[kPlayers + 1] = {};
    std::vector<TUnitValueTable> tables(kPlayers + 1, MakeUnitValueTable(kUnits));
    state.ResumeTiming();
    std::uint64_t bytes = 0;
    // The loop ends when GetMove returns null; records are then counted from MoveCount, not from
    // the loop.
    for (std::uint32_t i = 0; const TMove* move = loader->GetMove(i); ++i) {
      const int k = move->Sender <= kPlayers ? move->Sender : 0;
      bytes += ExpandRecord(move->Bytes, loader->Version, TExpandMode::Full, ticks[k], tables[static_cast<std::size_t>(k)]).size();
    }
    benchmark::DoNotOptimize(bytes);
    records += loader->MoveCount;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(records));
}
BENCHMARK(BM_ExpandOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The path is still empty if no benchmark ran MakeDemo, so nothing is removed then.
  if (!gDemoPath.empty()) std::filesystem::remove(gDemoPath);
  return 0;
}
