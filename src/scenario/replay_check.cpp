// A demo replayed to scripted watchers and compared with itself; see replay_check.h.
#include "scenario/replay_check.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>

#include "demo/contload.h"
#include "demo/expand_record.h"
#include "demo/savefile.h"
#include "loopback/loopback_network.h"
#include "platform/fake_clock.h"
#include "replayer/engine/fake_view.h"
#include "replayer/engine/playback_support.h"
#include "replayer/engine/taserver.h"
#include "units/unitsync.h"
#include "scenario/recording_dplay.h"
#include "sim/watcher_client.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx::scenario {

namespace {

constexpr std::uint32_t kForwardedSerial = 0xFFFFFFFF;  // records go out with this serial
constexpr std::uint32_t kWatcherStepsPerSecond = 30;    // a watcher's game steps once a game tick
constexpr std::uint32_t kDrainMs = 2000;                // after the end, for the last packets to arrive
// Used only by Kept on type 0xF9 sub-packets: shorter ones are kept like any other sub-packet; in
// longer ones the text is read from the second offset.
constexpr std::size_t kRelayedChatMinLength = 71;
constexpr std::size_t kRelayedChatTextAt = 9;
constexpr char kSyncComplete[] = "*** Unit sync is complete";

// Deleter for TPlayRef that hands the object back with Release instead of delete; a null pointer
// is skipped.
struct TRelease {
  void operator()(dp::IUnknown* object) const {
    if (object != nullptr) object->Release();
  }
};
using TPlayRef = std::unique_ptr<dp::IDirectPlay3A, TRelease>;

// Creates one DirectPlay object on the loopback network and asks it for the IDirectPlay3A
// interface. The first interface is released whether or not the query worked, so the returned
// TPlayRef holds only the queried reference. Any failure gives a null TPlayRef.
TPlayRef NewMachine(loopback::TLoopbackNetwork& network) {
  dp::IDirectPlay* first = nullptr;
  dp::GUID none = dp::GUID_NULL;
  if (network.CreateDirectPlay(&none, &first, nullptr) != dp::DP_OK) return nullptr;
  void* three = nullptr;
  const dp::HRESULT result = first->QueryInterface(dp::IID_IDirectPlay3A, &three);
  first->Release();
  return result == dp::DP_OK ? TPlayRef(static_cast<dp::IDirectPlay3A*>(three)) : nullptr;
}

// Used for mismatch messages: a 30-byte sub-packet shows the dump of its first 24 bytes followed
// by "...".
std::string Hex(const std::string& bytes, std::size_t limit = 24) {
  std::string text = HexDump(bytes.substr(0, limit));
  if (bytes.size() > limit) text += "...";
  return text;
}

// The demo's packet records as the watchers should receive them: per recorded player, the
// expanded sub-packets in file order, without what the replayer holds back on purpose. Reads
// the records lazily (one block in memory), so a long demo costs no more than a short one.
class TExpectedStream {
 public:
  // An invalid demo, or one without a loader, leaves the stream empty: Usable is false and
  // ReadRecord never reads. Each player slot gets a unit value table sized to the demo's MaxUnits,
  // which ExpandRecord uses.
  explicit TExpectedStream(const std::string& path) : demo_(path, false) {
    if (demo_.Status != kStatusValid || !demo_.Loader) return;
    demo_.Loader->Open();
    for (auto& table : tables_) table = MakeUnitValueTable(demo_.MaxUnits);
  }
  bool Usable() const { return demo_.Status == kStatusValid && demo_.Loader != nullptr; }

