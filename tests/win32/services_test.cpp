// The Win32 platform services against the real system (run under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win32/services.h"

using namespace kvx;

namespace {

const char kTestKey[] = "Software\\Marrowbeck\\KelvrixTest";

// A throw-away registry key, removed before and after each use.
class Win32Settings : public ::testing::Test {
 protected:
  // Removing before each test as well clears leftovers of an earlier run that stopped before its
  // TearDown.
  void SetUp() override { Remove(); }
  void TearDown() override { Remove(); }
  static void Remove() {
    // Return codes are ignored here and in the next call, so an absent key is not an error and
    // cleanup runs on every path.
    RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey);
    RegDeleteKeyA(HKEY_CURRENT_USER, kTestKey);
    // The parent only when it is empty (the test made it).
    HKEY parent = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Marrowbeck", 0, KEY_READ, &parent) != ERROR_SUCCESS) return;
    // Both counts start nonzero, so the parent is kept unless the query succeeds and reports no
    // subkeys and no values.
    DWORD subKeys = 1;
    DWORD values = 1;
    const bool empty = RegQueryInfoKeyA(parent, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                        nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       subKeys == 0 && values == 0;
    RegCloseKey(parent);
    if (empty) RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Marrowbeck");
  }
  // Opens with read access only, so checking never creates the key.
  static bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // Plants a value with the plain system calls, so the tests can store types and byte layouts that
  // the class under test does not write itself. An ASSERT in this void helper ends only the
  // helper, not the test.
  static void SetRaw(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kTestKey) + "\\Options").c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }

  // gtest builds a new fixture for each test, so every test gets its own accessor.
  TWin32Settings registry;
};

TEST_F(Win32Settings, MissingKeyGivesDefaultsAndIsNotCreated) {
  auto options = registry.Open(TRegistryHive::CurrentUser, kTestKey, "Options");
  EXPECT_EQ(options->ReadString("serverdir", "none"), "none");
  EXPECT_EQ(options->ReadInteger("sync", 10), 10);
  EXPECT_TRUE(options->ReadBool("fixall", true));
  // Reading defaults must not create the key as a side effect.
  EXPECT_FALSE(KeyExists(kTestKey));

  // The machine hive is read at a path that does not exist, so ReadText has nothing to return.
  auto machine = registry.Open(TRegistryHive::LocalMachine, "Software\\Marrowbeck\\KelvrixTestMissing", "Options");
  EXPECT_EQ(machine->ReadText("Dir"), std::nullopt);
}

TEST_F(Win32Settings, RoundTripAsTextValues) {
  auto writer = registry.Open(TRegistryHive::CurrentUser, kTestKey, "Options");
  EXPECT_TRUE(writer->WriteBool("fixall", true));
  EXPECT_TRUE(writer->WriteBool("autorec", false));
  EXPECT_TRUE(writer->WriteInteger("lastprot", -1));
  EXPECT_TRUE(writer->WriteString("serverdir", "C:\\Program Files\\Kelvrix\\"));
  EXPECT_TRUE(writer->WriteString("empty", ""));
  const std::string longText(5000, 'x');
  EXPECT_TRUE(writer->WriteString("long", longText));
  // The five-character string holds a zero at index 2; the read at the end of this block expects
  // only "ab" back.
  EXPECT_TRUE(writer->WriteString("cut", std::string("ab\0cd", 5)));

  // Stored as REG_SZ texts, exactly as other programs (and the registry editor) see them.
  char text[64] = {};
  // Size is in bytes and is updated to the stored length; RRF_RT_ANY accepts any value type so the
  // check below can see which type was stored.
  DWORD size = sizeof text;
  DWORD type = 0;
  ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, (std::string(kTestKey) + "\\Options").c_str(), "fixall", RRF_RT_ANY,
                         &type, text, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STREQ(text, "1");

  TWin32Settings other;  // a second accessor, as the recorder would have
  // Section and value names are given in other letter cases here, which the registry matches
  // without regard to case.
  auto reader = other.Open(TRegistryHive::CurrentUser, kTestKey, "options");
  EXPECT_TRUE(reader->ReadBool("FIXALL", false));
  EXPECT_FALSE(reader->ReadBool("autorec", true));
  EXPECT_EQ(reader->ReadInteger("lastprot", 0), -1);
  EXPECT_EQ(reader->ReadString("serverdir", ""), "C:\\Program Files\\Kelvrix\\");
  EXPECT_EQ(reader->ReadText("empty"), std::string());
  EXPECT_EQ(reader->ReadString("long", ""), longText);
  EXPECT_EQ(reader->ReadString("cut", ""), "ab");

  EXPECT_TRUE(writer->WriteInteger("lastprot", 3));  // overwrite
  // Passes only if the second accessor reads the value again after the overwrite.
  EXPECT_EQ(reader->ReadInteger("lastprot", 0), 3);

  // Another section of the same key is separate.
  auto second = registry.Open(TRegistryHive::CurrentUser, kTestKey, "Other");
  EXPECT_EQ(second->ReadText("fixall"), std::nullopt);
}

