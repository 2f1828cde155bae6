// The recorder as the game meets it: this program imports dplayx.dll and gets ours (the DLL
// override), which loads the stand-in DirectPlay library from the system directory by full path.
// Player 1 plays through the recorder; the others play directly on the stand-in's network.
// Run with a prefix of its own (the stand-in replaces the system copy there).
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <random>
#include <filesystem>
#include <string>
#include <vector>

#include "demo/expand_record.h"
#include "demo/savefile.h"
#include "loopback/loopback_network.h"
#include "wire/packet.h"
#include "wire/textdata.h"
#include "platform/dplay.h"
#include "platform/fake_clock.h"
#include "sim/scripted_game.h"

extern "C" {
__declspec(dllimport) HRESULT WINAPI DirectPlayCreate(GUID* sp, void** out, void* outer);
__declspec(dllimport) HRESULT WINAPI DirectPlayLobbyCreateA(GUID* sp, void** out, void* outer, void* data,
                                                           DWORD size);
}

namespace kvx {
namespace {

constexpr char kSettingsKey[] = "Software\\Marrowbeck\\Kelvrix\\Options";
constexpr char kBlockName[] = "Kelvrix-MKChat";
constexpr int kBlockSize = 1216;
const char* const kExportNames[] = {"DirectPlayCreate",       "DirectPlayEnumerateA",   "DirectPlayEnumerateW",
                                    "DirectPlayLobbyCreateA", "DirectPlayLobbyCreateW", "gdwDPlaySPRefCount",
                                    nullptr,                  nullptr,                  "DirectPlayEnumerate",
                                    "DllCanUnloadNow",        "DllGetClassObject"};

std::string SystemLibraryPath() {
  char dir[MAX_PATH];
  const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  return std::string(dir, n) + "\\dplayx.dll";
}

HMODULE ModuleOf(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCSTR>(address), &module);
  return module;
}

std::string ModulePath(HMODULE module) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  return std::string(path, n);
}

bool SetSetting(const char* name, const std::string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const LONG result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// The recorder's settings in the registry: record every game into `dir`, with a summary.
bool RecordInto(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  return SetSetting("defdir", dir.string() + "\\") && SetSetting("autorec", "1") && SetSetting("createtxt", "1");
}

dp::TDirectPlayEntryPoints RecorderBinding() {
  dp::TDirectPlayEntryPoints binding;
  binding.DirectPlayCreate = [](dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer) -> dp::HRESULT {
    return DirectPlayCreate(reinterpret_cast<GUID*>(sp), reinterpret_cast<void**>(out), outer);
  };
  binding.DirectPlayLobbyCreateA = [](dp::GUID* sp, dp::IDirectPlayLobbyA** out, dp::IUnknown* outer, void* data,
                                      dp::DWORD size) -> dp::HRESULT {
    return DirectPlayLobbyCreateA(reinterpret_cast<GUID*>(sp), reinterpret_cast<void**>(out), outer, data, size);
  };
  return binding;
}

// The stand-in's own exports: players on the same network, without a recorder.
dp::TDirectPlayEntryPoints StandInBinding() {
  HMODULE standIn = LoadLibraryA(SystemLibraryPath().c_str());
  using CreateFn = HRESULT(WINAPI*)(GUID*, void**, void*);
  using LobbyFn = HRESULT(WINAPI*)(GUID*, void**, void*, void*, DWORD);
  auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(standIn, "DirectPlayCreate")));
  auto lobby = reinterpret_cast<LobbyFn>(reinterpret_cast<void*>(GetProcAddress(standIn, "DirectPlayLobbyCreateA")));
  dp::TDirectPlayEntryPoints binding;
  binding.DirectPlayCreate = [create](dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer) -> dp::HRESULT {
    return create ? create(reinterpret_cast<GUID*>(sp), reinterpret_cast<void**>(out), outer) : E_FAIL;
  };
  binding.DirectPlayLobbyCreateA = [lobby](dp::GUID* sp, dp::IDirectPlayLobbyA** out, dp::IUnknown* outer,
                                           void* data, dp::DWORD size) -> dp::HRESULT {
    return lobby ? lobby(reinterpret_cast<GUID*>(sp), reinterpret_cast<void**>(out), outer, data, size) : E_FAIL;
  };
  return binding;
}

