// The statistics plug-in and the game-hook tool's mapping on the platform itself: the recorder
// core, with the Win32 module and mapping services, loads a test plug-in from beside the program
// by full path and makes the five calls with their arguments; TAHookRunning sees a "GlobalMap"
// that a second process holds and leaves none behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "loopback/loopback_network.h"
#include "loopback_helpers.h"
#include "platform/fake_clock.h"
#include "platform/fake_datetime.h"
#include "platform/fake_game_memory.h"
#include "platform/fake_settings.h"
#include "platform/win32/services.h"
#include "recorder/core/recorder_library.h"
#include "recorder/peers/stats_plugin.h"
#include "recorder/core/tdplay.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

std::string ProgramDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string directory(path, n);
  return directory.substr(0, directory.find_last_of("\\/"));
}

std::string Wire(const std::string& run) { return TPacket::CreateWithBody(run).ToWire(); }

std::string Sub(std::uint8_t type, std::size_t length) {
  std::string s(length, '\0');
  s[0] = static_cast<char>(type);
  return s;
}

// Alice hosts on a second loopback machine and the game joins her session as Bob; each player's
// name is asked for twice, first for its size with a null buffer, then into a buffer of that size.
TEST(StatsPlugin, LoadedBesideTheGameItHearsTheFiveCallsWithTheirArguments) {
  auto network = loopback::TLoopbackNetwork::Create();
  TFakeSettings settings;
  TFakeClock clock{1000};
  TFakeDateTime dateTime;
  TWin32SharedMemory sharedMemory;
  TWin32Modules modules;
  TFakeGameMemory gameMemory;
  recorder::TRecorderServices services{settings, clock, dateTime, sharedMemory, modules, gameMemory,
                                       ProgramDirectory(), {}};
  recorder::TRecorderLibrary library(services, network->EntryPoints());

  // The game (through the recorder) joins a session another machine hosts.
  dp::GUID sp = dp::DPSPGUID_TCPIP;
  dp::IDirectPlay* one = nullptr;
  ASSERT_EQ(library.DirectPlayCreate(&sp, &one, nullptr), dp::DP_OK);
  void* three = nullptr;
  one->QueryInterface(dp::IID_IDirectPlay3A, &three);
  one->Release();
  testing::TDirectPlayRef game(static_cast<dp::IDirectPlay3A*>(three));
  testing::TDirectPlayRef host = testing::NewMachine(*network);
  ASSERT_EQ(testing::Host(*host), dp::DP_OK);
  const dp::DPID alice = testing::NewPlayer(*host, "Alice");
  ASSERT_EQ(testing::Join(*game), dp::DP_OK);
  const dp::DPID bob = testing::NewPlayer(*game, "Bob");
  for (dp::DPID id : {bob, alice}) {
    dp::DWORD size = 0;
    game->GetPlayerName(id, nullptr, &size);
    std::string buffer(size, '\0');
    game->GetPlayerName(id, buffer.data(), &size);
  }
  recorder::TDPlay& proxy = *library.MainProxy();
  const auto analyse = [&](const std::string& run, dp::DPID sender) {
    std::string out;
    dp::DPID to = 0;
    proxy.AnalysePacket(Wire(run), sender, to, out);
  };
  // A 192-byte 0x20 sub-packet holding 250 at offset 166, sent as Alice after the two bytes 0x18
  // 0x00.
  std::string status = Sub(0x20, 192);
  PutU16(status, 166, 250);
  analyse(std::string("\x18\x00", 2) + status, alice);
  analyse("\x08", alice);
  // The 0x2C ticks carry 14 at offset 1 and the tick at offset 3; the expected calls below end in
  // 900, the local tick, for unit events and in 400, Alice's tick, for Income.
  std::string tickLocal = Sub(0x2C, 14), tickAlice = Sub(0x2C, 14);
  PutU16(tickLocal, 1, 14);
  PutU32(tickLocal, 3, 900);
  PutU16(tickAlice, 1, 14);
  PutU32(tickAlice, 3, 400);
  analyse(tickLocal, bob);  // play begins
  analyse(tickAlice, alice);
  analyse(tickLocal, bob);

  // The plug-in is loaded only after play has begun, and it is found by full path beside the
  // program.
  recorder::LoadStatsPlugin(proxy);
  const HMODULE plugin = GetModuleHandleA((ProgramDirectory() + "\\netstat.dll").c_str());
  ASSERT_NE(plugin, nullptr) << "the plug-in beside the program was not loaded";
  // GetProcAddress's result goes through a plain function pointer before it becomes the one
  // returning the logged text.
  const auto calls =
      reinterpret_cast<const char* (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(plugin, "KvxTestCalls")));
  ASSERT_NE(calls, nullptr);

  // Numbers traced into the calls: 0x1234 is unit 4660 and 0x0046 type 70; damage gives 258, 772,
  // 1286; the death gives 1800 at offset 1 and 2320 at offset 7.
  std::string created = Sub(0x09, 23), damage = Sub(0x0B, 9), death = Sub(0x0C, 11), finished = Sub(0x12, 5);
  PutU16(created, 1, 0x0046);
  PutU16(created, 3, 0x1234);
  PutU16(finished, 1, 0x1234);
  PutU16(damage, 1, 0x0102);
  PutU16(damage, 3, 0x0304);
  PutU16(damage, 5, 0x0506);
  PutU16(death, 1, 0x0708);
  PutU16(death, 7, 0x0910);
  analyse(created + finished + damage + death, alice);
  // Income reports player 2, and these rates appear in it as 1.50 and 2.25.
  proxy.State().Game[2].MetalRate = 1.5f;
  proxy.State().Game[2].EnergyRate = 2.25f;
  // Each value equals its offset, so its place in Income's s18 to s30 shows which field it came
  // from.
  std::string stats = Sub(0x28, 58);
  PutU32(stats, 18, 18);
  PutU32(stats, 22, 22);
  PutU32(stats, 26, 26);
  PutU32(stats, 30, 30);
  analyse(stats, alice);
  EXPECT_STREQ(calls(),
               "NewUnit 4660,70,900\n"
               "UnitFinished 4660,900\n"
               "Damage 258,772,1286,900\n"
               "Kill 1800,2320,900\n"
               "Income 2,18,22,26,30 1.50 2.25 400\n");
}