TEST_F(Win32Settings, CodePageTextSurvivesWhenTheSystemUses1252) {
  // The byte values below are only meaningful as text in that ANSI code page.
  if (GetACP() != 1252) GTEST_SKIP() << "system code page " << GetACP();
  auto options = registry.Open(TRegistryHive::CurrentUser, kTestKey, "Options");
  // The literal is split after \xDF because otherwise the following 5 would be read as part of the
  // hex escape.
  const std::string text = "0.98\xDF" "5 Ok\xE4nt";
  ASSERT_TRUE(options->WriteString("version", text));
  EXPECT_EQ(options->ReadString("version", ""), text);
}

TEST_F(Win32Settings, ValuesOfOtherTypesAndBadNumbersFallBack) {
  // Read as a signed 32-bit number, 0xFFFFFFFE is -2, the value expected below.
  const DWORD number = 0xFFFFFFFE;
  SetRaw("dword", REG_DWORD, &number, sizeof number);
  SetRaw("binary", REG_BINARY, "\x01\x02", 2);
  // The size of 5 includes the closing zero of "fast".
  SetRaw("word", REG_SZ, "fast", 5);
  SetRaw("unterminated", REG_SZ, "12", 2);  // stored without its closing zero
  auto options = registry.Open(TRegistryHive::CurrentUser, kTestKey, "Options");
  EXPECT_EQ(options->ReadInteger("dword", 7), -2);
  EXPECT_EQ(options->ReadText("binary"), std::nullopt);
  EXPECT_EQ(options->ReadInteger("binary", 7), 7);
  // Text that is not a number leaves ReadInteger at its default.
  EXPECT_EQ(options->ReadInteger("word", 90), 90);
  EXPECT_TRUE(options->ReadBool("word", true));
  // Only the two digits are stored, with no terminator, and they must still read as 12.
  EXPECT_EQ(options->ReadInteger("unterminated", 0), 12);
}