  // The next sub-packet recorded player k should send; nothing when the demo has no more.
  std::optional<std::string> Next(int k) {
    // Reads records until player k has something queued or the demo runs out. Records of other
    // players read on the way are queued for them, so each player's queue stays in file order.
    auto& queue = pending_[static_cast<std::size_t>(k)];
    while (queue.empty() && ReadRecord()) {
    }
    if (queue.empty()) return std::nullopt;
    std::string sub = std::move(queue.front());
    queue.pop_front();
    return sub;
  }
  // Everything still expected, for every player; the rest of the demo is counted, not kept.
  std::uint64_t Remaining() {
    // From here on ReadRecord only counts, so call this last. Sub-packets already queued are still
    // counted, but nothing read afterwards can be returned by Next.
    keep_ = false;
    while (ReadRecord()) {
    }
    std::uint64_t left = unkept_;
    for (const auto& queue : pending_) left += queue.size();
    return left;
  }
  std::uint64_t Withheld() const { return withheld_; }
  std::uint64_t Expected() const { return expected_; }
  std::uint64_t RecordedMs() const { return recordedMs_; }

 private:
  // Maps a recorded player id to its slot 1..PlayerCount. 0 means no recorded player has that id,
  // which is why slot 0 of every per-player array goes unused.
  int RecordedIndex(std::uint32_t id) const {
    for (int k = 1; k <= demo_.PlayerCount; ++k)
      if (demo_.Players[static_cast<std::size_t>(k)].RecordedId == id) return k;
    return 0;
  }

  // Reads one record and sorts its sub-packets into expected or withheld. Returns false only when
  // the demo is exhausted or unreadable, so callers loop on it. A null move ends the stream for
  // good by moving next_ to MoveCount.
  bool ReadRecord() {
    if (!Usable() || next_ >= demo_.Loader->MoveCount) return false;
    const TMove* move = demo_.Loader->GetMove(next_++);
    if (move == nullptr) {
      next_ = demo_.Loader->MoveCount;
      return false;
    }
    // Every record's delay counts toward RecordedMs, including records sent from no player and
    // records that expand to nothing.
    recordedMs_ += move->Delta;
    const int k = move->Sender;
    if (k < 1 || k > demo_.PlayerCount) return true;  // nobody's: the replayer sends it from no one
    const auto sk = static_cast<std::size_t>(k);
    const std::string expanded = ExpandRecord(move->Bytes, demo_.Version, TExpandMode::Full, ticks_[sk], tables_[sk]);
    // A result of one byte or less holds no sub-packets, since they are walked from offset 1.
    if (expanded.size() <= 1) return true;
    // The expanded record plus 6 bytes must fit in kMaxGamePacket. If it does not, every
    // sub-packet in it is counted as withheld and Kept is not even called, so the last-chat state
    // is left unchanged.
    const bool sendable = expanded.size() + 6 <= kMaxGamePacket;
    playback::ForEachSubPacket(expanded, 1, [&](const char* data, std::size_t length) {
      const std::string sub(data, length);
      if (sendable && Kept(k, sub)) {
        if (keep_) {
          pending_[sk].push_back(sub);
        } else {
          ++unkept_;
        }
        ++expected_;
      } else {
        ++withheld_;
      }
      return true;
    });
    return true;
  }

  // What the replayer passes on: a chat line only when it differs from the player's last one
  // (the game repeats a line until it is acknowledged), no recorded speed change (the watchers
  // keep their own speed), no pause (skipped under the watchers' own pacing), and no chat
  // relayed between the players' recorders (shown as the named player's chat instead).
  bool Kept(int k, const std::string& sub) {
    switch (static_cast<std::uint8_t>(sub[0])) {
      // Chat: the text after the type byte is read as a field of up to 100 bytes and trimmed. The
      // same line sent three times in a row gives one expected sub-packet and two withheld ones.
      case 0x05: {
        const std::string text = playback::Trim(playback::FieldText(sub.data() + 1, sub.size() - 1, 100));
        if (text == lastChat_[static_cast<std::size_t>(k)]) return false;
        lastChat_[static_cast<std::size_t>(k)] = text;
        return true;
      }
      // Type 0x19 is kept only when shorter than 3 bytes; longer ones are withheld.
      case 0x19:
        return sub.size() < 3;
      // Relayed chat is never expected. When its id at offset 1 names a recorded player, its text
      // becomes that player's last line, so the same line arriving later as that player's own chat
      // is withheld as a repeat.
      case 0xF9: {
        if (sub.size() < kRelayedChatMinLength) return true;
        const int j = RecordedIndex(GetU32(sub, 1));
        if (j != 0) {
          const std::string text = playback::Trim(sub.substr(kRelayedChatTextAt, 100));
          lastChat_[static_cast<std::size_t>(j)] = text;
        }
        return false;
      }
      default:
        return true;
    }
  }

