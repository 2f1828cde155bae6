// Shared line of sight in a 32-bit program: a fake game image at the game's own addresses (inside
// this program's own image, which sits where the game's does) holds the two routines' entry and exit sites, the branch
// and the store, each routine logging the current-player byte. The recorder patches it through the
// Win32 services; then each routine runs once for the local player and once per listed ally, and
// the byte ends at 0. A refused write gives exactly one error line.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loopback/loopback_network.h"
#include "platform/fake_clock.h"
#include "platform/fake_datetime.h"
#include "platform/fake_settings.h"
#include "platform/win32/services.h"
#include "recorder/peers/los_patches.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/tdplay.h"
#include "wire/packet.h"

static_assert(sizeof(void*) == 4, "the line-of-sight stubs are 32-bit code");

namespace kvx {
namespace {

constexpr std::uint32_t kImageStart = 0x460000, kImageSize = 0xC0000;  // up to 0x520000

// Like the game, this program is loaded at 0x400000, and its code section begins with this blank
// area (".init" comes first in it), so the game's addresses are ours before anything else of the
// process (Wine puts its heap just there otherwise).
__attribute__((section(".init"), aligned(4096), used)) unsigned char gGameArea[0x120000];
constexpr std::uint32_t kGamePointer = 0x511DE8, kCurrentPlayer = 0x2A43;

// What the fake routines write.
volatile std::uint32_t gLog1[16], gLog2[16];
volatile std::uint32_t gCount1 = 0, gCount2 = 0, gStored = 0;
volatile std::uint8_t gJoinPassed = 0;

std::uint32_t Address(const volatile void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }
void* GameBytes() { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(kImageStart)); }

// A piece of fake game code assembled at a fixed address.
struct TCode {
  std::uint32_t At;
  std::string Bytes;
  explicit TCode(std::uint32_t at) : At(at) {}
  TCode& B(std::initializer_list<int> bytes) {
    for (int b : bytes) Bytes += static_cast<char>(b);
    return *this;
  }
  TCode& D(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) Bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  TCode& Jmp(std::uint32_t target) {
    B({0xE9});
    return D(target - (At + static_cast<std::uint32_t>(Bytes.size()) + 4));
  }
  // Appends the current-player byte to log[count++].
  TCode& LogPlayer(const volatile std::uint32_t* log, const volatile std::uint32_t* count) {
    B({0xA1}).D(kGamePointer);                             // mov eax, [G]
    B({0x0F, 0xB6, 0x80}).D(kCurrentPlayer);               // movzx eax, byte [eax + 0x2A43]
    B({0x8B, 0x0D}).D(Address(count));                     // mov ecx, [count]
    B({0x89, 0x04, 0x8D}).D(Address(log));                 // mov [log + ecx*4], eax
    B({0x41});                                             // inc ecx
    return B({0x89, 0x0D}).D(Address(count));              // mov [count], ecx
  }
  void Place() const { std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(At)), Bytes.data(), Bytes.size()); }
};

void BuildFakeImage() {
  // The first routine: its 5-byte prologue, a body that logs, its return at the exit site.
  TCode(0x48BAE0).B({0x83, 0xEC, 0x20, 0x53, 0x56}).Jmp(0x48BB03).Place();
  TCode(0x48BB03).LogPlayer(gLog1, &gCount1).B({0x5E, 0x5B, 0x83, 0xC4, 0x20}).Jmp(0x48BCA8).Place();
  TCode(0x48BCA8).B({0xC3, 0xCC, 0xCC, 0xCC, 0xCC}).Place();
  // The second routine: log, the branch (bit 28 of ECX clear), the join point, the store once,
  // the epilogue, its return at the exit site.
  TCode(0x467440).B({0x83, 0xEC, 0x28, 0x53, 0x55}).Place();
  TCode(0x467445).LogPlayer(gLog2, &gCount2).B({0x31, 0xC9}).Jmp(0x4674A1).Place();
  TCode(0x4674A1).Jmp(0x4674FF).B({0x90, 0x90, 0x90}).Place();
  TCode(0x4674A9).B({0xCC}).Place();  // the branch taken with bit 28 set: never here
  TCode(0x4674F9).B({0x89, 0x08, 0x8B, 0x74, 0x24, 0x10}).Place();  // mov [eax], ecx; mov esi, [esp+16]
  TCode join(0x4674FF);
  join.B({0x80, 0x3D}).D(Address(&gJoinPassed)).B({0x00});  // cmp byte [joinPassed], 0
  join.B({0x75, 0x17});                                    // jne epilogue (23 bytes on)
  join.B({0xC6, 0x05}).D(Address(&gJoinPassed)).B({0x01});  // mov byte [joinPassed], 1
  join.B({0xB8}).D(Address(&gStored));                     // mov eax, &stored
  join.B({0x8B, 0x0D}).D(Address(&gCount2));               // mov ecx, [count2]
  join.Jmp(0x4674F9);
  join.B({0xC6, 0x05}).D(Address(&gJoinPassed)).B({0x00});  // epilogue: mov byte [joinPassed], 0
  join.B({0x5D, 0x5B, 0x83, 0xC4, 0x28}).Jmp(0x467836);
  join.Place();
  TCode(0x467836).B({0xC3, 0xCC, 0xCC, 0xCC, 0xCC}).Place();
}

