// Walking the packet records of a fully read demo for the tool's subcommands.
#include "record_walk.h"

#include "demo/contload.h"
#include "wire/packet.h"
#include "demo/savefile.h"
#include "wire/textdata.h"

namespace kvx::tool {

void WalkRecords(TSaveFile& demo, TExpandMode mode, const std::function<void(const TExpandedRecord&)>& visit) {
  if (!demo.Loader) return;
  TContLoad& loader = *demo.Loader;
  // Each sender keeps its own tick; the unit-value table is only kept up to date here,
  // never read, so one table serves every sender.
  std::array<std::uint32_t, 256> ticks{};
  TUnitValueTable table = MakeUnitValueTable(demo.MaxUnits);
  TExpandedRecord record;
  for (std::uint32_t n = 0; n < loader.MoveCount; ++n) {
    const TMove* move = loader.GetMove(n);
    if (move == nullptr) break;
    std::uint32_t& tick = ticks[move->Sender];
    record.Number = n;
    record.Move = move;
    record.TickBefore = tick;
    std::string expanded = ExpandRecord(move->Bytes, loader.Version, mode, tick, table);
    record.Run = expanded.size() > 1 ? expanded.substr(1) : std::string();
    record.TickAfter = tick;
    visit(record);
  }
}

void WalkStoredRecords(TSaveFile& demo, const std::function<void(const TExpandedRecord&)>& visit) {
  if (!demo.Loader) return;
  TContLoad& loader = *demo.Loader;
  TExpandedRecord record;
  for (std::uint32_t n = 0; n < loader.MoveCount; ++n) {
    const TMove* move = loader.GetMove(n);
    if (move == nullptr) break;
    record.Number = n;
    record.Move = move;
    visit(record);
  }
}

void ForEachSubPacket(const std::string& run, const std::function<void(std::uint8_t, const std::string&, bool)>& visit) {
  std::string rest = run;
  std::string first;
  while (!rest.empty()) {
    const bool listed = TPacket::SplitLength(rest, 0) > 0 && static_cast<std::size_t>(TPacket::SplitLength(rest, 0)) <= rest.size();
    TPacket::Split(rest, false, first);
    if (first.empty()) break;
    visit(GetU8(first, 0), first, listed);
  }
}

bool UnitStateTick(const std::string& sub, std::uint32_t& tick) {
  if (sub.size() < 7 || GetU8(sub, 0) != 0x2C) return false;
  tick = GetU32(sub, 3);
  return true;
}

}  // namespace kvx::tool
