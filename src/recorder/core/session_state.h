// Everything a proxy knows about the game session it serves. SetupProxy replaces the whole of it
// at once, so nothing of one game leaks into the next on the same proxy.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/dplay.h"
#include "recorder/chat/chat_state.h"
#include "recorder/peers/packet_loss.h"
#include "recorder/peers/peer_messages.h"
#include "recorder/core/recorder_settings.h"

namespace kvx::recorder {

inline constexpr int kMaxPlayers = 10;
inline constexpr std::uint32_t kMaxUnitId = 5001;
inline constexpr std::uint32_t kUnknownUnitBase = 100000;
inline constexpr std::size_t kMaxChatLog = 1 << 20;  // the chat log stops growing at 1 MB

// Game phases as the recorder follows them.
enum TGamePhase : std::int32_t { kBattleRoom = 0, kLoading = 1, kPlaying = 2 };

// One entry of the player table; these fields move with the player when an earlier one leaves
// the battle room.
struct TPlayerEntry {
  dp::DPID Id = 0;
  std::string Name;
  std::string Address;
  std::uint8_t Side = 0;
  std::uint8_t Number = 0;
  std::string StatusPacket;   // last battle-room status sub-packet as a wire packet
  bool Heard = false;         // LastHeard is meaningful
  std::uint32_t LastHeard = 0;
  bool Allied = false;
  bool HasRecorder = false;
  bool ExtRecorder = false;
  bool Voted = false;
  bool AIWarned = false;
  bool QuickBase = false;
  std::uint32_t PlLastSerial = 0;
};

// What play teaches about each player; learnt during loading and play, so never moved.
struct TPlayerGame {
  std::uint32_t UnitBase = kUnknownUnitBase;
  std::int32_t UnitCount = 0;
  std::int16_t StartX = 0, StartY = 0, StartZ = 0;
  std::uint32_t LastTick = 0;
  std::uint32_t LastStatTick = 0;
  float MetalTotal = 0, EnergyTotal = 0;
  float MetalRate = 0, EnergyRate = 0;
  float MetalShared = 0, EnergyShared = 0;
  float MetalSharedPrev = 0, EnergySharedPrev = 0;
  float MetalSharedTotal = 0, EnergySharedTotal = 0;
  bool LosShare = false;
  bool TakePending = false;
};

// One unit id of the game.
struct TUnitSlot {
  std::uint16_t State = 1000;  // 1000 no unit, 255 just begun, 0 finished, else the packed state
  bool Alive = false;          // counted in its owner's UnitCount
  std::uint32_t Value = 42;    // packed value of the last unit state
  bool Killed = false;         // the local game reported this unit killed at KillTick
  std::uint32_t KillTick = 0;
};

// A run waiting for the local game. The packet is encoded when queued, with its sender and
// recipient, so what the game is told never depends on what happened since.
struct TQueueEntry {
  std::string Wire;       // the complete wire packet handed to the game
  dp::DPID From = 0;
  dp::DPID To = 0;
  std::uint32_t Needed = 0;  // the size the game is told when its buffer is too small
  int Refusals = 0;          // calls whose buffer was too small for it
};

struct TSessionState {
  TRecorderSettings Settings;

  // ---- players ----
  int PlayerCount = 0;
  std::array<TPlayerEntry, kMaxPlayers + 1> Players{};  // 1..10; entry 0 is never used
  std::array<TPlayerGame, kMaxPlayers + 1> Game{};      // 1..10; entry 0 is never used
  bool IsHost = false;
  int HostIndex = 0;  // 0: not announced yet
  bool VoteGo = false;
  bool LocalIdKnown = false;  // CreatePlayer through the proxy named the local player
  dp::DPID LocalId = 0;

  // ---- traffic ----
  std::deque<TQueueEntry> LocalQueue;
  bool PassThrough = false;
  bool Rethrow = false;
  bool CrashNoticeShown = false;
  bool Modified = false;
  bool Guaranteed = false;
  bool HadChat = false;
  bool HadShare = false;
  std::optional<dp::DPID> TakeFrom;
  std::uint32_t TakeCounter = 0;
  bool FixFactoryExplosions = true;
  bool FixMissingDT = true;
  bool FixesOn = true;
  bool FakeWatch = false;

  // ---- recording ----
  std::string DemoName;
  bool Recording = false;
  std::uint32_t LastRecordTick = 0;
  bool NoRecord = false;
  bool OnlyUnits = false;
  std::string ChatLog;

  // ---- game state ----
  std::int32_t Phase = kBattleRoom;
  std::string MapName;
  std::uint16_t MaxUnits = 0;
  std::string UnitList;
  std::string CustomAI;
  bool LiveGame = true;
  bool KnownBuild = false;
  std::array<TUnitSlot, kMaxUnitId + 1> Units{};  // 1..5001; slot 0 is never used
  std::array<std::uint32_t, 101> PingTime{};      // 1..100
  bool SyncOff = false;
  std::int32_t SpeedMin = -10;
  std::int32_t SpeedMax = 10;
  bool ForceCD = false;
  std::string KillPackets;
  bool LogPacketLoss = false;
  TPacketLoss PacketLoss;  // sampled during play while LogPacketLoss is on
  std::uint32_t GameStartTick = 0;

  // ---- chat commands and quick base ----
  TChatState Chat;

  // ---- the other players' recorders, the outside program, the statistics plug-in ----
  TPeerSession Peers;

  // The one way into the unit tables: ids 1 to 5001, anything else is none.
  TUnitSlot* Unit(std::uint32_t id) { return id >= 1 && id <= kMaxUnitId ? &Units[id] : nullptr; }
  // Entries 1..PlayerCount only.
  TPlayerEntry* Player(int k) { return k >= 1 && k <= PlayerCount ? &Players[static_cast<std::size_t>(k)] : nullptr; }
  TPlayerGame* PlayerGame(int k) { return k >= 1 && k <= kMaxPlayers ? &Game[static_cast<std::size_t>(k)] : nullptr; }
};

}  // namespace kvx::recorder
