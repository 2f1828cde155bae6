// The recorders of one game talk to each other inside the game's traffic: extension messages
// (0xFB: payloads of the outside program, the ready handshake, the game-memory word), relayed
// chat lines (0xF9) and map positions (0xFC). Also the step that serves the shared block at the
// start of every packet.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/dplay.h"

namespace kvx::recorder {

class TDPlay;

inline constexpr std::uint8_t kExtensionMessage = 0xFB, kRelayedChat = 0xF9, kMapPositionMessage = 0xFC;
// Extension message sub-types.
inline constexpr std::uint8_t kExtPayload = 0, kExtReady = 1, kExtMemory = 2;
inline constexpr std::size_t kRelayedChatLength = 73, kMapPositionLength = 5;
// The shared block's payload areas are this long; longer payloads are cut.
inline constexpr std::size_t kMaxPayload = 100;
// Payloads waiting for the outside program: beyond this the oldest is dropped, so peers
// cannot grow the game's memory while the program does not collect.
inline constexpr std::size_t kMaxInboxEntries = 64;
// A map position of -1, -1: the player switched sharing off.
inline constexpr std::uint32_t kNoMapPosition = 0xFFFFFFFFu;

// What one session knows of the other players' recorders; part of TSessionState, so every
// SetupProxy starts it afresh.
struct TPeerSession {
  std::deque<std::string> Inbox;            // payloads for the outside program, oldest first
  std::array<bool, 11> Ready{};             // 1..10: that player's recorder reported ready
  std::array<std::uint32_t, 11> Memory{};   // 1..10: last game-memory word reported
  std::uint32_t LastMemory = 0;             // the block's game-memory word as last reported
  std::int32_t CheckCountdown = 5;          // local packets of play before the next code check
  bool StatsOn = false;                     // the statistics plug-in is called during play
};

// Adds a payload to the inbox: cut to kMaxPayload bytes, oldest entry dropped when full.
void AddToInbox(TPeerSession& peers, const std::string& payload);

// Sends a run to every player whose recorder takes extension messages, then records it once in
// the local player's name.
void SendToPeers(TDPlay& proxy, const std::string& run);

// The shared-block service step, first thing for every packet (any phase): memory report, text
// for the local game, outgoing and incoming payloads, the ready handshake, code-check pacing.
// Does nothing without a shared block.
void ServeSharedBlock(TDPlay& proxy, dp::DPID sender);

// An extension message met during play (length already cut by the packet's table). Acts on it
// when it is whole; the caller drops it in any case, so the game never sees one.
void ExtensionMessageReceived(TDPlay& proxy, const std::string& sub, int k);

// A map position met during play. True when it was taken (sharing on): the caller drops it.
// A sender missing from the table updates nothing; FF FF FF FF is stored as -1, -1.
bool MapPositionReceived(TDPlay& proxy, const std::string& sub, int k);

// The sub-packet FC FF FF FF FF: this player switched sharing off.
std::string MapPositionOffMessage();
// Switches map-position sharing off: both position words of players 1..10 become -1 and every
// peer is told (the ".sharemappos" switch-off).
void StopSharingMapPositions(TDPlay& proxy);

// The game-memory reports ("<name> changed memory <signed word>") are shown from 3 April 2001 on.
bool MemoryReportsShown(TDPlay& proxy);
std::string MemoryReportText(const std::string& playerName, std::uint32_t word);

// Whether a chat line's 64 text bytes qualify for relaying: no "->" at all, or "->Allies" or
// "->Enemies" with the first "->" before the first "> ".
bool ChatLineRelayable(const std::string& text);
// The relay of a chat sub-packet (type byte and 64 text bytes) the local player sent to one
// player: to every other player with a recorder; "->Allies" lines only to players allied with
// the local player.
void RelayChatLine(TDPlay& proxy, const std::string& chat, dp::DPID sender, dp::DPID recipient);

}  // namespace kvx::recorder
