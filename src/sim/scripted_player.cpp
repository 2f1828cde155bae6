// A scripted player's game through its three phases; see scripted_player.h.
#include "sim/scripted_player.h"

#include <algorithm>

#include "sim/call_log.h"
#include "sim/scripted_game.h"
#include "wire/textdata.h"

namespace kvx::sim {

// Runs one scripted player through the battle room, loading and play, one Step per game tick. Step
// polls the TGameClient, passes each decoded sub-packet to HandleSub by its first byte, then runs
// the step of the current phase; HandleSub can change the phase, so the new phase's step already
// runs in that same Step. In the room the host queues its unit list per joiner from OnPlayerJoined
// and sends a few entries per step, while joiners answer with checksums and acks. EnterPlay gives
// each player a block of unit ids, and PlayStep then sends one run per tick. Enter must come
// before Step, which does nothing while Idle or Closed.
std::vector<TUnitType> DefaultUnitTypes() {
  std::vector<TUnitType> types;
  // Six types: ids step by 0x11 from one base, the checksum changes each byte with i, and values
  // run 1 to 6 (i = 2 gives base + 0x22 and value 3).
  for (std::uint32_t i = 0; i < 6; ++i) {
    types.push_back({0x3A2B0100u + i * 0x11u, 0xC0DE0000u ^ (i * 0x01010101u), true, static_cast<std::uint16_t>(1 + i)});
  }
  return types;
}

// A null client makes the other constructor build a fresh one.
TScriptedPlayer::TScriptedPlayer(TScriptedGame& game, int number, TPlayerSetup setup, TClock& clock)
    : TScriptedPlayer(game, number, std::move(setup), clock, nullptr) {}

TScriptedPlayer::TScriptedPlayer(TScriptedGame& game, int number, TPlayerSetup setup, TClock& clock,
                                 std::unique_ptr<TGameClient> client)
    : game_(game), number_(number), setup_(std::move(setup)), clock_(clock), client_(std::move(client)) {
  if (setup_.UnitTypes.empty()) setup_.UnitTypes = DefaultUnitTypes();
  // The call-log binding only reaches a client built here; a client handed in for a rematch keeps
  // the binding it was made with.
  const dp::TDirectPlayEntryPoints binding =
      setup_.CallLog != nullptr ? CallLogEntryPoints(setup_.Binding, *setup_.CallLog, "game") : setup_.Binding;
  if (!client_) client_ = std::make_unique<TGameClient>(binding, clock_, setup_.Name, setup_.Knobs);
  // Any join makes a fresh status due. Slots count from 1 in joining order and are never reset, so
  // each joiner gets its slot, the list start, then one presence entry per unit type.
  client_->OnPlayerJoined = [this](const TKnownPlayer& player) {
    statusDue_ = true;
    if (!host_ || phase_ != TGamePhase::BattleRoom) return;
    // The host tells a newcomer its slot, then announces its unit list to it.
    std::deque<std::string>& queue = unitQueue_[player.Id];
    queue.push_back(HostSlot(static_cast<std::uint8_t>(nextSlot_++)));
    queue.push_back(UnitListStart());
    for (const TUnitType& type : setup_.UnitTypes) queue.push_back(UnitPresence(type.Id, type.Enabled, type.Value));
  };
  // Dropping the leaver's queue stops BattleRoomStep from sending more unit-list entries to its
  // id.
  client_->OnPlayerLeft = [this](dp::DPID id) {
    unitQueue_.erase(id);
    statuses_.erase(id);
    progressSeen_.erase(id);
  };
}

dp::HRESULT TScriptedPlayer::Enter(bool host, const std::string& sessionName) {
  host_ = host;
  dp::HRESULT result = client_->Create();
  // On any other failure the phase stays Idle, so Step stays a no-op.
  if (result != dp::DP_OK && result != dp::DPERR_ALREADYINITIALIZED) return result;  // a rematch keeps its object
  result = host ? client_->Host(sessionName) : client_->Join(sessionName);
  if (result != dp::DP_OK) return result;
  phase_ = TGamePhase::BattleRoom;  // before the player exists, so newcomers are greeted
  result = client_->CreateLocalPlayer();
  if (result != dp::DP_OK) return result;
  const auto& known = client_->Players();
  // A joiner takes the second known player as the host and falls back to its own id when it knows
  // fewer than two. The host uses its own id.
  hostId_ = host || known.size() < 2 ? client_->LocalId() : known[1].Id;
  // The ready delay in BattleRoomStep counts from here.
  joinedAt_ = clock_.TickCount();
  statusDue_ = true;
  return dp::DP_OK;
}

void TScriptedPlayer::Leave() {
  client_->Close();
  client_->Release();
  phase_ = TGamePhase::Closed;
}

// Each other known player needs a status with the ready flag, and the host must have drained its
// queue for them. A player with no queue here counts as drained, so on a joiner only the statuses
// matter.
bool TScriptedPlayer::SeesEveryoneReady() const {
  if (!ready_) return false;
  for (const TKnownPlayer& player : client_->Players()) {
    if (player.Id == client_->LocalId()) continue;
    auto status = statuses_.find(player.Id);
    if (status == statuses_.end() || (status->second.Flags1 & kReadyFlag) == 0) return false;
    auto queue = unitQueue_.find(player.Id);
    if (queue != unitQueue_.end() && !queue->second.empty()) return false;
  }
  return true;
}

// Unknown ids, and every id before EnterPlay, give base 0.
std::uint32_t TScriptedPlayer::UnitBaseOf(dp::DPID id) const {
  auto it = bases_.find(id);
  return it == bases_.end() ? 0 : it->second;
}

dp::DPID TScriptedPlayer::IdOf(int number) const {
  if (number < 0 || number >= game_.PlayerCount()) return 0;
  return game_.Player(number).Client().LocalId();
}

// With a unit limit of 250, an owner ranked second and offset 2 give 250 + 2 = 252, cut to 16
// bits.
std::uint16_t TScriptedPlayer::UnitId(int owner, std::uint32_t offset) const {
  return static_cast<std::uint16_t>(UnitBaseOf(IdOf(owner)) + offset);
}

// Swapping empties extraRun_, so each appended run goes out exactly once.
std::string TScriptedPlayer::TakeExtra() {
  std::string run;
  run.swap(extraRun_);
  return run;
}

void TScriptedPlayer::Step() {
  if (phase_ == TGamePhase::Idle || phase_ == TGamePhase::Closed) return;
  const std::uint32_t now = clock_.TickCount();
  // All received traffic is handled before the phase step, so a phase change takes effect in this
  // same step.
  for (const TTrafficEntry& entry : client_->Poll()) Handle(entry);
  if (phase_ == TGamePhase::BattleRoom) BattleRoomStep(now);
  if (phase_ == TGamePhase::Loading) LoadingStep(now);
  if (phase_ == TGamePhase::Playing) PlayStep(now);
}

void TScriptedPlayer::Handle(const TTrafficEntry& entry) {
  if (entry.System || !entry.Decoded) return;
  for (const std::string& sub : entry.SubPackets) HandleSub(entry, sub);
}

void TScriptedPlayer::HandleSub(const TTrafficEntry& entry, const std::string& sub) {
  if (sub.empty()) return;
  const std::uint32_t now = clock_.TickCount();
  switch (static_cast<std::uint8_t>(sub[0])) {
    case 0x20:
      // A status of the wrong length is ignored; a newer status from the same sender replaces the
      // older one.
      if (sub.size() == kStatusLength) statuses_[entry.From] = ReadStatus(sub);
      break;
    case 0x02:
      // A request carries 0 in its middle value; the answer returns it non-zero.
      if (sub.size() == 13 && GetU32(sub, 5) == 0 && phase_ == TGamePhase::BattleRoom) {
        // The answer echoes the number and the asker's clock. The own time is ORed with 1 so the
        // middle value stays non-zero even at tick count 0 and is never taken for a request.
        client_->SendRun(entry.From, Ping(GetU32(sub, 1), now | 1u, GetU32(sub, 9)), true);
      }
      break;
    case 0x1A:
      // Only joiners handle unit-list packets, and only 14-byte ones from the host.
      if (host_ || sub.size() != 14 || entry.From != hostId_) break;
      // A sync start resets the count to 1. A presence entry is counted even when its type is
      // unknown, but only known types get a checksum, so start plus three presences gives an ack
      // count of 4.
      if (sub[1] == 0) {
        unitAckCount_ = 1;
        ackDue_ = true;
      } else if (sub[1] == 3) {
        const std::uint32_t id = GetU32(sub, 6);
        auto type = std::find_if(setup_.UnitTypes.begin(), setup_.UnitTypes.end(),
                                 [&](const TUnitType& t) { return t.Id == id; });
        if (type != setup_.UnitTypes.end()) unitAnswers_ += UnitChecksum(type->Id, type->Crc);
        ++unitAckCount_;
        ackDue_ = true;
      }
      break;
    case 0x08:
      // Newcomers are no longer learned. The progress timer starts now, so the first report comes
      // one ProgressPeriodMs later.
      if (!host_ && phase_ == TGamePhase::BattleRoom && entry.From == hostId_) {
        phase_ = TGamePhase::Loading;
        client_->LearnNewcomers = false;
        lastProgress_ = now;
      }
      break;
    case 0x2A:
      if (sub.size() >= 2) progressSeen_[entry.From] = static_cast<std::uint8_t>(sub[1]);
      break;
    case 0x15:
      if (!host_ && phase_ == TGamePhase::Loading && entry.From == hostId_) EnterPlay();
      break;
    case 0x19:
      // Only byte 1 == 0 (pause) is used: 1 records the sender as pauser, anything else clears it.
      // Speed requests are ignored.
      if (sub.size() >= 3 && sub[1] == 0) pausedBy_ = sub[2] == 1 ? entry.From : 0;
      break;
    default:
      break;
  }
}

void TScriptedPlayer::SendStatus() {
  TStatusFields status;
  status.MapName = game_.Setup().MapName;
  status.PlayerId = client_->LocalId();
  status.Side = setup_.Side;
  status.Colour = static_cast<std::uint8_t>(number_);
  // The colour is the player's number, and the flags carry only the ready bit.
  status.Flags1 = ready_ ? kReadyFlag : 0;
  status.CdMode = setup_.Knobs.CdMode;
  status.UnitLimit = game_.Setup().UnitLimit;
  client_->SendRun(dp::DPID_ALLPLAYERS, StatusSubPacket(status), true);
  // Sending resets the period timer and clears any pending change.
  lastStatus_ = clock_.TickCount();
  statusDue_ = false;
}

void TScriptedPlayer::RoomAction(const TRoomAction& action) {
  // Room actions arriving after the battle room are dropped.
  if (phase_ != TGamePhase::BattleRoom) return;
  const std::string run = action.IsChat ? ChatLine(setup_.Name, action.Text)
                                        : Alliance(client_->LocalId(), IdOf(action.Target), action.Allied);
  client_->SendRun(dp::DPID_ALLPLAYERS, run, true);
}

void TScriptedPlayer::BattleRoomStep(std::uint32_t now) {
  const TGameKnobs& knobs = setup_.Knobs;
  // Unsigned differences keep these periods right across a clock wrap.
  if (!ready_ && now - joinedAt_ >= knobs.ReadyAfterMs) {
    ready_ = true;
    statusDue_ = true;
  }
  if (statusDue_ || now - lastStatus_ >= knobs.StatusPeriodMs) SendStatus();
  if (now - lastPing_ >= knobs.PingPeriodMs) {
    lastPing_ = now;
    for (const TKnownPlayer& player : client_->Players()) {
      if (player.Id == client_->LocalId()) continue;
      // One number per target, wrapping 1..PingNumbers: with 100, the number after 100 is 1.
      pingNumber_ = pingNumber_ % knobs.PingNumbers + 1;
      client_->SendRun(player.Id, Ping(pingNumber_, 0, now), true);
    }
  }
  if (host_) {
    // At most UnitEntriesPerStep entries per joiner go in one run. With 8 and six types, slot,
    // start and six presences fit exactly into one step.
    for (auto& [id, queue] : unitQueue_) {
      std::string run;
      for (int i = 0; i < knobs.UnitEntriesPerStep && !queue.empty(); ++i) {
        run += queue.front();
        queue.pop_front();
      }
      if (!run.empty()) client_->SendRun(id, run, true);
    }
  } else if (!unitAnswers_.empty() || ackDue_) {
    std::string run = unitAnswers_;
    if (ackDue_) run += UnitAck(unitAckCount_);
    unitAnswers_.clear();
    ackDue_ = false;
    client_->SendRun(hostId_, run, true);
  }
  const std::string extra = TakeExtra();
  if (!extra.empty()) client_->SendRun(dp::DPID_ALLPLAYERS, extra, true);
}

void TScriptedPlayer::StartLoading() {
  // Joiners reach Loading through 0x08 in HandleSub instead.
  if (!host_ || phase_ != TGamePhase::BattleRoom) return;
  client_->SendRun(dp::DPID_ALLPLAYERS, LoadingStart(), true);
  phase_ = TGamePhase::Loading;
  client_->LearnNewcomers = false;
  lastProgress_ = clock_.TickCount();
}

void TScriptedPlayer::LoadingStep(std::uint32_t now) {
  const TGameKnobs& knobs = setup_.Knobs;
  // Progress rises by ProgressStep per period, capped at 100: with 25 and 200 ms, the fourth
  // report, 800 ms in, reaches 100.
  if (progress_ < 100 && now - lastProgress_ >= knobs.ProgressPeriodMs) {
    progress_ = std::min(100, progress_ + knobs.ProgressStep);
    lastProgress_ = now;
    client_->SendRun(dp::DPID_ALLPLAYERS, Progress(static_cast<std::uint8_t>(progress_)), true);
  }
  // Only the host sends the start, only once, and only after its own 100 and a 100 from every
  // other known player. Joiners enter play on 0x15.
  if (!host_ || startSent_ || progress_ < 100) return;
  for (const TKnownPlayer& player : client_->Players()) {
    if (player.Id == client_->LocalId()) continue;
    auto seen = progressSeen_.find(player.Id);
    if (seen == progressSeen_.end() || seen->second < 100) return;
  }
  client_->SendRun(dp::DPID_ALLPLAYERS, StartGame(), true);
  startSent_ = true;
  EnterPlay();
}

void TScriptedPlayer::EnterPlay() {
  phase_ = TGamePhase::Playing;
  tick_ = setup_.Knobs.FirstPlayTick;
  // Each player's block of unit ids follows the order of the players' ids.
  std::vector<dp::DPID> ids;
  // Games that know the same ids sort them alike and so agree on the blocks: ids 5, 9, 12 with
  // limit 250 give bases 0, 250, 500.
  for (const TKnownPlayer& player : client_->Players()) ids.push_back(player.Id);
  std::sort(ids.begin(), ids.end());
  const std::uint32_t limit = game_.Setup().UnitLimit;
  for (std::size_t rank = 0; rank < ids.size(); ++rank) bases_[ids[rank]] = static_cast<std::uint32_t>(rank) * limit;
  unitBase_ = bases_[client_->LocalId()];
  // The commander is created on the first play step.
  commanderDue_ = true;
}

std::string TScriptedPlayer::PlayActions(std::uint32_t now) {
  std::string run;
  const dp::DPID self = client_->LocalId();
  // The whole script is scanned each tick; this player's actions for this tick go out in script
  // order.
  for (const TPlayAction& action : game_.Setup().Play) {
    if (action.Player != number_ || action.Tick != tick_) continue;
    const std::uint16_t own = static_cast<std::uint16_t>(unitBase_ + action.Offset);
    switch (action.Kind) {
      case TPlayActionKind::Chat:
        run += ChatLine(setup_.Name, action.Text);
        break;
      case TPlayActionKind::CreateUnit: {
        // A new unit has value 500 and state 50 (under construction); finishing sets state 0. The
        // type is picked by offset modulo the list size.
        units_[own] = {500, 50};
        const TUnitType& type = setup_.UnitTypes[action.Offset % setup_.UnitTypes.size()];
        run += UnitCreate(static_cast<std::uint16_t>(type.Id), own, static_cast<std::int16_t>(100 + action.Offset * 16),
                          static_cast<std::int16_t>(40), static_cast<std::int16_t>(300 + number_ * 64));
        break;
      }
      case TPlayActionKind::FinishUnit:
        units_[own].State = 0;
        run += UnitFinished(own);
        break;
      case TPlayActionKind::Damage:
        // The target lies in Owner's block; the attacker is always this player's commander.
        run += Damage(UnitId(action.Owner, action.Offset),
                      static_cast<std::uint16_t>(unitBase_ + setup_.Knobs.StartUnitOffset),
                      static_cast<std::uint16_t>(action.Amount));
        break;
      case TPlayActionKind::Kill:
        units_.erase(own);
        // Killer 0 is sent as all ones (no killer); otherwise it is a unit in Owner's block.
        run += Death(own, action.Killer == 0 ? 0xFFFFFFFFu : UnitId(action.Owner, action.Killer));
        break;
      case TPlayActionKind::Share:
        run += Share(action.Metal, IdOf(action.Target), self, action.Amount);
        break;
      case TPlayActionKind::Speed:
        run += SpeedRequest(action.Value);
        break;
      case TPlayActionKind::Pause:
        run += Pause(true);
        pausedBy_ = self;
        // PlayStep sends the unpause once this deadline has passed.
        unpauseAt_ = now + action.DurationMs;
        unpauseDue_ = true;
        break;
      case TPlayActionKind::Alliance:
        run += Alliance(self, IdOf(action.Target), action.Allied);
        break;
      case TPlayActionKind::Raw:
        run += action.Text;
        break;
    }
  }
  return run;
}

void TScriptedPlayer::PlayStep(std::uint32_t now) {
  const TGameKnobs& knobs = setup_.Knobs;
  // The signed difference keeps the deadline right across a clock wrap.
  if (unpauseDue_ && static_cast<std::int32_t>(now - unpauseAt_) >= 0) {
    unpauseDue_ = false;
    pausedBy_ = 0;
    client_->SendRun(dp::DPID_ALLPLAYERS, Pause(false), knobs.GuaranteedInPlay);
  }
  // A pause from any player stops ticks: only extras go out and tick_ stays, so scripted actions
  // wait.
  if (pausedBy_ != 0 && knobs.TicksStopWhilePaused) {
    const std::string extra = TakeExtra();
    if (!extra.empty()) client_->SendRun(dp::DPID_ALLPLAYERS, extra, knobs.GuaranteedInPlay);
    return;
  }
  const std::uint32_t limit = std::max<std::uint32_t>(game_.Setup().UnitLimit, 1);
  // The reported unit cycles through the own block; with the default start unit offset 2, tick 1
  // gives base + 2, the commander, just inserted with value 3000 and state 0. max(…, 1) keeps a
  // zero limit from dividing.
  const std::uint16_t reported = static_cast<std::uint16_t>(unitBase_ + tick_ % limit + 1);
  if (commanderDue_) {
    const std::uint16_t commander = static_cast<std::uint16_t>(unitBase_ + knobs.StartUnitOffset);
    units_[commander] = {3000, 0};
  }
  auto unit = units_.find(reported);
  std::string run = unit == units_.end() ? MissingUnitState(tick_)
                                         : UnitState(tick_, unit->second.Value, unit->second.State, knobs.UnitStateLength);
  // Set only after this check, the finish goes out one tick after the creation.
  if (commanderFinishDue_) {
    run += UnitFinished(static_cast<std::uint16_t>(unitBase_ + knobs.StartUnitOffset));
    commanderFinishDue_ = false;
  }
  if (commanderDue_) {
    run += UnitCreate(knobs.StartUnitType, static_cast<std::uint16_t>(unitBase_ + knobs.StartUnitOffset),
                      static_cast<std::int16_t>(500 + number_ * 700), 60, static_cast<std::int16_t>(400 + number_ * 300));
    commanderDue_ = false;
    commanderFinishDue_ = true;
  }
  run += PlayActions(now);
  metal_ += 0.75f;
  energy_ += 12.5f;
  // Zero disables statistics; with 90 they go out on ticks 90, 180, and so on.
  if (knobs.StatsPeriodTicks != 0 && tick_ % knobs.StatsPeriodTicks == 0) {
    TStatsFields stats;
    stats.PlayerId = client_->LocalId();
    stats.Counters[0] = static_cast<std::uint32_t>(units_.size());
    stats.EnergyTotal = energy_;
    stats.EnergyStorage = 1000;
    stats.EnergyMax = 1000;
    stats.MetalTotal = metal_;
    stats.MetalStorage = 500;
    stats.MetalMax = 1000;
    run += Statistics(stats);
  }
  run += TakeExtra();
  // One run per tick, after which the tick advances.
  client_->SendRun(dp::DPID_ALLPLAYERS, run, knobs.GuaranteedInPlay);
  ++tick_;
}

}  // namespace kvx::sim
