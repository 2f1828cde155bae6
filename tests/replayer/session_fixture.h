// A hosted replay session for tests: a demo written with the recorder's own writer, the
// replayer engine on a loopback network with the fake view and clock, and watchers driven
// by hand from machines of their own.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo/log2.h"
#include "demo/record_form.h"
#include "demo/savefile.h"
#include "loopback_helpers.h"
#include "platform/fake_clock.h"
#include "protocol/builder_forms.h"
#include "protocol/builders.h"
#include "reader_fixtures.h"
#include "replayer/engine/fake_view.h"
#include "replayer/engine/taserver.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx::session_test {

using testing::TDirectPlayRef;

// A player as written into the demo header; WriteDemo gives the i-th entry player number i + 1 and
// builds its status packet from RecordedId unless StatusOverride replaces it.
struct TRecordedSpec {
  std::string Name;
  std::uint32_t RecordedId;
};

// WriteDemo writes two unit-list entries per unit: subtype 2 carrying Crc, and subtype 3 carrying
// 0x00640101 when Enabled or 0x00640100 when not.
struct TUnitSpec {
  std::uint32_t Id;
  std::uint32_t Crc;
  bool Enabled = true;
};

// One demo record: Delay and Sender go to WritePacketRecord unchanged, while Run is converted with
// ToRecordForm before it is written.
struct TRecordSpec {
  std::uint16_t Delay;
  std::uint8_t Sender;
  std::string Run;  // game sub-packets
};

// The defaults give two players (Ash first, Birch second), three units and no records, so a spec
// needs only the fields a test changes.
struct TDemoSpec {
  std::vector<TRecordedSpec> Players{{"Ash", 0x300}, {"Birch", 0x200}};
  std::uint16_t MaxUnits = 250;
  std::string Map = "Greenhaven";
  std::vector<TUnitSpec> Units{{0x5A000001, 0x11111111}, {0x5A000002, 0x22222222}, {0x5A000003, 0x33333333}};
  std::vector<TRecordSpec> Records;
  // Replaces the status packet of player k (1-based) when set.
  std::vector<std::optional<std::string>> StatusOverride;
};

// The wire packet of a 192-byte status sub-packet naming `id`.
inline std::string StatusWire(std::uint32_t id, std::uint8_t flags1 = 0, std::size_t length = TIdent::kLength) {
  // The buffer starts zero-filled and each field is written only if the length reaches it: the
  // first id from 149 bytes, the second from 191, flags1 past its offset, so shorter lengths yield
  // truncated status packets.
  std::string sub(length, '\0');
  sub[0] = static_cast<char>(TIdent::kType);
  if (length >= 149) PutU32(sub, TIdent::kPlayerIdAt, id);
  if (length >= 191) PutU32(sub, TIdent::kPlayerId2At, id);
  if (length > TIdent::kFlags1At) sub[TIdent::kFlags1At] = static_cast<char>(flags1);
  return TPacket::CreateWithBody(sub).ToWire();
}

// Each entry is 14 bytes: 0x1A, the subtype, a zero u32, the id and the tail value.
inline std::string UnitListEntry(std::uint8_t subType, std::uint32_t id, std::uint32_t tail) {
  std::string e;
  e.push_back(0x1A);
  e.push_back(static_cast<char>(subType));
  AppendU32(e, 0);
  AppendU32(e, id);
  AppendU32(e, tail);
  return e;
}

// An override at index i replaces player i + 1's status only when the optional is set; the writer
// lives in its own block so it is destroyed before the path is returned and loaded.
inline std::string WriteDemo(const reader_test::TTempDir& dir, const TDemoSpec& spec, const std::string& name = "t.kvx") {
  TDemoHeaderInfo info;
  info.MapName = spec.Map;
  info.MaxUnits = spec.MaxUnits;
  for (std::size_t i = 0; i < spec.Players.size(); ++i) {
    std::string status = StatusWire(spec.Players[i].RecordedId);
    if (i < spec.StatusOverride.size() && spec.StatusOverride[i]) status = *spec.StatusOverride[i];
    info.Players.push_back({static_cast<std::uint8_t>(i + 1), 0, spec.Players[i].Name, "", status});
  }
  for (const TUnitSpec& u : spec.Units) {
    info.UnitList += UnitListEntry(2, u.Id, u.Crc);
    info.UnitList += UnitListEntry(3, u.Id, u.Enabled ? 0x00640101u : 0x00640100u);
  }
  const std::string path = dir.File(name);
  {
    TLog2 writer(path);
    writer.WriteHeader(info);
    for (const TRecordSpec& r : spec.Records) writer.WritePacketRecord(r.Delay, r.Sender, ToRecordForm(r.Run, false));
  }
  return path;
}