// The game's memory, with one address whose writes the system refuses when asked to.
struct TRefusingMemory : TGameMemory {
  TWin32GameMemory Real;
  std::uintptr_t Refused = 0;
  std::optional<std::string> Read(std::uintptr_t address, std::size_t count) override { return Real.Read(address, count); }
  std::size_t Write(std::uintptr_t address, const std::string& bytes) override {
    return address == Refused ? 0 : Real.Write(address, bytes);
  }
};

struct LosImage : ::testing::Test {
  std::shared_ptr<loopback::TLoopbackNetwork> network = loopback::TLoopbackNetwork::Create();
  TFakeSettings settings;
  TFakeClock clock{1000};
  TFakeDateTime dateTime;
  TWin32SharedMemory sharedMemory;
  TWin32Modules modules;
  TRefusingMemory memory;
  std::unique_ptr<recorder::TRecorderLibrary> library;
  dp::IDirectPlay* game = nullptr;
  std::uint8_t* state = nullptr;  // the game's main state object, G

  void SetUp() override {
    ASSERT_TRUE(Address(gGameArea) <= kImageStart && Address(gGameArea) + sizeof gGameArea >= kImageStart + kImageSize)
        << "the game's addresses are not in this program's blank area";
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(GameBytes(), kImageSize, PAGE_EXECUTE_READWRITE, &previous));
    std::memset(GameBytes(), 0, kImageSize);
    state = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 0x40000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(state, nullptr);
    *reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(kGamePointer)) = Address(state);
    BuildFakeImage();
    recorder::TRecorderServices services{settings, clock, dateTime, sharedMemory, modules, memory, {}, {}};
    library = std::make_unique<recorder::TRecorderLibrary>(services, network->EntryPoints());
    dp::GUID sp = dp::DPSPGUID_TCPIP;
    ASSERT_EQ(library->DirectPlayCreate(&sp, &game, nullptr), dp::DP_OK);
  }
  void TearDown() override {
    if (game != nullptr) game->Release();
    std::memset(GameBytes(), 0, kImageSize);
    if (state != nullptr) VirtualFree(state, 0, MEM_RELEASE);
  }
  // The lines the recorder queued for the local game saying a write failed.
  int ErrorLines() {
    int n = 0;
    for (const auto& entry : library->MainProxy()->State().LocalQueue) {
      const std::string run = TPacket::CreateFromWire(entry.Wire).SubPacketData();
      n += run.find(recorder::kLosErrorText) != std::string::npos ? 1 : 0;
    }
    return n;
  }
};

TEST_F(LosImage, EachRoutineRunsForTheLocalPlayerAndEveryListedAllyAndEndsOnTheLocalPlayer) {
  recorder::ApplyLosPatches(*library->MainProxy());
  ASSERT_EQ(ErrorLines(), 0);
  EXPECT_EQ(static_cast<std::uint8_t>(*reinterpret_cast<std::uint8_t*>(0x48BAE0)), 0xE9);

  struct Case {
    std::uint32_t Count;
    std::uint32_t Players[3];
  };
  for (const Case& c : {Case{0, {}}, Case{2, {3, 5}}, Case{1, {9}}}) {
    SCOPED_TRACE(c.Count);
    library->LosCount = c.Count;
    for (std::uint32_t i = 0; i < c.Count; ++i) library->LosPlayers[i] = c.Players[i];
    gCount1 = 0;
    gCount2 = 0;
    gStored = 0;
    state[kCurrentPlayer] = 0;
    reinterpret_cast<void (*)()>(0x48BAE0)();
    EXPECT_EQ(state[kCurrentPlayer], 0);
    reinterpret_cast<void (*)()>(0x467440)();
    EXPECT_EQ(state[kCurrentPlayer], 0);
    ASSERT_EQ(gCount1, c.Count + 1);
    ASSERT_EQ(gCount2, c.Count + 1);
    EXPECT_EQ(gLog1[0], 0u);
    EXPECT_EQ(gLog2[0], 0u);
    for (std::uint32_t i = 0; i < c.Count; ++i) {
      EXPECT_EQ(gLog1[i + 1], c.Players[i]);
      EXPECT_EQ(gLog2[i + 1], c.Players[i]);
    }
    EXPECT_EQ(gStored, 1u);  // the game's store is made on the local player's pass only
  }
}

TEST_F(LosImage, ARefusedWriteGivesExactlyOneErrorLineAndTheOtherPatchesAreWritten) {
  memory.Refused = 0x4674A1;
  recorder::ApplyLosPatches(*library->MainProxy());
  EXPECT_EQ(ErrorLines(), 1);
  for (std::uint32_t site : {0x48BAE0u, 0x48BCA8u, 0x467440u, 0x467836u, 0x4674F9u})
    EXPECT_EQ(*reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(site)), 0xE9) << std::hex << site;
  // The refused site still holds the game's own jump.
  EXPECT_EQ(*reinterpret_cast<std::uint32_t*>(0x4674A2), 0x4674FFu - (0x4674A1u + 5));
}

}  // namespace
}  // namespace kvx
