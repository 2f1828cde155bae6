// A recorder in front of one loopback machine (the "game"), with the fake platform services, and
// the game's sub-packets as the tests build them. Other players are machines driven directly on
// the same network.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demo/savefile.h"
#include "loopback/loopback_network.h"
#include "loopback_helpers.h"
#include "platform/fake_clock.h"
#include "platform/fake_datetime.h"
#include "platform/fake_game_memory.h"
#include "platform/fake_modules.h"
#include "platform/fake_settings.h"
#include "platform/fake_shared_memory.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/shared_block.h"
#include "recorder/core/tdplay.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx::recorder::test {

using kvx::testing::TDirectPlayRef;

// ---- the game's sub-packets -----------------------------------------------------------------

inline std::string Chat(const std::string& text) {
  // The text is cut to 64 bytes behind the leading 0x05, so the run is always 65 bytes; ChatTexts
  // and LinesIn read exactly such 65-byte records and take the text up to the first NUL.
  std::string s = "\x05" + text.substr(0, 64);
  // Padding with NULs ends a shorter text; a full 64-byte text has no NUL, and the readers then
  // take all 64 bytes.
  s.resize(65, '\0');
  return s;
}
inline std::string Status(const std::string& map, std::uint16_t maxUnits, std::uint8_t side = 0,
                          std::uint8_t recorderByte = 0, std::uint8_t flags156 = 0) {
  // A zero-filled 192-byte body; the map name is copied in from offset 1, and the other fields sit
  // at fixed offsets behind it.
  std::string s(192, '\0');
  s[0] = '\x20';
  s.replace(1, map.size(), map);
  s[150] = static_cast<char>(side);
  s[151] = '\x07';
  s[156] = static_cast<char>(flags156);
  PutU16(s, 166, maxUnits);
  s[181] = static_cast<char>(recorderByte);
  return s;
}
// The length is given because the literal holds a NUL, where the char-pointer constructor would
// stop after one byte.
inline std::string HostAnnounce() { return std::string("\x18\x00", 2); }
inline std::string LoadingStart() { return "\x08"; }
inline std::string UnitCreated(std::uint16_t unit, std::int16_t x = 0, std::int16_t y = 0, std::int16_t z = 0) {
  // Signed coordinates are cast to 16 bits with their bit pattern kept, so -1 is stored as 0xFFFF.
  std::string s(23, '\0');
  s[0] = '\x09';
  PutU16(s, 3, unit);
  PutU16(s, 7, static_cast<std::uint16_t>(x));
  PutU16(s, 11, static_cast<std::uint16_t>(y));
  PutU16(s, 15, static_cast<std::uint16_t>(z));
  return s;
}
inline std::string UnitFinished(std::uint16_t unit) {
  std::string s(5, '\0');
  s[0] = '\x12';
  PutU16(s, 1, unit);
  return s;
}
inline std::string UnitDeath(std::uint16_t unit) {
  std::string s(11, '\0');
  s[0] = '\x0C';
  PutU16(s, 1, unit);
  return s;
}
inline std::string Damage(std::uint16_t unit) {
  std::string s(9, '\0');
  s[0] = '\x0B';
  PutU16(s, 1, unit);
  return s;
}
inline std::string Speed(std::uint8_t kind, std::uint8_t speed) {
  return std::string{'\x19', static_cast<char>(kind), static_cast<char>(speed)};
}
inline std::string Alliance(std::uint32_t from, std::uint32_t to, std::uint8_t allied) {
  std::string s(14, '\0');
  s[0] = '\x23';
  PutU32(s, 1, from);
  PutU32(s, 5, to);
  s[9] = static_cast<char>(allied);
  return s;
}
inline std::string UnitListEntry(std::uint8_t kind, std::uint32_t id, std::uint32_t value, std::uint8_t b10 = 0,
                                 std::uint8_t b11 = 0) {
  std::string s(14, '\0');
  s[0] = '\x1A';
  s[1] = static_cast<char>(kind);
  PutU32(s, 6, id);
  PutU32(s, 10, value);
  s[10] = static_cast<char>(b10);
  s[11] = static_cast<char>(b11);
  return s;
}
// A unit state with the unit present (FF FF at 7) and a packed value.
inline std::string UnitStateFull(std::uint32_t tick, std::uint16_t value, std::size_t length = 20) {
  // The length goes into bytes 1 and 2 so the field always matches the body's real size; the value
  // is shifted left by 2 before it is stored, so 5 is written as 20.
  std::string s(length, '\0');
  s[0] = '\x2C';
  PutU16(s, 1, static_cast<std::uint16_t>(length));
  PutU32(s, 3, tick);
  PutU16(s, 7, 0xFFFF);
  PutU32(s, 10, static_cast<std::uint32_t>(value) << 2);
  return s;
}
inline std::string ShortUnitState(std::uint32_t tick) {
  // Explicit lengths again because of embedded NULs; the run is 3 + 4 + 4 = 11 bytes, which
  // matches the 0x0B in its length field.
  std::string s("\x2C\x0B\x00", 3);
  AppendU32(s, tick);
  s += std::string("\xFF\xFF\x01\x00", 4);
  return s;
}
inline std::string Statistics(float energy, float metal) {
  std::string s(58, '\0');
  s[0] = '\x28';
  // memcpy carries each float's bit pattern into a 32-bit integer without breaking aliasing rules.
  std::uint32_t bits;
  std::memcpy(&bits, &energy, 4);
  PutU32(s, 34, bits);
  std::memcpy(&bits, &metal, 4);
  PutU32(s, 46, bits);
  PutU32(s, 18, 111);
  return s;
}
inline std::string Share(std::uint8_t kind, float amount) {
  std::string s(17, '\0');
  s[0] = '\x16';
  s[1] = static_cast<char>(kind);
  std::uint32_t bits;
  std::memcpy(&bits, &amount, 4);
  PutU32(s, 13, bits);
  return s;
}

