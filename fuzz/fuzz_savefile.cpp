// Feeds arbitrary bytes to the demo reader as a demo file: header-only and full reading,
// every move through the loader and the expander, the checks of the header checksum and of
// the bytes after the last record, and adding a comment (text taken from the input, now and
// then interrupted) to a copy, which must either succeed with the original bytes kept or
// leave the file exactly as it was, and never leave another file behind.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "demo/add_comment.h"
#include "demo/contload.h"
#include "demo/expand_record.h"
#include "wire/logging.h"
#include "demo/savefile.h"
#include "wire/textdata.h"

namespace {

// A directory of this process's own, memory-backed when the system has it: every input
// writes and replaces files, and nothing but the demo may be left in it.
const std::string& TempDir() {
  static const std::string dir = [] {
    std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/kvx_fuzz_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

std::string TempName(const char* tag) { return TempDir() + "/" + tag + ".kvx"; }

int FilesInTempDir() {
  int count = 0;
  if (DIR* dir = ::opendir(TempDir().c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
    ::closedir(dir);
  }
  return count;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Check(bool condition) {
  if (!condition) std::abort();
}

void ReadAndReplay(const std::string& path) {
  kvx::TSaveFile header(path, true);
  kvx::TSaveFile full(path, false);
  Check(header.Status == full.Status);
  Check(header.StatusDetail == full.StatusDetail);
  Check(full.PlayerCount <= kvx::TSaveFile::kMaxPlayers);
  if (full.Status != kvx::kStatusValid) {
    Check(!full.StatusDetail.empty());
    return;
  }
  Check(full.StatusDetail.empty());
  Check(!full.HeaderChecksumMatches || full.HasHeaderChecksum);
  Check(header.HeaderChecksumMatches == full.HeaderChecksumMatches);
  Check(full.Loader != nullptr);
  const std::uint64_t end = full.Loader->BlockIndex().back().FilePosition;
  Check(end >= full.HeaderEnd && end <= full.FileBytes);
  const kvx::TUnreadTail tail = kvx::ClassifyUnreadTail(path, end);
  Check((tail.Kind == kvx::TTailKind::None) == (end == full.FileBytes));
  Check(tail.Kind == kvx::TTailKind::None || (tail.Offset == end && tail.Bytes == full.FileBytes - end));
  Check(tail.ResumesAt == 0 || (tail.ResumesAt > end && tail.ResumesAt <= full.FileBytes));
  kvx::TContLoad& loader = *full.Loader;
  kvx::TUnitValueTable table = kvx::MakeUnitValueTable(full.MaxUnits);
  std::uint32_t fullTick = 0;
  std::uint32_t onlyTick = 0;
  for (std::uint32_t n = 0; n < loader.MoveCount; ++n) {
    const kvx::TMove* move = loader.GetMove(n);  // the file is unchanged: no read error
    Check(move != nullptr);
    const std::string expanded = kvx::ExpandRecord(move->Bytes, loader.Version, kvx::TExpandMode::Full, fullTick, table);
    Check(!expanded.empty() && expanded[0] == '\x03');
    kvx::ExpandRecord(move->Bytes, loader.Version, kvx::TExpandMode::TickOnly, onlyTick, table);
    Check(table.size() == static_cast<std::size_t>(full.MaxUnits) + 1);
  }
  Check(loader.GetMove(loader.MoveCount) == nullptr);
}

void CommentOnCopy(const std::string& original, const std::string& text, int stopAfterPolls) {
  const std::string path = TempName("copy");
  WriteFile(path, original);
  std::uint8_t status = 0xFF;
  int polls = 0;
  kvx::TCommentOptions options;
  if (stopAfterPolls >= 0) options.Cancelled = [&] { return polls++ >= stopAfterPolls; };
  try {
    status = kvx::AddComment(text, path, options).Status;
  } catch (const std::exception&) {
  }
  Check(FilesInTempDir() == 1);  // no copy left behind, whatever happened
  const std::string after = ReadFile(path);
  if (status != kvx::kStatusValid) {
    Check(after == original);  // refused or failed: the demo is untouched
  } else {
    // Rebuild what the file must now hold from the original's own records.
    std::string comment;
    kvx::AppendU16(comment, static_cast<std::uint16_t>(6 + text.size()));
    kvx::AppendU32(comment, 1);
    comment += text;
    const std::size_t headerEnd = kvx::GetU16(original, 0);
    std::string expected = original.substr(0, headerEnd);
    if (kvx::GetU16(original, 10) == 4) {
      kvx::PutU16(expected, 10, 5);
      // Count 2: the version record that keeps "0.81a", then the comment.
      expected += std::string("\x06\x00\x02\x00\x00\x00", 6) + std::string("\x0B\x00\x03\x00\x00\x00" "0.81a", 11) +
                  comment + original.substr(headerEnd);
    } else {
      const std::size_t countEnd = headerEnd + kvx::GetU16(original, headerEnd);
      std::string count = original.substr(headerEnd, countEnd - headerEnd);
      kvx::PutU32(count, 2, kvx::GetU32(count, 2) + 1);
      std::size_t extrasEnd = countEnd;
      for (std::uint32_t i = 0; i < kvx::GetU32(original, headerEnd + 2); ++i) extrasEnd += kvx::GetU16(original, extrasEnd);
      expected += count + original.substr(countEnd, extrasEnd - countEnd) + comment + original.substr(extrasEnd);
    }
    Check(after == expected);
  }
  std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = TempName("in");
  WriteFile(path, bytes);
  Check(FilesInTempDir() == 1);
  try {
    ReadAndReplay(path);
  } catch (const kvx::EDemoReadError&) {
    std::abort();  // the file did not change after the scan, so every block must load
  }
  std::remove(path.c_str());
  // The comment: a piece of the input, as long as its first byte says, and now and then an
  // interruption after a few polls.
  const std::size_t textLength = size > 0 ? std::min<std::size_t>(data[0], size) : 0;
  const int stopAfterPolls = size > 1 && data[1] % 8 == 0 ? data[1] / 8 % 4 : -1;
  CommentOnCopy(bytes, textLength > 0 ? bytes.substr(size - textLength) : std::string("fuzz comment"), stopAfterPolls);

  // The stored-packet expander on the raw bytes, as both old and new versions.
  kvx::TUnitValueTable table = kvx::MakeUnitValueTable(size > 2 ? data[1] : 0);
  std::uint32_t tick = 0;
  kvx::ExpandRecord(bytes, 3, kvx::TExpandMode::Full, tick, table);
  kvx::ExpandRecord(bytes, 5, kvx::TExpandMode::Full, tick, table);
  kvx::TUnitValueTable lying = {0xFFFF, 0};  // a table shorter than it claims
  kvx::ExpandRecord(bytes, 5, kvx::TExpandMode::TickOnly, tick, lying);
  return 0;
}
