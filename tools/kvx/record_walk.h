// Walks the packet records of a fully read demo in file order, expanding each stored
// packet back into game sub-packets with the game tick of its sender restored.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "demo/expand_record.h"

namespace kvx {
class TSaveFile;
struct TMove;
}  // namespace kvx

namespace kvx::tool {

struct TExpandedRecord {
  std::uint32_t Number = 0;  // move number, from 0
  const TMove* Move = nullptr;
  std::string Run;                // the game sub-packets (without the leading kind byte)
  std::uint32_t TickBefore = 0;   // the sender's game tick before and after this record
  std::uint32_t TickAfter = 0;
};

// Calls `visit` for every packet record. Only one block of records is held at a time.
// Throws what the loader throws when the file changed since the scan.
void WalkRecords(TSaveFile& demo, TExpandMode mode, const std::function<void(const TExpandedRecord&)>& visit);
// The same without expanding the stored packets (Run and the ticks stay empty): for
// looking at the records themselves, several times faster.
void WalkStoredRecords(TSaveFile& demo, const std::function<void(const TExpandedRecord&)>& visit);

// Calls `visit(type, sub-packet bytes, listed)` for each sub-packet of a run, as the
// game's length table cuts it; an unlisted type takes the rest of the run (listed false).
void ForEachSubPacket(const std::string& run, const std::function<void(std::uint8_t, const std::string&, bool)>& visit);

// True for a restored unit-state sub-packet that carries its game tick.
bool UnitStateTick(const std::string& sub, std::uint32_t& tick);

}  // namespace kvx::tool
