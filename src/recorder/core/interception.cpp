// The game's traffic through the proxy: Send and Receive with the local delivery queue, the
// player table built from GetPlayerName, the recorder's own packets and texts, the take-over
// and departure steps and the catching of errors.
#include <algorithm>
#include <cstring>
#include <vector>

#include "recorder/core/recorder_library.h"
#include "recorder/core/player_name.h"
#include "recorder/core/recorder_text.h"
#include "recorder/core/shared_block.h"
#include "recorder/core/tdplay.h"
#include "wire/logging.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx::recorder {

namespace {

// Recorder-made runs go out in packets of about this size at most, cut between sub-packets.
constexpr std::size_t kMaxRunChunk = 2000;
// A queued packet the game refuses this often (its buffer stays too small) is dropped.
constexpr int kMaxRefusals = 8;
// Address blocks larger than this are not kept.
constexpr dp::DWORD kMaxAddressSize = 64 * 1024;

// Cuts a run into chunks of at most kMaxRunChunk bytes, cutting only between sub-packets. A single
// sub-packet longer than the limit stays whole in its own chunk, and an empty run gives no chunks.
// For example, sub-packets of 1500 and 800 bytes become two chunks of 1500 and 800.
std::vector<std::string> SplitRun(const std::string& run) {
  std::vector<std::string> chunks;
  if (run.size() <= kMaxRunChunk) {
    if (!run.empty()) chunks.push_back(run);
    return chunks;
  }
  std::size_t start = 0, pos = 0;
  while (pos < run.size()) {
    int n = TPacket::SplitLength(run, pos);
    // A non-positive length means SplitLength could not measure this sub-packet, so the rest of
    // the run is taken as one piece. The next line clamps any length that would run past the end.
    std::size_t length = n > 0 ? static_cast<std::size_t>(n) : run.size() - pos;
    if (length > run.size() - pos) length = run.size() - pos;
    // Cut before the current sub-packet when adding it would push the chunk past the limit. The
    // pos > start test keeps an empty chunk from being emitted.
    if (pos > start && pos + length - start > kMaxRunChunk) {
      chunks.push_back(run.substr(start, pos - start));
      start = pos;
    }
    pos += length;
  }
  if (pos > start) chunks.push_back(run.substr(start, pos - start));
  return chunks;
}

}  // namespace

// ---- player table ---------------------------------------------------------------------------

int TDPlay::IndexOfPlayer(dp::DPID id) const {
  // Slots are 1-based and slot 0 is never checked, so a result of 0 means the id is not in the
  // table.
  for (int i = FState->PlayerCount; i >= 1; --i)
    if (FState->Players[static_cast<std::size_t>(i)].Id == id) return i;
  return 0;
}

// Until the local id is known, entry 1 is taken as the local player. With an empty table the
// result is 0.
dp::DPID TDPlay::LocalPlayerId() const {
  if (FState->LocalIdKnown) return FState->LocalId;
  return FState->PlayerCount >= 1 ? FState->Players[1].Id : 0;
}

bool TDPlay::IsLocal(dp::DPID id) const {
  if (FState->LocalIdKnown) return id == FState->LocalId;
  return FState->PlayerCount >= 1 && id == FState->Players[1].Id;
}

// A HostIndex inside the table wins. Otherwise the host is entry 1 when this side hosts and entry
// 2 when it does not.
bool TDPlay::IsHostPlayer(dp::DPID id) const {
  const TSessionState& s = *FState;
  if (s.HostIndex >= 1 && s.HostIndex <= s.PlayerCount) return id == s.Players[static_cast<std::size_t>(s.HostIndex)].Id;
  if (s.IsHost) return s.PlayerCount >= 1 && id == s.Players[1].Id;
  return s.PlayerCount >= 2 && id == s.Players[2].Id;
}

int TDPlay::LatestRemote() {
  // The remote player heard from most recently; ticks wrap, so compare how long ago.
  const std::uint32_t now = Now();
  // Entry 2 is returned when no remote player has been heard yet. Unsigned subtraction keeps ages
  // right across a wrap: now 5 and LastHeard 0xFFFFFFF0 give an age of 21.
  int best = 2;
  bool found = false;
  std::uint32_t bestAge = 0;
  for (int i = 2; i <= FState->PlayerCount; ++i) {
    const TPlayerEntry& p = FState->Players[static_cast<std::size_t>(i)];
    if (!p.Heard) continue;
    const std::uint32_t age = now - p.LastHeard;
    if (!found || age < bestAge) {
      found = true;
      best = i;
      bestAge = age;
    }
  }
  return best;
}

