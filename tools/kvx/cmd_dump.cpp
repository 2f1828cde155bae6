// kvx dump: one line per packet record with the game sub-packets it expands to.
#include <cstdio>

#include "record_walk.h"
#include "demo/contload.h"
#include "demo/savefile.h"
#include "wire/textdata.h"
#include "tool_support.h"

namespace kvx::tool {

namespace {
std::string Hex2(std::uint8_t value) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[value >> 4], digits[value & 0x0F]};
}
}  // namespace

int RunDump(const std::string& file) {
  std::unique_ptr<TSaveFile> demo = ReadDemo(file, false);
  if (demo->Status != kStatusValid) {
    std::string reason = SaveFileStatusText(demo->Status);
    if (!demo->StatusDetail.empty()) reason = demo->Status == kStatusUnreadable ? demo->StatusDetail : reason + ": " + demo->StatusDetail;
    throw ToolError(file + ": " + reason);
  }
  TOutput out;
  out.Line("# move delay=ms sender=position: sub-packets as type(length) in hex type and decimal length;");
  out.Line("# unit states carry their restored game tick as @tick; ? marks an unlisted type (rest of the record)");
  std::string line;
  WalkRecords(*demo, TExpandMode::Full, [&](const TExpandedRecord& record) {
    // Appended piece by piece: cheaper than temporaries, and it keeps one compiler's
    // false overlap warnings about chained string additions away.
    line.clear();
    line.append(std::to_string(record.Number)).append(" delay=").append(std::to_string(record.Move->Delta));
    line.append(" sender=").append(std::to_string(record.Move->Sender)).push_back(':');
    ForEachSubPacket(record.Run, [&](std::uint8_t type, const std::string& sub, bool listed) {
      line.push_back(' ');
      line.append(Hex2(type)).push_back('(');
      line.append(std::to_string(sub.size())).push_back(')');
      std::uint32_t tick = 0;
      if (UnitStateTick(sub, tick)) line.append("@").append(std::to_string(tick));
      if (!listed) line.push_back('?');
    });
    out.Line(line);
  });
  // Bytes after the last complete record are no records, but the reader must hear of them.
  const std::string tail = UnreadTailText(ClassifyUnreadTail(file, ScanEnd(*demo)));
  if (!tail.empty()) out.Line("# " + tail);
  return kExitOk;
}

}  // namespace kvx::tool
