// The portable side of the platform services: typed settings over texts, the date
// arithmetic, the shared-block word access, and the in-memory stand-ins that the
// recorder's and replayer's tests build on.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/datetime.h"
#include "platform/fake_datetime.h"
#include "platform/fake_game_memory.h"
#include "platform/fake_modules.h"
#include "platform/fake_settings.h"
#include "platform/fake_shared_memory.h"
#include "platform/modules.h"
#include "platform/settings.h"
#include "platform/shared_memory.h"

using namespace kvx;

// --- settings ------------------------------------------------------------------------

TEST(ParseSettingInteger, AcceptsOnlyDecimal32BitNumbers) {
  // A value of nullopt means the text must be rejected.
  struct Case {
    const char* text;
    // The cases show what is accepted: surrounding whitespace, a sign placed directly before the
    // digits, and leading zeros. They also show what is rejected: anything outside the int32
    // range, empty or blank text, a bare sign, hex, fractions and trailing characters.
    std::optional<std::int32_t> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {" 17 ", 17},
      {"\t9", 9},
      {"-5", -5},
      {"+8", 8},
      {"007", 7},
      {"2147483647", std::numeric_limits<std::int32_t>::max()},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-", std::nullopt},
      {"+ 1", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"$10", std::nullopt},
      {"1.5", std::nullopt},
      {"True", std::nullopt},
  };
  for (const Case& c : cases) {
    // The streamed text names the failing input.
    EXPECT_EQ(ParseSettingInteger(c.text), c.value) << '"' << c.text << '"';
  }
  // The whole std::string length is parsed, so a NUL after the digits counts as a trailing
  // character and is rejected.
  EXPECT_EQ(ParseSettingInteger(std::string("1\0", 2)), std::nullopt);
}

TEST(SettingsStore, TypedReadsFallBackToTheDefault) {
  TFakeSettings registry;
  registry.SetOption("sync", "12");
  registry.SetOption("interval", "fast");
  registry.SetOption("lastprot", "-1");
  registry.SetOption("fixall", "0");
  registry.SetOption("autorec", "1");
  registry.SetOption("usecomp", "yes");
  registry.SetOption("sharepos", "2");
  registry.SetOption("createtxt", "");
  registry.SetOption("defdir", "");
  registry.SetOption("TADir", "C:\\Games\\TA\\");
  // Read failures do not surface: every typed read falls back to its default.
  std::unique_ptr<TSettingsStore> options = registry.Open(TRegistryHive::CurrentUser, SettingsKey, SettingsSection);

  EXPECT_EQ(options->ReadInteger("sync", 10), 12);
  EXPECT_EQ(options->ReadInteger("interval", 90), 90);  // not a number
  EXPECT_EQ(options->ReadInteger("lastprot", 5), -1);
  EXPECT_EQ(options->ReadInteger("smooth", 3), 3);  // missing

  EXPECT_FALSE(options->ReadBool("fixall", true));
  EXPECT_TRUE(options->ReadBool("autorec", false));
  // A text that is not a number gives whatever default is passed, whether true or false.
  EXPECT_TRUE(options->ReadBool("usecomp", true));   // not a number: default true
  EXPECT_FALSE(options->ReadBool("usecomp", false));  // ... or default false
  EXPECT_TRUE(options->ReadBool("sharepos", false));  // any number but 0 is true
  EXPECT_TRUE(options->ReadBool("createtxt", true));  // empty text is not a number
  EXPECT_FALSE(options->ReadBool("playernames", false));
  EXPECT_TRUE(options->ReadBool("newtime", true));

  EXPECT_EQ(options->ReadString("TADir", "x"), "C:\\Games\\TA\\");
  EXPECT_EQ(options->ReadString("defdir", "x"), "");  // present but empty is not missing
  EXPECT_EQ(options->ReadString("serverdir", "fallback"), "fallback");
}