TEST(Win32Clock, TicksInMilliseconds) {
  TWin32Clock clock;
  const std::uint32_t before = clock.TickCount();
  const DWORD system = GetTickCount();
  // Unsigned subtraction keeps the difference small even if the 32-bit tick count wrapped between
  // the two reads.
  EXPECT_LT(static_cast<std::uint32_t>(system - before), 1000u);
  Sleep(100);
  const std::uint32_t elapsed = clock.TickCount() - before;
  // The lower bound leaves room for the tick counter's coarse steps; the upper bound allows for
  // slow scheduling.
  EXPECT_GE(elapsed, 80u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(Win32DateTime, NowMatchesTheLocalCalendar) {
  TWin32DateTime clock;
  // Independent of our arithmetic: local file time counts 100 ns from 1 January 1601,
  // which is 109205 days before 30 December 1899.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    const TLocalTime now = clock.Now();
    // A mismatch in the day means the two reads fell on different dates, so the attempt is
    // repeated.
    if (now.Day != st.wDay) continue;  // midnight passed in between
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // A day is 86400 s × 10,000,000 ticks of 100 ns = 864000000000 ticks; whole days since 1601
    // minus 109205 gives days since 30 December 1899.
    const std::int64_t days = static_cast<std::int64_t>(ticks / 864000000000ull) - 109205;
    EXPECT_EQ(DaysSince1899(now), days);
    EXPECT_EQ(now.Year, st.wYear);
    EXPECT_EQ(now.Month, st.wMonth);
    return;
  }
  FAIL() << "the date kept changing";
}

TEST(Win32DateTime, TextsAreTheUsersShortDateAndLongTime) {
  TWin32DateTime clock;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string both = clock.DateTimeText();
    const std::string time = clock.TimeText();
    SYSTEMTIME st;
    GetLocalTime(&st);
    char date[100];
    ASSERT_GT(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, sizeof date), 0);
    // The combined text must be the user's short date, one blank, then the time text; otherwise
    // the clock moved on and the attempt is repeated.
    if (both != std::string(date) + " " + time) continue;  // a second passed in between
    // Searching for the year modulo 100 matches both two- and four-digit years, e.g. 2024 gives
    // "24".
    EXPECT_NE(both.find(std::to_string(st.wYear % 100)), std::string::npos) << both;
    EXPECT_NE(time.find(':'), std::string::npos) << time;
    return;
  }
  FAIL() << "date and time texts did not line up";
}

std::string UniqueName(const char* base) {
  // Process id and tick count keep names apart across parallel runs and repeated tests.
  return std::string(base) + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
}

bool MappingExists(const std::string& name) {
  // Opening succeeds only while some handle still keeps the named mapping alive.
  HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
  if (h == nullptr) return false;
  CloseHandle(h);
  return true;
}

TEST(Win32SharedMemory, OneBlockSeenFromTwoHandles) {
  TWin32SharedMemory memory;
  const std::string name = UniqueName("Kelvrix-MKChat-test");
  // A new mapping of 1216 bytes starts zero-filled, which the next checks rely on.
  std::unique_ptr<TSharedMemory> recorder = memory.CreateOrOpen(name, 1216);
  ASSERT_NE(recorder, nullptr);
  EXPECT_FALSE(recorder->AlreadyExisted());
  EXPECT_EQ(recorder->Size(), 1216u);
  EXPECT_EQ(recorder->ReadBytes(0, 1216), std::string(1216, '\0'));

  std::unique_ptr<TSharedMemory> second = memory.CreateOrOpen(name, 1216);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->AlreadyExisted());
  EXPECT_NE(second->Data(), recorder->Data());  // two views of one block

  // The outside program's side, with the plain system calls.
  HANDLE outside = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(outside, nullptr);
  auto* view = static_cast<unsigned char*>(MapViewOfFile(outside, FILE_MAP_ALL_ACCESS, 0, 0, 1216));
  ASSERT_NE(view, nullptr);
  std::memcpy(view + 760, "payload", 7);
  view[860] = 7;

  EXPECT_EQ(recorder->ReadBytes(760, 7), "payload");
  // Bytes 861 to 863 are still zero from creation, so the four bytes at 860 read as 7.
  EXPECT_EQ(second->ReadU32(860), 7u);
  recorder->WriteU32(144, 1000);
  // 1000 is 0x03E8, stored little-endian as E8 then 03.
  EXPECT_EQ(view[144], 0xE8);
  EXPECT_EQ(view[145], 0x03);
  EXPECT_EQ(second->ReadU32(144), 1000u);

  UnmapViewOfFile(view);
  CloseHandle(outside);
  recorder.reset();
  // The second handle still holds the mapping after the first is released.
  EXPECT_TRUE(MappingExists(name));
  second.reset();
  EXPECT_FALSE(MappingExists(name));
}

