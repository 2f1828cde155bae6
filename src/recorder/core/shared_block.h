// The shared block "Kelvrix-MKChat": 1216 bytes that an outside program reads and partly writes.
// Per-player words exist for table entries 1 to 10 only; any other entry is refused here, so a
// sender missing from the table can never land on a neighbouring field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/shared_memory.h"

namespace kvx::recorder {

namespace block {
inline constexpr char kName[] = "Kelvrix-MKChat";
inline constexpr std::size_t kSize = 1216;

inline constexpr std::size_t kText = 0;           // 100 bytes, NUL-terminated
inline constexpr std::size_t kTextFlag = 100;
inline constexpr std::size_t kLastHeard = 100;    // + 4 * player
inline constexpr std::size_t kPhase = 144;
inline constexpr std::size_t kNames = 128;        // + 20 * player
inline constexpr std::size_t kNameSlot = 20;
inline constexpr std::size_t kMetalRate = 344;    // floats, + 4 * player
inline constexpr std::size_t kEnergyRate = 384;
inline constexpr std::size_t kMetalNet = 424;
inline constexpr std::size_t kEnergyNet = 464;
inline constexpr std::size_t kReplay = 508;
inline constexpr std::size_t kAlliance = 508;     // + 4 * player
inline constexpr std::size_t kStats[4] = {588, 628, 668, 708};  // + 4 * player
inline constexpr std::size_t kLocalPosX = 968;
inline constexpr std::size_t kLocalPosY = 972;
inline constexpr std::size_t kPosX = 972;         // + 4 * player
inline constexpr std::size_t kPosY = 1012;        // + 4 * player
inline constexpr std::size_t kHandshake = 1060;
inline constexpr std::size_t kMapName = 1064;     // 100 bytes, NUL-terminated
inline constexpr std::size_t kMapNameSize = 100;
inline constexpr std::size_t kGameMemory = 1164;
inline constexpr std::size_t kStatusByte = 1164;  // + 4 * player
inline constexpr std::size_t kMaxUnits = 1212;

// Values of the phase word.
inline constexpr std::uint32_t kPhaseBattleRoom = 1;
inline constexpr std::uint32_t kPhaseLoading = 2;
inline constexpr std::uint32_t kPhasePlaying = 3;
inline constexpr std::uint32_t kPhaseClosed = 1000;
}  // namespace block

class TSharedBlock {
 public:
  explicit TSharedBlock(std::unique_ptr<TSharedMemory> memory);

  std::uint32_t Word(std::size_t offset) { return FMemory->ReadU32(offset); }
  void SetWord(std::size_t offset, std::uint32_t value) { FMemory->WriteU32(offset, value); }
  // Per-player words at base + 4 * player; players outside 1..10 read 0 and write nothing.
  std::uint32_t PlayerWord(std::size_t base, int player);
  void SetPlayerWord(std::size_t base, int player, std::uint32_t value);
  void SetPlayerFloat(std::size_t base, int player, float value);

  // Name slot of a player: at most 19 characters and a zero byte.
  std::string PlayerName(int player);
  void SetPlayerName(int player, const std::string& name);
  void SetMapName(const std::string& name);

  // What every proxy creation writes.
  void WriteCreationValues();
  // What a new session (every Open) clears: name slots, per-player words, the phase word.
  void ResetSession();
  // A departure: player `from`'s name slot and words move to `to`.
  void MovePlayer(int from, int to);
  void ClearPlayer(int player);

  TSharedMemory& Memory() { return *FMemory; }

 private:
  std::unique_ptr<TSharedMemory> FMemory;
};

}  // namespace kvx::recorder