TEST(SettingsStore, WritesTextsThatReadBack) {
  TFakeSettings registry;
  std::unique_ptr<TSettingsStore> options = registry.Open(TRegistryHive::CurrentUser, SettingsKey, SettingsSection);
  // Bools are stored as "1" and "0", and integers as signed decimal text.
  EXPECT_TRUE(options->WriteBool("fixall", true));
  EXPECT_TRUE(options->WriteBool("autorec", false));
  EXPECT_TRUE(options->WriteInteger("lastprot", -1));
  EXPECT_TRUE(options->WriteInteger("interval", std::numeric_limits<std::int32_t>::min()));
  EXPECT_TRUE(options->WriteString("defdir", "D:\\Demos\\"));

  EXPECT_EQ(registry.GetOption("fixall"), "1");
  EXPECT_EQ(registry.GetOption("autorec"), "0");
  EXPECT_EQ(registry.GetOption("lastprot"), "-1");
  EXPECT_EQ(registry.GetOption("interval"), "-2147483648");
  // The int32 minimum round-trips through its text without overflow.
  EXPECT_EQ(options->ReadInteger("interval", 0), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(options->ReadString("defdir", ""), "D:\\Demos\\");
}

TEST(FakeSettings, SectionsAreSharedAndNamesIgnoreCase) {
  TFakeSettings registry;
  auto replayer = registry.Open(TRegistryHive::CurrentUser, SettingsKey, SettingsSection);
  // A different key spelling under the same hive reaches the same section: the fake matches keys
  // and value names without regard to case.
  auto recorder = registry.Open(TRegistryHive::CurrentUser, "SOFTWARE\\marrowbeck\\KELVRIX", "options");
  auto machine = registry.Open(TRegistryHive::LocalMachine, SettingsKey, SettingsSection);

  EXPECT_FALSE(registry.SectionExists(TRegistryHive::CurrentUser, SettingsKey, SettingsSection))
      << "opening alone must not create the section";
  replayer->WriteString("ServerDir", "C:\\Kelvrix\\");
  EXPECT_EQ(recorder->ReadString("serverdir", ""), "C:\\Kelvrix\\");
  // Hives are kept apart, so the same key under another hive is empty.
  EXPECT_EQ(machine->ReadText("serverdir"), std::nullopt);  // another hive

  registry.SetWritesFail(true);
  // A failed write returns false and leaves earlier values as they were.
  EXPECT_FALSE(replayer->WriteBool("fixall", true));
  EXPECT_EQ(recorder->ReadText("fixall"), std::nullopt);
  EXPECT_EQ(recorder->ReadString("serverdir", ""), "C:\\Kelvrix\\");

  registry.SetWritesFail(false);
  // Removal also ignores case, so "SERVERDIR" removes the value stored as "ServerDir".
  registry.Remove(TRegistryHive::CurrentUser, SettingsKey, SettingsSection, "SERVERDIR");
  EXPECT_EQ(recorder->ReadString("serverdir", "gone"), "gone");
}

// --- date and time -------------------------------------------------------------------

TEST(DaysSince1899, CountsGregorianDaysFromTheEpoch) {
  // The epoch day counts as 0 and earlier days are negative. The table covers both century rules:
  // 1900 has no leap day (its 1 March is day 61) and 2000 has one.
  struct Case {
    int year, month, day;
    std::int32_t days;
  } cases[] = {
      {1899, 12, 30, 0},     {1899, 12, 31, 1},    {1899, 12, 29, -1},     {1900, 1, 1, 2},
      {1900, 3, 1, 61},      {2000, 2, 29, 36585}, {2000, 3, 1, 36586},    {2001, 4, 3, 36984},
      {2026, 12, 16, 46372}, {1600, 1, 1, -109571}, {9999, 12, 31, 2958465}, {1, 1, 1, -693593},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DaysSince1899(c.year, c.month, c.day), c.days) << c.year << '-' << c.month << '-' << c.day;
  }
}

TEST(DaysSince1899, OutOfRangeMonthsAndDaysRollOver) {
  // Month 13 rolls into January of the next year, and months 0 and -11 step back into earlier
  // years.
  EXPECT_EQ(DaysSince1899(2001, 13, 1), DaysSince1899(2002, 1, 1));
  EXPECT_EQ(DaysSince1899(2001, 0, 1), DaysSince1899(2000, 12, 1));
  EXPECT_EQ(DaysSince1899(2001, -11, 1), DaysSince1899(2000, 1, 1));
  // Day 0 is the last day of the previous month. Day 30 of February in a leap year is 1 March.
  EXPECT_EQ(DaysSince1899(2001, 3, 0), DaysSince1899(2001, 2, 28));
  EXPECT_EQ(DaysSince1899(2000, 2, 30), DaysSince1899(2000, 3, 1));
  // The time-of-day overload ignores the clock part and counts only the date.
  EXPECT_EQ(DaysSince1899(TLocalTime{2001, 4, 3, 23, 59, 59, 999}), 36984);
}

