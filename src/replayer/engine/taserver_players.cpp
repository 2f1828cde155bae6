/*
 * Each watcher is held in its own heap object owned by the list, so a reference or pointer
 * returned here stays valid through other adds, removes and sorts until that watcher is removed.
 */
#include "replayer/engine/taserver_players.h"

#include <algorithm>

namespace kvx {

TPlayer& TPlayers::AddPlayer(std::uint32_t id) {
  FItems.push_back(std::make_unique<TPlayer>(id));
  return *FItems.back();
}

void TPlayers::RemovePlayer(std::uint32_t id) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [id](const auto& p) { return p->Id == id; });
  if (it != FItems.end()) FItems.erase(it);
}

// A linear search that returns the first player with the id, or null when there is none.
TPlayer* TPlayers::FindPlayer(std::uint32_t id) {
  for (auto& p : FItems)
    if (p->Id == id) return p.get();
  return nullptr;
}

const TPlayer* TPlayers::FindPlayer(std::uint32_t id) const {
  for (const auto& p : FItems)
    if (p->Id == id) return p.get();
  return nullptr;
}

int TPlayers::IndexOf(std::uint32_t id) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Id == id) return static_cast<int>(i);
  return -1;
}

// The stable sort keeps players with equal ids in their current order.
void TPlayers::SortById() {
  std::stable_sort(FItems.begin(), FItems.end(), [](const auto& a, const auto& b) { return a->Id < b->Id; });
}

}  // namespace kvx
