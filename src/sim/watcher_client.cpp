// A watcher's game in a replay session; see watcher_client.h and the knobs in sim_knobs.h.
#include "sim/watcher_client.h"

#include <algorithm>

#include "sim/game_subpackets.h"
#include "wire/textdata.h"

namespace kvx::sim {
namespace {

// Matched with find rather than equality, so the line still counts when other text such as a
// sender name surrounds it.
constexpr char kSyncCompleteLine[] = "*** Unit sync is complete";

// Takes at most 64 bytes after the type byte and cuts at the first zero byte. For example, a
// sub-packet "\x05hi\0..." gives "hi". HandleSub is only reached with a non-empty sub-packet, so
// position 1 is always in range.
std::string ChatText(const std::string& sub) {
  const std::string text = sub.substr(1, 64);
  return text.substr(0, text.find('\0'));
}

}  // namespace

TWatcherClient::TWatcherClient(dp::TDirectPlayEntryPoints binding, TClock& clock, std::string name,
                               std::vector<TUnitType> unitTypes, TWatcherKnobs knobs, TGameKnobs gameKnobs)
    : clock_(clock), name_(std::move(name)), unitTypes_(std::move(unitTypes)), knobs_(knobs) {
  client_ = std::make_unique<TGameClient>(std::move(binding), clock_, name_, gameKnobs);
  // With this rule the very first status already carries the ready flag.
  if (knobs_.Ready == TReadyRule::Immediately) ready_ = true;
}

// Each step runs only after the previous one returned DP_OK, and the first failure is returned
// unchanged. On failure the phase and map name stay as they were. On success statusDue_ makes the
// next Step send a status at once.
dp::HRESULT TWatcherClient::Join(const std::string& sessionName) {
  dp::HRESULT result = client_->Create();
  if (result == dp::DP_OK) result = client_->Join(sessionName);
  if (result == dp::DP_OK) result = client_->CreateLocalPlayer();
  if (result != dp::DP_OK) return result;
  // An empty session name leaves mapName_ empty, so the first received status fills it in (see the
  // 0x20 case).
  mapName_ = sessionName;
  phase_ = TGamePhase::BattleRoom;
  statusDue_ = true;
  return dp::DP_OK;
}

void TWatcherClient::Leave() {
  client_->Close();
  client_->Release();
  // Closed makes Step return at once.
  phase_ = TGamePhase::Closed;
}

void TWatcherClient::Type(const std::string& text) {
  client_->SendRun(dp::DPID_ALLPLAYERS, ChatLine(name_, text), true);
}

void TWatcherClient::PauseGame(bool paused) {
  // Set locally before any echo arrives; received 0x19 kind-0 sub-packets overwrite it too.
  paused_ = paused;
  client_->SendRun(dp::DPID_ALLPLAYERS, Pause(paused), true);
}

void TWatcherClient::RequestSpeed(std::uint8_t speed) {
  client_->SendRun(dp::DPID_ALLPLAYERS, SpeedRequest(speed), true);
}

void TWatcherClient::SendStatus() {
  TStatusFields status;
  status.MapName = mapName_;
  status.PlayerId = client_->LocalId();
  // The watcher flag is always set; the ready flag appears only once ready_ is true.
  status.Flags1 = static_cast<std::uint8_t>(kWatcherFlag | (ready_ ? kReadyFlag : 0));
  status.UnitLimit = unitLimit_;
  client_->SendRun(dp::DPID_ALLPLAYERS, StatusSubPacket(status), true);
  // Restarting the timer and clearing the due flag means Step waits a full StatusPeriodMs before
  // the next periodic status.
  lastStatus_ = clock_.TickCount();
  statusDue_ = false;
}

void TWatcherClient::HandleSub(const TTrafficEntry& entry, const std::string& sub) {
  switch (static_cast<std::uint8_t>(sub[0])) {
    case 0x18:
      if (sub.size() >= 2) slot_ = static_cast<std::uint8_t>(sub[1]);
      break;
    case 0x1A: {
      // Answers go only to the sender of the latest accepted sync sub-packet, and only while in
      // the battle room.
      if (sub.size() != 14 || phase_ != TGamePhase::BattleRoom) break;
      syncPeer_ = entry.From;
      if (sub[1] == 0) {
        // Kind 0 starts a sync round. DistinctSinceSyncStart restarts the count at 1, while the
        // other rules keep counting. Clearing entriesSeen_ lets this round's entries count as
        // fresh again.
        ackCount_ = knobs_.AckRule == TAckCountRule::DistinctSinceSyncStart ? 1 : static_cast<std::uint16_t>(ackCount_ + 1);
        entriesSeen_.clear();
        if (knobs_.ReportTiming == TUnitReportTiming::AllOnSyncStart) {
          for (const TUnitType& type : unitTypes_) {
            answers_ += UnitChecksum(type.Id, type.Crc);
            reported_.push_back(type.Id);
          }
        }
      } else if (sub[1] == 3) {
        const std::uint32_t id = GetU32(sub, 6);
        const bool ack = GetU16(sub, 10) == 0x0101;
        // Keyed on both id and ack, so id 7 seen once acked and once unacked counts as two
        // distinct entries. Under EveryUnitPacket a repeat of (7, false) still bumps the count;
        // under the other rules it adds nothing.
        const bool fresh = entriesSeen_.insert({id, ack}).second;
        if (knobs_.AckRule == TAckCountRule::EveryUnitPacket || fresh) ++ackCount_;
        if (knobs_.ReportTiming == TUnitReportTiming::PerEntry && !ack && fresh) {
          auto type = std::find_if(unitTypes_.begin(), unitTypes_.end(), [&](const TUnitType& t) { return t.Id == id; });
          // Ids missing from unitTypes_ are still counted but get no checksum report.
          if (type != unitTypes_.end()) {
            answers_ += UnitChecksum(type->Id, type->Crc);
            reported_.push_back(id);
          }
        }
      } else {
        break;
      }
      // The ack is deferred so that Step appends a single ack carrying the final count, however
      // many sync sub-packets one poll held.
      if (knobs_.AckOncePerPoll) {
        ackDue_ = true;
      } else {
        answers_ += UnitAck(ackCount_);
      }
      break;
    }
    case 0x05: {
      const std::string text = ChatText(sub);
      chat_.push_back(text);
      if (text.find(kSyncCompleteLine) != std::string::npos && !ready_ && knobs_.Ready == TReadyRule::AfterSyncComplete) {
        ready_ = true;
        statusDue_ = true;
      }
      break;
    }
    case 0x20:
      if (sub.size() == kStatusLength) {
        const TStatusFields status = ReadStatus(sub);
        // Only empty or zero values are filled, so the first status seen wins and a name set by
        // Join is kept.
        if (mapName_.empty()) mapName_ = status.MapName;
        if (unitLimit_ == 0) unitLimit_ = status.UnitLimit;
      }
      break;
    case 0x22:
      if (sub.size() >= 6) numbers_.push_back({GetU32(sub, 1), static_cast<std::uint8_t>(sub[5])});
      break;
    case 0xFA:
      replayMarker_ = true;
      break;
    case 0x08:
      // Phases only move forward from the expected phase, so a 0x15 arriving before 0x08 is
      // ignored.
      if (phase_ == TGamePhase::BattleRoom) {
        phase_ = TGamePhase::Loading;
        lastProgress_ = clock_.TickCount();
      }
      break;
    case 0x15:
      if (phase_ == TGamePhase::Loading) {
        phase_ = TGamePhase::Playing;
        tick_ = knobs_.FirstPlayTick;
      }
      break;
    case 0x19:
      // Only kind 0 touches paused_: value 1 pauses and any other value unpauses.
      if (sub.size() >= 3 && sub[1] == 0) paused_ = sub[2] == 1;
      break;
    case 0x1B:
      // Counts only when the id in bytes 1 to 4 is this watcher's own.
      if (sub.size() >= 5 && GetU32(sub, 1) == client_->LocalId()) putOut_ = true;
      break;
    case 0x29:
      gameEnded_ = true;
      break;
    default:
      break;
  }
}

void TWatcherClient::Step() {
  if (phase_ == TGamePhase::Idle || phase_ == TGamePhase::Closed) return;
  // Polling comes first, so the status, acks and answers sent below reflect this step's traffic.
  for (const TTrafficEntry& entry : client_->Poll()) {
    if (entry.System || !entry.Decoded) continue;
    for (const std::string& sub : entry.SubPackets)
      if (!sub.empty()) HandleSub(entry, sub);
  }
  const std::uint32_t now = clock_.TickCount();
  if (phase_ == TGamePhase::BattleRoom) {
    // Unsigned subtraction survives clock wraparound. For example, a lastStatus_ of 0xFFFFFF00 and
    // a now of 0x100 give 512 elapsed.
    if (statusDue_ || now - lastStatus_ >= knobs_.StatusPeriodMs) SendStatus();
    if (ackDue_) answers_ += UnitAck(ackCount_);
    ackDue_ = false;
    // Answers collected before any sync peer is known are dropped.
    if (!answers_.empty() && syncPeer_ != 0) client_->SendRun(syncPeer_, answers_, true);
    answers_.clear();
  } else if (phase_ == TGamePhase::Loading) {
    if (progress_ < 100 && now - lastProgress_ >= knobs_.ProgressPeriodMs) {
      // With a step of 30, progress goes 30, 60, 90, then 100. The check above then stops further
      // sends.
      progress_ = std::min(100, progress_ + knobs_.ProgressStep);
      lastProgress_ = now;
      client_->SendRun(dp::DPID_ALLPLAYERS, sim::Progress(static_cast<std::uint8_t>(progress_)), true);
    }
  } else if (phase_ == TGamePhase::Playing) {
    // While paused under this knob, no state is sent and tick_ does not advance.
    if (paused_ && knobs_.TicksStopWhilePaused) return;
    // A watcher owns no units: every report is the short "no unit here" form.
    client_->SendRun(dp::DPID_ALLPLAYERS, MissingUnitState(tick_), client_->Knobs().GuaranteedInPlay);
    ++unitStatesSent_;
    ++tick_;
  }
}

}  // namespace kvx::sim