TEST(FakeDateTime, TextsArePaddedDayFirstAnd24Hour) {
  TFakeDateTime clock(TLocalTime{2001, 4, 3, 7, 5, 9, 0});
  // Day comes first, then the month, and every field is zero-padded with a 24-hour clock.
  EXPECT_EQ(clock.DateTimeText(), "03/04/2001 07:05:09");
  EXPECT_EQ(clock.TimeText(), "07:05:09");
  clock.Set(TLocalTime{1999, 12, 31, 23, 59, 58, 0});
  EXPECT_EQ(clock.DateTimeText(), "31/12/1999 23:59:58");
  EXPECT_EQ(DaysSince1899(clock.Now()), 36525);
}

// --- shared memory -------------------------------------------------------------------

TEST(FakeSharedMemory, TwoHandlesSeeOneBlock) {
  TFakeSharedMemory machine;
  std::unique_ptr<TSharedMemory> recorder = machine.CreateOrOpen("Kelvrix-MKChat", 1216);
  ASSERT_NE(recorder, nullptr);
  // A newly created block reports that it did not already exist and starts zero-filled.
  EXPECT_FALSE(recorder->AlreadyExisted());
  EXPECT_EQ(recorder->Size(), 1216u);
  EXPECT_EQ(recorder->ReadBytes(0, 1216), std::string(1216, '\0'));

  std::unique_ptr<TSharedMemory> outside = machine.CreateOrOpen("Kelvrix-MKChat", 1216);
  ASSERT_NE(outside, nullptr);
  // A second handle under the same name opens the existing block, so writes through either handle
  // are seen by both.
  EXPECT_TRUE(outside->AlreadyExisted());
  outside->WriteBytes(760, "hello");
  outside->WriteU32(860, 5);
  EXPECT_EQ(recorder->ReadBytes(760, 5), "hello");
  EXPECT_EQ(recorder->ReadU32(860), 5u);

  // A different name is a different block; names are case-sensitive like the system's.
  std::unique_ptr<TSharedMemory> other = machine.CreateOrOpen("kelvrix-mkchat", 1216);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->AlreadyExisted());
  EXPECT_EQ(other->ReadU32(860), 0u);
}

TEST(FakeSharedMemory, BlockLivesWhileAHandleDoes) {
  TFakeSharedMemory machine;
  auto first = machine.CreateOrOpen("Block", 64);
  auto second = machine.CreateOrOpen("Block", 64);
  first->WriteU32(0, 0xCAFEBABE);
  first.reset();
  // The block survives as long as any handle is alive. Releasing the last handle removes the name,
  // and a later create starts zeroed again.
  EXPECT_TRUE(machine.Exists("Block"));
  EXPECT_EQ(second->ReadU32(0), 0xCAFEBABEu);
  second.reset();
  EXPECT_FALSE(machine.Exists("Block"));
  auto fresh = machine.CreateOrOpen("Block", 64);
  EXPECT_FALSE(fresh->AlreadyExisted());
  EXPECT_EQ(fresh->ReadU32(0), 0u);
}

TEST(FakeSharedMemory, ViewsLargerThanTheBlockAndFailuresGiveNull) {
  TFakeSharedMemory machine;
  auto small = machine.CreateOrOpen("Block", 100);
  // Asking for more than the existing block holds fails, while a smaller view succeeds and reports
  // the requested size.
  EXPECT_EQ(machine.CreateOrOpen("Block", 101), nullptr);
  auto smaller = machine.CreateOrOpen("Block", 40);
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(smaller->Size(), 40u);
  // A zero size, or creates switched to fail, gives null instead of an empty handle.
  EXPECT_EQ(machine.CreateOrOpen("Empty", 0), nullptr);
  machine.SetCreatesFail(true);
  EXPECT_EQ(machine.CreateOrOpen("Other", 10), nullptr);
}

TEST(FakeSharedMemory, NameInUseLeavesNothingBehind) {
  TFakeSharedMemory machine;
  // NameInUse only probes. It is true only while a handle is open and never creates the block
  // itself.
  EXPECT_FALSE(machine.NameInUse("GlobalMap", 6084));
  EXPECT_FALSE(machine.Exists("GlobalMap"));
  auto hook = machine.CreateOrOpen("GlobalMap", 6084);
  EXPECT_TRUE(machine.NameInUse("GlobalMap", 6084));
  hook.reset();
  EXPECT_FALSE(machine.NameInUse("GlobalMap", 6084));
}

