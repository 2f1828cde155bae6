// The shared block's fields, each written as one aligned word or a guarded byte area.
#include "recorder/core/shared_block.h"

#include <algorithm>
#include <cstring>

namespace kvx::recorder {

namespace {
// Per-player areas exist for entries 1 to 10 only; each per-player accessor checks this first, so
// any other entry reads 0 and writes nothing.
bool ValidPlayer(int player) { return player >= 1 && player <= 10; }

// The recorder's per-player words that a new session starts from zero.
constexpr std::size_t kPerPlayerWords[] = {block::kLastHeard,  block::kMetalRate, block::kEnergyRate,
                                           block::kMetalNet,   block::kEnergyNet, block::kAlliance,
                                           block::kStats[0],   block::kStats[1],  block::kStats[2],
                                           block::kStats[3],   block::kStatusByte};
// The words a departure moves with the player.
constexpr std::size_t kMovedWords[] = {block::kLastHeard, block::kAlliance, block::kStatusByte};

// The value's four bytes in this machine's order, so a word is compared and recorded like any byte
// area.
std::string WordBytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);  // the block's words are little-endian, as this machine's
  return bytes;
}
}  // namespace

TSharedBlock::TSharedBlock(std::unique_ptr<TSharedMemory> memory) : FMemory(std::move(memory)) {}

// Restarts the read count and snapshots the whole block as the baseline for Compare; a null
// observer drops the snapshot and stops the counting.
void TSharedBlock::SetObserver(TBlockObserver* observer) {
  FObserver = observer;
  FReads = 0;
  FKnown = observer != nullptr ? FMemory->ReadBytes(0, FMemory->Size()) : std::string();
}

void TSharedBlock::BeforeRead() {
  if (FObserver == nullptr) return;
  ++FReads;
  FObserver->BeforeRead(FReads, *FMemory);
}

// Bytes reaching past the snapshot's end are not compared. Example: known "ABCD", now "AXYD" at
// offset 10 gives first 1 and last 3, so the observer gets offset 11 and "XY"; the snapshot then
// takes the new bytes, so each change is reported once.
void TSharedBlock::Compare(std::size_t offset, const std::string& now) {
  if (FObserver == nullptr || offset >= FKnown.size()) return;
  const std::string known = FKnown.substr(offset, now.size());
  if (now.size() != known.size() || now == known) return;
  // Only the changed stretch is reported: the bytes from the first to the last that differ.
  std::size_t first = 0, last = now.size();
  while (first < last && now[first] == known[first]) ++first;
  while (last > first && now[last - 1] == known[last - 1]) --last;
  FObserver->Changed(FReads, offset + first, now.substr(first, last - first));
  FKnown.replace(offset, now.size(), now);
}

// Records the recorder's own write so Compare never reports it as someone else's; bytes past the
// snapshot's end are cut, e.g. 8 bytes at offset 1212 record only 4.
void TSharedBlock::Known(std::size_t offset, const std::string& bytes) {
  if (FObserver == nullptr || offset >= FKnown.size()) return;
  FKnown.replace(offset, std::min(bytes.size(), FKnown.size() - offset), bytes.substr(0, FKnown.size() - offset));
}

std::uint32_t TSharedBlock::Word(std::size_t offset) {
  BeforeRead();
  const std::uint32_t value = FMemory->ReadU32(offset);  // one access: the outside program may write
  if (FObserver != nullptr) Compare(offset, WordBytes(value));
  return value;
}

void TSharedBlock::SetWord(std::size_t offset, std::uint32_t value) {
  FMemory->WriteU32(offset, value);
  Known(offset, WordBytes(value));
}

std::string TSharedBlock::Bytes(std::size_t offset, std::size_t count) {
  BeforeRead();
  std::string bytes = FMemory->ReadBytes(offset, count);
  Compare(offset, bytes);
  return bytes;
}

// Only the bytes the memory actually wrote are recorded, so a write cut short leaves the rest of
// the snapshot alone.
void TSharedBlock::SetBytes(std::size_t offset, const std::string& bytes) {
  const std::size_t written = FMemory->WriteBytes(offset, bytes);
  Known(offset, bytes.substr(0, written));
}

// Entry n sits 4 * n bytes past the base: player 3's last-heard word is at 100 + 12 = 112.
std::uint32_t TSharedBlock::PlayerWord(std::size_t base, int player) {
  return ValidPlayer(player) ? Word(base + 4 * static_cast<std::size_t>(player)) : 0;
}

void TSharedBlock::SetPlayerWord(std::size_t base, int player, std::uint32_t value) {
  if (ValidPlayer(player)) SetWord(base + 4 * static_cast<std::size_t>(player), value);
}

void TSharedBlock::SetPlayerFloat(std::size_t base, int player, float value) {
  std::uint32_t bits = 0;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  SetPlayerWord(base, player, bits);
}

std::string TSharedBlock::PlayerName(int player) {
  if (!ValidPlayer(player)) return {};
  std::string slot = Bytes(block::kNames + block::kNameSlot * static_cast<std::size_t>(player),
                                        block::kNameSlot);
  return slot.substr(0, slot.find('\0'));
}

// Cuts at any embedded zero byte, then to 19 characters, then adds the terminator: a 25-character
// name writes 20 bytes. Bytes after the terminator keep their old contents, which PlayerName
// ignores.
void TSharedBlock::SetPlayerName(int player, const std::string& name) {
  if (!ValidPlayer(player)) return;
  std::string slot = name.substr(0, name.find('\0')).substr(0, block::kNameSlot - 1);
  slot.push_back('\0');
  SetBytes(block::kNames + block::kNameSlot * static_cast<std::size_t>(player), slot);
}

// Same cut for the 100-byte area: at most 99 characters and a zero byte.
void TSharedBlock::SetMapName(const std::string& name) {
  std::string text = name.substr(0, name.find('\0')).substr(0, block::kMapNameSize - 1);
  text.push_back('\0');
  SetBytes(block::kMapName, text);
}

// One zero byte per name slot is enough to make each name read empty.
void TSharedBlock::WriteCreationValues() {
  SetWord(block::kTextFlag, 0);
  for (int i = 1; i <= 10; ++i) {
    SetPlayerWord(block::kLastHeard, i, 0);
    SetPlayerWord(block::kAlliance, i, 0);
    SetBytes(block::kNames + block::kNameSlot * static_cast<std::size_t>(i), std::string(1, '\0'));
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

// Copies the full 20-byte slot and the moved words; `from` keeps its own copies until it is
// cleared. The slot is read through Bytes, so that read is counted and compared like any other.
void TSharedBlock::MovePlayer(int from, int to) {
  if (!ValidPlayer(from) || !ValidPlayer(to)) return;
  SetBytes(block::kNames + block::kNameSlot * static_cast<std::size_t>(to),
                      Bytes(block::kNames + block::kNameSlot * static_cast<std::size_t>(from), block::kNameSlot));
  for (std::size_t base : kMovedWords) SetPlayerWord(base, to, PlayerWord(base, from));
}

void TSharedBlock::ClearPlayer(int player) {
  if (!ValidPlayer(player)) return;
  SetBytes(block::kNames + block::kNameSlot * static_cast<std::size_t>(player),
                      std::string(block::kNameSlot, '\0'));
  for (std::size_t base : kPerPlayerWords) SetPlayerWord(base, player, 0);
}

}  // namespace kvx::recorder
