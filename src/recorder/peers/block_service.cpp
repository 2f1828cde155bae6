// The shared-block service step: at the start of every packet the recorder serves the outside
// program that shares its block (reports, text, payloads in and out, the ready handshake) and
// paces the check of the game's code.
#include <algorithm>
#include <string>

#include "recorder/peers/game_code.h"
#include "recorder/peers/peer_messages.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/shared_block.h"
#include "recorder/core/tdplay.h"
#include "wire/textdata.h"

namespace kvx::recorder {

namespace {

namespace area {
constexpr std::size_t kOutgoing = 760, kOutgoingLength = 860;
constexpr std::size_t kIncoming = 864, kIncomingLength = 964;
}  // namespace area

// Values of the handshake word.
constexpr std::uint32_t kHandshakeRequested = 2, kHandshakeDone = 3;
// Local packets of play between two checks of the game's code.
constexpr std::int32_t kCheckInterval = 20;

std::string ExtensionMessage(std::uint8_t subType, const std::string& payload) {
  std::string message;
  message += static_cast<char>(kExtensionMessage);
  message += static_cast<char>(payload.size());
  message += static_cast<char>(subType);
  return message + payload;
}

}  // namespace

void ServeSharedBlock(TDPlay& proxy, dp::DPID sender) {
  TSharedBlock* shared = proxy.Library().SharedBlock();
  if (shared == nullptr) return;
  TSessionState& s = proxy.State();
  TPeerSession& peers = s.Peers;

  // The game-memory word, once play has begun.
  const std::uint32_t memory = shared->Word(block::kGameMemory);
  if (memory != peers.LastMemory && s.Phase == kPlaying) {
    peers.LastMemory = memory;
    peers.Memory[1] = memory;
    std::string word(4, '\0');
    PutU32(word, 0, memory);
    SendToPeers(proxy, ExtensionMessage(kExtMemory, word));
    if (MemoryReportsShown(proxy)) proxy.SayToAll(MemoryReportText(s.Players[1].Name, memory));
  }

  // Text for the local game only.
  if (shared->Word(block::kTextFlag) == 1) {
    std::string text = shared->Bytes(block::kText, kMaxPayload);
    const std::size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    proxy.SayLocal(text);
    shared->SetWord(block::kTextFlag, 0);
  }

  // A payload for the other recorders.
  if (const std::uint32_t length = shared->Word(area::kOutgoingLength); length > 0) {
    const std::string payload =
        shared->Bytes(area::kOutgoing, std::min<std::size_t>(length, kMaxPayload));
    shared->SetWord(area::kOutgoingLength, 0);
    SendToPeers(proxy, ExtensionMessage(kExtPayload, payload));
  }

  // One waiting payload from the other recorders, when the program took the last one.
  if (shared->Word(area::kIncomingLength) == 0 && !peers.Inbox.empty()) {
    const std::string payload = peers.Inbox.front().substr(0, kMaxPayload);
    peers.Inbox.pop_front();
    shared->SetBytes(area::kIncoming, payload);
    shared->SetWord(area::kIncomingLength, static_cast<std::uint32_t>(payload.size()));
  }

  // The ready handshake: when every player's recorder is ready, the game is unpaused.
  if (shared->Word(block::kHandshake) == kHandshakeRequested) {
    if (!peers.Ready[1]) {
      SendToPeers(proxy, ExtensionMessage(kExtReady, {}));
      peers.Ready[1] = true;
    }
    bool all = true;
    for (int i = 1; i <= s.PlayerCount; ++i) all = all && peers.Ready[static_cast<std::size_t>(i)];
    if (all) {
      shared->SetWord(block::kHandshake, kHandshakeDone);
      const std::string unpause("\x19\x00\x00", 3);
      proxy.SendSub(unpause, dp::DPID_ALLPLAYERS, true, false);
      proxy.SendSub(unpause, dp::DPID_ALLPLAYERS, false, true);
    }
  }

  // The game-code check: with the fifth local packet of play, then every twentieth. In a replay
  // or another build the countdown runs on below 0 and no check is made.
  if (s.Phase == kPlaying && proxy.IsLocal(sender)) {
    if (--peers.CheckCountdown == 0 && s.LiveGame && s.KnownBuild) {
      peers.CheckCountdown = kCheckInterval;
      CheckGameCode(proxy);
    }
  }
}

}  // namespace kvx::recorder