TEST(SharedMemoryWords, LittleEndianAndBoundsChecked) {
  TFakeSharedMemory machine;
  auto block = machine.CreateOrOpen("Words", 16);
  block->WriteU32(4, 0x04030201);
  EXPECT_EQ(block->ReadBytes(4, 4), "\x01\x02\x03\x04");
  // Words are little-endian and need no alignment.
  block->WriteU32(9, 0xA1B2C3D4);  // unaligned still works
  EXPECT_EQ(block->ReadU32(9), 0xA1B2C3D4u);
  EXPECT_EQ(block->ReadBytes(9, 4), "\xD4\xC3\xB2\xA1");

  const std::string before = block->ReadBytes(0, 16);
  block->WriteU32(13, 0xFFFFFFFF);  // would run one byte past the end
  block->WriteU32(16, 0xFFFFFFFF);
  // Out-of-range word writes are ignored, including offsets near the size_t maximum where offset
  // plus 4 would wrap. The matching reads return 0.
  block->WriteU32(std::numeric_limits<std::size_t>::max() - 1, 0xFFFFFFFF);
  EXPECT_EQ(block->ReadBytes(0, 16), before);
  EXPECT_EQ(block->ReadU32(13), 0u);
  EXPECT_EQ(block->ReadU32(std::numeric_limits<std::size_t>::max() - 1), 0u);
  EXPECT_EQ(block->ReadU32(12), 0xA1u);  // the last whole word: one byte of the word at 9

  // Byte writes are cut at the end of the block and return the count written: 16 - 14 = 2. Reads
  // are clamped the same way.
  EXPECT_EQ(block->WriteBytes(14, "abcd"), 2u);
  EXPECT_EQ(block->ReadBytes(14, 100), "ab");
  EXPECT_EQ(block->WriteBytes(16, "x"), 0u);
  EXPECT_EQ(block->ReadBytes(16, 1), "");
  EXPECT_EQ(block->ReadBytes(std::numeric_limits<std::size_t>::max(), 4), "");
}

// --- modules ---------------------------------------------------------------------------

namespace {
// Two separate functions give two addresses to register as entries.
void EntryA() {}
void EntryB() {}
}  // namespace

TEST(FakeModules, LoadFindAndFreeByPathNameAndOrdinal) {
  TFakeModules modules;
  modules.SetSystemDirectory("C:\\WINDOWS\\SYSTEM");
  // The system directory and the name are joined with a separator.
  const std::string path = SystemLibraryPath(modules, "dplayx.dll");
  EXPECT_EQ(path, "C:\\WINDOWS\\SYSTEM\\dplayx.dll");
  // Paths are registered in another case from the one loaded, so library paths match without
  // regard to case.
  modules.AddEntryPoint("c:\\windows\\system\\DPLAYX.DLL", "DirectPlayCreate", 1, &EntryA);
  // An empty name with ordinal 7 makes an entry that can only be found by ordinal.
  modules.AddEntryPoint("c:\\windows\\system\\DPLAYX.DLL", "", 7, &EntryB);

  const TModuleHandle handle = modules.Load(path);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(modules.FindByName(handle, "DirectPlayCreate"), &EntryA);
  EXPECT_EQ(modules.FindByOrdinal(handle, 1), &EntryA);
  EXPECT_EQ(modules.FindByOrdinal(handle, 7), &EntryB);
  EXPECT_EQ(modules.FindByName(handle, "directplaycreate"), nullptr);  // entry names keep their case
  EXPECT_EQ(modules.FindByName(handle, "DirectPlayEnumerate"), nullptr);
  EXPECT_EQ(modules.FindByOrdinal(handle, 0), nullptr);
  EXPECT_EQ(modules.FindByName(0, "DirectPlayCreate"), nullptr);

  EXPECT_EQ(modules.Load("dplayx.dll"), 0u);  // only the path it was added under
  EXPECT_EQ(modules.Load("netstat.dll"), 0u);
  // Failed loads are recorded too, so there are three requests.
  EXPECT_EQ(modules.LoadRequests().size(), 3u);

  EXPECT_EQ(modules.Load(path), handle);  // loads are counted, the handle stays
  EXPECT_EQ(modules.LoadCount(path), 2);
  // Each Free undoes one load. Once the count reaches zero, lookups fail and further frees are
  // ignored.
  modules.Free(handle);
  modules.Free(handle);
  EXPECT_EQ(modules.LoadCount(path), 0);
  EXPECT_EQ(modules.FindByName(handle, "DirectPlayCreate"), nullptr) << "freed library";
  modules.Free(handle);  // one free too many is ignored
  EXPECT_EQ(modules.LoadCount(path), 0);
}