sim::TGameSetup ThreePlayers() {
  sim::TGameSetup setup;
  const char* names[] = {"Recorded", "Bravo", "Charlie"};
  for (int i = 0; i < 3; ++i) {
    sim::TPlayerSetup player;
    player.Name = names[i];
    player.Binding = i == 0 ? RecorderBinding() : StandInBinding();
    player.Side = static_cast<std::uint8_t>(i % 2);
    setup.Players.push_back(player);
  }
  sim::AddDefaultScript(setup, 120);
  return setup;
}

// Hosts a game through the recorder and plays it to `ticks`; the game is left open.
std::unique_ptr<sim::TScriptedGame> PlayUntil(TFakeClock& clock, std::uint32_t ticks) {
  auto game = std::make_unique<sim::TScriptedGame>(clock, ThreePlayers());
  if (!game->Open()) return nullptr;
  game->StepFor(1000);
  if (!game->Launch() || !game->WaitForPlay()) return nullptr;
  game->PlayUntilTick(ticks);
  return game;
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir, const char* extension) {
  std::vector<std::filesystem::path> found;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == extension) found.push_back(e.path());
  return found;
}

void ExpectRecordedGame(const std::filesystem::path& dir) {
  const auto demos = FilesIn(dir, ".kvx");
  ASSERT_EQ(demos.size(), 1u);
  TSaveFile demo(demos[0].string(), false);
  ASSERT_EQ(demo.Status, kStatusValid) << demo.StatusDetail;
  EXPECT_EQ(demo.PlayerCount, 3);
  EXPECT_EQ(demo.Players[1].Name, "Recorded");
  ASSERT_TRUE(demo.Loader);
  EXPECT_GT(demo.Loader->MoveCount, 10u);
}

std::filesystem::path FreshDir(const char* name) {
  const auto dir = std::filesystem::temp_directory_path() / name;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return dir;
}

// The highest game tick among the unit states a demo holds: how far into the game it reaches.
std::uint32_t LastTickIn(const std::filesystem::path& file) {
  TSaveFile demo(file.string(), false);
  if (demo.Status != kStatusValid || !demo.Loader) return 0;
  TUnitValueTable table = MakeUnitValueTable(demo.MaxUnits);
  std::uint32_t tick = 0, last = 0;
  for (std::uint32_t n = 0; n < demo.Loader->MoveCount; ++n) {
    const TMove* move = demo.Loader->GetMove(n);
    if (move == nullptr) break;
    const std::string expanded = ExpandRecord(move->Bytes, demo.Version, TExpandMode::Full, tick, table);
    for (std::size_t at = 1; at < expanded.size();) {
      const int length = TPacket::SplitLength(expanded, at);
      if (length <= 0 || at + static_cast<std::size_t>(length) > expanded.size()) break;
      if (expanded[at] == '\x2C' && length >= 7) last = std::max(last, GetU32(expanded, at + 3));
      at += static_cast<std::size_t>(length);
    }
  }
  return last;
}

// Every WriteFile of the recorder library from a thread other than the game's takes this long: a
// slow disk for the writer thread (the process-exit path runs on the game's thread).
constexpr DWORD kSlowWriteMs = 1500;
DWORD gGameThread = 0;
volatile LONG gSlowWrites = 0;

BOOL WINAPI SlowWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED at) {
  if (GetCurrentThreadId() != gGameThread) {
    InterlockedIncrement(&gSlowWrites);
    Sleep(kSlowWriteMs);
  }
  return WriteFile(file, data, size, written, at);
}

// Points `module`'s import of `function` from `library` at `replacement`.
bool PatchImport(HMODULE module, const char* library, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), library) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD old = 0;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return true;
    }
  }
  return false;
}

// The game's tick, published by a child that plays at the real pace.
constexpr char kTickBlock[] = "kvx-wine-game-tick";

