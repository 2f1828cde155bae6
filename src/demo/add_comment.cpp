#include "demo/add_comment.h"

#include <cstring>
#include <memory>

#include "demo/demo_format.h"
#include "demo/file_replace.h"
#include "demo/record_reader.h"
#include "demo/savefile.h"
#include "wire/logging.h"
#include "wire/textdata.h"

namespace kvx {

namespace {

[[noreturn]] void FailWrite(const std::string& name) {
  throw EFCreateError("Cannot write the file \"" + name + "\"");
}

[[noreturn]] void Cancel() { throw ECommentCancelled("The comment was interrupted; the demo is unchanged"); }

std::string ExtraRecord(std::uint32_t kind, const std::string& data) {
  std::string record;
  AppendU16(record, static_cast<std::uint16_t>(demo::kExtraFixedSize + data.size()));
  AppendU32(record, kind);
  return record + data;
}

// Copies the demo into `copy` with the comment added. Returns 0, or the status of a
// header problem (nothing useful was written then).
std::uint8_t WriteCommentedCopy(const std::string& text, const std::string& demoPath, TReplacementFile& copy,
                                const TCancelCheck& cancelled) {
  TFileStream demoFile(demoPath, TFileMode::OpenRead);
  TRecordReader reader(demoFile);
  std::string_view record;
  if (!reader.Next(record)) return kStatusUnreadable;
  std::string header(record);
  if (header.size() < demo::kMagicOffset + demo::kMagicLetters ||
      std::memcmp(header.data() + demo::kMagicOffset, demo::kMagic, demo::kMagicLetters) != 0) {
    return kStatusBadMagic;
  }
  if (header.size() < demo::kHeaderVersionOffset + 2) return kStatusUnreadable;
  const std::uint16_t version = GetU16(header, demo::kHeaderVersionOffset);
  if (version > demo::kNewestReadVersion) return kStatusTooNew;
  // Version 3 keeps no extra header records, so it cannot hold a comment.
  if (version < 4) return kStatusTooOld;

  bool ok = true;
  if (version == 4) {
    PutU16(header, demo::kHeaderVersionOffset, demo::kWrittenVersion);
    // A version-5 file without a version record would show the newer version's text:
    // the record keeps what the file was recorded with.
    std::string count;
    AppendU16(count, static_cast<std::uint16_t>(demo::kExtraCountRecordLength));
    AppendU32(count, 2);
    ok = copy.Write(header.data(), header.size()) && copy.Write(count.data(), count.size());
    const std::string versionRecord = ExtraRecord(demo::kExtraVersion, demo::kVersion4Text);
    ok = ok && copy.Write(versionRecord.data(), versionRecord.size());
  } else {
    if (!reader.Next(record) || record.size() < demo::kExtraCountOffset + 4) return kStatusUnreadable;
    std::string count(record);
    const std::uint32_t extras = GetU32(count, demo::kExtraCountOffset);
    if (extras == 0xFFFFFFFFu) return kStatusUnreadable;
    PutU32(count, demo::kExtraCountOffset, extras + 1);
    ok = copy.Write(header.data(), header.size()) && copy.Write(count.data(), count.size());
    // The existing extra records must all be there, or the new count would lie.
    for (std::uint32_t i = 0; ok && i < extras; ++i) {
      if (!reader.Next(record)) return kStatusUnreadable;
      ok = copy.Write(record.data(), record.size());
    }
  }
  const std::string comment = ExtraRecord(demo::kExtraComment, text);
  ok = ok && copy.Write(comment.data(), comment.size());
  // Everything after the extra header records is kept byte for byte, a damaged or
  // incomplete tail included: the copy must not lose what the original holds.
  bool interrupted = false;
  ok = ok && reader.DrainRaw([&](const char* data, std::size_t size) {
    if (cancelled && cancelled()) {
      interrupted = true;
      return false;
    }
    return copy.Write(data, size);
  });
  if (interrupted) Cancel();
  if (!ok) FailWrite(copy.Name());
  // Every byte of the original must be in the copy; a demo still growing (a recording
  // that goes on) would lose what comes after.
  const std::int64_t original = demoFile.Size();
  if (original < 0 || reader.Position() != static_cast<std::uint64_t>(original))
    throw ECommentError("The demo changed while the comment was written (is it still being recorded?)");
  return kStatusValid;
}

}  // namespace

TCommentResult AddComment(const std::string& text, const std::string& fileName, const TCommentOptions& options) {
  if (text.size() > kMaxCommentLength) {
    throw ECommentError("The comment is too long: " + std::to_string(text.size()) + " bytes; a comment holds at most " +
                        std::to_string(kMaxCommentLength) + " bytes");
  }
  // A link is followed: its target gets the comment and the link stays a link.
  TRewriteTarget target = FindRewriteTarget(fileName);
  TRewriteLock lock;
  if (!lock.Acquire(target.Path, options.Cancelled, options.OnWait)) Cancel();
  // Whoever held the lock may have changed the file: look again.
  target = FindRewriteTarget(target.Path);
  if (!target.Writable) throw ECommentError("You may not write this demo (it is read-only for you)");
  if (target.HardLinks > 1 && !options.SplitHardLinks) {
    throw ECommentError("This demo has " + std::to_string(target.HardLinks) +
                        " names (hard links); the comment would reach only this one");
  }

  // What the reader refuses is refused here too, with the reader's reason.
  {
    TSaveFile check(target.Path, true);
    if (check.Status != kStatusValid) return {check.Status, check.StatusDetail};
    if (check.Version < 4) return {kStatusTooOld, "version 3 demos have no room for comments"};
  }

  TReplacementFile copy(target.Path);
  const std::string problem = copy.TakeOverAttributes(target.Path);
  if (!problem.empty()) throw ECommentError("The demo cannot be rewritten as it is: " + problem);
  const std::uint8_t status = WriteCommentedCopy(text, target.Path, copy, options.Cancelled);
  if (status != kStatusValid) return {status, SaveFileStatusText(status)};
  // Flushing gigabytes takes a while; an interrupt meanwhile still leaves the demo alone.
  const std::string unsynced = copy.Sync();
  if (!unsynced.empty()) throw EFCreateError(unsynced);
  if (options.Cancelled && options.Cancelled()) Cancel();
  const std::string failure = copy.Publish(target.Path, true);
  if (!failure.empty()) throw EFCreateError(failure);
  return {kStatusValid, std::string()};
}

std::uint8_t AddComment(const std::string& text, const std::string& fileName) {
  return AddComment(text, fileName, TCommentOptions{}).Status;
}

}  // namespace kvx
