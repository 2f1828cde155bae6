// kvx check: is the demo valid (header, header checksum, every record), and what lies after
// its last complete record?
#include <iostream>

#include "demo/contload.h"
#include "demo/savefile.h"
#include "record_walk.h"
#include "tool_support.h"

namespace kvx::tool {

namespace {

std::string Count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string HeaderChecksumProblem(const TSaveFile& demo) {
  if (demo.HasHeaderChecksum) {
    if (demo.HeaderChecksumMatches) return std::string();
    return "header checksum mismatch: the header records give " + HexText(demo.ComputedHeaderChecksum) +
           ", the recorder stored " + HexText(demo.StoredHeaderChecksum) + " (the header was changed after recording)";
  }
  // Version 5 recorders always close the unit list with the checksum entry.
  if (demo.Version >= 5) return "no header checksum at the end of the unit list";
  return std::string();
}

std::string UnreadTailText(const TUnreadTail& tail) {
  switch (tail.Kind) {
    case TTailKind::None: return std::string();
    case TTailKind::CutRecord:
      return "truncated tail: " + Count(tail.Bytes, "byte", "bytes") +
             " after the last complete record, at byte " + std::to_string(tail.Offset) +
             " (a cut last record: the recording ended abruptly)";
    case TTailKind::ZeroFilled:
      return "truncated tail: " + Count(tail.Bytes, "byte", "bytes") +
             " after the last complete record, at byte " + std::to_string(tail.Offset) +
             " (zero bytes: the recording ended abruptly)";
    case TTailKind::Damaged: {
      std::string text = "damaged at byte " + std::to_string(tail.Offset) + ": the record there cannot be read, and " +
                         Count(tail.Bytes, "byte", "bytes") + " of further data are not read";
      if (tail.ResumesAt != 0) text += " (records seem to go on at byte " + std::to_string(tail.ResumesAt) + ")";
      return text;
    }
  }
  return std::string();
}

int RunCheck(const std::string& file) {
  std::unique_ptr<TSaveFile> demo = ReadDemo(file, false);
  const std::string name = BaseName(file);
  if (demo->Status != kStatusValid) {
    std::string reason = SaveFileStatusText(demo->Status);
    if (demo->Status == kStatusUnreadable && !demo->StatusDetail.empty()) reason = demo->StatusDetail;
    else if (!demo->StatusDetail.empty()) reason += ": " + demo->StatusDetail;
    std::cout << name << ": invalid: " << reason << "\n";
    return kExitInvalid;
  }
  std::vector<std::string> problems;
  const std::string checksum = HeaderChecksumProblem(*demo);
  if (!checksum.empty()) problems.push_back(checksum);

  // Every record the scan counted must still load. A stored packet that is neither plain
  // nor compressed, or a sender byte naming no player, is reported; the replayer still
  // plays such records, so they do not make the demo invalid.
  std::uint64_t oddKinds = 0;
  std::uint64_t strangers = 0;
  std::uint32_t firstStranger = 0;
  unsigned firstStrangerSender = 0;
  // Expanding a stored packet never fails, so the records are looked at as stored.
  WalkStoredRecords(*demo, [&](const TExpandedRecord& record) {
    const auto kind = record.Move->Bytes.empty() ? 0 : static_cast<unsigned char>(record.Move->Bytes[0]);
    if (kind != 3 && kind != 4) ++oddKinds;
    if (record.Move->Sender > demo->PlayerCount) {
      if (strangers++ == 0) {
        firstStranger = record.Number;
        firstStrangerSender = record.Move->Sender;
      }
    }
  });
  const TUnreadTail tail = ClassifyUnreadTail(file, ScanEnd(*demo));
  if (tail.Kind == TTailKind::Damaged) problems.push_back(UnreadTailText(tail));

  const std::uint32_t records = demo->Loader ? demo->Loader->MoveCount : 0;
  if (!problems.empty()) {
    for (const std::string& problem : problems) std::cout << name << ": invalid: " << problem << "\n";
    std::cout << name << ": " << Count(records, "packet record", "packet records") << " readable\n";
    return kExitInvalid;
  }
  std::cout << name << ": valid, version " << demo->Version << ", "
            << Count(demo->PlayerCount, "player", "players") << ", " << Count(records, "packet record", "packet records")
            << "\n";
  if (oddKinds != 0) {
    std::cout << name << ": warning: " << Count(oddKinds, "record", "records")
              << " whose stored packet is neither plain nor compressed\n";
  }
  if (strangers != 0) {
    std::cout << name << ": warning: " << Count(strangers, "record names", "records name")
              << " a sender the header does not list (first: record " << firstStranger << ", sender "
              << firstStrangerSender << "; the header lists " << Count(demo->PlayerCount, "player", "players") << ")\n";
  }
  if (tail.Kind != TTailKind::None) std::cout << name << ": " << UnreadTailText(tail) << "\n";
  return kExitOk;
}

}  // namespace kvx::tool