TEST(LoadedModule, FreesOnceUnlessReleased) {
  TFakeModules modules;
  modules.AddEntryPoint("netstat.dll", "NewUnit", 0, &EntryA);
  {
    TLoadedModule plugin(modules, modules.Load("netstat.dll"));
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin.FindByName("NewUnit"), &EntryA);
    TLoadedModule moved = std::move(plugin);
    // A moved-from module is empty and finds nothing; the load count stays at 1 because the handle
    // was moved, not reloaded.
    EXPECT_FALSE(plugin);
    EXPECT_EQ(plugin.FindByName("NewUnit"), nullptr);
    EXPECT_EQ(modules.LoadCount("netstat.dll"), 1);
  }
  // Leaving the scope frees the one load exactly once.
  EXPECT_EQ(modules.LoadCount("netstat.dll"), 0);

  TLoadedModule kept(modules, modules.Load("netstat.dll"));
  // Release hands the handle back, so the following Reset frees nothing and the caller must free
  // it.
  const TModuleHandle handle = kept.Release();
  kept.Reset();
  EXPECT_EQ(modules.LoadCount("netstat.dll"), 1);
  modules.Free(handle);

  TLoadedModule a(modules, modules.Load("netstat.dll"));
  TLoadedModule b(modules, modules.Load("netstat.dll"));
  EXPECT_EQ(modules.LoadCount("netstat.dll"), 2);
  // Move assignment frees the target's own load and then takes over the source's load.
  a = std::move(b);  // a's own load is freed, b's is taken over
  EXPECT_EQ(modules.LoadCount("netstat.dll"), 1);
  a.Reset();
  EXPECT_EQ(modules.LoadCount("netstat.dll"), 0);
  // A default-constructed module is empty and returns null from every lookup.
  TLoadedModule none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.FindByOrdinal(1), nullptr);
}

// --- game memory ---------------------------------------------------------------------

TEST(FakeGameMemory, ReadsAndWritesOnlyMappedBytes) {
  TFakeGameMemory game;
  // The final false maps this region read-only; the other regions are writable.
  game.Map(0x4AD490, std::string("\x11\x22\x33\x44\x00\x55\xE8\x66", 8), false);
  game.Map(0x4AD498, "ABCD");  // adjacent, writable
  game.Map(0x4AD600, "xyz");

  EXPECT_EQ(game.Read(0x4AD494, 3), std::string("\x00\x55\xE8", 3));
  // Reads may span adjacent regions but must be wholly mapped, otherwise they return nullopt. A
  // zero-length read at a mapped address gives an empty string.
  EXPECT_EQ(game.Read(0x4AD496, 4), std::string("\xE8\x66" "AB", 4));  // across adjacent regions
  EXPECT_EQ(game.Read(0x4AD49A, 3), std::nullopt);                     // runs into a gap
  EXPECT_EQ(game.Read(0x4AD48F, 2), std::nullopt);                     // starts before
  EXPECT_EQ(game.Read(0x1000, 1), std::nullopt);
  EXPECT_EQ(game.Read(0x4AD600, 0), std::string());

  // Writes stop at the first byte that is unmapped or read-only and return the count written. A
  // read-only start gives 0.
  EXPECT_EQ(game.Write(0x4AD494, "\xE9\x01"), 0u);  // not writable
  EXPECT_EQ(game.Bytes(0x4AD494, 2), std::string("\x00\x55", 2));
  EXPECT_EQ(game.Write(0x4AD49A, "\x90\x90\x90"), 2u);  // stops at the end of the mapping
  EXPECT_EQ(game.Bytes(0x4AD498, 4), "AB\x90\x90");

  // SetWritable applies to the whole region containing the address, so the write starting two
  // bytes later succeeds.
  game.SetWritable(0x4AD495, true);
  EXPECT_EQ(game.Write(0x4AD496, "\xE9\x01\x02\x03"), 4u);  // across into the next region
  EXPECT_EQ(game.Bytes(0x4AD494, 6), std::string("\x00\x55\xE9\x01\x02\x03", 6));
  // Every write call is logged, even one that wrote nothing, so the refused first write counts and
  // index 1 is the second call.
  ASSERT_EQ(game.Writes().size(), 3u);
  EXPECT_EQ(game.Writes()[1].Address, 0x4AD49Au);
}
