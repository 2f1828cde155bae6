// Feeds arbitrary watcher messages into the replayer engine of a small recorded game: chat
// commands, pauses, unit states, damaged and short packets, from watchers, recorded players
// and the system, between timer ticks with the timer mode switched now and then. Half the
// inputs drive the playback alone (through a stand-in host that checks what it is asked to
// send); the other half a whole hosted session on the loopback network, with a watcher's
// machine sending the bytes through the battle room, the loading phase and the playback.
// Nothing may crash; the playback never sends a packet longer than a game packet and keeps
// its position within the recording.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "demo/log2.h"
#include "demo/record_form.h"
#include "demo/savefile.h"
#include "loopback/loopback_network.h"
#include "platform/dplay.h"
#include "platform/fake_clock.h"
#include "replayer/engine/fake_view.h"
#include "replayer/engine/playback.h"
#include "replayer/engine/taserver.h"
#include "units/unitsync.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace {

using namespace kvx;

// Recorded players, numbered 1 and 2; THost copies their entries, and Sent rejects any sender
// index outside 1..kPlayers.
constexpr int kPlayers = 2;
// The demo's MaxUnits; with UnitBase below, player 1's units start at 0 and player 2's at 20.
constexpr std::uint16_t kUnits = 20;

// Aborting makes the fuzzer record the input as a crash.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Builds a 192-byte sub-packet of type 0x20 with the id written at offsets 145 and 187, wrapped in
// a checksummed wire packet; each recorded player gets one with a different id.
std::string StatusPacket(std::uint32_t id) {
  std::string sub(192, '\0');
  sub[0] = 0x20;
  PutU32(sub, 145, id);
  PutU32(sub, 187, id);
  return TPacket::CreateWithBody(sub).ToWire();
}

// A recorded game of 300 records with unit states, chat, pauses and relayed chat.
const std::string& DemoPath() {
  // Written once per process, under a name carrying the pid so parallel fuzzers do not share a
  // file.
  static const std::string path = [] {
    const std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string p = dir + "/kvx_fuzz_watcher_" + std::to_string(::getpid()) + ".kvx";
    TDemoHeaderInfo info;
    info.MapName = "Fuzz";
    info.MaxUnits = kUnits;
    info.Players.push_back({1, 0, "Ash", "", StatusPacket(0x1000)});
    info.Players.push_back({2, 1, "Birch", "", StatusPacket(0x1100)});
    info.UnitList = std::string(14, '\0');
    TLog2 writer(p);
    writer.WriteHeader(info);
    // Indexed by player number, so slot 0 is unused; each player's tick starts at 500 and rises by
    // one per record it sends.
    std::uint32_t ticks[3] = {0, 500, 500};
    // Even records come from player 1 and odd ones from player 2, 150 each.
    for (int i = 0; i < 300; ++i) {
      const int k = i % 2 + 1;
      // Eleven bytes in all: three leading bytes, the four-byte tick and four trailing bytes.
      std::string run("\x2C\x0B\x00", 3);
      AppendU32(run, ticks[k]++);
      run += std::string("\xFF\xFF\x01\x00", 4);
      // Every 17th record gets a 0x19 sub-packet whose last byte alternates: 1 at i=0, 0 at i=17,
      // 1 at i=34.
      if (i % 17 == 0) run += std::string("\x19\x00", 2) + static_cast<char>(i % 34 == 0 ? 1 : 0);
      // Every 23rd record carries a chat sub-packet padded to 65 bytes; record 0 has both this and
      // the 0x19 sub-packet.
      if (i % 23 == 0) {
        std::string chat = "\x05<Ash> hello " + std::to_string(i);
        chat.resize(65, '\0');
        run += chat;
      }
      // The first argument cycles through 0, 30, … 180 (record 3 gets 90).
      writer.WritePacketRecord(static_cast<std::uint32_t>(i % 7) * 30, static_cast<std::uint8_t>(k),
                               ToRecordForm(run, false));
    }
    // Registered inside the one-time initializer, so the file is removed once, at process exit.
    std::atexit([] { ::unlink(DemoPath().c_str()); });
    return p;
  }();
  return path;
}