  TSaveFile demo_;
  std::uint32_t next_ = 0;
  std::array<std::uint32_t, TSaveFile::kMaxPlayers + 1> ticks_{};
  std::array<TUnitValueTable, TSaveFile::kMaxPlayers + 1> tables_;
  std::array<std::string, TSaveFile::kMaxPlayers + 1> lastChat_;
  std::array<std::deque<std::string>, TSaveFile::kMaxPlayers + 1> pending_;
  // withheld_ and expected_ count sub-packets whether queued or not; unkept_ counts only those
  // read after Remaining turned keep_ off.
  std::uint64_t withheld_ = 0, expected_ = 0, recordedMs_ = 0;
  bool keep_ = true;
  std::uint64_t unkept_ = 0;
};

// One watcher's game with its own view of the demo to compare against.
struct TCheckedWatcher {
  std::unique_ptr<sim::TWatcherClient> Game;
  // Each watcher reads the demo through its own stream, so every watcher is compared against the
  // whole demo independently.
  std::unique_ptr<TExpectedStream> Expected;
  TWatcherCheck Check;
};

}  // namespace

// Sum of every watcher's mismatched, missing and unexpected sub-packets.
std::uint64_t TReplayCheck::Faults() const {
  std::uint64_t faults = 0;
  for (const auto& w : Watchers) faults += w.Faults();
  return faults;
}

// Also false when there are no watchers, so an empty watcher list never counts as faithful.
bool TReplayCheck::Faithful() const {
  if (!Playable || !PlayedToEnd || !Errors.empty() || Watchers.empty() || Faults() != 0) return false;
  return std::all_of(Watchers.begin(), Watchers.end(),
                     [](const TWatcherCheck& w) { return w.Synchronised && w.Started && w.SawEnd; });
}

