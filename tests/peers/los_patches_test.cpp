// Shared line of sight: the stubs' instructions (disassembled), the six jumps into the game's code,
// the order of pinning and writing, and exactly one error line per failed write.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "recorder/peers/los_patches.h"
#include "recorder/recorder_rig.h"

namespace kvx::recorder::test {
namespace {

TLosAddresses TestAddresses() {
  TLosAddresses at;
  at.LosPlayers = 0x10002000;
  at.LosCount = 0x10002028;
  at.LosIndex = 0x1000202C;
  at.LosSave = 0x10002030;
  at.StubArea = 0x10001000;
  at.StubAreaSize = 512;
  return at;
}

// A pretend game: its six patch sites and our stub area, all writable unless said otherwise.
struct TGameImage {
  TFakeGameMemory Memory;
  TFakeModules Modules;
  TGameImage() {
    Memory.Map(0x10001000, std::string(512, '\xCC'));
    Memory.Map(0x467400, std::string(0x500, '\x00'));
    Memory.Map(0x48BA00, std::string(0x300, '\x00'));
  }
};

std::string Hex(const std::string& bytes) {
  std::string text;
  char part[4];
  for (unsigned char c : bytes) {
    std::snprintf(part, sizeof part, "%02X ", c);
    text += part;
  }
  return text;
}

TEST(LosPatches, TheSixJumpsLandOnTheirStubs) {
  const TLosAddresses at = TestAddresses();
  const TLosStubs stubs = BuildLosStubs(at);
  struct Case {
    std::uint32_t Site;
    std::size_t Length;
    std::uint32_t Stub;
  };
  const Case cases[] = {
      {0x48BAE0, 5, stubs.Entry1}, {0x48BCA8, 5, stubs.Exit1}, {0x467440, 5, stubs.Entry2},
      {0x467836, 5, stubs.Exit2},  {0x4674A1, 8, stubs.Branch}, {0x4674F9, 6, stubs.Store},
  };
  const auto patches = LosPatches(at, stubs);
  ASSERT_EQ(patches.size(), std::size(cases));
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(patches[i].Site, c.Site);
    ASSERT_EQ(patches[i].Bytes.size(), c.Length);
    EXPECT_EQ(GetU8(patches[i].Bytes, 0), 0xE9);
    EXPECT_EQ(c.Site + 5 + GetU32(patches[i].Bytes, 1), at.StubArea + c.Stub);
    EXPECT_EQ(patches[i].Bytes.substr(5), std::string(c.Length - 5, '\x90'));
  }
  // Where the listing below places each stub.
  EXPECT_EQ(std::vector<std::uint32_t>({stubs.Entry1, stubs.Exit1, stubs.Entry2, stubs.Exit2, stubs.Branch, stubs.Store}),
            std::vector<std::uint32_t>({0x00, 0x17, 0x84, 0x9B, 0xDE, 0xF8}));
}

TEST(LosPatches, TheStubsAreTheExpectedInstructions) {
  // The stubs cannot run on a 64-bit build or without the game; their bytes are disassembled and
  // compared with the instructions they must be.
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "kvx-los-stubs.bin";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string code = BuildLosStubs(TestAddresses()).Code;
    out.write(code.data(), static_cast<std::streamsize>(code.size()));
  }
  const std::string command = "objdump -D -b binary -m i386 -M intel " + file.string() + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) listing += buffer;
  const int status = pclose(pipe);
  std::filesystem::remove(file);
  if (status != 0 || listing.empty()) GTEST_SKIP() << "objdump for i386 is not available: the stubs' instructions are not checked";

  // "offset<TAB>instruction" per line, blanks squeezed, as in the expected listing.
  std::vector<std::string> seen;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, '\t');) fields.push_back(f);
    if (fields.size() < 3) continue;
    std::string offset = fields[0], text;
    offset.erase(std::remove_if(offset.begin(), offset.end(), [](char c) { return c == ' ' || c == ':'; }), offset.end());
    for (char c : fields[2]) {
      if (c == ' ' && !text.empty() && text.back() == ' ') continue;
      text += c;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    seen.push_back(offset + "\t" + text);
  }
  std::vector<std::string> expected;
  std::ifstream in(std::string(KELVRIX_TEST_DATA) + "/peers/los_stubs.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') expected.push_back(line);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(seen, expected);
}

// Memory that asserts the stub library was pinned before anything is written.
struct TPinCheckingMemory : TGameMemory {
  TGameImage& Image;
  bool WroteBeforePin = false;
  explicit TPinCheckingMemory(TGameImage& image) : Image(image) {}
  std::optional<std::string> Read(std::uintptr_t address, std::size_t count) override {
    return Image.Memory.Read(address, count);
  }
  std::size_t Write(std::uintptr_t address, const std::string& bytes) override {
    if (Image.Modules.Pinned().empty()) WroteBeforePin = true;
    return Image.Memory.Write(address, bytes);
  }
};

TEST(LosPatches, PinsTheLibraryThenWritesTheStubsThenTheSixPatchesInOrder) {
  TGameImage image;
  TPinCheckingMemory memory(image);
  const TLosAddresses at = TestAddresses();
  int errors = 0;
  EXPECT_EQ(ApplyLosPatches(memory, image.Modules, at, [&] { ++errors; }), 0);
  EXPECT_EQ(errors, 0);
  EXPECT_FALSE(memory.WroteBeforePin);
  EXPECT_EQ(image.Modules.Pinned(), std::vector<std::uintptr_t>{at.StubArea});
  const TLosStubs stubs = BuildLosStubs(at);
  const auto patches = LosPatches(at, stubs);
  const auto& writes = image.Memory.Writes();
  ASSERT_EQ(writes.size(), 7u);
  EXPECT_EQ(writes[0].Address, at.StubArea);
  EXPECT_EQ(writes[0].Bytes, stubs.Code);
  for (std::size_t i = 0; i < patches.size(); ++i) {
    EXPECT_EQ(writes[i + 1].Address, patches[i].Site);
    EXPECT_EQ(Hex(*image.Memory.Bytes(patches[i].Site, patches[i].Bytes.size())), Hex(patches[i].Bytes));
  }
  // Again: the same bytes once more.
  EXPECT_EQ(ApplyLosPatches(memory, image.Modules, at, [&] { ++errors; }), 0);
  EXPECT_EQ(*image.Memory.Bytes(at.StubArea, stubs.Code.size()), stubs.Code);
}