// Scripted host for TPlayback: the fuzz loop fills Queue, the flags are switched per input, and
// every send the engine makes is checked in Sent.
class THost : public TPlaybackHost {
 public:
  // Only slots 1 and 2 are filled; Recorded uses at(), so a player number outside players_ throws
  // instead of reading past it.
  explicit THost(const TSaveFile& demo) {
    for (int k = 1; k <= kPlayers; ++k) players_[k] = demo.Players[k];
  }
  // First in, first out; ReceiveMessage returning false tells the engine nothing more is waiting.
  std::deque<TPlaybackMessage> Queue;
  // Starts 4096 below 2^32.
  TFakeClock Clock_{0xFFFFF000u};
  bool TimeMode = false;
  bool Compress = true;
  bool NameFails = false;
  bool NoCheatOn = false;
  // One flag per watcher slot; at() throws on any slot above 2.
  std::array<bool, 3> Taken{};

  int RecordedCount() override { return kPlayers; }
  // Players 1 and 2 live as 101 and 102, the two addressees the fuzz loop uses.
  std::uint32_t LiveId(int k) override { return 100 + static_cast<std::uint32_t>(k); }
  std::int32_t UnitBase(int k) override { return (k - 1) * kUnits; }
  const TDemoPlayer& Recorded(int k) override { return players_.at(static_cast<std::size_t>(k)); }
  // Built packets keep their run within the game's body limit (the flood test fills it).
  void SendFrom(int k, std::uint32_t, TPacket p) override { Sent(k, p.ToWire(), 7 + kMaxBody); }
  // Guaranteed sends are held to the same body limit as ordinary built packets.
  void SendGuaranteedFrom(int k, std::uint32_t, TPacket p) override { Sent(k, p.ToWire(), 7 + kMaxBody); }
  void SendChat(int k, const std::string& text) override { Check(k >= 1 && k <= kPlayers && text.size() <= 200); }
  // Wires passed through unchanged are bounded by the engine's own game-packet limit instead.
  void SendWireFrom(int k, std::uint32_t, const std::string& wire) override { Sent(k, wire, TPlayback::kMaxGamePacket); }
  bool ReceiveMessage(TPlaybackMessage& m) override {
    if (Queue.empty()) return false;
    m = std::move(Queue.front());
    Queue.pop_front();
    return true;
  }
  // With NameFails set, every name lookup fails.
  std::optional<std::string> PlayerShortName(std::uint32_t) override {
    if (NameFails) return std::nullopt;
    return std::string("Watcher");
  }
  // Two watchers with ids 200 and 201 in slots 0 and 1; FindWatcher gives -1 for any other id,
  // such as 999 or 0.
  int WatcherCount() override { return 2; }
  int WatcherCounter() override { return 2; }
  std::uint32_t WatcherId(int s) override { return 200 + static_cast<std::uint32_t>(s); }
  int FindWatcher(std::uint32_t id) override { return id == 200 || id == 201 ? static_cast<int>(id - 200) : -1; }
  bool WatcherHasTaken(int s) override { return Taken.at(static_cast<std::size_t>(s)); }
  void SetWatcherHasTaken(int s) override { Taken.at(static_cast<std::size_t>(s)) = true; }
  void SortWatchersById() override {}
  // Slot 1 counts as gone only when NameFails is set, pairing a departed watcher with failing name
  // lookups.
  bool WatcherLeft(int s) override { return s == 1 && NameFails; }
  const TUnitSync& UnitList() override { return units_; }
  bool NoCheat() override { return NoCheatOn; }
  void ShowPlayPage() override {}
  void AddEvent(const std::string&) override {}
  void SetupPositionSlider(int, int) override {}
  void SetPositionSlider(int) override {}
  void EnablePositionSlider(bool) override {}
  void ShowGameTime(const std::string&) override {}
  // Any slider position outside 0..995 aborts.
  void SetSpeedSlider(int position) override { Check(position >= 0 && position <= 995); }
  bool TimeModeChecked() override { return TimeMode; }
  void SetTimeModeChecked(bool checked) override { TimeMode = checked; }
  bool CompressionChecked() override { return Compress; }
  void ReportError(const std::string&) override {}
  void StartPlaybackTimer() override {}
  void StopTimer() override {}
  TClock& Clock() override { return Clock_; }
  TPlaybackSettings Settings() override { return {90, 3, !NameFails}; }

 private:
  // A send must come from a recorded player, unscramble with a valid checksum and decode to no
  // more than limit bytes.
  void Sent(int k, const std::string& wire, std::size_t limit) {
    Check(k >= 1 && k <= kPlayers);
    Check(TPacket::Unscramble(wire) != kChecksumErrorText);
    Check(TPacket::CreateFromWire(wire).Data.size() <= limit);
  }
  std::array<TDemoPlayer, 11> players_{};
  TUnitSync units_;
};