HANDLE StartChild(const std::string& arguments) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string commandLine = "\"" + std::string(self) + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

int RunChild(const std::string& arguments) {
  const HANDLE process = StartChild(arguments);
  if (!process) return -1;
  WaitForSingleObject(process, 120000);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
}

// What DirectPlayEnumerateA reports, through a callback of the platform's convention.
using EnumProvidersCallback = BOOL(WINAPI*)(GUID* sp, char* name, DWORD major, DWORD minor, void* context);
struct ProviderCount {
  std::vector<std::string> Names;
};
BOOL WINAPI CountProvider(GUID*, char* name, DWORD, DWORD, void* context) {
  static_cast<ProviderCount*>(context)->Names.push_back(name);
  return TRUE;
}

TEST(RecorderUnderWine, TheGameGetsOurLibraryWhichLoadsTheSystemOneByFullPath) {
  const HMODULE ours = ModuleOf(reinterpret_cast<const void*>(&DirectPlayCreate));
  ASSERT_NE(ours, nullptr);
  const HMODULE system = LoadLibraryA(SystemLibraryPath().c_str());
  ASSERT_NE(system, nullptr);
  EXPECT_NE(ours, system);
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  EXPECT_EQ(lower(ModulePath(system)), lower(SystemLibraryPath()));
  // Exports by name and by ordinal reach the same entries; 7 and 8 are empty.
  for (int ordinal = 1; ordinal <= 11; ++ordinal) {
    SCOPED_TRACE(ordinal);
    const FARPROC byOrdinal = GetProcAddress(ours, MAKEINTRESOURCEA(ordinal));
    const char* name = kExportNames[ordinal - 1];
    if (name == nullptr) {
      EXPECT_EQ(byOrdinal, nullptr);
    } else {
      EXPECT_NE(byOrdinal, nullptr);
      EXPECT_EQ(byOrdinal, GetProcAddress(ours, name));
    }
  }
  // A forwarded export reaches the system library: the stand-in lists its four providers, each
  // call with the context given (the callback is stdcall, as the platform's; a cdecl one leaves
  // the caller's stack four arguments off after its first call).
  using EnumerateFn = HRESULT(WINAPI*)(EnumProvidersCallback, void*);
  auto enumerate = reinterpret_cast<EnumerateFn>(reinterpret_cast<void*>(GetProcAddress(ours, "DirectPlayEnumerateA")));
  ASSERT_NE(enumerate, nullptr);
  ProviderCount providers;
  EXPECT_EQ(enumerate(&CountProvider, &providers), S_OK);
  std::vector<std::string> expected;
  for (const auto& provider : loopback::TLoopbackNetwork::Providers()) expected.push_back(provider.ShortName);
  EXPECT_EQ(providers.Names, expected);
  FreeLibrary(system);
}

TEST(RecorderUnderWine, AGamePlayedThroughTheLibraryIsRecordedWithTheRegistrySettings) {
  const auto dir = FreshDir("kvx-wine-recorded");
  ASSERT_TRUE(RecordInto(dir));
  TFakeClock clock{100000};
  auto game = PlayUntil(clock, 150);
  ASSERT_TRUE(game);
  // The shared block is there for an outside program, with what the recorder writes into it.
  EXPECT_EQ(RunChild("--read-block"), 0);
  game->StepFor(300);
  game->Close();
  ExpectRecordedGame(dir);
  EXPECT_EQ(FilesIn(dir, ".txt").size(), 1u);  // "createtxt" came from the registry
}

