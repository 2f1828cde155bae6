// The watchers that joined the hosted session, in joining order (sorted by id when playback
// starts), with what the battle room, loading and playback keep for each.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "protocol/builders.h"

namespace kvx {

class TPlayer {
 public:
  explicit TPlayer(std::uint32_t id) : Id(id) {}

  std::uint32_t Id;
  std::optional<TIdent> Status;  // the last status sub-packet (0x20) it sent
  // Battle room: unit-sync state 0..7. Loading: 1 once it reported loaded (or left).
  std::int32_t SyncState = 0;
  std::int32_t SentCount = 1;  // unit-sync packets it should have acknowledged
  std::int32_t SyncIndex = 0;  // send position or wait counter of the unit sync
  std::int32_t CrcErrors = 0;
  std::int32_t UnitsMatched = 0;
  std::int32_t AckCount = 0;
  bool HasTaken = false;   // it claimed a recorded player (playback)
  bool HintShown = false;  // the watcher-mode hint was sent
  // Unit types it reported as matching and as differing since it last entered sync state 0;
  // a repeated report counts once and the latest verdict wins.
  std::set<std::uint32_t> MatchedIds;
  std::set<std::uint32_t> DifferingIds;
  bool OverLimitNoticed = false;  // told once that it cannot take part (participant limit)
  // Left the session after launch: it is sent nothing more but keeps its list position
  // (its rank among the players and so its unit numbers stay as they were).
  bool Left = false;
};

class TPlayers {
 public:
  TPlayer& AddPlayer(std::uint32_t id);
  void RemovePlayer(std::uint32_t id);  // the first with that id; nothing when none
  TPlayer* FindPlayer(std::uint32_t id);
  const TPlayer* FindPlayer(std::uint32_t id) const;
  std::size_t PlayerCount() const { return FItems.size(); }
  TPlayer& PlayerAt(std::size_t index) { return *FItems[index]; }
  const TPlayer& PlayerAt(std::size_t index) const { return *FItems[index]; }
  // 0-based list position of the player, or -1.
  int IndexOf(std::uint32_t id) const;
  void SortById();  // ascending, unsigned

 private:
  std::vector<std::unique_ptr<TPlayer>> FItems;
};

}  // namespace kvx
