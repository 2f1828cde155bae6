// The shared block's fields, each written as one aligned word or a guarded byte area.
#include "recorder/core/shared_block.h"

#include <cstring>

namespace kvx::recorder {

namespace {
bool ValidPlayer(int player) { return player >= 1 && player <= 10; }

// The recorder's per-player words that a new session starts from zero.
constexpr std::size_t kPerPlayerWords[] = {block::kLastHeard,  block::kMetalRate, block::kEnergyRate,
                                           block::kMetalNet,   block::kEnergyNet, block::kAlliance,
                                           block::kStats[0],   block::kStats[1],  block::kStats[2],
                                           block::kStats[3],   block::kStatusByte};
// The words a departure moves with the player.
constexpr std::size_t kMovedWords[] = {block::kLastHeard, block::kAlliance, block::kStatusByte};
}  // namespace

TSharedBlock::TSharedBlock(std::unique_ptr<TSharedMemory> memory) : FMemory(std::move(memory)) {}

std::uint32_t TSharedBlock::PlayerWord(std::size_t base, int player) {
  return ValidPlayer(player) ? FMemory->ReadU32(base + 4 * static_cast<std::size_t>(player)) : 0;
}

void TSharedBlock::SetPlayerWord(std::size_t base, int player, std::uint32_t value) {
  if (ValidPlayer(player)) FMemory->WriteU32(base + 4 * static_cast<std::size_t>(player), value);
}

void TSharedBlock::SetPlayerFloat(std::size_t base, int player, float value) {
  std::uint32_t bits = 0;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  SetPlayerWord(base, player, bits);
}

std::string TSharedBlock::PlayerName(int player) {
  if (!ValidPlayer(player)) return {};
  std::string slot = FMemory->ReadBytes(block::kNames + block::kNameSlot * static_cast<std::size_t>(player),
                                        block::kNameSlot);
  return slot.substr(0, slot.find('\0'));
}

void TSharedBlock::SetPlayerName(int player, const std::string& name) {
  if (!ValidPlayer(player)) return;
  std::string slot = name.substr(0, name.find('\0')).substr(0, block::kNameSlot - 1);
  slot.push_back('\0');
  FMemory->WriteBytes(block::kNames + block::kNameSlot * static_cast<std::size_t>(player), slot);
}

void TSharedBlock::SetMapName(const std::string& name) {
  std::string text = name.substr(0, name.find('\0')).substr(0, block::kMapNameSize - 1);
  text.push_back('\0');
  FMemory->WriteBytes(block::kMapName, text);
}

void TSharedBlock::WriteCreationValues() {
  SetWord(block::kTextFlag, 0);
  for (int i = 1; i <= 10; ++i) {
    SetPlayerWord(block::kLastHeard, i, 0);
    SetPlayerWord(block::kAlliance, i, 0);
    FMemory->WriteBytes(block::kNames + block::kNameSlot * static_cast<std::size_t>(i), std::string(1, '\0'));
  }
  SetWord(block::kPhase, block::kPhaseBattleRoom);
  SetWord(block::kReplay, 0);
  SetWord(block::kGameMemory, 0);
}

void TSharedBlock::ResetSession() {
  for (int i = 1; i <= 10; ++i) ClearPlayer(i);
  SetWord(block::kReplay, 0);
  SetWord(block::kPhase, block::kPhaseBattleRoom);
}

void TSharedBlock::MovePlayer(int from, int to) {
  if (!ValidPlayer(from) || !ValidPlayer(to)) return;
  FMemory->WriteBytes(block::kNames + block::kNameSlot * static_cast<std::size_t>(to),
                      FMemory->ReadBytes(block::kNames + block::kNameSlot * static_cast<std::size_t>(from),
                                         block::kNameSlot));
  for (std::size_t base : kMovedWords) SetPlayerWord(base, to, PlayerWord(base, from));
}

void TSharedBlock::ClearPlayer(int player) {
  if (!ValidPlayer(player)) return;
  FMemory->WriteBytes(block::kNames + block::kNameSlot * static_cast<std::size_t>(player),
                      std::string(block::kNameSlot, '\0'));
  for (std::size_t base : kPerPlayerWords) SetPlayerWord(base, player, 0);
}

}  // namespace kvx::recorder