// Stores the name and address of a player, refreshing an existing entry or adding a new one, and
// mirrors the names into the shared block when there is one.
void TDPlay::GetPlayerNameCore(dp::DPID id, const void* data, dp::DWORD dataSize) {
  TSessionState& s = *FState;
  const std::string name = NameFromRecord(data, dataSize);

  std::string address;
  dp::DWORD addressSize = 0;
  // A first call with no buffer asks for the size. Only a reported size from 1 byte to
  // kMaxAddressSize is fetched; any other result leaves the address empty.
  dp::HRESULT r = FDPlay->GetPlayerAddress(id, nullptr, &addressSize);
  if (r == dp::DPERR_BUFFERTOOSMALL && addressSize > 0 && addressSize <= kMaxAddressSize) {
    std::string buffer(addressSize, '\0');
    dp::DWORD got = addressSize;
    // On success the buffer is trimmed to the reported byte count, never grown past the
    // allocation. On failure the address is stored empty.
    if (FDPlay->GetPlayerAddress(id, buffer.data(), &got) == dp::DP_OK) buffer.resize(std::min(got, addressSize));
    else buffer.clear();
    address = std::move(buffer);
  }

  // A known player is refreshed, never added twice.
  if (int k = IndexOfPlayer(id); k >= 1) {
    TPlayerEntry& p = s.Players[static_cast<std::size_t>(k)];
    p.Name = name;
    p.Address = address;
    if (TSharedBlock* shared = Block()) shared->SetPlayerName(k, name);
    return;
  }
  // When the table is full, a new player is ignored.
  if (s.PlayerCount >= kMaxPlayers) return;

  int n = ++s.PlayerCount;
  TPlayerEntry entry;
  entry.Id = id;
  entry.Name = name;
  entry.Address = address;
  // The local player is entry 1 even when the game asks for someone else's name first.
  if (s.LocalIdKnown && id == s.LocalId && n > 1) {
    for (int j = n; j > 1; --j) s.Players[static_cast<std::size_t>(j)] = std::move(s.Players[static_cast<std::size_t>(j - 1)]);
    if (s.HostIndex >= 1) ++s.HostIndex;
    n = 1;
  }
  s.Players[static_cast<std::size_t>(n)] = std::move(entry);
  // Number is rewritten for every entry so it matches the slot after any shift.
  for (int j = 1; j <= s.PlayerCount; ++j) s.Players[static_cast<std::size_t>(j)].Number = static_cast<std::uint8_t>(j);

  // If the local player had quick base on, a join clears the flag in every slot of the array. Only
  // the host announces this.
  if (s.Players[1].QuickBase) {
    if (s.IsHost) SayToAll("New player. Quick base toggled off");
    for (TPlayerEntry& p : s.Players) p.QuickBase = false;
  }
  int votes = 0;
  for (int i = 1; i <= s.PlayerCount; ++i) votes += s.Players[static_cast<std::size_t>(i)].Voted ? 1 : 0;
  // Go needs votes from all players but one, and at least two votes. Three players with two votes
  // gives go; two players with one vote does not.
  s.VoteGo = votes >= s.PlayerCount - 1 && votes >= 2;

  // Only slots from n onward changed. After the local shift n is 1, so every name is pushed.
  if (TSharedBlock* shared = Block())
    for (int j = n; j <= s.PlayerCount; ++j) shared->SetPlayerName(j, s.Players[static_cast<std::size_t>(j)].Name);
}

// ---- Send and Receive -------------------------------------------------------------------------

