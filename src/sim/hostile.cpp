// The hostile peer's injections; see hostile.h.
#include "sim/hostile.h"

#include "sim/game_subpackets.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx::sim {
namespace {

// Every structured injection goes through here as a guaranteed packet to all players, so the
// client's serial moves as for any other send; the result is ignored.
void ToAll(THostileContext& c, const std::string& run) { c.Client.SendRun(dp::DPID_ALLPLAYERS, run, true); }

// Only the first seven bytes of a 0x2C sub-packet (type, length field, tick), with no FF FF marker
// or body.
std::string UnitStateHeader(std::uint16_t length, std::uint32_t tick) {
  std::string s(1, '\x2C');
  AppendU16(s, length);
  AppendU32(s, tick);
  return s;
}

// Four sub-packets all naming the same unit: it is created, finished, damaged by itself, and
// killed with an all-ones killer.
std::string UnitEvents(std::uint16_t unit) {
  return UnitCreate(0x46, unit, 10, 20, 30) + UnitFinished(unit) + Damage(unit, unit, 50) + Death(unit, 0xFFFFFFFF);
}

std::vector<THostileInjection> Build() {
  std::vector<THostileInjection> list;
  // Raw messages of 1 to 6 bytes, sent without guarantee and without the client's packet framing;
  // byte 0 is 0x03 and the rest is 0x2C.
  for (int n = 1; n <= 6; ++n) {
    list.push_back({"message-" + std::to_string(n) + "-bytes", TGamePhase::Playing, [n](THostileContext& c) {
                      std::string bytes(static_cast<std::size_t>(n), '\x2C');
                      bytes[0] = '\x03';
                      c.Client.SendRaw(dp::DPID_ALLPLAYERS, bytes, 0);
                    }});
  }
  list.push_back({"bad-checksum", TGamePhase::Playing, [](THostileContext& c) {
                    TPacket packet = TPacket::CreateWithBody(MissingUnitState(c.Tick) + Chat("checksum"));
                    std::string wire = packet.ToWire();
                    // The packet is built correctly and then byte 1 of its wire form is changed;
                    // XOR with a nonzero value always alters the byte.
                    wire[1] = static_cast<char>(wire[1] ^ 0x5A);
                    c.Client.SendRaw(dp::DPID_ALLPLAYERS, wire, 0);
                  }});
  list.push_back({"corrupt-compressed", TGamePhase::Playing, [](THostileContext& c) {
                    // A copy item naming a source far beyond what the stream has produced.
                    std::string plain("\x04\x00\x00", 3);
                    plain += std::string("\x01\xF1\xFF\x2C\x0B\x00\x01\x02", 8);
                    plain += std::string(12, '\x7E');
                    // Sent raw, so SendRun's packet building and serial are bypassed.
                    c.Client.SendRaw(dp::DPID_ALLPLAYERS, TPacket::Scramble(plain), 0);
                  }});
  // The full 192-byte status is cut to 171..191 bytes, which drops or splits the later fields. For
  // example, n = 181 ends just before RecorderByte, and n = 189 keeps only two bytes of the second
  // player id at 187.
  for (int n = 171; n <= 191; ++n) {
    list.push_back({"status-cut-" + std::to_string(n), TGamePhase::BattleRoom, [n](THostileContext& c) {
                      TStatusFields f;
                      f.MapName = "Cut Map";
                      f.PlayerId = c.Client.LocalId();
                      f.UnitLimit = 250;
                      ToAll(c, StatusSubPacket(f).substr(0, static_cast<std::size_t>(n)));
                    }});
  }
  for (int n = 0; n <= 6; ++n) {
    list.push_back({"unit-state-length-" + std::to_string(n), TGamePhase::Playing, [n](THostileContext& c) {
                      // A valid missing-unit state comes first, so the header, whose declared
                      // length 0..6 is smaller than its own seven bytes, is the last thing in the
                      // run.
                      ToAll(c, MissingUnitState(c.Tick) + UnitStateHeader(static_cast<std::uint16_t>(n), c.Tick));
                    }});
  }
  for (std::uint16_t unit : {std::uint16_t{0}, std::uint16_t{5001}, std::uint16_t{5002}, std::uint16_t{0xFFFF}}) {
    // 0xFFFF is named by hand because to_string would give "65535".
    const std::string name = unit == 0xFFFF ? "unit-id-FFFF" : "unit-id-" + std::to_string(unit);
    list.push_back({name, TGamePhase::Playing, [unit](THostileContext& c) { ToAll(c, UnitEvents(unit)); }});
  }
  list.push_back({"tick-2^31", TGamePhase::Playing, [](THostileContext& c) {
                    // A 22-byte unit state at tick 2^31, followed by one at the next tick.
                    ToAll(c, UnitState(0x80000000u, 77, 0, 22) + MissingUnitState(0x80000001u));
                  }});
  list.push_back({"tick-FFFFFFFF", TGamePhase::Playing, [](THostileContext& c) {
                    ToAll(c, UnitState(0xFFFFFFFFu, 77, 0, 22));
                  }});
  // The two ends of the 16-bit unit limit field.
  for (std::uint16_t limit : {std::uint16_t{0}, std::uint16_t{65535}}) {
    list.push_back({"unit-limit-" + std::to_string(limit), TGamePhase::BattleRoom, [limit](THostileContext& c) {
                      TStatusFields f;
                      f.MapName = "Lava Run";
                      f.PlayerId = c.Client.LocalId();
                      f.UnitLimit = limit;
                      ToAll(c, StatusSubPacket(f));
                    }});
  }
  list.push_back({"unknown-sender", TGamePhase::Playing, [](THostileContext& c) {
                    dp::DPID stranger = 0;
                    // The extra player is made without any name lookup, so the other clients have
                    // not learned it; nothing is sent if creating it fails.
                    if (c.Client.CreateExtraPlayer("Stranger", stranger) != dp::DP_OK) return;
                    TPacket packet = TPacket::CreateWithBody(UnitState(c.Tick, 5, 0, 22) + UnitEvents(77) +
                                                             Share(true, c.Victim, stranger, 10) + Chat("<Stranger> hi") +
                                                             Alliance(stranger, c.Victim, true));
                    // The serial is set on the packet itself, and the send goes out raw from the
                    // stranger, so the peer client's own serial is left unchanged.
                    packet.SetSerial(4242);
                    c.Client.SendRawFrom(stranger, dp::DPID_ALLPLAYERS, packet.ToWire(), 0);
                  }});
  list.push_back({"host-announce-from-non-host", TGamePhase::BattleRoom,
                  [](THostileContext& c) { ToAll(c, HostSlot(0)); }});
  list.push_back({"replay-marker-from-non-host", TGamePhase::BattleRoom,
                  [](THostileContext& c) { ToAll(c, std::string{'\xFA', '\x06'}); }});
  list.push_back({"loading-start-from-non-host", TGamePhase::BattleRoom,
                  [](THostileContext& c) { ToAll(c, LoadingStart()); }});
  list.push_back({"forged-alliance", TGamePhase::Playing, [](THostileContext& c) {
                    // Declared in the name of a third player (or the victim itself) towards the victim.
                    const dp::DPID forger = c.Third != 0 ? c.Third : c.Victim;
                    ToAll(c, Alliance(forger, c.Victim, true));
                  }});
  list.push_back({"chat-flood-150", TGamePhase::Playing, [](THostileContext& c) {
                    std::string run;
                    for (int i = 0; i < 150; ++i) run += ChatLine("Flood", "line " + std::to_string(i));
                    // 150 chat sub-packets of 65 bytes each make one 9750-byte run.
                    ToAll(c, run);
                  }});
  list.push_back({"serial-jump-101", TGamePhase::Playing, [](THostileContext& c) {
                    // Moves the serial 101 below its current value before the next send; unsigned
                    // arithmetic wraps it when the serial is below 101.
                    c.Client.SetSerial(c.Client.Serial() - 101);
                    ToAll(c, MissingUnitState(c.Tick));
                  }});
  list.push_back({"hostile-chat-names", TGamePhase::Playing, [](THostileContext& c) {
                    std::string run;
                    // Each line carries a troublesome name together with a text containing >, |
                    // and a quote. The 64-character name is cut by Chat: "<" plus 63 of its N
                    // characters fill the 64 bytes, and the "> " and text are lost.
                    for (const std::string& name : HostileNames()) run += ChatLine(name, "hi > there | \"x\"");
                    ToAll(c, run);
                  }});
  return list;
}

}  // namespace

const std::vector<THostileInjection>& HostileInjections() {
  // A function-local static is built once, on first call, with initialisation that is thread-safe
  // in C++11, and lives until exit; FindHostile hands out pointers into it.
  static const std::vector<THostileInjection> list = Build();
  return list;
}

// A linear search that returns the first entry with that name, or nullptr when there is none.
const THostileInjection* FindHostile(const std::string& name) {
  for (const THostileInjection& injection : HostileInjections())
    if (injection.Name == name) return &injection;
  return nullptr;
}

std::vector<std::string> HostileNames() {
  // The last name is 64 characters long, the full size of a chat text.
  return {"Evil>Name", "Quote\"Name", "Pipe|Name", std::string(64, 'N')};
}

}  // namespace kvx::sim
