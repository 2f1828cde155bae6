// The battle room: pings, chat commands, watchers joining and leaving, the rounds that
// announce the recorded players, and each watcher's unit-list synchronisation; then the
// launch.
#include <algorithm>
#include <stdexcept>

#include "protocol/builder_forms.h"
#include "replayer/engine/result_text.h"
#include "replayer/engine/taserver.h"
#include "wire/logging.h"
#include "wire/textdata.h"

namespace kvx {

namespace {

// Shorter messages cannot be game packets (header of seven bytes and a type byte), and a
// system message needs its type and the player id at offset 8.
constexpr std::size_t kMinGameMessage = 8;
constexpr std::size_t kMinSystemMessage = 12;
constexpr std::size_t kSystemIdAt = 8;
// awaitAcks gives up once its wait counter passes this. The counter starts at 0 when a send pass
// ends and rises by one each round, so the resend happens on the eleventh waiting round.
constexpr int kSyncTimeoutRounds = 10;
constexpr std::size_t kUnitAckLength = 12;  // the acknowledged count ends at offset 11

// Only ASCII a-z are raised, so chat commands match in any case; every other byte, including
// non-ASCII ones, passes through unchanged.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string Num(std::int64_t value) { return std::to_string(value); }

// Builds one unit entry as FUnitSync takes it: the unit type byte, a sub-type byte, then three
// 32-bit words (zero, the unit id and the tail value), 14 bytes in all.
std::string UnitBlock(std::uint8_t subType, std::uint32_t id, std::uint32_t tail) {
  std::string block;
  block.push_back(static_cast<char>(TUnit::kType));
  block.push_back(static_cast<char>(subType));
  AppendU32(block, 0);
  AppendU32(block, id);
  AppendU32(block, tail);
  return block;
}

}  // namespace

// Every sub-packet of a message as its own decoded packet; stops at a damaged packet.
template <class F>
static void ForEachSubPacket(const std::string& wireMessage, F&& handle) {
  // The handler works on a copy; SplitFirst moves the leading packet of rest into first. The loop
  // ends when rest is used up or the handler returns false.
  std::string rest = wireMessage;
  // Each split takes at least one byte of a packet of at most kMaxGamePacket bytes.
  for (std::size_t splits = 0; !rest.empty() && splits <= kMaxGamePacket; ++splits) {
    std::string first;
    TPacket::SplitFirst(rest, first);
    const TPacket packet = TPacket::CreateFromWire(first);
    // An empty sub-packet, or one that decoded to the checksum-error or no-data text, drops the
    // rest of the message as well.
    if (packet.Data.size() <= kFirstSubPacket || packet.Data == kChecksumErrorText || packet.Data == kNoDataText)
      return;
    if (!handle(packet)) return;
  }
}

// Runs on every timer tick. It drains all queued messages each tick, but the announcement and sync
// round runs only on every tenth tick. The ident lists the live ids of recorded players 1..n;
// those arrays are indexed from 1.
void TAServer::BattleRoomTick() {
  const int n = FRecordedCount;
  std::vector<std::uint32_t> ids;
  for (int k = 1; k <= n; ++k) ids.push_back(FLiveId[k]);
  const TIdent2 ident(ids);

  // Every queued message is handled: a burst of joins must not hold back the rounds.
  TNetMessage message;
  while (ReceiveMessage(message)) {
    const int k = RecordedIndexOfLiveId(message.To);
    if (message.From == dp::DPID_SYSMSG) {
      // Each local recorded player gets its own copy of a system message. Handling only the copy
      // for player 1 keeps one join from being counted once per recorded player.
      if (k == 1) HandleBattleRoomSystem(message);
      continue;
    }
    // Our own packets to all players reach our other local players too.
    if (IsRecordedId(message.From) || message.Data.size() < kMinGameMessage) continue;
    HandleBattleRoomPacket(message, k);
  }

  // FCounter counts ticks. The round below runs when it reaches 10 and then resets it to 0, so a
  // round happens on every tenth tick.
  if (++FCounter <= 9) return;

  SendGuaranteedFrom(1, dp::DPID_ALLPLAYERS, ident);
  // Recorded players are numbered 1..n and watchers follow in list order from n+1. With two
  // recorded players, the first two watchers are 3 and 4.
  for (int k = 1; k <= n; ++k) SendGuaranteedFrom(1, dp::DPID_ALLPLAYERS, TIdent3(FLiveId[k], k));
  for (std::size_t j = 0; j < FWatchers.PlayerCount(); ++j)
    SendGuaranteedFrom(1, dp::DPID_ALLPLAYERS, TIdent3(FWatchers.PlayerAt(j).Id, n + 1 + static_cast<int>(j)));
  SendRecordedStatuses(false);

  FCounter = 0;
  int ready = 0;
  // Only the first limit watchers in list order take part in the unit sync. Later ones get a
  // single notice, and they still count toward the watcher-mode hint below.
  const int limit = WatcherLimit();
  int taking = 0;
  for (std::size_t j = 0; j < FWatchers.PlayerCount(); ++j) {
    TPlayer& w = FWatchers.PlayerAt(j);
    if (static_cast<int>(j) < limit) {
      ++taking;
      SyncStep(w, static_cast<int>(j), ready);
    } else if (!w.OverLimitNoticed) {
      SendChat(1, "*** No room: at most " + Num(limit) + " watchers can watch this demo");
      w.OverLimitNoticed = true;
    }
    if (w.Status && w.Status->IsWatcher() && !w.HintShown) {
      SendChat(1, "Please consider joining as a regular player");
      SendChat(1, "instead of a watcher, since you are missing");
      SendChat(1, "many of the new features in this mode");
      w.HintShown = true;
    }
  }
  // ready counts only watchers in sync state 7 whose status says ready. Launch therefore waits
  // until every taking watcher has finished the sync and clicked ready. The statuses are re-sent
  // with their launch flags just before the launch.
  if (taking > 0 && ready == taking && LaunchAllowed()) {
    SendRecordedStatuses(true);
    LaunchButton();
  }
}

// The message type is at offset 0 and the player id at offset 8. Ids of our own recorded players
// are ignored. A repeated create or destroy does not change FWatcherCount or the list, but
// ListPlayers still runs.
void TAServer::HandleBattleRoomSystem(const TNetMessage& message) {
  if (message.Data.size() < kMinSystemMessage) return;
  const std::uint32_t type = GetU32(message.Data, 0);
  const dp::DPID id = GetU32(message.Data, kSystemIdAt);
  if (type == dp::DPSYS_CREATEPLAYERORGROUP && !IsRecordedId(id)) {
    if (FWatchers.FindPlayer(id) == nullptr) {
      ++FWatcherCount;
      FWatchers.AddPlayer(id);
    }
    ListPlayers();
  } else if (type == dp::DPSYS_DESTROYPLAYERORGROUP && !IsRecordedId(id)) {
    if (FWatchers.FindPlayer(id) != nullptr) {
      --FWatcherCount;
      FWatchers.RemovePlayer(id);
    }
    ListPlayers();
  }
}

void TAServer::HandleBattleRoomPacket(const TNetMessage& message, int k) {
  ForEachSubPacket(message.Data, [&](const TPacket& packet) {
    const std::size_t length = packet.Data.size() - kFirstSubPacket;
    switch (packet.FirstType()) {
      case TPing::kType: {
        // A ping is answered from the recorded player it was addressed to, back to its sender. One
        // addressed to no recorded player (k 0) is ignored.
        if (k == 0 || length < TPing::kLength) break;
        const TPing ping = TPing::CreateCopy(packet);
        const TPing answer(ping.GetPingC(), ping.GetPingA(), 1000000 + FServices.Random(1000000));
        View().AddLine(TViewList::Com, "Ping");
        SendGuaranteedFrom(k, message.From, answer);
        break;
      }
      case TChat::kType: {
        // Chat reaches every local player, so only the copy to player 1 is shown and acted on. One
        // text can carry several commands, and each one found is applied.
        if (k != 1) break;
        const std::string text = TChat::CreateCopy(packet).GetText();
        View().AddLine(TViewList::Chat, text);
        const std::string upper = Upper(text);
        if (upper.find(".LAUNCH") != std::string::npos) SendChat(1, "*** .launch is now obsolete. Just click in!");
        // Every unit type kept from watcher reports is applied to FUnitSync in the order it was
        // first seen, one kUnitEntrySize entry at a time; a short tail is ignored. Then every
        // watcher, including those over the limit, restarts the sync from state 0 with its
        // verdicts cleared and SentCount one higher.
        if (upper.find(".RESYNC") != std::string::npos) {
          for (std::uint32_t id : FNewUnitOrder) {
            const std::string& blocks = FNewUnits[id];
            for (std::size_t at = 0; at + kUnitEntrySize <= blocks.size(); at += kUnitEntrySize)
              FUnitSync.ApplyEntry(blocks.substr(at, kUnitEntrySize));
          }
          for (std::size_t j = 0; j < FWatchers.PlayerCount(); ++j) {
            TPlayer& w = FWatchers.PlayerAt(j);
            EnterSyncState0(w);
            ++w.SentCount;
          }
        }
        // Toggles on each command. SendRecordedStatuses reads the flag when it sets the status
        // flags.
        if (upper.find(".NOCHEAT") != std::string::npos) FNoCheat = !FNoCheat;
        break;
      }
      case TUnit::kType: {
        // Watchers report to every player; only the copy to player 1 counts.
        if (k != 1) break;
        if (TPlayer* w = FWatchers.FindPlayer(message.From)) HandleUnitReport(*w, packet);
        break;
      }
      case TIdent::kType: {
        if (length < TIdent::kLength) break;
        // Only known watchers are tracked, and each new status replaces the last.
        if (TPlayer* w = FWatchers.FindPlayer(message.From)) w->Status = TIdent::CreateCopy(packet);
        break;
      }
      default:
        break;
    }
    return true;
  });
}

// A checksum report for a type the demo knows moves the id into the matched or differing set.
// ExtraUnitId always counts as matched. The counts are then the set sizes, so a repeated report
// counts once. A sub-type 4 report carries the watcher's acknowledged entry count.
void TAServer::HandleUnitReport(TPlayer& watcher, const TPacket& packet) {
  const std::size_t length = packet.Data.size() - kFirstSubPacket;
  const TUnit unit = TUnit::CreateCopy(packet);
  if (unit.GetSubType() == kUnitSubChecksum) {
    if (length < TUnit::kLength) return;
    const std::uint32_t id = unit.GetUnitId();
    const std::uint32_t crc = unit.GetUnitCrc();
    if (const UnitEntry* entry = FUnitSync.FindUnit(id)) {
      if (crc == entry->Crc || id == ExtraUnitId) {
        watcher.DifferingIds.erase(id);
        watcher.MatchedIds.insert(id);
      } else {
        watcher.MatchedIds.erase(id);
        watcher.DifferingIds.insert(id);
      }
      watcher.UnitsMatched = static_cast<std::int32_t>(watcher.MatchedIds.size());
      watcher.CrcErrors = static_cast<std::int32_t>(watcher.DifferingIds.size());
      return;
    }
    // A type the demo does not know, kept for ".RESYNC" (the latest checksum wins).
    auto known = FNewUnits.find(id);
    if (known == FNewUnits.end()) {
      // Once kMaxNewUnits types are kept, new types are dropped and the log line is written only
      // the first time.
      if (FNewUnits.size() >= kMaxNewUnits) {
        if (!FNewUnitsFullNoticed) Log.AddInt("unknown unit list full: ", static_cast<std::int32_t>(kMaxNewUnits));
        FNewUnitsFullNoticed = true;
        return;
      }
      FNewUnitOrder.push_back(id);
      known = FNewUnits.emplace(id, std::string()).first;
    }
    // The kept pair is a presence entry followed by a checksum entry, and it replaces any earlier
    // pair for this id.
    known->second = UnitBlock(kUnitSubPresence, id, 0xFFFF0101u) + UnitBlock(kUnitSubChecksum, id, crc);
  } else if (unit.GetSubType() == 4) {
    if (length < kUnitAckLength) return;
    watcher.AckCount = unit.GetAckCount();
  }
}

// Clears only the unit verdicts. SentCount, SyncIndex and AckCount keep their values, and the next
// SyncStep round in state 0 sends the slot and start packets again.
void TAServer::EnterSyncState0(TPlayer& watcher) {
  watcher.SyncState = 0;
  watcher.MatchedIds.clear();
  watcher.DifferingIds.clear();
  watcher.UnitsMatched = 0;
  watcher.CrcErrors = 0;
}

// Each recorded player's recorded status is re-sent from that player with its live id. Before
// launch, flags2 bit 5 is set exactly when no-cheat is off. At launch with no-cheat off,
// SetFlags2To8 runs and then bit 5 is set; with no-cheat on, flags2 stays as recorded. A player
// without a usable status is reported once and skipped.
void TAServer::SendRecordedStatuses(bool atLaunch) {
  for (int k = 1; k <= FRecordedCount; ++k) {
    std::optional<TIdent> status = RecordedStatus(k);
    if (!status) {
      if (!FStatusNoticed[k])
        View().AddLine(TViewList::Com, "No usable status recorded for " + FRecorded[k].Name);
      FStatusNoticed[k] = true;
      continue;
    }
    status->SetPlayerId(FLiveId[k]);
    status->SetFlags1Bit7(true);
    if (!atLaunch) {
      status->SetFlags2Bit5(!FNoCheat);
    } else if (!FNoCheat) {
      status->SetFlags2To8();
      status->SetFlags2Bit5(true);
    }
    SendGuaranteedFrom(k, dp::DPID_ALLPLAYERS, *status);
  }
}

// The sync steps are: 0 sends the slot and start packets; 1 streams the entries; 2 waits for acks;
// 3 reports CRC errors and missing units; 4 streams the entries again with ack set; 5 waits again;
// 6 announces completion; 7 only counts ready. Any other state starts over.
void TAServer::SyncStep(TPlayer& w, int position, int& ready) {
  const int n = FRecordedCount;
  const int unitCount = static_cast<int>(FUnitSync.UnitCount());
  // With Sync 10 this is 100 entries per round, so 250 units take three rounds of state 1 (100,
  // 100 and 50). A pass that finishes early leaves the rest of its burst unused.
  const int burst = 10 * FSettings.Sync;
  auto sendEntries = [&](bool ack, const std::string& doneLine, int nextState) {
    for (int i = 0; i < burst; ++i) {
      const std::string entry = FUnitSync.MakeEntryPacket(static_cast<std::size_t>(w.SyncIndex), ack);
      // Only an entry of exactly kUnitEntrySize is sent, without its first byte, which
      // CreateWithType supplies as the type. Any other entry still advances the index and
      // SentCount.
      if (entry.size() == kUnitEntrySize)
        SendGuaranteedFrom(1, w.Id, TPacket::CreateWithType(TUnit::kType, entry.substr(1)));
      ++w.SyncIndex;
      ++w.SentCount;
      if (w.SyncIndex >= unitCount) {
        w.SyncIndex = 0;
        SendChat(1, doneLine + Num(w.SentCount));
        w.SyncState = nextState;
        return;
      }
    }
  };
  // SyncIndex serves here as the wait counter. Worked example with 250 units: SentCount starts at
  // 1, reaches 251 after pass one and 501 after the ack pass. Resync 2 restarts it at unitCount+1
  // = 251, so a full resend again ends at 501.
  auto awaitAcks = [&](int matchState, const std::string& resyncLine, int resendState, std::int32_t resendCount) {
    ++w.SyncIndex;
    if (w.AckCount == w.SentCount) w.SyncState = matchState;
    if (w.SyncIndex > kSyncTimeoutRounds) {
      SendChat(1, "*** Current ack status: " + Num(w.AckCount) + " of " + Num(w.SentCount));
      SendChat(1, resyncLine);
      w.SyncState = resendState;
      w.SyncIndex = 0;
      w.SentCount = resendCount;
    }
  };

  switch (w.SyncState) {
    case 0: {
      Log.AddInt("ta-id : ", n + position);
      if (auto slot = PlayerSlotPacket(n + position)) SendGuaranteedFrom(1, w.Id, *slot);
      SendGuaranteedFrom(1, w.Id, SyncStartPacket());
      w.SyncState = 1;
      w.SyncIndex = 0;
      break;
    }
    case 1:
      sendEntries(false, "*** Sent all units - ", 2);
      break;
    case 2:
      awaitAcks(3, "*** Attempting resync", 1, 1);
      break;
    case 3:
      if (w.CrcErrors != 0) SendChat(1, "*** You have CRC errors on " + Num(w.CrcErrors) + " units!");
      if (unitCount > w.UnitsMatched)
        SendChat(1, "*** You are missing " + Num(unitCount - w.UnitsMatched) + " of " + Num(unitCount) + " units!");
      w.SyncState = 4;
      w.SyncIndex = 0;
      break;
    case 4:
      sendEntries(true, "*** Sent ack on all units - ", 5);
      break;
    case 5:
      awaitAcks(6, "*** Attempting resync 2", 4, unitCount + 1);
      break;
    case 6:
      SendChat(1, "*** Unit sync is complete");
      w.SyncState = 7;
      break;
    case 7:
      if (w.Status && w.Status->IsReady()) ++ready;
      break;
    default:
      EnterSyncState0(w);
      break;
  }
}

// Every taking watcher must be in state 7. Each one whose id is not above the highest recorded
// live id is told to rejoin (an equal id counts too), and all of them are told before false is
// returned.
bool TAServer::LaunchAllowed() {
  const int limit = WatcherLimit();
  const int taking = std::min(limit, static_cast<int>(FWatchers.PlayerCount()));
  if (taking == 0) {
    View().ShowError("You must join the server with TA _before_ you press launch!");
    return false;
  }
  for (int j = 0; j < taking; ++j)
    if (FWatchers.PlayerAt(static_cast<std::size_t>(j)).SyncState < 7) {
      SendChat(1, "*** Please wait for sync");
      return false;
    }
  // A watcher whose id ranks below a recorded player's would number its units differently
  // from the recording.
  dp::DPID highest = 0;
  for (int k = 1; k <= FRecordedCount; ++k) highest = std::max(highest, FLiveId[k]);
  bool allowed = true;
  for (int j = 0; j < taking; ++j) {
    const TPlayer& w = FWatchers.PlayerAt(static_cast<std::size_t>(j));
    if (w.Id > highest) continue;
    const std::string name = PlayerShortName(w.Id).value_or(Num(w.Id));
    SendChat(1, "*** " + name + ": please leave and join again");
    allowed = false;
  }
  return allowed;
}

// The timer is stopped first, so no battle-room tick runs during the launch. Player 1's number is
// sent both first and last, around the recorded players' and the watchers' numbers.
bool TAServer::Launch() {
  if (!LaunchAllowed()) return false;
  FTimer.SetEnabled(false);
  const int n = FRecordedCount;
  const int taking = std::min(WatcherLimit(), static_cast<int>(FWatchers.PlayerCount()));
  SendGuaranteedFrom(1, dp::DPID_ALLPLAYERS, TPlayerNo(FLiveId[1], 1));
  for (int k = 2; k <= n; ++k) SendGuaranteedFrom(1, dp::DPID_ALLPLAYERS, TPlayerNo(FLiveId[k], k));
  for (int j = 0; j < taking; ++j)
    SendGuaranteedFrom(1, dp::DPID_ALLPLAYERS, TPlayerNo(FWatchers.PlayerAt(static_cast<std::size_t>(j)).Id, n + 1 + j));
  SendGuaranteedFrom(1, dp::DPID_ALLPLAYERS, TPlayerNo(FLiveId[1], 1));

  dp::DWORD size = 0;
  // The first call, with no buffer, only asks for the size. The buffer is made of 64-bit words for
  // alignment, with one extra word to round up.
  if (FDirectPlay->GetSessionDesc(nullptr, &size) == dp::DPERR_BUFFERTOOSMALL && size >= sizeof(dp::DPSESSIONDESC2)) {
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    size = static_cast<dp::DWORD>(buffer.size() * sizeof(std::uint64_t));
    if (FDirectPlay->GetSessionDesc(buffer.data(), &size) == dp::DP_OK) {
      auto* desc = reinterpret_cast<dp::DPSESSIONDESC2*>(buffer.data());
      // The third byte of dwUser1 tells the joined games that the game is starting.
      desc->dwUser1 = (desc->dwUser1 & 0xFF00FFFFu) | (0x32u << 16);
      FDirectPlay->SetSessionDesc(desc, 0);
    }
  }
  SendGuaranteedFrom(1, dp::DPID_ALLPLAYERS, LaunchPacketA());
  SendGuaranteedFrom(1, dp::DPID_ALLPLAYERS, LaunchPacketB());
  return true;
}

// Works only while active and in the battle room. On success, StartLoading switches the timer
// handler to the loading phase.
bool TAServer::LaunchButton() {
  if (!FActive || FPhase != TPhase::BattleRoom || !Launch()) return false;
  View().ShowPage(TServerPage::Loading);
  StartLoading();
  return true;
}

}  // namespace kvx
