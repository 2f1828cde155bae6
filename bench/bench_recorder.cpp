// The recorder's cost per game packet during play: AnalysePacket plus the demo record, for 2, 4
// and 10 players, against the least any recorder must do (copy each packet and append it to a
// buffered file), both in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "loopback/loopback_network.h"
#include "platform/fake_clock.h"
#include "platform/fake_datetime.h"
#include "platform/fake_game_memory.h"
#include "platform/fake_modules.h"
#include "platform/fake_settings.h"
#include "platform/fake_shared_memory.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/tdplay.h"
#include "wire/logging.h"
#include "wire/packet.h"
#include "wire/textdata.h"

// Heap allocations are counted, to show that a packet costs none once the buffers have grown.
static std::atomic<std::uint64_t> gAllocations{0};
// Counts every call through the global scalar operator new before taking the memory from malloc. A
// zero size is raised to one, so a successful call never returns null. A failed malloc throws
// std::bad_alloc, as the standard operator does.
void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // new above is malloc, so free is its match
#endif
// Frees with free to match the malloc in operator new above. The sized form on the next line
// ignores its size and does the same.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kvx::recorder {
namespace {

// Every packet of the stream and of the constructor's setup goes through here, so each carries the
// serial its caller hands in.
std::string Wire(const std::string& run, std::uint32_t serial) {
  TPacket p = TPacket::CreateWithBody(run);
  p.SetSerial(serial);
  return p.ToWire();
}

// Builds a 20-byte sub-packet when present, otherwise an 11-byte one. Byte 0 is fixed, offset 1
// holds the total length as a u16 (20 or 11), and offset 3 holds the tick as a u32. A present
// state gets 0xFFFF at offset 7 and random bytes at offsets 9 to 19. An absent one gets a fixed
// four-byte tail at offsets 7 to 10 and draws nothing from `random`.
std::string UnitState(std::uint32_t tick, bool present, std::mt19937& random) {
  std::string s(present ? 20 : 11, '\0');
  s[0] = '\x2C';
  PutU16(s, 1, static_cast<std::uint16_t>(s.size()));
  PutU32(s, 3, tick);
  if (present) {
    PutU16(s, 7, 0xFFFF);
    for (std::size_t i = 9; i < s.size(); ++i) s[i] = static_cast<char>(random());
  } else {
    s.replace(7, 4, std::string("\xFF\xFF\x01\x00", 4));
  }
  return s;
}

// Sender is kept as an index rather than a DPID because the ids only exist once a TPlayingRecorder
// has built its session.
struct TPacketOfPlay {
  std::string Wire;
  std::size_t Sender;  // index into the players' ids
};

// A play-phase stream: every tick each player sends one packet holding its unit state; now and
// then a unit is made, finished, hit or killed, or a chat line or statistics go along.
std::vector<TPacketOfPlay> PlayStream(std::size_t players, std::size_t ticks) {
  // The fixed seed means a given player count always yields the same stream, so runs can be
  // compared.
  std::mt19937 random(7);
  std::vector<TPacketOfPlay> stream;
  // Each player's serial starts at 1000000 and drops by one per packet that player sends, through
  // the post-decrement at the push_back.
  std::vector<std::uint32_t> serial(players, 1000000);
  for (std::size_t t = 0; t < ticks; ++t) {
    for (std::size_t p = 0; p < players; ++p) {
      // About two states in three are present. Ticks start at 10, after the tick-1 state the
      // constructor sends.
      std::string run = UnitState(static_cast<std::uint32_t>(t + 10), random() % 3 != 0, random);
      // Each player's units fall in its own block of 250. Player p gets p*250+1 to p*250+200, so
      // player 2 gets 501 to 700.
      const std::uint16_t unit = static_cast<std::uint16_t>(p * 250 + 1 + random() % 200);
      // Each of cases 0 to 3 has a 1-in-16 chance, so about a quarter of packets carry one extra
      // sub-packet. The twelve other values add nothing.
      switch (random() % 16) {
        case 0: {
          // The extra sub-packets are 23, 9, 5 and 58 bytes, zero apart from the first byte and,
          // in three of them, the unit number as a u16 at offset 3 or 1.
          std::string made(23, '\0');
          made[0] = '\x09';
          PutU16(made, 3, unit);
          run += made;
          break;
        }
        case 1: {
          std::string hit(9, '\0');
          hit[0] = '\x0B';
          PutU16(hit, 1, unit);
          run += hit;
          break;
        }
        case 2: {
          std::string done(5, '\0');
          done[0] = '\x12';
          PutU16(done, 1, unit);
          run += done;
          break;
        }
        case 3: {
          std::string stats(58, '\0');
          stats[0] = '\x28';
          run += stats;
          break;
        }
        default:
          break;
      }
      // About one packet in 300 also gets a chat sub-packet, with the text padded with zero bytes
      // to 65 bytes.
      if (random() % 300 == 0) {
        std::string chat = "\x05<Player> good game";
        chat.resize(65, '\0');
        run += chat;
      }
      // Packets are pushed tick by tick with player 0 first in each tick, giving players*ticks
      // packets; 10 players over 3000 ticks give 30000.
      stream.push_back({Wire(run, serial[p]--), p});
    }
  }
  return stream;
}

// Both benchmarks and the destructor use this one directory, and each removes it when it finishes.
std::filesystem::path BenchDirectory() {
  auto dir = std::filesystem::temp_directory_path() / "kvx-bench-recorder";
  std::filesystem::create_directories(dir);
  return dir;
}

// One recorder whose game has joined a session of `players` and is playing, recording.
struct TPlayingRecorder {
  // Members are built in declaration order, so Network and the fakes exist before the constructor
  // body builds Library from them.
  std::shared_ptr<loopback::TLoopbackNetwork> Network = loopback::TLoopbackNetwork::Create();
  TFakeSettings Settings;
  // The clock starts at 1000 and moves on by 33 for each tick of the timed loop.
  TFakeClock Clock{1000};
  TFakeDateTime DateTime;
  TFakeSharedMemory SharedMemory;
  TFakeModules Modules;
  TFakeGameMemory GameMemory;
  std::unique_ptr<TRecorderLibrary> Library;
  // Holds the other players' interfaces, created directly on the loopback network; Game alone
  // comes through the library. The destructor releases them all.
  std::vector<dp::IDirectPlay3A*> Machines;
  dp::IDirectPlay3A* Game = nullptr;
  std::vector<dp::DPID> Ids;  // Ids[0] is the game's player