// A run as the game puts it on the wire.
inline std::string Wire(const std::string& run, std::uint32_t serial = 0x01020304) {
  // The default serial is the same one FromOther and FromGame use, so every run sent without a
  // serial counts as a repeat of it in the packet-loss figures.
  TPacket p = TPacket::CreateWithBody(run);
  p.SetSerial(serial);
  return p.ToWire();
}
// The inverse of Wire: it parses the wire bytes and returns only the sub-packet data.
inline std::string RunOf(const std::string& wire) { return TPacket::CreateFromWire(wire).SubPacketData(); }

// ---- the rig -----------------------------------------------------------------------------------

struct TRig {
  // A single network shared by the recorded game and every other machine of a table.
  std::shared_ptr<loopback::TLoopbackNetwork> Network = loopback::TLoopbackNetwork::Create();
  TFakeSettings Settings;
  // Platform time in ms; tests move it with Advance or Set, and the kill test sets it to 100000 +
  // 33 per tick.
  TFakeClock Clock{100000};
  TFakeDateTime DateTime;
  TFakeSharedMemory SharedMemory;
  TFakeModules Modules;
  TFakeGameMemory GameMemory;
  std::filesystem::path Dir;
  std::unique_ptr<TRecorderLibrary> Library;
  // Each RaiseToGame call from the recorder appends one entry.
  std::vector<std::string> Raised;
  TFileSystem* Files = nullptr;  // null: the platform's own

