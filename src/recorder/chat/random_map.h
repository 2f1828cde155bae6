// ".randmap": a map picked by weighted lot from a list of map names, announced to all players.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvx::recorder {

class TDPlay;

struct TMapChoice {
  std::int64_t Weight = 0;
  std::string Name;
};

// The entries of a map list: only inside sections that begin with a "+" line; a line whose
// first word is not a number ends its section; weights of 0 or less are left out.
std::vector<TMapChoice> ParseMapList(const std::string& text);

// The sum of the weights, in 64 bits.
std::int64_t TotalWeight(const std::vector<TMapChoice>& maps);
// The entry for a draw 0 <= draw < TotalWeight: the first whose running sum exceeds it.
const TMapChoice* PickMap(const std::vector<TMapChoice>& maps, std::int64_t draw);

// Reads the list at `path` (built by the caller from the recorder's directory), draws one map
// and tells every player.
void RandomMap(TDPlay& proxy, const std::string& path);

}  // namespace kvx::recorder