// Deleter for the interfaces from the loopback network: releases the reference instead of
// deleting.
struct TRelease {
  void operator()(dp::IUnknown* object) const {
    if (object != nullptr) object->Release();
  }
};
using TMachine = std::unique_ptr<dp::IDirectPlay3A, TRelease>;

// Creates a DirectPlay object on the loopback network and asks it for IDirectPlay3A; the first
// interface is released whatever the result, and nullptr reports either failure.
TMachine NewMachine(loopback::TLoopbackNetwork& network, dp::GUID provider) {
  dp::IDirectPlay* first = nullptr;
  if (network.CreateDirectPlay(&provider, &first, nullptr, {}) != dp::DP_OK) return nullptr;
  void* three = nullptr;
  const dp::HRESULT result = first->QueryInterface(dp::IID_IDirectPlay3A, &three);
  first->Release();
  return result == dp::DP_OK ? TMachine(static_cast<dp::IDirectPlay3A*>(three)) : nullptr;
}

// The whole engine hosting the demo, one watcher's machine sending the input's messages.
void RunSession(const std::string& input) {
  auto network = loopback::TLoopbackNetwork::Create(1000);
  TMachine host = NewMachine(*network, dp::GUID_NULL);
  Check(host != nullptr);
  TFakeView view;
  TFakeClock clock(5000);
  // Deterministic random source: 7 % below, with 0 returned for a zero bound to avoid dividing by
  // zero (below=5 gives 2).
  TServerServices services{view, clock, network->EntryPoints(), [](std::uint32_t below) { return below ? 7 % below : 0; }};
  TAServer server(host.get(), services);
  const TProviderEntry* tcp = nullptr;
  // Picks the TCP/IP provider; if several match, the last one wins.
  for (const auto& p : server.Providers())
    if (p.SpGuid == dp::DPSPGUID_TCPIP) tcp = &p;
  Check(tcp != nullptr);
  auto demo = std::make_unique<TSaveFile>(DemoPath(), false);
  try {
    // A session that fails to open, by result or by exception, ends the input without a check.
    if (!server.OpenSession(*tcp, demo)) return;
  } catch (const std::exception&) {
    return;
  }
  // The watcher joins over TCP/IP on the same loopback network as the host.
  TMachine watcher = NewMachine(*network, dp::DPSPGUID_TCPIP);
  dp::DPSESSIONDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.guidApplication = dp::kGameApplicationGuid;
  Check(watcher->Open(&desc, dp::DPOPEN_JOIN) == dp::DP_OK);
  char name[] = "Wat";
  dp::DPNAME dpName{sizeof(dp::DPNAME), 0, name, name};
  dp::DPID id = 0;
  Check(watcher->CreatePlayer(&id, &dpName, nullptr, nullptr, 0, 0) == dp::DP_OK);

  // One timer step: 100 ms on the clock, the server's timer handler, then draining everything
  // queued for the watcher.
  auto tick = [&] {
    clock.Advance(100);
    try {
      server.Timer().Tick();
    } catch (const std::exception&) {
      // A failing handler is an error box for the user, not a crash.
    }
    // The watcher's game reads what it is sent, so nothing piles up.
    std::vector<char> buffer(20000);
    for (;;) {
      dp::DPID from = 0, to = 0;
      dp::DWORD got = static_cast<dp::DWORD>(buffer.size());
      if (watcher->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer.data(), &got) != dp::DP_OK) break;
    }
  };
  const dp::DPID player1 = server.LiveId(1);
  std::size_t at = 1;
  int ticks = 0;
  // Byte 0 only chose the mode, so messages start at offset 1; each is a control byte, a length
  // and that many bytes, with at most 300 ticks per input.
  while (at + 2 <= input.size() && ticks < 300) {
    const auto control = static_cast<std::uint8_t>(input[at]);
    // The length is clipped to what remains: at=1 in a 10-byte input with length byte 200 gives
    // min(200, 7) = 7.
    const std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(input[at + 1]), input.size() - at - 2);
    std::string bytes = input.substr(at + 2, length);
    at += 2 + length;
    // Bit 16 sends the bytes raw, possibly failing the checksum; otherwise they follow
    // PlainHeader() in a valid packet.
    std::string wire = (control & 16) ? bytes : TPacket(PlainHeader() + bytes).ToWire();
    // Empty wires are not sent; bit 8 sends to id 0 instead of player 1, and bit 4 asks for
    // guaranteed delivery.
    if (!wire.empty())
      watcher->Send(id, (control & 8) ? 0 : player1, (control & 4) ? dp::DPSEND_GUARANTEED : 0, wire.data(),
                    static_cast<dp::DWORD>(wire.size()));
    if (control & 32) view.SetChecked(TViewCheck::TimeMode, !view.Checked(TViewCheck::TimeMode));
    if (control & 64) {
      tick();
      ++ticks;
    }
    // Skip the launch (it needs a synchronised watcher) and go on to loading.
    if ((control & 0x83) == 0x83 && server.Phase() == TAServer::TPhase::BattleRoom) server.StartLoading();
  }
  // After the input, 200 more ticks let loading and playback move on.
  for (int i = 0; i < 200; ++i) tick();
}

}  // namespace