// With "calllog" on, the game is logged beside its demo in this build's own layout. The native
// tests replay such logs (tests/data/calllog): KELVRIX_CALLLOG_KEEP names a folder the log, the
// demo and the summary are copied into, which is how those samples are made again.
TEST(RecorderUnderWine, WithTheCallLogOnTheGameIsLoggedBesideItsDemo) {
  const auto dir = FreshDir("kvx-wine-calllog");
  ASSERT_TRUE(RecordInto(dir));
  ASSERT_TRUE(SetSetting("calllog", "1"));
  TFakeClock clock{100000};
  auto game = PlayUntil(clock, 150);
  SetSetting("calllog", "0");  // the next tests' games are not logged
  ASSERT_TRUE(game);
  game->StepFor(300);
  game->Close();
  game.reset();
  ExpectRecordedGame(dir);
  const auto logs = FilesIn(dir, ".jsonl");
  ASSERT_EQ(logs.size(), 1u);
  std::ifstream in(logs[0], std::ios::binary);
  std::string first;
  std::getline(in, first);
  EXPECT_NE(first.find("\"version\":2"), std::string::npos) << first;
  const std::string layout = "\"pointer\":" + std::to_string(sizeof(void*));
  EXPECT_NE(first.find(layout), std::string::npos) << first;
  std::size_t lines = 1;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_GT(lines, 100u);  // the game's calls and what the network brought
  if (const char* keep = std::getenv("KELVRIX_CALLLOG_KEEP")) {
    std::filesystem::create_directories(keep);
    for (const char* extension : {".jsonl", ".kvx", ".txt"})
      for (const auto& file : FilesIn(dir, extension))
        std::filesystem::copy_file(file, std::filesystem::path(keep) / file.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
  }
}

TEST(RecorderUnderWine, AProcessEndingInTheMiddleOfAGameLeavesAReadableDemo) {
  const auto dir = FreshDir("kvx-wine-ended");
  ASSERT_TRUE(RecordInto(dir));
  ASSERT_EQ(RunChild("--record-then-exit"), 0);
  ExpectRecordedGame(dir);
}

TEST(RecorderUnderWine, AProcessEndingWhileTheWriterThreadWaitsOnASlowDiskLeavesAWholeDemo) {
  const auto dir = FreshDir("kvx-wine-slow-exit");
  ASSERT_TRUE(RecordInto(dir));
  const int code = RunChild("--slow-disk-then-exit");
  ASSERT_GT(code, 0) << "the child failed";
  EXPECT_EQ(code % 10, 1) << "the writer thread never wrote through the slow disk";
  const std::uint32_t lastTick = static_cast<std::uint32_t>(code / 10);
  ExpectRecordedGame(dir);
  // Whole: it reaches the game's last tick, although the thread was in the middle of a write.
  const auto demos = FilesIn(dir, ".kvx");
  ASSERT_EQ(demos.size(), 1u);
  EXPECT_GE(LastTickIn(demos[0]) + 1, lastTick);
  EXPECT_EQ(FilesIn(dir, ".txt").size(), 1u);
}

TEST(RecorderUnderWine, AGameTerminatedAtARandomMomentLosesAtMostTwoSeconds) {
  std::mt19937 random(1712);
  for (int trial = 0; trial < 3; ++trial) {
    const auto dir = FreshDir("kvx-wine-terminated");
    ASSERT_TRUE(RecordInto(dir));
    HANDLE tickBlock = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, kTickBlock);
    ASSERT_NE(tickBlock, nullptr);
    auto* tick = static_cast<volatile LONG*>(MapViewOfFile(tickBlock, FILE_MAP_ALL_ACCESS, 0, 0, 4));
    ASSERT_NE(tick, nullptr);
    *tick = 0;
    HANDLE child = StartChild("--play-real-time");
    ASSERT_NE(child, nullptr);
    // Somewhere between 2 and 6 s of play (30 ticks a second).
    const LONG killAt = 60 + static_cast<LONG>(random() % 120);
    const DWORD start = GetTickCount();
    while (*tick < killAt && GetTickCount() - start < 60000 && WaitForSingleObject(child, 5) == WAIT_TIMEOUT) {
    }
    ASSERT_GE(*tick, killAt) << trial;
    TerminateProcess(child, 9);
    WaitForSingleObject(child, 20000);
    const auto played = static_cast<std::uint32_t>(*tick);
    CloseHandle(child);
    UnmapViewOfFile(const_cast<LONG*>(tick));
    CloseHandle(tickBlock);

    const auto demos = FilesIn(dir, ".kvx");
    ASSERT_EQ(demos.size(), 1u) << trial;
    TSaveFile demo(demos[0].string(), false);
    ASSERT_EQ(demo.Status, kStatusValid) << trial;
    EXPECT_EQ(FilesIn(dir, ".txt").size(), 1u) << trial;
    const std::uint32_t onDisk = LastTickIn(demos[0]);
    EXPECT_LE(played - std::min(played, onDisk), 60u) << trial << ": played to tick " << played << ", on disk " << onDisk;
  }
}

