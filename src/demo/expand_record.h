// Turns a stored packet of a demo file back into the game's sub-packets, restoring the
// unit-state ticks by counting and keeping one player's unit-value table up to date.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvx {

enum class TExpandMode : int {
  TickOnly = 0,  // only the restored unit-state sub-packets go into the result
  Full = 1,      // every sub-packet goes into the result
};

// One recorded player's unit-value table: entry 0 holds U (the demo's units per player),
// entries 1..U the 16-bit values carried by that player's full unit-state sub-packets.
using TUnitValueTable = std::vector<std::uint16_t>;

// A table of U + 1 entries, entry 0 = U, sized from the demo's own unit limit so no
// tick can address a slot outside it.
TUnitValueTable MakeUnitValueTable(std::uint16_t maxUnits);

// bytes: a TMove's stored packet; version: the demo's format version; tick: the game tick
// reached by the record's player (read and updated); table: that player's unit-value
// table (updated; a table shorter than its entry 0 claims is only written within bounds).
// Result: 0x03 followed by game sub-packets. Damaged input never reads or writes outside
// the given strings.
std::string ExpandRecord(const std::string& bytes, std::uint32_t version, TExpandMode mode, std::uint32_t& tick,
                         TUnitValueTable& table);

}  // namespace kvx
