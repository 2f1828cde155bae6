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

// Watches the recorder's reads of the block: the call log notes what an outside program changed
// since the recorder last looked, and its player puts such a change back before the same read.
class TBlockObserver {
 public:
  virtual ~TBlockObserver() = default;
  // Before the recorder's read number `read` (1, 2, ... since the observer was set).
  virtual void BeforeRead(std::uint64_t read, TSharedMemory& memory) = 0;
  // The bytes at `offset` that read number `read` found differ from what the recorder last read
  // or wrote there: someone else wrote them.
  virtual void Changed(std::uint64_t read, std::size_t offset, const std::string& bytes) = 0;
};

class TSharedBlock {
 public:
  explicit TSharedBlock(std::unique_ptr<TSharedMemory> memory);

  std::uint32_t Word(std::size_t offset);
  void SetWord(std::size_t offset, std::uint32_t value);
  // A byte area (at most `count` bytes, fewer at the end of the block).
  std::string Bytes(std::size_t offset, std::size_t count);
  void SetBytes(std::size_t offset, const std::string& bytes);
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

  // The block as another party sees it (tests, the outside program's side).
  TSharedMemory& Memory() { return *FMemory; }

  // From now on every read is counted and compared with what the recorder last read or wrote
  // (starting from the block as it is now); null stops watching.
  void SetObserver(TBlockObserver* observer);
  std::uint64_t Reads() const { return FReads; }

 private:
  // Every access of the recorder goes through these two, so the observer sees each read.
  void BeforeRead();
  void Compare(std::size_t offset, const std::string& now);
  void Known(std::size_t offset, const std::string& bytes);

  std::unique_ptr<TSharedMemory> FMemory;
  TBlockObserver* FObserver = nullptr;
  std::string FKnown;  // what the recorder last read or wrote, while observed
  std::uint64_t FReads = 0;
};

}  // namespace kvx::recorder