TEST(Win32SharedMemory, LargerViewThanTheBlockFails) {
  TWin32SharedMemory memory;
  const std::string name = UniqueName("Kelvrix-small");
  auto small = memory.CreateOrOpen(name, 4096);
  ASSERT_NE(small, nullptr);
  // A view larger than the existing block, or of size zero, yields null rather than a short view.
  EXPECT_EQ(memory.CreateOrOpen(name, 3 * 4096), nullptr);
  EXPECT_EQ(memory.CreateOrOpen(name, 0), nullptr);
}

TEST(Win32SharedMemory, NameInUseLeavesNothingBehind) {
  TWin32SharedMemory memory;
  const std::string name = UniqueName("GlobalMap-test");
  // Probing a free name must report false and must not leave a mapping behind.
  EXPECT_FALSE(memory.NameInUse(name, 6084));
  EXPECT_FALSE(MappingExists(name));

  HANDLE hook = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 6084, name.c_str());
  ASSERT_NE(hook, nullptr);
  EXPECT_TRUE(memory.NameInUse(name, 6084));
  // The size given does not have to match the size the other party created.
  EXPECT_TRUE(memory.NameInUse(name, 100));  // whatever size the other party chose
  CloseHandle(hook);
  EXPECT_FALSE(memory.NameInUse(name, 6084));
  EXPECT_FALSE(MappingExists(name));

  // A name taken by another kind of object is not a mapping in use.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(memory.NameInUse(name, 6084));
  CloseHandle(event);
}

TEST(Win32Modules, SystemDirectoryAndFullPathLoad) {
  TWin32Modules modules;
  const std::string directory = modules.SystemDirectory();
  char expected[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryA(expected, MAX_PATH), 0u);
  EXPECT_EQ(directory, expected);
  ASSERT_FALSE(directory.empty());
  // No trailing backslash, so a file name can be joined with a single separator.
  EXPECT_NE(directory.back(), '\\');

  // kernel32 is already loaded in every process, so loading it by full path must return the handle
  // GetModuleHandleA reports.
  TLoadedModule kernel(modules, modules.Load(SystemLibraryPath(modules, "kernel32.dll")));
  ASSERT_TRUE(kernel);
  EXPECT_EQ(kernel.Handle(), reinterpret_cast<TModuleHandle>(GetModuleHandleA("kernel32.dll")));
  TEntryPoint entry = kernel.FindByName("GetTickCount");
  ASSERT_NE(entry, nullptr);
  auto tickCount = reinterpret_cast<DWORD(WINAPI*)()>(entry);
  // Calling through the found pointer must give a tick count close to the direct call's.
  EXPECT_LT(GetTickCount() - tickCount(), 1000u);
  EXPECT_EQ(kernel.FindByName("NoSuchEntryPoint"), nullptr);
  // A zero module handle gives no entry point.
  EXPECT_EQ(modules.FindByName(0, "GetTickCount"), nullptr);
}

TEST(Win32Modules, EntryPointByNameAndOrdinalAreOne) {
  TWin32Modules modules;
  const std::string path = SystemLibraryPath(modules, "dplayx.dll");
  const TModuleHandle byPath = modules.Load(path);
  ASSERT_NE(byPath, 0u) << path;
  // The platform library numbers its creation function 1.
  TEntryPoint byName = modules.FindByName(byPath, "DirectPlayCreate");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(modules.FindByOrdinal(byPath, 1), byName);
  // Ordinal 0 and an ordinal far past the exports both give null.
  EXPECT_EQ(modules.FindByOrdinal(byPath, 0), nullptr);
  EXPECT_EQ(modules.FindByOrdinal(byPath, 60000), nullptr);

  // The plain name finds the same library through the normal search.
  const TModuleHandle byName2 = modules.Load("dplayx.dll");
  // Loading by plain name yields the same module handle as loading by full path.
  EXPECT_EQ(byName2, byPath);
  modules.Free(byName2);
  modules.Free(byPath);
  // Each Load is matched by one Free; the module is only gone once both are freed.
  EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr) << "every load was freed";

  EXPECT_EQ(modules.Load("kelvrix-no-such-library.dll"), 0u);
  EXPECT_EQ(modules.Load(""), 0u);
}