dp::HRESULT TDPlay::SendCore(dp::DPID from, dp::DPID to, dp::DWORD flags, void* data, dp::DWORD dataSize, bool& sent,
                             dp::HRESULT& realResult) {
  // AnalysePacket may set HadChat, HadShare, Guaranteed and Modified, rewrite the recipient and
  // fill FOut. Those flags are cleared first so the previous packet's values do not carry over.
  RecordingStep();
  TSessionState& s = *FState;
  s.HadChat = s.HadShare = s.Guaranteed = false;
  if (data != nullptr) FPacket.assign(static_cast<const char*>(data), dataSize);
  else FPacket.clear();
  dp::DPID recipient = to;
  std::string& out = FOut;
  AnalysePacket(FPacket, from, recipient, out);
  if (s.Guaranteed) flags |= dp::DPSEND_GUARANTEED;
  // The recipient chosen by the analysis is used only for share packets without chat, or while
  // FakeWatch is set. Otherwise the game's own target stands.
  const dp::DPID chosen = ((s.HadShare && !s.HadChat) || s.FakeWatch) ? recipient : to;
  // Rewritten bytes are sent only when the packet was modified and the result is non-empty.
  // Modified is cleared on both paths.
  if (s.Modified && !out.empty()) {
    s.Modified = false;
    sent = true;
    realResult = FDPlay->Send(from, chosen, flags, out.data(), static_cast<dp::DWORD>(out.size()));
    return realResult;
  }
  s.Modified = false;
  sent = true;
  realResult = FDPlay->Send(from, chosen, flags, data, dataSize);
  return realResult;
}

dp::HRESULT TDPlay::ReceiveCore(dp::DPID* from, dp::DPID* to, dp::DWORD flags, void* data, dp::DWORD* dataSize,
                                bool& received) {
  // Queued local packets are served before any real Receive, so injected packets reach the game
  // ahead of further network traffic.
  RecordingStep();
  TSessionState& s = *FState;
  const dp::DWORD capacity = *dataSize;
  const bool peek = (flags & dp::DPRECEIVE_PEEK) != 0;

  // Take-over adds at most one give packet per non-peeking receive, and only when the queue is
  // empty.
  if (s.LocalQueue.empty() && s.TakeFrom && !peek) TakeOverStep(from);
  if (!s.LocalQueue.empty()) {
    TQueueEntry& head = s.LocalQueue.front();
    // The head is delivered only if the buffer holds both Needed and the wire size. Needed can
    // exceed the wire length. A peek leaves the head queued.
    if (data != nullptr && head.Needed <= capacity && head.Wire.size() <= capacity) {
      std::memcpy(data, head.Wire.data(), head.Wire.size());
      *from = head.From;
      *to = head.To;
      *dataSize = static_cast<dp::DWORD>(head.Wire.size());
      Log.AddBytes("final : ", head.Wire.data(), head.Wire.size());
      if (!peek) s.LocalQueue.pop_front();
      return dp::DP_OK;
    }
    *dataSize = head.Needed;
    if (++head.Refusals >= kMaxRefusals) {
      Log.Add("dropping a queued packet the game would not take: " + HexDump(head.Wire));
      s.LocalQueue.pop_front();
    }
    return dp::DPERR_BUFFERTOOSMALL;
  }

  const dp::HRESULT result = FDPlay->Receive(from, to, flags, data, dataSize);
  if (result != dp::DP_OK) return result;
  received = true;
  // A peeked message is not analysed here, so it is analysed once, when it is taken.
  if (peek || data == nullptr) return result;  // a peeked message is looked at when it is taken

  if (*from != dp::DPID_SYSMSG) {
    FPacket.assign(static_cast<const char*>(data), *dataSize);
    dp::DPID recipient = *to;
    std::string& out = FOut;
    AnalysePacket(FPacket, *from, recipient, out);
    // An unmodified packet reaches the game exactly as received.
    if (!s.Modified) return result;
    s.Modified = false;
    if (out.size() > capacity) {
      // The changed packet does not fit: it waits at the head of the queue, with its real
      // sender, and the game is told the exact size it needs.
      s.LocalQueue.push_front(TQueueEntry{out, *from, *to, static_cast<std::uint32_t>(out.size()), 0});
      *dataSize = static_cast<dp::DWORD>(out.size());
      return dp::DPERR_BUFFERTOOSMALL;
    }
    std::memcpy(data, out.data(), out.size());
    *dataSize = static_cast<dp::DWORD>(out.size());
    return result;
  }
  // Of system messages, only a destroy-player-or-group message during the battle room is
  // processed. Its first four bytes give the message type.
  if (*dataSize >= 4 && GetU32(std::string(static_cast<const char*>(data), 4), 0) == dp::DPSYS_DESTROYPLAYERORGROUP &&
      s.Phase == kBattleRoom)
    DepartureStep(data, *dataSize);
  return result;
}

