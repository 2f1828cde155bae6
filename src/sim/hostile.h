// What a broken or hostile peer sends, as a list of named injections a test picks from:
// messages too short to be packets, bad checksums, a corrupt compressed stream, sub-packets cut
// short at the end of a packet, unit ids and ticks outside every table, extreme unit limits,
// senders nobody knows, host-only sub-packets from someone else, forged alliances, floods and
// serial jumps. Each one is sent at once through the peer's own client.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/game_client.h"
#include "sim/scripted_player.h"

namespace kvx::sim {

struct THostileContext {
  TGameClient& Client;
  std::uint32_t Tick = 0;    // the peer's game tick (play)
  dp::DPID Victim = 0;       // another player, whose name an injection may abuse
  dp::DPID Third = 0;        // a further player (0 when there is none)
  std::uint16_t UnitBase = 0;
};

struct THostileInjection {
  std::string Name;
  TGamePhase Phase;  // the phase in which it means something (BattleRoom or Playing)
  std::function<void(THostileContext&)> Send;
};

// Every injection, in a fixed order. Names: "message-<n>-bytes" (1..6), "bad-checksum",
// "corrupt-compressed", "status-cut-<n>" (171..191), "unit-state-length-<n>" (0..6),
// "unit-id-0", "unit-id-5001", "unit-id-5002", "unit-id-FFFF", "tick-2^31", "tick-FFFFFFFF",
// "unit-limit-0", "unit-limit-65535", "unknown-sender", "host-announce-from-non-host",
// "replay-marker-from-non-host", "loading-start-from-non-host", "forged-alliance",
// "chat-flood-150", "serial-jump-101", "hostile-chat-names".
const std::vector<THostileInjection>& HostileInjections();
const THostileInjection* FindHostile(const std::string& name);

// Player names that trouble file names, chat commands and fixed-size slots.
std::vector<std::string> HostileNames();

}  // namespace kvx::sim