  // The host creates the session before the game joins. Ids[0] is the game's player and Ids[1] the
  // host's, and machines from index 2 on fill the rest. Any count of two or more therefore yields
  // exactly `players` ids.
  explicit TPlayingRecorder(std::size_t players) {
    const std::string dir = BenchDirectory().string() + "/";
    Settings.SetOption("defdir", dir);
    Settings.SetOption("autorec", "1");
    Library = std::make_unique<TRecorderLibrary>(
        TRecorderServices{Settings, Clock, DateTime, SharedMemory, Modules, GameMemory, dir, {}},
        Network->EntryPoints());
    dp::GUID sp = dp::DPSPGUID_TCPIP;
    dp::IDirectPlay* one = nullptr;
    // Only the first interface is released after QueryInterface; the IDirectPlay3A reference is
    // kept in Game.
    Library->DirectPlayCreate(&sp, &one, nullptr);
    void* three = nullptr;
    one->QueryInterface(dp::IID_IDirectPlay3A, &three);
    one->Release();
    Game = static_cast<dp::IDirectPlay3A*>(three);
    dp::IDirectPlay3A* host = NewMachine();
    Open(*host, dp::DPOPEN_CREATE);
    Open(*Game, dp::DPOPEN_JOIN);
    Ids.push_back(NewPlayer(*Game, "Local"));
    Ids.push_back(NewPlayer(*host, "Host"));
    for (std::size_t i = 2; i < players; ++i) {
      dp::IDirectPlay3A* m = NewMachine();
      Open(*m, dp::DPOPEN_JOIN);
      Ids.push_back(NewPlayer(*m, ("Player" + std::to_string(i)).c_str()));
    }
    // For each player, the first call passes a null buffer to learn the size and the second fills
    // a buffer of that size. The names are not used afterwards.
    for (dp::DPID id : Ids) {
      dp::DWORD size = 0;
      Game->GetPlayerName(id, nullptr, &size);
      std::string buffer(size, '\0');
      Game->GetPlayerName(id, buffer.data(), &size);
    }
    // Builds a 192-byte record with a fixed first byte, the map name from offset 1 and the u16 250
    // at offset 166. The host sends it behind a two-byte prefix with serial 1, then a one-byte
    // packet with serial 2, then an absent unit state for tick 1 with serial 3, all before the
    // benchmark's stream.
    std::string status(192, '\0');
    status[0] = '\x20';
    status.replace(1, 9, "Bench Map");
    PutU16(status, 166, 250);
    Analyse(Wire(std::string("\x18\x00", 2) + status, 1), Ids[1]);
    Analyse(Wire(std::string("\x08"), 2), Ids[1]);
    // The seed does not matter here, since an absent state draws no random numbers.
    std::mt19937 random(1);
    Analyse(Wire(UnitState(1, false, random), 3), Ids[1]);
  }
  // Closes and releases the game before the other machines, destroys the library, and then deletes
  // the directory along with the demo.
  ~TPlayingRecorder() {
    Game->Close();
    Game->Release();
    for (auto* m : Machines) m->Release();
    Library.reset();
    std::filesystem::remove_all(BenchDirectory());
  }
  dp::IDirectPlay3A* NewMachine() {
    dp::GUID sp = dp::DPSPGUID_TCPIP;
    dp::IDirectPlay* one = nullptr;
    Network->CreateDirectPlay(&sp, &one, nullptr);
    void* three = nullptr;
    one->QueryInterface(dp::IID_IDirectPlay3A, &three);
    one->Release();
    Machines.push_back(static_cast<dp::IDirectPlay3A*>(three));
    return Machines.back();
  }
  // Every machine opens with the same application GUID and session name, and the limit of 16
  // leaves room for the 10-player case.
  static void Open(dp::IDirectPlay3A& m, dp::DWORD flags) {
    dp::DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.guidApplication = dp::kGameApplicationGuid;
    desc.dwMaxPlayers = 16;
    desc.lpszSessionNameA = const_cast<char*>("bench");
    m.Open(&desc, flags);
  }
  static dp::DPID NewPlayer(dp::IDirectPlay3A& m, const char* name) {
    dp::DPNAME n{sizeof(dp::DPNAME), 0, const_cast<char*>(name), const_cast<char*>(name)};
    dp::DPID id = 0;
    m.CreatePlayer(&id, &n, nullptr, nullptr, 0, 0);
    return id;
  }
  TDPlay& Proxy() { return *Library->MainProxy(); }
  std::string Out;
  // Every packet is addressed to the game's player Ids[0]. Out lives across calls, so its capacity
  // is kept from one packet to the next. Modified is cleared after each packet, so every call
  // starts with it false.
  void Analyse(const std::string& wire, dp::DPID sender) {
    dp::DPID to = Ids[0];
    Proxy().AnalysePacket(wire, sender, to, Out);
    Proxy().State().Modified = false;
  }
};

// state.range(0) is the player count from the Arg calls below.
void BM_AnalyseAndRecord(benchmark::State& state) {
  const auto players = static_cast<std::size_t>(state.range(0));
  TPlayingRecorder recorder(players);
  if (!recorder.Proxy().HasOpenDemo()) {
    state.SkipWithError("no demo open");
    return;
  }
  const std::vector<TPacketOfPlay> stream = PlayStream(players, 3000);
  std::size_t i = 0, bytes = 0;
  // One pass over the stream first, so the recorder's buffers have grown to the packets' size.
  for (const TPacketOfPlay& p : stream) recorder.Analyse(p.Wire, recorder.Ids[p.Sender]);
  // Counting starts only after the warm-up pass, so the counter shows the steady-state cost per
  // packet.
  const std::uint64_t allocationsBefore = gAllocations.load();
  for (auto _ : state) {
    const TPacketOfPlay& p = stream[i];
    recorder.Analyse(p.Wire, recorder.Ids[p.Sender]);
    bytes += p.Wire.size();
    // After the last packet the stream replays from the start with the same serials and ticks.
    if (++i == stream.size()) i = 0;
    // The clock advances once per round of all players, so with 4 players it moves every fourth
    // packet.
    if (p.Sender == players - 1) recorder.Clock.Advance(33);
  }
  // Allocations since the warm-up divided by packets. For example, 3000 allocations over 6000
  // iterations gives 0.5.
  state.counters["allocs_per_packet"] =
      static_cast<double>(gAllocations.load() - allocationsBefore) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The yardstick: copy each packet and append it to a buffered file.
void BM_CopyAndAppend(benchmark::State& state) {
  const auto players = static_cast<std::size_t>(state.range(0));
  const std::vector<TPacketOfPlay> stream = PlayStream(players, 3000);
  const std::string file = (BenchDirectory() / "baseline.bin").string();
  {
    // The stream lives in an inner scope so it is destroyed before remove_all deletes the
    // directory holding the file.
    TBufStream out(file, TFileMode::Create);
    std::size_t i = 0, bytes = 0;
    for (auto _ : state) {
      const TPacketOfPlay& p = stream[i];
      // A fresh string per packet stands in for the copy any recorder must make. DoNotOptimize
      // keeps the compiler from dropping it.
      std::string copy = p.Wire;
      out.Write(copy.data(), copy.size());
      benchmark::DoNotOptimize(copy.data());
      bytes += p.Wire.size();
      if (++i == stream.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  }
  std::filesystem::remove_all(BenchDirectory());
}

// Both benchmarks run for 2, 4 and 10 players, read back as state.range(0).
BENCHMARK(BM_AnalyseAndRecord)->Arg(2)->Arg(4)->Arg(10);
BENCHMARK(BM_CopyAndAppend)->Arg(2)->Arg(4)->Arg(10);

}  // namespace
}  // namespace kvx::recorder

BENCHMARK_MAIN();