// ---- the recorder's own packets and texts -------------------------------------------------------

void TDPlay::QueueForLocalGame(const std::string& run, dp::DPID from) {
  TQueueEntry entry;
  // The packet is addressed to the local player. Needed is the larger of run+10 and the wire
  // length, so a 100-byte run whose wire form is 95 bytes needs 110.
  entry.Wire = TPacket::CreateWithBody(run).ToWire();
  entry.From = from;
  entry.To = LocalPlayerId();
  entry.Needed = static_cast<std::uint32_t>(std::max(run.size() + 10, entry.Wire.size()));
  FState->LocalQueue.push_back(std::move(entry));
  Log.Add("adding " + HexDump(run));
}

// For each chunk: with sendFlag set, it is sent guaranteed from the local player to `to`. With
// localFlag set, it is queued for the local game as if sent by the most recently heard remote
// player.
void TDPlay::SendSub(const std::string& run, dp::DPID to, bool sendFlag, bool localFlag, bool record) {
  for (const std::string& chunk : SplitRun(run)) {
    if (sendFlag) {
      std::string wire = TPacket::CreateWithBody(chunk).ToWire();
      FDPlay->Send(LocalPlayerId(), to, dp::DPSEND_GUARANTEED, wire.data(), static_cast<dp::DWORD>(wire.size()));
    }
    dp::DPID told = 0;
    if (localFlag) {
      told = FState->Players[static_cast<std::size_t>(LatestRemote())].Id;
      QueueForLocalGame(chunk, told);
    }
    // Injected runs of the running game are part of it: once, in the local player's name when
    // sent, else in the name the local game is told.
    if (record && FState->Phase == kPlaying && (sendFlag || localFlag))
      RecordRun(chunk, sendFlag ? 1 : IndexOfPlayer(told));
  }
}

void TDPlay::SayToAll(const std::string& text) {
  Log.Add("sending string " + text);
  // Behind the 0x05 type byte, the text is cut or zero-padded to exactly kChatTextSize bytes. It
  // is sent to everyone and also shown locally, without being recorded.
  std::string line = ChatText(text);
  line.resize(kChatTextSize, '\0');
  SendSub('\x05' + line, dp::DPID_ALLPLAYERS, true, true, false);
}

void TDPlay::SayLocal(const std::string& text) {
  Log.Add("sending string " + text);
  std::string line = ChatText(text);
  line.resize(kChatTextSize, '\0');
  // Same as SayToAll, except localFlag alone is set, so only the local game shows the text.
  SendSub('\x05' + line, dp::DPID_ALLPLAYERS, false, true, false);
}

void TDPlay::CrashNotice() {
  // A three-byte run goes to every player and to the local game before the notice lines.
  SendSub(std::string("\x19\x00\x01", 3), dp::DPID_ALLPLAYERS, true, true);
  SayToAll("The affected person is: " + ForeignText(FState->Players[1].Name));
  SayToAll("The recorder has caused an illegal operation. It is possible");
  SayToAll("that it will continue to do so until you shut it down. If");
  SayToAll("you want to help us fix this bug, do the following:");
  SayToAll(" 1)  Type .crash and unpause. This will cause TA to quit.");
  SayToAll(" 2)  Send the file \"errorlog.txt\" from your TA dir to us.");
  SayToAll("     Please send the file immediately after TA exits.");
  SayToAll("You can shutdown the recorder by typing .panic (hopefully)");
}

void TDPlay::ErrorCaught(const char* firstLine, const std::string& message) {
  Log.Add(std::string(firstLine) + ": " + message);
  TSessionState& s = *FState;
  // Errors raised while finishing the recording are only logged, so the call to RaiseToGame still
  // happens when it is set.
  if (s.Rethrow) {
    // The players asked for the game's own error handling: keep what was recorded first.
    try {
      FinishRecording();
    } catch (...) {
      Log.Add("error while finishing the recording");
    }
    if (FLibrary.Services().RaiseToGame) FLibrary.Services().RaiseToGame();
    return;
  }
  if (s.CrashNoticeShown) return;  // shown once per session; later errors are only logged
  s.CrashNoticeShown = true;
  // This runs while an error is being handled, so failures while showing the notice are logged and
  // not passed on.
  try {
    SayToAll(firstLine);
    SayToAll(ForeignText(message));
    CrashNotice();
  } catch (...) {
    Log.Add("error while showing the crash notice");
  }
}