// Stands for a routine of the game's code: a patch replaces its body.
__attribute__((noinline)) int PatchTarget() { return 1; }

TEST(Win32GameMemory, ProbeReadsOwnBytesAndFailsCleanly) {
  TWin32GameMemory memory;
  static const unsigned char probe[] = {0x00, 0x55, 0xE8, 0x12};
  const auto address = reinterpret_cast<std::uintptr_t>(probe);
  // The explicit length keeps the leading zero byte in the expected string.
  EXPECT_EQ(memory.Read(address, 3), std::string("\x00\x55\xE8", 3));
  EXPECT_EQ(memory.Read(address, 0), std::string());

  // Unmapped memory: a freed page, and a read that runs from a committed page into
  // one that is only reserved.
  char* pages = static_cast<char*>(VirtualAlloc(nullptr, 2 * 4096, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(pages, nullptr);
  ASSERT_NE(VirtualAlloc(pages, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
  const auto base = reinterpret_cast<std::uintptr_t>(pages);
  // Offsets 4090 to 4095 lie in the committed page, which starts zeroed; one byte more reaches
  // into the reserved page.
  EXPECT_EQ(memory.Read(base + 4090, 6), std::string(6, '\0'));
  EXPECT_EQ(memory.Read(base + 4090, 7), std::nullopt);
  EXPECT_EQ(memory.Write(base + 4096, "\x90"), 0u);
  VirtualFree(pages, 0, MEM_RELEASE);
  // After release the whole range is gone, so even a one-byte read fails.
  EXPECT_EQ(memory.Read(base, 1), std::nullopt);
  EXPECT_EQ(memory.Write(base, "\x90"), 0u);
  EXPECT_EQ(memory.Read(0, 4), std::nullopt);
}

TEST(Win32GameMemory, WriteReportsTheByteCount) {
  TWin32GameMemory memory;
  // Ten dots, then zeros to the end of the sixteen bytes.
  char buffer[16] = "..........";
  const auto address = reinterpret_cast<std::uintptr_t>(buffer);
  // Five bytes replace dots 2 to 6, leaving "..hello..." with the terminator at index 10
  // untouched.
  EXPECT_EQ(memory.Write(address + 2, "hello"), 5u);
  EXPECT_STREQ(buffer, "..hello...");
  EXPECT_EQ(memory.Write(address, ""), 0u);
}

TEST(Win32GameMemory, PatchesCodePagesAndKeepsTheirProtection) {
  TWin32GameMemory memory;
  // Two pages: plain data, then code that may only be read and run.
  auto* pages = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * 4096, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  const unsigned char returns7[] = {0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 7; ret
  std::memcpy(pages + 4096, returns7, sizeof returns7);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(pages + 4096, 4096, PAGE_EXECUTE_READ, &old));
  using TRoutine = int (*)();
  auto routine = reinterpret_cast<TRoutine>(pages + 4096);
  EXPECT_EQ(routine(), 7);

  // mov eax, 42 written over the page boundary: one byte on the data page, five on code.
  const auto address = reinterpret_cast<std::uintptr_t>(pages + 4095);
  // The ret at offset 4101 is not overwritten, so after the patch the routine returns 42.
  EXPECT_EQ(memory.Write(address, std::string("\x90\xB8\x2A\x00\x00\x00", 6)), 6u);
  EXPECT_EQ(routine(), 42);
  EXPECT_EQ(pages[4095], 0x90);

  MEMORY_BASIC_INFORMATION info;
  // Each page must be back at its own protection, not one protection for the whole written range.
  ASSERT_NE(VirtualQuery(pages, &info, sizeof info), 0u);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
  ASSERT_NE(VirtualQuery(pages + 4096, &info, sizeof info), 0u);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
  VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(Win32GameMemory, PatchesTheProgramsOwnCode) {
  TWin32GameMemory memory;
  // The volatile pointer makes each call load the address from memory, so the compiler cannot
  // replace target() with the constant 1 and the patched bytes are really run.
  int (*volatile target)() = &PatchTarget;
  ASSERT_EQ(target(), 1);
  const auto address = reinterpret_cast<std::uintptr_t>(target);
  // The original six bytes are kept so the routine can be restored for the rest of the test run.
  const std::optional<std::string> original = memory.Read(address, 6);
  ASSERT_TRUE(original.has_value());
  EXPECT_EQ(memory.Write(address, std::string("\xB8\x02\x00\x00\x00\xC3", 6)), 6u);  // mov eax, 2; ret
  EXPECT_EQ(target(), 2);
  EXPECT_EQ(memory.Write(address, *original), 6u);
  EXPECT_EQ(target(), 1);
}


// Run only as the child of the shell test below: reports the directory it was started in.
TEST(Win32ShellChild, DISABLED_WritesMarker) {
  char marker[MAX_PATH] = {};
  // The parent sets this variable; run on its own the test stops here.
  ASSERT_GT(GetEnvironmentVariableA("KELVRIX_SHELL_MARKER", marker, MAX_PATH), 0u);
  char directory[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, directory);
  // Writing to a separate name first means the parent never reads a half-written marker.
  const std::string part = std::string(marker) + ".part";
  FILE* file = std::fopen(part.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs(directory, file);
  std::fclose(file);
  MoveFileA(part.c_str(), marker);  // appears complete or not at all
}

TEST(Win32Shell, StartsAProgramWithArgumentsInADirectory) {
  char self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  char temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string marker = std::string(temp) + UniqueName("kelvrix-shell") + ".txt";
  // Clears a marker left behind by an earlier run so it cannot be mistaken for this child's.
  DeleteFileA(marker.c_str());
  // A start directory other than ours, with a blank in its name.
  const std::string start = std::string(temp) + UniqueName("kelvrix shell dir");
  // The blank in the directory name tests that the start directory is passed through intact.
  ASSERT_TRUE(CreateDirectoryA(start.c_str(), nullptr));

  // The variable is set only around the start so the child can pick it up, and it is cleared again
  // right after.
  SetEnvironmentVariableA("KELVRIX_SHELL_MARKER", marker.c_str());
  TWin32Shell shell;
  const bool started =
      shell.Open(self, "--gtest_also_run_disabled_tests --gtest_filter=Win32ShellChild.DISABLED_WritesMarker", start);
  SetEnvironmentVariableA("KELVRIX_SHELL_MARKER", nullptr);
  ASSERT_TRUE(started);

  std::string seen;
  // Polls every 100 ms for at most 600 rounds, about 60 seconds.
  for (int waited = 0; waited < 600 && seen.empty(); ++waited) {
    Sleep(100);
    if (FILE* file = std::fopen(marker.c_str(), "rb")) {
      char text[MAX_PATH] = {};
      // An empty or unreadable marker gives "?", which still ends the loop.
      seen = std::fgets(text, sizeof text, file) ? text : "?";
      std::fclose(file);
    }
  }
  char expected[MAX_PATH] = {};
  // The temp path may be in short form, while the child reports its directory, so both are
  // compared in long form without regard to case.
  ASSERT_GT(GetLongPathNameA(start.c_str(), expected, MAX_PATH), 0u);
  DeleteFileA(marker.c_str());
  // The child may still be ending in that directory.
  for (int waited = 0; waited < 100 && !RemoveDirectoryA(start.c_str()); ++waited) Sleep(100);
  ASSERT_FALSE(seen.empty()) << "the started program did not run";
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, seen.c_str(), -1, expected, -1), CSTR_EQUAL)
      << seen << " vs " << expected;
}

TEST(Win32Shell, MissingProgramIsReported) {
  TWin32Shell shell;
  // A path to a program that does not exist, and an empty program name, must both return false.
  EXPECT_FALSE(shell.Open("C:\\kelvrix-no-such-dir\\totala.exe", "/n2"));
  EXPECT_FALSE(shell.Open("", ""));
}

}  // namespace
