// kvx check: is the demo valid, and does it end in an incomplete record?
#include <filesystem>
#include <iostream>

#include "record_walk.h"
#include "demo/contload.h"
#include "demo/savefile.h"
#include "tool_support.h"

namespace kvx::tool {

int RunCheck(const std::string& file) {
  std::unique_ptr<TSaveFile> demo = ReadDemo(file, false);
  const std::string name = BaseName(file);
  if (demo->Status != kStatusValid) {
    std::cout << name << ": invalid: " << SaveFileStatusText(demo->Status) << "\n";
    return kExitInvalid;
  }
  // Every record the scan counted must still load; a stored packet that is neither plain
  // nor compressed is reported but does not make the demo invalid (the replayer plays it).
  std::uint64_t oddKinds = 0;
  WalkRecords(*demo, TExpandMode::TickOnly, [&](const TExpandedRecord& record) {
    const auto kind = record.Move->Bytes.empty() ? 0 : static_cast<unsigned char>(record.Move->Bytes[0]);
    if (kind != 3 && kind != 4) ++oddKinds;
  });
  const std::uint32_t records = demo->Loader ? demo->Loader->MoveCount : 0;
  std::cout << name << ": valid, version " << demo->Version << ", " << static_cast<unsigned>(demo->PlayerCount)
            << " players, " << records << " packet records\n";
  if (oddKinds != 0)
    std::cout << name << ": warning: " << oddKinds << " records whose stored packet is neither plain nor compressed\n";

  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(file, error);
  const std::uint64_t end = demo->Loader && !demo->Loader->BlockIndex().empty()
                                ? demo->Loader->BlockIndex().back().FilePosition
                                : size;
  if (!error && size > end)
    std::cout << name << ": truncated tail: " << (size - end) << " bytes after the last complete record\n";
  return kExitOk;
}

}  // namespace kvx::tool