// ---- take-over and departure ------------------------------------------------------------------

void TDPlay::TakeOverStep(dp::DPID*) {
  // Each call gives one unit of the TakeFrom player, numbered UnitBase plus TakeCounter, to the
  // local player. The give is queued as if that player had sent it.
  TSessionState& s = *FState;
  Log.Add("inserting give data");
  const dp::DPID target = *s.TakeFrom;
  const int t = IndexOfPlayer(target);
  const TPlayerGame* game = s.PlayerGame(t);
  // Take-over ends at once when the target is not in the table, the unit limit is zero, or the
  // target's unit base is unknown.
  if (t < 1 || s.MaxUnits == 0 || game == nullptr || game->UnitBase == kUnknownUnitBase) {
    s.TakeFrom.reset();
    return;
  }
  const auto u = static_cast<std::uint16_t>(game->UnitBase + s.TakeCounter);
  // The 24-byte give record holds the type at byte 0, the unit at byte 1, the new owner at byte 3
  // and the low 16 bits of the slot value at byte 11.
  std::string give(24, '\0');
  give[0] = '\x14';
  PutU16(give, 1, u);
  PutU32(give, 3, LocalPlayerId());
  const TUnitSlot* slot = s.Unit(u);
  PutU16(give, 11, static_cast<std::uint16_t>(slot != nullptr ? slot->Value & 0xFFFF : 0));
  give[17] = '\x64';
  give[18] = '\x7F';
  // Only slots in state 0 are given and recorded. The counter still advances past the other slots.
  if (slot != nullptr && slot->State == 0) {
    QueueForLocalGame(give, target);
    if (s.Phase == kPlaying) RecordRun(give, t);
  }
  // The signed compare ends take-over once TakeCounter reaches MaxUnits-2, for example at 248 when
  // MaxUnits is 250. A refusal naming the target is then sent to all players.
  if (static_cast<std::int32_t>(s.TakeCounter) >= static_cast<std::int32_t>(s.MaxUnits) - 2) {
    Log.Add("rejecting");
    std::string refusal(6, '\0');
    refusal[0] = '\x1B';
    PutU32(refusal, 1, target);
    refusal[5] = '\x06';
    SendSub(refusal, dp::DPID_ALLPLAYERS, true, false);
    s.TakeFrom.reset();
  }
  ++s.TakeCounter;
}

void TDPlay::DepartureStep(const void* message, dp::DWORD size) {
  TSessionState& s = *FState;
  // Layout read from the message: player type at offset 4 and player id at offset 8. Groups are
  // ignored. An unknown id is logged as player 0 and goes no further.
  if (size < 12) return;
  const std::string head(static_cast<const char*>(message), 12);
  if (GetU32(head, 4) != dp::DPPLAYERTYPE_PLAYER) return;
  const int k = IndexOfPlayer(GetU32(head, 8));
  Log.Add("Begin processing sys");
  Log.Add("Player " + std::to_string(k) + " left");
  if (k == 0) return;
  TSharedBlock* shared = Block();
  // Later entries move down one slot, each move mirrored in the shared block. The freed last slot
  // is then cleared in both places.
  for (int j = k; j < s.PlayerCount; ++j) {
    s.Players[static_cast<std::size_t>(j)] = std::move(s.Players[static_cast<std::size_t>(j + 1)]);
    if (shared != nullptr) shared->MovePlayer(j + 1, j);
  }
  s.Players[static_cast<std::size_t>(s.PlayerCount)] = TPlayerEntry{};
  if (shared != nullptr) shared->ClearPlayer(s.PlayerCount);
  --s.PlayerCount;
  // HostIndex is cleared if the host left, or follows its entry down one slot. Go is then
  // recomputed with the same rule as on a join.
  if (s.HostIndex == k) s.HostIndex = 0;
  else if (s.HostIndex > k) --s.HostIndex;
  int votes = 0;
  for (int i = 1; i <= s.PlayerCount; ++i) votes += s.Players[static_cast<std::size_t>(i)].Voted ? 1 : 0;
  s.VoteGo = votes >= s.PlayerCount - 1 && votes >= 2;
  Log.Add("End processing sys");
}

}  // namespace kvx::recorder
