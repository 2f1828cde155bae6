/*
 * Replays a scenario in simulated time. It loads the demo, opens the replayer engine's session on
 * a loopback network through a recording DirectPlay object, and then advances a fake clock by
 * Interval + 10 ms per round. Each round runs in a fixed order: watchers join, act and send
 * reports; then operator actions run; then the engine's timer ticks; then each watcher drains its
 * queue, writes one JSON line per message and answers the unit sync. The run stops after
 * DurationMs, or once playback has disabled its timer, and ends with one summary line.
 */
#include "scenario/scenario_runner.h"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "demo/savefile.h"
#include "loopback/loopback_network.h"
#include "platform/fake_clock.h"
#include "scenario/recording_dplay.h"
#include "replayer/engine/fake_view.h"
#include "replayer/engine/taserver.h"
#include "units/unitsync.h"
#include "sim/game_subpackets.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx::scenario {

namespace {

using nlohmann::json;

// Deleter that lets a unique_ptr drop a DirectPlay reference with Release; a null pointer is
// skipped.
struct TRelease {
  void operator()(dp::IUnknown* object) const {
    if (object != nullptr) object->Release();
  }
};
using TPlayRef = std::unique_ptr<dp::IDirectPlay3A, TRelease>;

// Builds one loopback machine: creates a DirectPlay object for provider `sp` and asks it for
// IDirectPlay3A. The first interface is released whatever the query returned, so only the
// IDirectPlay3A reference survives. The result is null if either step fails.
TPlayRef NewMachine(loopback::TLoopbackNetwork& network, dp::GUID sp) {
  dp::IDirectPlay* first = nullptr;
  if (network.CreateDirectPlay(&sp, &first, nullptr) != dp::DP_OK) return nullptr;
  void* three = nullptr;
  const dp::HRESULT result = first->QueryInterface(dp::IID_IDirectPlay3A, &three);
  first->Release();
  return result == dp::DP_OK ? TPlayRef(static_cast<dp::IDirectPlay3A*>(three)) : nullptr;
}

// Two uppercase hex digits per byte, high nibble first: bytes 0x1A 0x03 give "1A03"; empty input
// gives an empty string.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    text.push_back(digits[c >> 4]);
    text.push_back(digits[c & 15]);
  }
  return text;
}

// Phase label for the JSON lines and the summary; a value outside the four cases gives "?".
const char* PhaseName(TAServer::TPhase phase) {
  switch (phase) {
    case TAServer::TPhase::Idle: return "idle";
    case TAServer::TPhase::BattleRoom: return "battleroom";
    case TAServer::TPhase::Loading: return "loading";
    case TAServer::TPhase::Playback: return "playback";
  }
  return "?";
}

// A watcher's game as the scenario drives it.
struct TScriptWatcher {
  // Points into the scenario's Watchers vector at the same index, so the scenario must outlive the
  // run.
  const TWatcherSpec* Spec = nullptr;
  TPlayRef Machine;
  dp::DPID Id = 0;
  bool Joined = false;
  bool Left = false;
  // Checksums this watcher reports, built once before the first round from the spec or from the
  // demo.
  std::map<std::uint32_t, std::uint32_t> Units;
  int Counted = 0;  // unit-list packets since the last sync start
  // Count last acknowledged; an ack goes out only when Counted differs from it.
  int Acked = 0;
  // Status reports repeat at most once per 1000 ms, and only while the engine is in the battle
  // room.
  std::uint32_t NextStatusMs = 0;
  std::uint32_t TickPeriod = 0;  // 0: no tick reports
  std::uint32_t NextTickMs = 0;
  // Start of the current tick reports; the reported tick number grows from here.
  std::uint32_t TickStartMs = 0;
  // One flag per spec action, so each action fires exactly once.
  std::vector<bool> Done;

  // Wraps the sub-packets in one packet and sends it guaranteed, from the watcher's player to id
  // 0.
  void Send(const std::string& subs) const {
    std::string wire = TPacket::CreateWithBody(subs).ToWire();
    Machine->Send(Id, 0, dp::DPSEND_GUARANTEED, wire.data(), static_cast<dp::DWORD>(wire.size()));
  }
  // Flags1 carries the watcher and ready bits from the spec; the other status fields keep their
  // defaults.
  void SendStatus() const {
    sim::TStatusFields fields;
    fields.PlayerId = Id;
    fields.Flags1 = static_cast<std::uint8_t>((Spec->Watcher ? sim::kWatcherFlag : 0) | (Spec->Ready ? sim::kReadyFlag : 0));
    Send(sim::StatusSubPacket(fields));
  }
};

}  // namespace