// main runs HoldGlobalMap instead of the tests when this is the first argument.
constexpr char kHoldArgument[] = "--hold-globalmap";

// Run as the second process: holds a "GlobalMap" until the event named on the command line is set.
int HoldGlobalMap(const char* eventName) {
  // The mapping lives only while this handle is open; if any handle fails, ready is never set, and
  // the parent's 30 s wait fails.
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(recorder::kHookMappingSize), recorder::kHookMappingName);
  HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, eventName);
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, (std::string(eventName) + "-ready").c_str());
  if (mapping == nullptr || done == nullptr || ready == nullptr) return 2;
  SetEvent(ready);
  WaitForSingleObject(done, 30000);
  CloseHandle(mapping);
  return 0;
}

// Opens the name directly, so the check does not rest on TAHookRunning itself.
bool MappingExists() {
  HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, recorder::kHookMappingName);
  if (h == nullptr) return false;
  CloseHandle(h);
  return true;
}

TEST(HookTool, SeesTheMappingAnotherProcessHoldsAndLeavesNoneBehind) {
  TWin32SharedMemory memory;
  EXPECT_FALSE(recorder::TAHookRunning(memory));
  EXPECT_FALSE(MappingExists());

  // The process id in the name keeps two runs of the test apart.
  const std::string eventName = "kvx-hooktest-" + std::to_string(GetCurrentProcessId());
  // Manual-reset events, made before the child starts so that its OpenEventA calls find them.
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, (eventName + "-ready").c_str());
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  // The path is quoted so that spaces in it do not split the command line.
  std::string command = std::string("\"") + self + "\" " + kHoldArgument + " " + eventName;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0) << "the second process did not make its mapping";
  EXPECT_TRUE(recorder::TAHookRunning(memory));
  EXPECT_TRUE(recorder::TAHookRunning(memory));  // asking does not disturb the holder

  // Setting done lets the child close its mapping and return 0; after it exits, neither
  // TAHookRunning nor a direct open finds the mapping.
  SetEvent(done);
  WaitForSingleObject(child.hProcess, 30000);
  DWORD code = 1;
  GetExitCodeProcess(child.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  CloseHandle(done);
  CloseHandle(ready);
  EXPECT_FALSE(recorder::TAHookRunning(memory));
  EXPECT_FALSE(MappingExists());
}

}  // namespace
}  // namespace kvx

// Exactly two arguments, the first being the hold flag, make this process the mapping holder; any
// other command line runs the tests.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kvx::kHoldArgument) == 0) return kvx::HoldGlobalMap(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