// The top bit of the first byte sends the input through a whole hosted session; otherwise only the
// playback engine runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!input.empty() && (static_cast<std::uint8_t>(input[0]) & 0x80)) {
    RunSession(input);
    return 0;
  }
  // The fixture demo is built by this program, so it must always read as valid.
  TSaveFile demo(DemoPath(), false);
  Check(demo.Status == kStatusValid);
  THost host(demo);
  TPlayback playback(host);
  playback.ResetForSession(demo.MaxUnits);
  playback.TakeLoader(std::move(demo.Loader), demo.LastMove);
  if (!input.empty()) {
    // The first byte's low bits set the host's flags: 0x05 turns on time mode and failing names.
    host.TimeMode = input[0] & 1;
    host.Compress = input[0] & 2;
    host.NameFails = input[0] & 4;
    host.NoCheatOn = input[0] & 8;
  }
  playback.StartPlayback();
  // Upper bound for FCounter, checked after every tick.
  const std::uint32_t r = playback.RecordCount();

  // Each message: control byte (sender, addressee, plain or raw, tick or not), length, bytes.
  std::size_t at = 1;
  int ticks = 0;
  while (at + 2 <= input.size() && ticks < 400) {
    const auto control = static_cast<std::uint8_t>(input[at]);
    const std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(input[at + 1]), input.size() - at - 2);
    std::string body = input.substr(at + 2, length);
    at += 2 + length;
    // The low three control bits pick the sender: watchers 200 and 201, recorded players 101 and
    // 102, 0, and 999 which FindWatcher does not know; 6 and 7 repeat 200.
    static const std::uint32_t kFrom[] = {200, 201, 101, 0, 999, 102, 200, 200};
    TPlaybackMessage m;
    m.From = kFrom[control & 7];
    m.To = (control & 8) ? 102 : 101;
    m.Data = (control & 16) ? body : TPacket(PlainHeader() + body).ToWire();
    host.Queue.push_back(std::move(m));
    if (control & 32) host.TimeMode = !host.TimeMode;
    if (control & 64) {
      host.Clock_.Advance(100);
      playback.PlaybackTick();
      ++ticks;
      // Whatever arrived, the playback position stays within 0..r.
      Check(playback.FCounter >= 0 && static_cast<std::uint32_t>(playback.FCounter) <= r);
    }
    // 0xFF also has bit 64, so the tick runs before the seek; a first byte of 0x7F seeks to 254.
    if (control == 0xFF && length > 0) playback.SeekTo(static_cast<std::uint8_t>(body[0]) * 2);
  }
  // Play on to the end, the watchers' games running: the engine must finish.
  host.Clock_.Advance(100);
  // One tick consumes whatever the input left queued.
  playback.PlaybackTick();  // whatever is still queued
  host.TimeMode = false;
  playback.FSpeed = 1000;
  // Fed watcher states continue from the engine's watcher tick, 30 further each time.
  std::uint32_t watcherTick = playback.FWatcherTick;
  for (int i = 0; i < 3000 && !playback.Complete(); ++i) {
    std::string state("\x2C\x0B\x00", 3);
    AppendU32(state, watcherTick += 30);
    state += std::string("\xFF\xFF\x01\x00", 4);
    host.Queue.push_back({200, 101, TPacket(PlainHeader() + state).ToWire()});
    host.Clock_.Advance(100);
    // Paused is cleared before every tick so a pause from the input cannot stall the drain.
    playback.FPaused = false;
    playback.PlaybackTick();
  }
  // Prints the engine's state before the check below aborts.
  if (!(playback.Complete() || playback.FDoneTake)) fprintf(stderr, "counter %d R %u phase %d paused %d kill %zu takes %zu speed %d tm %d\n", playback.FCounter, r, playback.FPhaseDone, playback.FPaused, playback.FKillList.size(), playback.FTakes.size(), playback.FSpeed, host.TimeMode);
  Check(playback.Complete() || playback.FDoneTake);
  return 0;
}