// A status other than kStatusValid records a non-fatal failure but the demo is still returned.
inline std::unique_ptr<TSaveFile> LoadDemo(const std::string& path) {
  auto demo = std::make_unique<TSaveFile>(path, false);
  EXPECT_EQ(demo->Status, kStatusValid);
  return demo;
}

// Sub-packets of a received wire message.
inline std::vector<std::string> SubPackets(const std::string& wire) {
  // Data of 7 bytes or less, or the checksum error text, yields no sub-packets; otherwise the
  // first 7 bytes are skipped and Split takes one sub-packet off the front of rest per pass until
  // nothing is left.
  std::vector<std::string> subs;
  const TPacket packet = TPacket::CreateFromWire(wire);
  if (packet.Data.size() <= 7 || packet.Data == kChecksumErrorText) return subs;
  std::string rest = packet.Data.substr(7);
  while (!rest.empty()) {
    std::string first;
    TPacket::Split(rest, false, first);
    subs.push_back(first);
  }
  return subs;
}

inline std::uint32_t Serial(const std::string& wire) { return TPacket::CreateFromWire(wire).GetSerial(); }

inline std::string ChatText(const std::string& sub) {
  // The text field is bytes 1 to 64 of the chat sub-packet, cut at its first NUL.
  std::string text = sub.substr(1, 64);
  return text.substr(0, text.find('\0'));
}

// One message as a watcher received it.
struct TSeen {
  dp::DPID From;
  dp::DPID To;
  std::string Wire;
  std::vector<std::string> Subs;
};

// A watcher's game, driven by hand: one machine and one player in the session.
class TWatcher {
 public:
  // Each watcher gets its own machine, joins the session and creates one player; failures are
  // reported without stopping the test.
  TWatcher(loopback::TLoopbackNetwork& network, const std::string& name) {
    Machine = testing::NewMachine(network);
    EXPECT_EQ(testing::Join(*Machine), dp::DP_OK);
    Id = testing::NewPlayer(*Machine, name.c_str());
    EXPECT_NE(Id, 0u);
  }

  // Sends one packet of the given sub-packets to all players.
  void Send(const std::string& subs, dp::DWORD flags = dp::DPSEND_GUARANTEED) const {
    // Addressed to player 0, so the packet goes to everyone in the session.
    testing::SendText(*Machine, Id, 0, TPacket::CreateWithBody(subs).ToWire(), flags);
  }
  void SendRaw(const std::string& bytes, dp::DPID to = 0) const { testing::SendText(*Machine, Id, to, bytes); }
  void Chat(const std::string& text) const {
    // 65 bytes: type 0x05 then the text, cut to 64 bytes and NUL-padded.
    std::string sub(65, '\0');
    sub[0] = 0x05;
    sub.replace(1, std::min<std::size_t>(text.size(), 64), text.substr(0, 64));
    Send(sub);
  }
  void Status(std::uint8_t flags1) const { SendRaw(StatusWire(Id, flags1)); }
  void Ack(std::uint16_t count) const {
    // A 14-byte 0x1A sub-packet of subtype 4 with the count at offset 10.
    std::string sub(14, '\0');
    sub[0] = 0x1A;
    sub[1] = 4;
    PutU16(sub, 10, count);
    Send(sub);
  }
  void Report(std::uint32_t unitId, std::uint32_t crc) const {
    std::string sub = UnitListEntry(2, unitId, crc);
    Send(sub);
  }

