// The messages between the recorders of one game: extension messages, relayed chat lines and map
// positions, as sent and as met during play.
#include "recorder/peers/peer_messages.h"

#include "recorder/core/recorder_library.h"
#include "recorder/core/recorder_text.h"
#include "recorder/core/shared_block.h"
#include "recorder/core/tdplay.h"
#include "wire/textdata.h"

namespace kvx::recorder {

namespace {

// The game-memory reports are shown from this date on.
constexpr int kMemoryReportYear = 2001, kMemoryReportMonth = 4, kMemoryReportDay = 3;

}  // namespace

void AddToInbox(TPeerSession& peers, const std::string& payload) {
  if (payload.empty()) return;  // nothing for the outside program to take
  while (peers.Inbox.size() >= kMaxInboxEntries) peers.Inbox.pop_front();
  peers.Inbox.push_back(payload.substr(0, kMaxPayload));
}

void SendToPeers(TDPlay& proxy, const std::string& run) {
  TSessionState& s = proxy.State();
  for (int i = 2; i <= s.PlayerCount; ++i) {
    const TPlayerEntry& p = s.Players[static_cast<std::size_t>(i)];
    if (p.ExtRecorder) proxy.SendSub(run, p.Id, true, false, false);
  }
  // Once in the demo, in the local player's name, however many peers heard it.
  proxy.RecordRun(run, 1);
}

bool MemoryReportsShown(TDPlay& proxy) {
  return DaysSince1899(proxy.Library().Services().DateTime.Now()) >=
         DaysSince1899(kMemoryReportYear, kMemoryReportMonth, kMemoryReportDay);
}

std::string MemoryReportText(const std::string& playerName, std::uint32_t word) {
  return ForeignText(playerName) + " changed memory " + std::to_string(static_cast<std::int32_t>(word));
}

void ExtensionMessageReceived(TDPlay& proxy, const std::string& sub, int k) {
  TSessionState& s = proxy.State();
  // A message cut short by the end of its packet is not read; the caller drops it all the same.
  if (sub.size() < 3 || sub.size() != 3u + GetU8(sub, 1)) return;
  // Only players of the table: nothing is kept for a sender the recorder does not know.
  if (k < 2 || k > s.PlayerCount) return;
  const auto index = static_cast<std::size_t>(k);
  switch (GetU8(sub, 2)) {
    case kExtPayload:
      // In a live game only allies may hand the outside program something; a replay carries
      // what the recorded player's allies sent.
      if (!s.LiveGame || s.Players[index].Allied) AddToInbox(s.Peers, sub.substr(3));
      break;
    case kExtReady:
      s.Peers.Ready[index] = true;
      break;
    case kExtMemory:
      if (sub.size() < 7) break;
      s.Peers.Memory[index] = GetU32(sub, 3);
      if (MemoryReportsShown(proxy)) proxy.SayToAll(MemoryReportText(s.Players[index].Name, s.Peers.Memory[index]));
      break;
    default:
      break;
  }
}

bool MapPositionReceived(TDPlay& proxy, const std::string& sub, int k) {
  TSessionState& s = proxy.State();
  if (!s.Settings.ShareMapPos) return false;
  if (sub.size() != kMapPositionLength) return true;  // malformed: never for the game
  TSharedBlock* shared = proxy.Library().SharedBlock();
  if (shared == nullptr || k < 2 || k > s.PlayerCount) return true;
  std::uint32_t x = GetU16(sub, 1), y = GetU16(sub, 3);
  // FF FF FF FF: that player switched sharing off, which the block says with -1, -1.
  if (x == 0xFFFF && y == 0xFFFF) x = y = kNoMapPosition;
  shared->SetPlayerWord(block::kPosX, k, x);
  shared->SetPlayerWord(block::kPosY, k, y);
  return true;
}

std::string MapPositionOffMessage() { return std::string("\xFC\xFF\xFF\xFF\xFF", 5); }

void StopSharingMapPositions(TDPlay& proxy) {
  proxy.State().Settings.ShareMapPos = false;
  if (TSharedBlock* shared = proxy.Library().SharedBlock()) {
    for (int p = 1; p <= kMaxPlayers; ++p) {
      shared->SetPlayerWord(block::kPosX, p, kNoMapPosition);
      shared->SetPlayerWord(block::kPosY, p, kNoMapPosition);
    }
  }
  SendToPeers(proxy, MapPositionOffMessage());
}

namespace {

std::string ChatTextBytes(const std::string& chat) {
  std::string text = chat.substr(1, kChatTextSize);
  const std::size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

}  // namespace

bool ChatLineRelayable(const std::string& text) {
  const std::size_t arrow = text.find("->");
  if (arrow == std::string::npos) return true;
  if (text.find("->Allies") == std::string::npos && text.find("->Enemies") == std::string::npos) return false;
  const std::size_t prompt = text.find("> ");
  return prompt != std::string::npos && arrow < prompt;
}

void RelayChatLine(TDPlay& proxy, const std::string& chat, dp::DPID sender, dp::DPID recipient) {
  TSessionState& s = proxy.State();
  // The writer's recorder relays its own line. A recipient relaying it again would double every
  // line, and would pass an ally's line on to players the writer never allied with.
  if (recipient == dp::DPID_ALLPLAYERS || chat.size() != 1 + kChatTextSize || !proxy.IsLocal(sender)) return;
  const std::string text = ChatTextBytes(chat);
  if (!ChatLineRelayable(text)) return;
  // An ally's line to the allies goes only to the allies' recorders: relayed to the others it
  // would land in the enemies' demos during the game.
  const bool alliesOnly = text.compare(text.find("->") == std::string::npos ? text.size() : text.find("->"), 8,
                                       "->Allies") == 0;
  std::string relayed(kRelayedChatLength, '\0');
  relayed[0] = static_cast<char>(kRelayedChat);
  PutU32(relayed, 1, sender);
  PutU32(relayed, 5, recipient);
  relayed.replace(9, kChatTextSize, chat, 1, kChatTextSize);
  for (int i = 2; i <= s.PlayerCount; ++i) {
    const TPlayerEntry& p = s.Players[static_cast<std::size_t>(i)];
    if (!p.HasRecorder || p.Id == recipient) continue;
    if (alliesOnly && !p.Allied) continue;
    proxy.SendSub(relayed, p.Id, true, false, false);
  }
}

}  // namespace kvx::recorder