// Child: an outside program's view of the block while the parent plays.
int ReadBlock() {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kBlockName);
  if (mapping == nullptr) return 2;
  const auto* block = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kBlockSize));
  if (block == nullptr) return 2;
  auto word = [&](int offset) {
    return static_cast<std::uint32_t>(block[offset] | block[offset + 1] << 8 | block[offset + 2] << 16 |
                                      static_cast<std::uint32_t>(block[offset + 3]) << 24);
  };
  auto text = [&](int offset) { return std::string(reinterpret_cast<const char*>(block + offset)); };
  // A game is running: phase 3, its map, and the local player's name in slot 1.
  const bool seen = word(144) == 3 && text(1064) == "Lava Run" && text(128 + 20) == "Recorded";
  if (!seen)
    std::printf("block: phase %u, map '%s', player 1 '%s'\n", word(144), text(1064).c_str(), text(148).c_str());
  UnmapViewOfFile(block);
  CloseHandle(mapping);
  return seen ? 0 : 3;
}

// Child: the writer thread meets a disk taking 1.5 s per write; the process ends while it waits.
// The exit code is the game's last tick times 10, plus 1 when the slow disk was written to.
int SlowDiskThenExit() {
  gGameThread = GetCurrentThreadId();
  if (!PatchImport(ModuleOf(reinterpret_cast<const void*>(&DirectPlayCreate)), "kernel32.dll", "WriteFile",
                   reinterpret_cast<void*>(&SlowWriteFile)))
    return 5;
  TFakeClock clock{100000};
  auto game = PlayUntil(clock, 150);
  if (!game) return 4;
  Sleep(200);  // the thread is inside a slow write now
  const std::uint32_t tick = game->Player(0).GameTick();
  std::fflush(nullptr);
  ExitProcess(tick * 10 + (gSlowWrites > 0 ? 1 : 0));
}

// Child: plays at the pace of real time, publishing its tick, until it is terminated.
int PlayRealTime() {
  HANDLE block = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kTickBlock);
  if (block == nullptr) return 2;
  auto* tick = static_cast<volatile LONG*>(MapViewOfFile(block, FILE_MAP_ALL_ACCESS, 0, 0, 4));
  if (tick == nullptr) return 2;
  TFakeClock clock{100000};
  auto game = PlayUntil(clock, 1);
  if (!game) return 4;
  const DWORD realStart = GetTickCount();
  const std::uint32_t clockStart = clock.TickCount();
  for (;;) {
    game->Step();
    *tick = static_cast<LONG>(game->Player(0).GameTick());
    const DWORD ahead = clock.TickCount() - clockStart;
    const DWORD real = GetTickCount() - realStart;
    if (ahead > real) Sleep(ahead - real);
    if (real > 120000) return 6;
  }
}

// Child: plays into the game, then the process ends without closing anything.
int RecordThenExit() {
  TFakeClock clock{100000};
  auto game = PlayUntil(clock, 150);
  if (!game) return 4;
  std::fflush(nullptr);
  ExitProcess(0);
}

}  // namespace
}  // namespace kvx

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--read-block") return kvx::ReadBlock();
  if (argc > 1 && std::string(argv[1]) == "--record-then-exit") return kvx::RecordThenExit();
  if (argc > 1 && std::string(argv[1]) == "--slow-disk-then-exit") return kvx::SlowDiskThenExit();
  if (argc > 1 && std::string(argv[1]) == "--play-real-time") return kvx::PlayRealTime();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