  explicit TRig(TFileSystem* files = nullptr) : Files(files) {
    // The test's names go into the directory name, so a rig can only be built while a test is
    // running.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A directory per rig: a test may run two machines, and Windows removes no open demo.
    static int rigs = 0;
    // The static counter keeps names distinct within one process: a second rig in the same test
    // gets the suffix -2.
    Dir = std::filesystem::temp_directory_path() /
          ("kvx-recorder-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(++rigs));
    // Clears what an earlier run of the same test left behind.
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    Settings.SetOption("defdir", DirText());
    NewLibrary();
  }
  ~TRig() {
    // The library goes first so the recorder's files are closed before the directory is removed;
    // removal errors are swallowed so the destructor cannot throw.
    Library.reset();
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  std::string DirText() const { return Dir.string() + "/"; }
  void NewLibrary() { NewLibrary(GameMemory); }
  // The services are rebuilt on each call and the old library is replaced; RaiseToGame captures
  // this, so the rig must outlive the library, which the destructor ensures by resetting it first.
  void NewLibrary(TGameMemory& memory) {
    TRecorderServices services{Settings, Clock, DateTime, SharedMemory, Modules, memory, DirText(), {}};
    services.RaiseToGame = [this] { Raised.push_back("raised"); };
    services.Files = Files;
    Library = std::make_unique<TRecorderLibrary>(services, Network->EntryPoints());
  }
  // The game's DirectPlay object, made through the recorder's export.
  TDirectPlayRef Game() {
    dp::GUID sp = dp::DPSPGUID_TCPIP;
    dp::IDirectPlay* one = nullptr;
    // If creation fails, the rig returns a null reference, which TTable checks with EXPECT_TRUE.
    if (Library->DirectPlayCreate(&sp, &one, nullptr) != dp::DP_OK) return nullptr;
    void* three = nullptr;
    one->QueryInterface(dp::IID_IDirectPlay3A, &three);
    // The first interface is released once the 3A interface is queried; the reference from
    // QueryInterface is the one handed to TDirectPlayRef.
    one->Release();
    return TDirectPlayRef(static_cast<dp::IDirectPlay3A*>(three));
  }
  TDPlay& Proxy() { return *Library->MainProxy(); }
  TSessionState& State() { return Library->MainProxy()->State(); }
  TSharedBlock& Block() { return *Library->SharedBlock(); }
  std::vector<std::filesystem::path> Demos() const {
    std::vector<std::filesystem::path> found;
    // Only .kvx files directly in Dir count; sorting keeps Demos()[0] stable when there are
    // several.
    for (const auto& e : std::filesystem::directory_iterator(Dir))
      if (e.path().extension() == ".kvx") found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
  }
};

// The game asks the platform for a player's name (the size first, as the game does).
inline dp::HRESULT LearnName(dp::IDirectPlay3A& game, dp::DPID id) {
  dp::DWORD size = 0;
  // A null buffer with size 0 must fail with DPERR_BUFFERTOOSMALL and report the size needed; any
  // other result is returned as it is.
  dp::HRESULT r = game.GetPlayerName(id, nullptr, &size);
  if (r != dp::DPERR_BUFFERTOOSMALL) return r;
  std::vector<char> buffer(size);
  return game.GetPlayerName(id, buffer.data(), &size);
}

// One game session: the recorded game joins (or hosts) and other players are machines of their own.
struct TTable {
  TRig& Rig;
  TDirectPlayRef Game;
  dp::DPID Me = 0;
  std::vector<TDirectPlayRef> Others;
  std::vector<dp::DPID> OtherIds;

  // names[0] is the recorded game's player; with gameHosts false names[1] hosts the session.
  TTable(TRig& rig, const std::vector<std::string>& names, bool gameHosts = false) : Rig(rig) {
    Game = rig.Game();
    EXPECT_TRUE(Game);
    if (!gameHosts) {
      // The host machine exists before the game joins; with {"Bob", "Alice", "Carol"}, Alice
      // hosts, Bob is the game, and Carol joins as Others[1], so OtherIds is {Alice, Carol}.
      Others.push_back(testing::NewMachine(*rig.Network));
      EXPECT_EQ(testing::Host(*Others[0]), dp::DP_OK);
      OtherIds.push_back(testing::NewPlayer(*Others[0], names[1].c_str()));
      EXPECT_EQ(testing::Join(*Game), dp::DP_OK);
    } else {
      EXPECT_EQ(testing::Host(*Game), dp::DP_OK);
    }
    Me = testing::NewPlayer(*Game, names[0].c_str());
    for (std::size_t i = gameHosts ? 1 : 2; i < names.size(); ++i) {
      Others.push_back(testing::NewMachine(*rig.Network));
      EXPECT_EQ(testing::Join(*Others.back()), dp::DP_OK);
      OtherIds.push_back(testing::NewPlayer(*Others.back(), names[i].c_str()));
    }
    EXPECT_EQ(LearnName(*Game, Me), dp::DP_OK);
    for (dp::DPID id : OtherIds) EXPECT_EQ(LearnName(*Game, id), dp::DP_OK);
    // Draining every machine here means a test sees only the traffic it causes after construction.
    Drain();
    for (std::size_t i = 0; i < Others.size(); ++i) DrainOther(i);
  }
  // Everything waiting for the game, as the game receives it.
  std::vector<testing::TReceived> Drain() { return ReceiveAll(*Game); }
  std::vector<testing::TReceived> DrainOther(std::size_t i) { return ReceiveAll(*Others[i]); }
  // Every message waiting, with a buffer as large as the game's.
  static std::vector<testing::TReceived> ReceiveAll(dp::IDirectPlay3A& machine) {
    std::vector<testing::TReceived> all;
    for (;;) {
      // Any result other than DP_OK ends the loop, whether the queue is empty or the receive
      // failed.
      testing::TReceived got = testing::ReceiveOne(machine, 65536);
      if (got.Result != dp::DP_OK) break;
      all.push_back(got);
    }
    return all;
  }
  // In DirectPlay, a target of 0 addresses all players.
  void FromOther(std::size_t i, const std::string& run, dp::DPID to = 0, std::uint32_t serial = 0x01020304) {
    EXPECT_EQ(testing::SendText(*Others[i], OtherIds[i], to, Wire(run, serial)), dp::DP_OK);
  }
  dp::HRESULT FromGame(const std::string& run, dp::DPID to = 0, std::uint32_t serial = 0x01020304) {
    return testing::SendText(*Game, Me, to, Wire(run, serial));
  }
  // The host starts the game: status, loading, the first unit state.
  void StartPlay(const std::string& map = "Green Hills", std::uint16_t maxUnits = 250) {
    // Each step is drained so that the game receives it before the next one is sent; all three
    // carry the default serial.
    FromOther(0, HostAnnounce() + Status(map, maxUnits));
    Drain();
    FromOther(0, LoadingStart());
    Drain();
    FromOther(0, ShortUnitState(1));
    Drain();
  }
};

// Every packet record of a demo: sender and the expanded sub-packets.
struct TRecordSeen {
  std::uint8_t Sender;
  // Filled from the move's Delta; the kill test sums it to find the game time on disk.
  std::uint32_t Delay;
  std::string Run;
};
inline std::vector<TRecordSeen> Records(const std::string& file) {
  TSaveFile demo(file, false);
  std::vector<TRecordSeen> seen;
  // An unreadable demo yields no records rather than failing.
  if (demo.Status != kStatusValid || !demo.Loader) return seen;
  TUnitValueTable table = MakeUnitValueTable(demo.MaxUnits);
  std::uint32_t tick = 0;
  for (std::uint32_t n = 0; n < demo.Loader->MoveCount; ++n) {
    const TMove* move = demo.Loader->GetMove(n);
    // Reading stops at the first move that cannot be fetched.
    if (move == nullptr) break;
    std::string expanded = ExpandRecord(move->Bytes, demo.Version, TExpandMode::Full, tick, table);
    // The first byte of the expanded record is dropped so that Run compares equal to the run a
    // test sent; an empty expansion stays empty.
    seen.push_back({move->Sender, move->Delta, expanded.empty() ? expanded : expanded.substr(1)});
  }
  return seen;
}

}  // namespace kvx::recorder::test