// Throws EScenarioError for an invalid demo, a missing DirectPlay object or TCP/IP provider, a
// session that won't open, or a watcher that can't join. Errors the engine throws while ticking
// are counted in the summary, and the run goes on.
TRunSummary RunScenario(const TScenario& s, std::ostream& out) {
  auto demo = std::make_unique<TSaveFile>(s.Demo, false);
  if (demo->Status != kStatusValid) throw EScenarioError(s.Demo + ": " + SaveFileStatusText(demo->Status));
  TUnitSync demoUnits(demo->UnitList);
  // Watchers without their own unit list report the demo's list after disabled entries are
  // dropped.
  demoUnits.DropDisabled();

  auto network = loopback::TLoopbackNetwork::Create(1000);
  TPlayRef inner = NewMachine(*network, dp::GUID_NULL);
  if (!inner) throw EScenarioError("no DirectPlay object");
  // The recorder wraps `inner`, and `host` owns the recorder. Being declared later, `host` is
  // released before `inner`.
  auto* recorder = new TRecordingDirectPlay(inner.get());
  TPlayRef host(recorder);
  // The flags of the last send of each (sender, bytes): what a watcher received was sent so.
  std::map<std::pair<dp::DPID, std::string>, dp::DWORD> sendFlags;
  // The key holds the full bytes, so a watcher can later match a received message to its send.
  // Repeating identical bytes keeps only the latest flags.
  recorder->OnSend = [&](dp::DPID from, dp::DPID, dp::DWORD flags, const void* data, dp::DWORD size) {
    sendFlags[{from, std::string(static_cast<const char*>(data), size)}] = flags;
  };

  TFakeView view;
  view.SetChecked(TViewCheck::TimeMode, s.TimeMode);
  view.SetChecked(TViewCheck::Compress, s.Compression);
  TFakeClock clock(100000);
  // A fixed seed, so every run of the same scenario draws the same numbers.
  std::uint32_t randomState = 12345;
  TServerSettings settings;
  settings.Interval = s.Interval;
  settings.Sync = s.Sync;
  settings.Smooth = s.Smooth;
  settings.SkipPause = s.SkipPause;
  settings.NewTime = s.TimeMode;
  settings.UseComp = s.Compression;
  auto server = std::make_unique<TAServer>(host.get(), TServerServices{view, clock, network->EntryPoints(),
                                                                       [&randomState](std::uint32_t below) {
                                                                         // Each draw advances the state, drops its low 8 bits
                                                                         // and reduces it modulo `below`. For example, below
                                                                         // = 6 gives (state >> 8) % 6, always within 0..5;
                                                                         // below = 0 gives 0.
                                                                         randomState = randomState * 1664525u + 1013904223u;
                                                                         return below == 0 ? 0 : (randomState >> 8) % below;
                                                                       }},
                                           settings);
  const TProviderEntry* tcp = nullptr;
  for (const auto& p : server->Providers())
    if (p.SpGuid == dp::DPSPGUID_TCPIP) tcp = &p;
  if (tcp == nullptr) throw EScenarioError("no TCP/IP provider");
  if (!server->OpenSession(*tcp, demo)) throw EScenarioError("the session could not be opened");

  // Sized once and never resized, so the Spec pointers and Done flags stay aligned with
  // s.Watchers.
  std::vector<TScriptWatcher> watchers(s.Watchers.size());
  for (std::size_t i = 0; i < watchers.size(); ++i) {
    TScriptWatcher& w = watchers[i];
    w.Spec = &s.Watchers[i];
    // Example: the demo has {1: A, 2: B}, MissingUnits is [2] and WrongCrc is {1: X}, which gives
    // {1: X}. A WrongCrc id absent from the list is added.
    if (w.Spec->Units) {
      w.Units = *w.Spec->Units;
    } else {
      for (const UnitEntry& e : demoUnits.Units()) w.Units[e.UnitId] = e.Crc;
    }
    for (std::uint32_t id : w.Spec->MissingUnits) w.Units.erase(id);
    for (const auto& [id, crc] : w.Spec->WrongCrc) w.Units[id] = crc;
    w.Done.assign(w.Spec->Actions.size(), false);
  }
  std::vector<bool> operatorDone(s.Operator.size(), false);

  TRunSummary summary;
  // With the default Interval of 90, a round is 100 ms; DurationMs 600000 then allows rounds at t
  // = 0, 100, …, 600000.
  const std::uint32_t step = static_cast<std::uint32_t>(s.Interval + 10);
  // Set in the first round whose tick leaves the engine out of the battle room.
  std::optional<std::uint32_t> launchMs;
  // Example: AfterLaunch with Ms 500 and launchMs 3000 is due from t = 3500; before any launch it
  // is never due.
  auto due = [&](const TWhen& when, std::uint32_t t) {
    if (!when.AfterLaunch) return t >= when.Ms;
    return launchMs.has_value() && t >= *launchMs + when.Ms;
  };
  auto writeLine = [&](json line) { out << line.dump() << '\n'; };

  // Declared outside the loop so the end line reports the last time reached.
  std::uint32_t t = 0;
  for (; t <= s.DurationMs; t += step) {
    // Watchers join, act, and answer what reached them.
    for (TScriptWatcher& w : watchers) {
      // A watcher joins in the first round where t ≥ JoinMs; a JoinMs of 0 means it joins in round
      // one.
      if (!w.Joined && t >= w.Spec->JoinMs) {
        w.Joined = true;
        w.Machine = NewMachine(*network, dp::DPSPGUID_TCPIP);
        dp::DPSESSIONDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.guidApplication = dp::kGameApplicationGuid;
        if (!w.Machine || w.Machine->Open(&desc, dp::DPOPEN_JOIN) != dp::DP_OK)
          throw EScenarioError(w.Spec->Name + ": cannot join the session");
        std::string name = w.Spec->Name;
        dp::DPNAME dpName{sizeof(dp::DPNAME), 0, name.data(), name.data()};
        // The player id filled in here becomes the sender of all this watcher's packets.
        w.Machine->CreatePlayer(&w.Id, &dpName, nullptr, nullptr, 0, 0);
        writeLine({{"t", t}, {"watcher", w.Spec->Name}, {"joined", w.Id}});
      }
      if (!w.Joined || w.Left) continue;
      for (std::size_t a = 0; a < w.Spec->Actions.size(); ++a) {
        const TWatcherAction& action = w.Spec->Actions[a];
        // Several actions due in the same round run in list order.
        if (w.Done[a] || !due(action.When, t)) continue;
        w.Done[a] = true;
        if (action.Kind == "chat") {
          w.Send(sim::ChatLine(w.Spec->Name, action.Text));
        } else if (action.Kind == "loading") {
          w.Send(sim::Progress(static_cast<std::uint8_t>(action.Value)));
        } else if (action.Kind == "loaded") {
          w.Send(sim::UnitState(1, 0, 1, 11));
        } else if (action.Kind == "ticks") {
          // The first tick report goes out in this same round; a Value of 0 switches reports off,
          // because a TickPeriod of 0 disables them.
          w.TickPeriod = static_cast<std::uint32_t>(action.Value);
          w.TickStartMs = t;
          w.NextTickMs = t;
        } else if (action.Kind == "pause" || action.Kind == "unpause") {
          w.Send(sim::Pause(action.Kind == "pause"));
        } else if (action.Kind == "leave") {
          // After leaving, the watcher neither sends nor receives for the rest of the run.
          w.Machine->DestroyPlayer(w.Id);
          w.Left = true;
        }
      }
      if (w.Left) continue;
      if (t >= w.NextStatusMs && server->Phase() == TAServer::TPhase::BattleRoom) {
        w.SendStatus();
        w.NextStatusMs = t + 1000;
      }
      if (w.TickPeriod != 0 && t >= w.NextTickMs) {
        // Thirty ticks per second of elapsed time: 1000 ms after TickStartMs gives tick 1 + 1000 *
        // 30 / 1000 = 31.
        const std::uint32_t tick = 1 + (t - w.TickStartMs) * 30 / 1000;
        w.Send(sim::UnitState(tick, 0, 1, 11));
        w.NextTickMs = t + w.TickPeriod;
      }
    }

    // Operator actions run after the watchers' actions in the same round and before the engine's
    // tick.
    for (std::size_t a = 0; a < s.Operator.size(); ++a) {
      const TOperatorAction& action = s.Operator[a];
      if (operatorDone[a] || !due(action.When, t)) continue;
      operatorDone[a] = true;
      if (action.Kind == "launch") {
        server->LaunchButton();
      } else if (action.Kind == "position") {
        // Both the fake view and the engine are given the new slider value.
        view.SetPosition(TViewBar::Game, action.Value);
        server->PositionSliderChanged(action.Value);
      } else if (action.Kind == "speed") {
        view.SetPosition(TViewBar::Speed, action.Value);
        server->SpeedSliderChanged(action.Value);
      } else if (action.Kind == "timemode") {
        // Only the view's checkbox changes; the engine is not called here.
        view.SetChecked(TViewCheck::TimeMode, action.Flag);
      } else if (action.Kind == "compression") {
        view.SetChecked(TViewCheck::Compress, action.Flag);
      } else if (action.Kind == "chat") {
        server->OperatorChat(action.Text);
      }
    }

    // An engine error is counted, shown in the view and logged, and the loop continues.
    try {
      server->Timer().Tick();
    } catch (const std::exception& e) {
      ++summary.Errors;
      view.ShowError(e.what());
      writeLine({{"t", t}, {"error", e.what()}});
    }
    // Checked after the tick, so an AfterLaunch action with Ms 0 first fires in the following
    // round.
    if (!launchMs && server->Phase() != TAServer::TPhase::BattleRoom) launchMs = t;

    // What reached each watcher, as it received it.
    for (TScriptWatcher& w : watchers) {
      if (!w.Joined || w.Left) continue;
      // Deaf window is [DeafFromMs, DeafToMs); with both at 0 it never applies. Messages in it are
      // still taken off the queue.
      const bool deaf = t >= w.Spec->DeafFromMs && t < w.Spec->DeafToMs;
      bool started = false;
      // Starts at 20000 bytes each round and grows when Receive reports a larger size; the same
      // message is then read again.
      std::vector<char> buffer(20000);
      for (;;) {
        dp::DPID from = 0, to = 0;
        dp::DWORD size = static_cast<dp::DWORD>(buffer.size());
        const dp::HRESULT r = w.Machine->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer.data(), &size);
        if (r == dp::DPERR_BUFFERTOOSMALL) {
          buffer.resize(size);
          continue;
        }
        if (r != dp::DP_OK) break;
        if (deaf) continue;
        const std::string wire(buffer.data(), size);
        json line{{"t", t}, {"watcher", w.Spec->Name}, {"from", from}, {"to", to}, {"phase", PhaseName(server->Phase())}};
        // System messages are logged with their type (offset 0) and subject (offset 8) and are not
        // decoded further.
        if (from == 0) {
          line["system"] = GetU32(wire, 0);
          line["subject"] = GetU32(wire, 8);
          writeLine(line);
          continue;
        }
        const TPacket packet = TPacket::CreateFromWire(wire);
        // A checksum failure or a body shorter than 7 bytes is logged as a hex dump only.
        if (packet.Data == kChecksumErrorText || packet.Data.size() < 7) {
          line["undecodable"] = Hex(wire);
          writeLine(line);
          continue;
        }
        line["serial"] = packet.GetSerial();
        const auto flags = sendFlags.find({from, wire});
        // Null when the recorder saw no send with this sender and these exact bytes.
        line["guaranteed"] = flags == sendFlags.end() ? json(nullptr) : json((flags->second & dp::DPSEND_GUARANTEED) != 0);
        json subs = json::array();
        // The first 7 bytes are the packet header; each Split call takes one sub-packet off the
        // front of `rest`.
        std::string rest = packet.Data.substr(7);
        while (!rest.empty()) {
          std::string sub;
          TPacket::Split(rest, false, sub);
          subs.push_back(Hex(sub));
          // The unit sync, answered as the game does: reports on the start, then a count
          // of the start and every entry.
          if (sub.size() >= 2 && static_cast<std::uint8_t>(sub[0]) == 0x1A && (sub[1] == 0 || sub[1] == 3) &&
              server->IsRecordedId(from)) {
            // Only the entry with zeros at offsets 6 and 10 restarts the count, and that entry
            // counts too. For example, a start plus four entries gives Counted = 5.
            if (sub[1] == 0 && GetU32(sub, 6) == 0 && GetU32(sub, 10) == 0) {
              w.Counted = 0;
              started = true;
            }
            ++w.Counted;
          }
        }
        line["subpackets"] = subs;
        writeLine(line);
      }
      // Checksums go out after the whole queue is drained, once per round, however many starts
      // arrived.
      if (started)
        for (const auto& [id, crc] : w.Units) w.Send(sim::UnitChecksum(id, crc));
      // The ack carries Counted truncated to 16 bits; a watcher with Acks off never acknowledges.
      if (w.Spec->Acks && w.Counted > 0 && w.Counted != w.Acked) {
        w.Send(sim::UnitAck(static_cast<std::uint16_t>(w.Counted)));
        w.Acked = w.Counted;
      }
    }

    clock.Advance(step);
    // Playback whose timer is off ends the run early with PlaybackOver set; this is checked after
    // the clock has advanced.
    if (server->Phase() == TAServer::TPhase::Playback && !server->Timer().Enabled()) {
      summary.PlaybackOver = true;
      break;
    }
  }

  summary.Phase = PhaseName(server->Phase());
  writeLine({{"t", t},
             {"end", true},
             {"phase", summary.Phase},
             {"playback_over", summary.PlaybackOver},
             {"events", view.Texts(TViewList::Events)},
             {"chat", view.Texts(TViewList::Chat)},
             {"com", view.Texts(TViewList::Com)},
             {"loading", view.Texts(TViewList::Loading)},
             {"errors", view.Errors}});
  // The engine is destroyed first, while the host object, network, clock and view it was built on
  // still exist.
  server.reset();
  return summary;
}

}  // namespace kvx::scenario
