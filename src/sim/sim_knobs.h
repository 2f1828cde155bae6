// Every choice the scripted game client makes where the game's own behaviour is not known:
// which bytes it fills in, when it sends what, how it counts. One place, so that better
// evidence about the real game changes a value here and nothing else.
#pragma once
#include <cstdint>
#include <string>

#include "platform/dplay.h"

namespace kvx::sim {

// Choices fixed in the bytes themselves (game_subpackets.cpp builds them so):
// - Status 0x20: map name from 1 (at most 63 characters), id at 145 and 187, side at 150, colour
//   (the player's number) at 151, flags at 156/157, CD mode at 158, unit limit at 166, recorder byte
//   181 = 0; every other byte 0.
// - Unit list 0x1A: start 1A 00; presence 1A 03 .. id, 01 01 (enabled) or 01 00, value; checksum
//   1A 02 .. id, crc; ack 1A 04 with the count at 10. The host announces its list to each joiner
//   (slot 18 k first, k counted from 1 in joining order); a joiner answers every entry it knows with
//   a checksum report and acknowledges 1 + the entries seen.
// - Ping 0x02: a request carries its number at 1, 0 at 5 and the asker's clock at 9; the answer
//   returns number and clock with the answerer's clock (made non-zero) at 5.
// - Loading: the host sends 08 06, every game reports 2A p 06; the host sends 15 (start) once every
//   game reported 100; games start playing on it.
// - Unit state 0x2C: existing unit: FF FF at 7, 00 at 9, value and state packed from bit 2 of the
//   long at 10 (value bits 2..17, state bits 18..25), filler after 14; missing unit: 2C 0B 00 tick
//   FF FF 01 00. A unit under construction reports state 50, a finished one 0.
// - Unit creation 0x09: type at 1, unit at 3, x/y/z at 7/11/15. Finished 0x12: unit at 1. Damage
//   0x0B: unit at 1, attacker at 3, amount at 5. Death 0x0C: unit at 1, killer (FFFFFFFF: none) at 3,
//   64 13 at 9. Statistics 0x28: player id at 1, counters at 18..30, energy total/storage/max at
//   34/38/42, metal at 46/50/54. Share 0x16: 2 metal / 1 energy at 1, receiver at 5, giver at 9,
//   amount at 13. Pause 19 00 01 / 19 00 00, speed request 19 01 v (10 normal).
// - The watcher owns no units: every unit state it sends is the 11-byte "no unit" form.
// - A player learns of newcomers (GetPlayerName on the system message) in the battle room only.

// How the game creates its DirectPlay object.
enum class TCreateRoute {
  DirectPlayCreate,  // the export, bound to a service provider
  LobbyConnect,      // DirectPlayLobbyCreateA, then the lobby's Connect
};

struct TGameKnobs {
  // ---- DirectPlay calls ---------------------------------------------------------------
  TCreateRoute Route = TCreateRoute::DirectPlayCreate;
  dp::GUID Provider = dp::DPSPGUID_TCPIP;
  // The game's receive buffer; it grows to the size DirectPlay asks for and stays grown.
  std::uint32_t ReceiveBufferBytes = 1024;
  // Session description the host opens: at most this many players, no flags.
  dp::DWORD SessionMaxPlayers = 10;
  dp::DWORD SessionFlags = 0;
  // Players are created with no event and no player data; the loopback signals nothing,
  // so the game polls Receive once per tick.

  // ---- packet header --------------------------------------------------------------------
  // Serial of the first packet; it counts down by one per packet sent to all players.
  std::uint32_t FirstSerial = 1000000;
  // A packet sent to one player carries the current serial without counting it down.
  bool PrivatePacketsCountSerial = false;
  // Packets go out guaranteed in the battle room and loading, unguaranteed in play
  // (the unit-state stream tolerates losses; chat and events ride with it).
  bool GuaranteedInPlay = false;

  // ---- battle room ----------------------------------------------------------------------
  std::uint32_t StatusPeriodMs = 1000;  // status 0x20 to all, also at once on any change
  std::uint32_t PingPeriodMs = 2000;    // ping 0x02 to each other player
  std::uint32_t ReadyAfterMs = 1500;    // a player clicks ready this long after joining
  // Unit-list entries the host sends a joiner per battle-room step.
  int UnitEntriesPerStep = 8;
  // Status bytes: 151 the player's colour (its slot), 158 the CD mode, 181 the recorder byte
  // (the game itself never sets it).
  std::uint8_t CdMode = 0;
  // Ping numbers run 1..PingNumbers and wrap.
  std::uint32_t PingNumbers = 100;

  // ---- loading --------------------------------------------------------------------------
  std::uint32_t ProgressPeriodMs = 200;  // progress 0x2A to all
  int ProgressStep = 25;                 // percent per report

  // ---- play -----------------------------------------------------------------------------
  std::uint32_t FirstPlayTick = 1;  // game tick of the first unit-state packet
  // The start unit (commander) is unit base + 2 of the player's block.
  std::uint32_t StartUnitOffset = 2;
  std::uint16_t StartUnitType = 0x0046;
  int UnitStateLength = 22;           // an existing unit's unit state; a missing one is 11 bytes
  std::uint32_t StatsPeriodTicks = 90;  // statistics 0x28 every 3 s of game time
  // What the player's economy produces each game tick (its statistics' cumulative figures).
  float MetalPerTick = 0.75f;
  float EnergyPerTick = 12.5f;
  // While any game is paused, no game ticks run (so no unit states go out).
  bool TicksStopWhilePaused = true;
};

// What a watcher's game does where the replayer's side does not decide it.
enum class TUnitReportTiming {
  AllOnSyncStart,  // on 1A 00: one checksum report 1A 02 for every unit type the game has
  PerEntry,        // on each announced entry 1A 03 (ack false): a report if the game has it
};
enum class TAckCountRule {
  DistinctSinceSyncStart,  // 1 for the sync start + one per distinct (unit, ack flag) entry
  EveryUnitPacket,         // every 1A sub-packet received from the host, never reset
};
enum class TReadyRule {
  Immediately,          // the ready bit goes on with the first status
  AfterSyncComplete,    // after the chat line "*** Unit sync is complete"
};

struct TWatcherKnobs {
  std::uint32_t StatusPeriodMs = 1000;
  TUnitReportTiming ReportTiming = TUnitReportTiming::AllOnSyncStart;
  TAckCountRule AckRule = TAckCountRule::DistinctSinceSyncStart;
  // One ack 1A 04 per poll that brought new entries (false: one ack per entry).
  bool AckOncePerPoll = true;
  TReadyRule Ready = TReadyRule::AfterSyncComplete;
  std::uint32_t ProgressPeriodMs = 200;
  int ProgressStep = 20;
  // The watcher's first game tick once the host's start (0x15) arrives.
  std::uint32_t FirstPlayTick = 1;
  // Its own paused state stops its ticks (a paused game reports no unit states).
  bool TicksStopWhilePaused = true;
};

// 30 game ticks per second: tick n of play is at n * 1000 / 30 ms.
inline constexpr std::uint32_t kTicksPerSecond = 30;
inline std::uint32_t TickStartMs(std::uint32_t tick) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(tick) * 1000 / kTicksPerSecond);
}

}  // namespace kvx::sim