TEST(LosPatches, FailuresGiveOneErrorEachAndNoJumpWithoutItsStubs) {
  struct Case {
    const char* Name;
    bool PinFails;
    std::uint32_t ReadOnly;  // an address whose region refuses writes; 0 none
    std::size_t AreaSize;
    int Errors;
    std::size_t PatchesWritten;
  };
  const Case cases[] = {
      {"the 8-byte site refuses", false, 0x4674A1, 512, 1, 5},
      {"the library cannot be pinned", true, 0, 512, 1, 0},
      {"the stub area refuses", false, 0x10001000, 512, 1, 0},
      {"the stub area is too small", false, 0, 100, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGameImage image;
    if (c.ReadOnly == 0x4674A1) {
      // Its own region, so only this patch fails.
      image.Memory = TFakeGameMemory();
      image.Memory.Map(0x10001000, std::string(512, '\xCC'));
      image.Memory.Map(0x467400, std::string(0xA1, '\x00'));
      image.Memory.Map(0x4674A1, std::string(8, '\x00'), false);
      image.Memory.Map(0x4674A9, std::string(0x400, '\x00'));
      image.Memory.Map(0x48BA00, std::string(0x300, '\x00'));
    } else if (c.ReadOnly != 0) {
      image.Memory.SetWritable(c.ReadOnly, false);
    }
    image.Modules.SetPinFails(c.PinFails);
    TLosAddresses at = TestAddresses();
    at.StubAreaSize = c.AreaSize;
    int errors = 0;
    ApplyLosPatches(image.Memory, image.Modules, at, [&] { ++errors; });
    EXPECT_EQ(errors, c.Errors);
    std::size_t written = 0;
    for (const TLosPatch& patch : LosPatches(at, BuildLosStubs(at))) {
      const auto now = image.Memory.Bytes(patch.Site, patch.Bytes.size());
      written += now && *now == patch.Bytes ? 1 : 0;
    }
    EXPECT_EQ(written, c.PatchesWritten);
  }
}

// Only the 32-bit Windows build has a stub area of its own.
#if defined(_WIN32) && !defined(_WIN64)
constexpr bool kStubAreaBuilt = true;
#else
constexpr bool kStubAreaBuilt = false;
#endif

TEST(LosPatches, ThroughTheRecorderEachFailedWriteIsOneLineToEveryone) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  table.DrainOther(0);
  const auto errorLines = [&] {
    int n = 0;
    for (const auto& got : table.DrainOther(0)) n += RunOf(got.Data) == Chat(kLosErrorText) ? 1 : 0;
    return n;
  };
  // The library's own addresses: where 32-bit code cannot run there are none, so nothing is
  // written; in the 32-bit build the game's code is not mapped in this fake memory, so the stubs'
  // write fails. Either way nothing is patched and the players are told once.
  EXPECT_EQ(LosAddressesFor(rig.Proxy()).StubArea != 0, kStubAreaBuilt);
  ApplyLosPatches(rig.Proxy());
  EXPECT_EQ(errorLines(), 1);

  rig.GameMemory.Map(0x10001000, std::string(512, '\xCC'));
  rig.GameMemory.Map(0x467400, std::string(0x500, '\x00'));
  rig.GameMemory.Map(0x48BA00, std::string(0x100, '\x00'));  // 0x48BCA8 is not mapped
  SetLosAddressesForTests([](TDPlay&) { return TestAddresses(); });
  ApplyLosPatches(rig.Proxy());
  SetLosAddressesForTests({});
  EXPECT_EQ(errorLines(), 1);
  EXPECT_EQ(GetU8(*rig.GameMemory.Bytes(0x48BAE0, 1), 0), 0xE9);
  EXPECT_EQ(GetU8(*rig.GameMemory.Bytes(0x4674F9, 1), 0), 0xE9);
}

TEST(LosList, BuiltFromTheTablesAllianceFlagsEvenWithoutASharedBlock) {
  TRig rig;
  rig.SharedMemory.SetCreatesFail(true);
  rig.NewLibrary();
  TTable table(rig, {"Bob", "Alice", "Carol", "Dave"});
  ASSERT_EQ(rig.Library->SharedBlock(), nullptr);
  TSessionState& s = rig.State();
  for (int i = 1; i <= 4; ++i) s.Game[static_cast<std::size_t>(i)].LosShare = true;
  std::string out;
  for (std::size_t j : {0u, 2u}) {
    dp::DPID to = 0;
    rig.Proxy().AnalysePacket(Wire(Alliance(table.OtherIds[j], table.Me, 1)), table.OtherIds[j], to, out);
  }
  ASSERT_EQ(rig.Library->LosCount, 2u);
  EXPECT_EQ(rig.Library->LosPlayers[0], 1u);  // Alice, table entry 2
  EXPECT_EQ(rig.Library->LosPlayers[1], 3u);  // Dave, table entry 4
  s.Game[1].LosShare = false;
  rig.Proxy().RebuildLosList();
  EXPECT_EQ(rig.Library->LosCount, 0u);
}

}  // namespace
}  // namespace kvx::recorder::test
