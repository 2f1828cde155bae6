// The recorder as the game meets it: this program imports dplayx.dll and gets ours (the DLL
// override), which loads the stand-in DirectPlay library from the system directory by full path.
// Player 1 plays through the recorder; the others play directly on the stand-in's network.
// Run with a prefix of its own (the stand-in replaces the system copy there).
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "demo/savefile.h"
#include "loopback/loopback_network.h"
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

int RunChild(const std::string& arguments) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string commandLine = "\"" + std::string(self) + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  WaitForSingleObject(process.hProcess, 120000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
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

TEST(RecorderUnderWine, AProcessEndingInTheMiddleOfAGameLeavesAReadableDemo) {
  const auto dir = FreshDir("kvx-wine-ended");
  ASSERT_TRUE(RecordInto(dir));
  ASSERT_EQ(RunChild("--record-then-exit"), 0);
  ExpectRecordedGame(dir);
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
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