  // Everything received since the last call; unit-list entries and sync starts are counted.
  std::vector<TSeen> Receive() {
    std::vector<TSeen> seen;
    // Messages from id 0 are kept with no sub-packets, since they are not game packets; each
    // received 0x1A sub-packet raises SyncPackets, and All keeps the full history that ChatLines
    // and OfType search.
    for (auto& got : testing::ReceiveAll(*Machine)) {
      TSeen s{got.From, got.To, got.Data, got.From == 0 ? std::vector<std::string>{} : SubPackets(got.Data)};
      for (const std::string& sub : s.Subs)
        if (!sub.empty() && static_cast<std::uint8_t>(sub[0]) == 0x1A) ++SyncPackets;
      All.push_back(s);
      seen.push_back(std::move(s));
    }
    return seen;
  }
  std::vector<std::string> ChatLines() const {
    std::vector<std::string> lines;
    for (const TSeen& s : All)
      for (const std::string& sub : s.Subs)
        if (!sub.empty() && sub[0] == 0x05) lines.push_back(ChatText(sub));
    return lines;
  }
  bool HasChat(const std::string& line) const {
    const auto lines = ChatLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Every sub-packet of the given type received, in order.
  std::vector<std::string> OfType(std::uint8_t type) const {
    std::vector<std::string> found;
    for (const TSeen& s : All)
      for (const std::string& sub : s.Subs)
        if (!sub.empty() && static_cast<std::uint8_t>(sub[0]) == type) found.push_back(sub);
    return found;
  }

  TDirectPlayRef Machine;
  dp::DPID Id = 0;
  int SyncPackets = 0;
  std::vector<TSeen> All;
};

// The replayer engine hosting a demo on a loopback network.
class TSessionRig {
 public:
  // The random source returns 0 when below is 0, else RandomValue modulo below and then increments
  // it; with the start value 7 and below 5 the draws are 2, then 3.
  explicit TSessionRig(TDemoSpec spec = {}, TServerSettings settings = {}, dp::DPID firstId = 1000)
      : Spec(std::move(spec)), Network(loopback::TLoopbackNetwork::Create(firstId)), Dir("session") {
    Host = testing::NewMachine(*Network, dp::GUID_NULL);
    TServerServices services{View, Clock, Network->EntryPoints(), [this](std::uint32_t below) {
                               return below == 0 ? 0 : (RandomValue++) % below;
                             }};
    Server = std::make_unique<TAServer>(Host.get(), services, settings);
  }

  bool Open() {
    // The demo is rewritten from Spec on every call, so changes to Spec made before Open take
    // effect.
    DemoPath = WriteDemo(Dir, Spec);
    auto demo = LoadDemo(DemoPath);
    return Server->OpenSession(TcpProvider(), demo);
  }
  const TProviderEntry& TcpProvider() const {
    // Prefers the TCP/IP provider and falls back to the first one listed.
    for (const auto& p : Server->Providers())
      if (p.SpGuid == dp::DPSPGUID_TCPIP) return p;
    return Server->Providers().front();
  }
  TWatcher& AddWatcher(const std::string& name) {
    Watchers.push_back(std::make_unique<TWatcher>(*Network, name));
    return *Watchers.back();
  }
  void Tick(int count = 1) {
    // Each tick is one tick of the server's timer; the watchers receive nothing until ReceiveAll
    // runs.
    for (int i = 0; i < count; ++i) Server->Timer().Tick();
  }
  void ReceiveAll() {
    for (auto& w : Watchers) w->Receive();
  }
  // Ticks until the next round has run (the battle room's tenth tick).
  void Round() {
    Tick(10);
    ReceiveAll();
  }

  TDemoSpec Spec;
  std::shared_ptr<loopback::TLoopbackNetwork> Network;
  reader_test::TTempDir Dir;
  TFakeView View;
  // The fake clock starts at 5000.
  TFakeClock Clock{5000};
  std::uint32_t RandomValue = 7;
  TDirectPlayRef Host;
  std::unique_ptr<TAServer> Server;
  std::string DemoPath;
  std::vector<std::unique_ptr<TWatcher>> Watchers;
};

}  // namespace kvx::session_test