// Opens the demo, counts what should arrive, then builds the replayer and the watchers on one
// loopback network. It runs them on the simulated clock until the playback stops and the drain
// time passes, or until errors or the time limit end the run, and then fills each watcher's check.
// Any failure before the run sets Problem and leaves Playable false.
TReplayCheck CheckReplay(const TReplayCheckOptions& options) {
  TReplayCheck report;
  auto demo = std::make_unique<TSaveFile>(options.Demo, false);
  if (demo->Status != kStatusValid || !demo->Loader) {
    report.Problem = SaveFileStatusText(demo->Status);
    if (!demo->StatusDetail.empty()) report.Problem += ": " + demo->StatusDetail;
    return report;
  }
  report.Players = demo->PlayerCount;
  for (int k = 1; k <= demo->PlayerCount; ++k) report.PlayerNames.push_back(demo->Players[static_cast<std::size_t>(k)].Name);
  report.Records = demo->Loader->MoveCount;
  {
    // One pass for the totals, before anything is played.
    TExpectedStream totals(options.CompareWith.empty() ? options.Demo : options.CompareWith);
    if (!totals.Usable()) {
      report.Problem = "the demo could not be read a second time";
      return report;
    }
    // Drives the whole demo through Kept in counting mode, so the totals use the same rules as
    // each watcher's own stream.
    totals.Remaining();
    report.ExpectedSubPackets = totals.Expected();
    report.Withheld = totals.Withheld();
    report.RecordedMs = totals.RecordedMs();
  }
  // For example, a demo recorded over 600000 ms gets 600000 * 3 + 120000 = 1920000 simulated ms.
  const std::uint64_t limitMs = options.LimitMs != 0 ? options.LimitMs : report.RecordedMs * 3 + 120000;

  // Every watcher is built with the demo's unit list, minus the disabled entries.
  TUnitSync demoUnits(demo->UnitList);
  demoUnits.DropDisabled();
  std::vector<sim::TUnitType> unitTypes;
  for (const UnitEntry& e : demoUnits.Units()) unitTypes.push_back({e.UnitId, e.Crc, true, e.Value});

  auto network = loopback::TLoopbackNetwork::Create(1000);
  TPlayRef inner = NewMachine(*network);
  if (!inner) {
    report.Problem = "no DirectPlay object for the replayer";
    return report;
  }
  // The replayer sends through this wrapper around inner so that each Send can be seen; host owns
  // the wrapper and releases it on return.
  auto* sender = new TRecordingDirectPlay(inner.get());
  TPlayRef host(sender);

  TFakeView view;
  view.SetChecked(TViewCheck::TimeMode, true);
  view.SetChecked(TViewCheck::Compress, true);
  TFakeClock clock(100000);
  // The server draws from a fixed-seed linear congruential generator, so every run gets the same
  // numbers. A bound of 0 yields 0; otherwise the state from bit 8 up is reduced modulo the bound.
  std::uint32_t randomState = 12345;
  auto server = std::make_unique<TAServer>(
      host.get(), TServerServices{view, clock, network->EntryPoints(), [&randomState](std::uint32_t below) {
                                    randomState = randomState * 1664525u + 1013904223u;
                                    return below == 0 ? 0 : (randomState >> 8) % below;
                                  }});
  const TProviderEntry* tcp = nullptr;
  for (const auto& p : server->Providers())
    if (p.SpGuid == dp::DPSPGUID_TCPIP) tcp = &p;
  if (tcp == nullptr || !server->OpenSession(*tcp, demo)) {
    report.Problem = "the replayer could not open its session";
    report.Errors = view.Errors;
    return report;
  }
  const int n = report.Players;
  // Maps a live DirectPlay id to recorded player 1..n by asking the server for each slot's live
  // id. Watchers and all other ids give 0.
  auto recordedIndex = [&](dp::DPID id) {
    for (int k = 1; k <= n; ++k)
      if (server->LiveId(k) == id) return k;
    return 0;
  };

  // The replayer's forwarded records, counted as they leave it.
  std::uint32_t sentThisTick = 0;
  std::uint64_t lastRecordMs = 0, playbackStartMs = 0;
  bool playbackStarted = false;
  sender->OnSend = [&](dp::DPID from, dp::DPID to, dp::DWORD flags, const void* data, dp::DWORD size) {
    // Loss test: every Send first turns dropping off. The LoseRecord-th counted record then turns
    // it on just before the forwarder sends that packet, and the next Send turns it off again.
    if (options.LoseRecord != 0) network->SetDropUnguaranteed(false);
    // Only unguaranteed broadcasts (to id 0) from a recorded player's live id can count as
    // forwarded records.
    if (to != 0 || (flags & dp::DPSEND_GUARANTEED) != 0 || recordedIndex(from) == 0) return;
    std::string plain = TPacket::Unscramble(std::string(static_cast<const char*>(data), size));
    if (plain == kChecksumErrorText) return;
    plain = TPacket::Decompress(plain);
    // The serial at offset 3 tells forwarded records apart from the replayer's other packets in a
    // player's name.
    if (plain.size() < 7 || GetU32(plain, 3) != kForwardedSerial) return;
    ++report.RecordsSent;
    ++sentThisTick;
    if (report.RecordsSent == options.LoseRecord) network->SetDropUnguaranteed(true);
    // The time of the last record gives PlaybackMs after the run.
    lastRecordMs = clock.TickCount();
  };

  std::vector<TCheckedWatcher> watchers(options.Watchers.size());
  for (std::size_t i = 0; i < watchers.size(); ++i) {
    TCheckedWatcher& w = watchers[i];
    w.Check.Name = options.Watchers[i];
    w.Expected = std::make_unique<TExpectedStream>(options.CompareWith.empty() ? options.Demo : options.CompareWith);
    w.Game = std::make_unique<sim::TWatcherClient>(network->EntryPoints(), clock, options.Watchers[i], unitTypes);
    // The watchers vector is sized once above and only cleared at the end, so the reference to w
    // captured here stays valid while traffic arrives.
    w.Game->Client().KeepTraffic = false;  // compared as it arrives instead
    w.Game->Client().OnTraffic = [&w, &server, &recordedIndex](const sim::TTrafficEntry& e) {
      // Only decoded, non-system packets this watcher received are checked. Nothing is compared
      // before Playback or from ids that are not recorded players.
      if (e.Sent || e.System || !e.Decoded) return;
      const int k = recordedIndex(e.From);
      if (k == 0 || server->Phase() != TAServer::TPhase::Playback) return;
      // Packets in a player's name without the forwarded serial are the replayer's own; they are
      // only counted.
      if (e.Serial != kForwardedSerial) {
        ++w.Check.OwnPackets;
        return;
      }
      ++w.Check.Records;
      for (const std::string& sub : e.SubPackets) {
        if (sub.empty()) continue;
        ++w.Check.SubPackets;
        ++w.Check.PerKind[static_cast<std::uint8_t>(sub[0])];
        std::uint32_t tick = 0;
        // Type 0x2C sub-packets of at least 7 bytes carry a 32-bit game tick at offset 3, tracked
        // as the first and last tick seen.
        if (static_cast<std::uint8_t>(sub[0]) == 0x2C && sub.size() >= 7) {
          tick = GetU32(sub, 3);
          if (!w.Check.TickSeen) w.Check.FirstTick = tick;
          w.Check.TickSeen = true;
          w.Check.FirstTick = std::min(w.Check.FirstTick, tick);
          w.Check.LastTick = std::max(w.Check.LastTick, tick);
        }
        // Each received sub-packet consumes the next expected one for that player. One lost
        // sub-packet therefore shifts the rest: each later one from that player is compared with
        // the demo's following one, and one stays Missing at the end.
        const std::optional<std::string> expected = w.Expected->Next(k);
        if (!expected) {
          ++w.Check.Unexpected;
          if (w.Check.FirstMismatch.empty())
            w.Check.FirstMismatch = "from player " + std::to_string(k) + ": " + Hex(sub) + " is not in the demo";
          continue;
        }
        ++w.Check.Compared;
        if (*expected != sub) {
          ++w.Check.Mismatches;
          if (w.Check.FirstMismatch.empty())
            w.Check.FirstMismatch = "player " + std::to_string(k) + "'s sub-packet " +
                                    std::to_string(w.Check.Compared) + ": received " + Hex(sub) + ", the demo holds " +
                                    Hex(*expected);
        }
      }
    };
    // A failed join destroys every watcher's game before the server, the same order used at the
    // end of the run.
    if (w.Game->Join() != dp::DP_OK) {
      report.Problem = w.Check.Name + " could not join the replayer's session";
      for (auto& c : watchers) c.Game.reset();
      server.reset();
      return report;
    }
  }

  // Two clocks of events on one simulated clock: the watchers' games step once per game tick
  // (30 a second), the replayer's timer fires at its interval.
  const std::uint32_t start = clock.TickCount();
  std::uint64_t watcherSteps = 0;
  std::uint32_t nextTimer = start + server->Timer().Interval();
  std::uint32_t endAt = 0;
  std::uint64_t lastProgress = 0;
  for (;;) {
    // Watcher steps fall at start + (s+1)*1000/30 ms, i.e. 33, 66, 100, 133. Each is computed from
    // the step count, so rounding never accumulates.
    const std::uint32_t nextWatcher = start + static_cast<std::uint32_t>((watcherSteps + 1) * 1000 / kWatcherStepsPerSecond);
    // The signed difference keeps the comparison right across clock wrap. On a tie the watchers
    // step first, and a disabled timer never goes first.
    const bool timerFirst = server->Timer().Enabled() && static_cast<std::int32_t>(nextTimer - nextWatcher) < 0;
    clock.Set(timerFirst ? nextTimer : nextWatcher);
    const std::uint32_t now = clock.TickCount();
    if (!timerFirst) {
      ++watcherSteps;
      for (auto& w : watchers) w.Game->Step();
    } else {
      // The next timer event is scheduled from now, at least 1 ms ahead, so a zero interval cannot
      // stall the clock. sentThisTick restarts so MostRecordsPerTick measures one timer event at a
      // time.
      nextTimer = now + std::max<std::uint32_t>(server->Timer().Interval(), 1);
      sentThisTick = 0;
      // The phase is taken before the tick, so TimerTicks counts only events that both began and
      // ended in Playback.
      const bool playing = server->Phase() == TAServer::TPhase::Playback;
      try {
        server->Timer().Tick();
      } catch (const std::exception& e) {
        // An engine exception is recorded and the loop goes on; the checks below decide whether it
        // ends the run.
        report.Errors.push_back(e.what());
      }
      if (server->Phase() == TAServer::TPhase::Playback) {
        if (!playbackStarted) {
          playbackStarted = true;
          playbackStartMs = now;
        }
        if (playing) ++report.TimerTicks;
      }
      report.MostRecordsPerTick = std::max(report.MostRecordsPerTick, sentThisTick);
      // Progress is reported after every 2000 further records, and once more after the loop.
      if (options.Progress && report.RecordsSent - lastProgress >= 2000) {
        lastProgress = report.RecordsSent;
        options.Progress(report.RecordsSent, report.Records);
      }
    }
    if (!server->Timer().Enabled()) nextTimer = now + 1;  // re-armed from when it is enabled again
    // endAt marks the first moment after playback began with the timer off; watchers keep stepping
    // for kDrainMs more. If the timer comes back on, endAt keeps its old value.
    if (playbackStarted && !server->Timer().Enabled()) {
      // Over (or stopped by an error): let the last packets reach the watchers.
      report.PlayedToEnd = report.Errors.empty();
      if (endAt == 0) endAt = now;
      if (now - endAt >= kDrainMs) break;
    }
    // Errors with the timer stopped before playback ever began end the run at once, with no drain.
    if (!report.Errors.empty() && !server->Timer().Enabled()) break;
    // The limit counts from start, so lobby and sync time count against it.
    if (now - start > limitMs) {
      report.Errors.push_back("the replay did not end within " + std::to_string(limitMs / 1000) + " s of game time");
      break;
    }
  }
  if (options.Progress) options.Progress(report.RecordsSent, report.Records);
  report.TotalMs = clock.TickCount() - start;
  // Zero when playback never started or no record was sent after it began.
  report.PlaybackMs = playbackStarted && lastRecordMs >= playbackStartMs ? lastRecordMs - playbackStartMs : 0;
  // View errors are added after PlayedToEnd was set, so they do not clear it, but Faithful still
  // fails on them.
  for (const std::string& e : view.Errors) report.Errors.push_back(e);
  // Set once the run has been attempted, even after errors or a time-out.
  report.Playable = true;

  for (auto& w : watchers) {
    const auto& chat = w.Game->ChatReceived();
    // Synchronised needs this exact line among the chat the watcher received.
    w.Check.Synchronised = std::find(chat.begin(), chat.end(), kSyncComplete) != chat.end();
    w.Check.Started = w.Game->Phase() == sim::TGamePhase::Playing;
    w.Check.SawEnd = w.Game->GameEnded();
    // This must come after all traffic: it switches the stream to counting and counts what never
    // arrived.
    w.Check.Missing = w.Expected->Remaining();
    if (w.Check.Missing != 0 && w.Check.FirstMismatch.empty())
      w.Check.FirstMismatch = std::to_string(w.Check.Missing) + " sub-packets of the demo never arrived";
    report.Watchers.push_back(w.Check);
  }
  // Watchers leave and are destroyed before the server goes away.
  for (auto& w : watchers) w.Game->Leave();
  watchers.clear();
  server.reset();
  return report;
}

}  // namespace kvx::scenario
