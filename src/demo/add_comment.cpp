#include "demo/add_comment.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "demo/demo_format.h"
#include "demo/file_replace.h"
#include "wire/logging.h"
#include "demo/record_reader.h"
#include "demo/savefile.h"
#include "wire/textdata.h"

namespace kvx {

namespace {

// The copy under construction. Until Commit it is removed again whatever happens, so a
// failed attempt leaves only the untouched demo behind.
class TCommentCopy {
 public:
  explicit TCommentCopy(std::string name)
      : name_(std::move(name)), stream_(std::make_unique<TFileStream>(name_, TFileMode::Create)) {}
  ~TCommentCopy() {
    stream_.reset();
    if (!committed_) std::remove(name_.c_str());
  }
  TCommentCopy(const TCommentCopy&) = delete;
  TCommentCopy& operator=(const TCommentCopy&) = delete;

  bool Write(const char* data, std::size_t size) {
    if (size == 0) return true;
    if (stream_->Write(data, size) != size) return false;
    written_ += size;
    return true;
  }
  bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }

  // Closes the copy and checks that every byte reached it.
  bool Close() {
    const std::int64_t size = stream_->Size();
    stream_.reset();
    return size >= 0 && static_cast<std::uint64_t>(size) == written_;
  }
  void Commit() { committed_ = true; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<TFileStream> stream_;
  std::uint64_t written_ = 0;
  bool committed_ = false;
};

[[noreturn]] void FailWrite(const std::string& name) {
  throw EFCreateError("Cannot write the file \"" + name + "\"");
}

}  // namespace

std::uint8_t AddComment(const std::string& text, const std::string& fileName) {
  if (text.size() > kMaxCommentLength) {
    throw ECommentError("The comment is too long: a comment can hold at most " + std::to_string(kMaxCommentLength) +
                        " characters");
  }
  std::unique_ptr<TCommentCopy> copy;
  {
    TFileStream demoFile(fileName, TFileMode::OpenRead);
    TRecordReader reader(demoFile);
    std::string_view record;
    if (!reader.Next(record)) return kStatusUnreadable;
    std::string header(record);
    if (header.size() < demo::kMagicOffset + demo::kMagicLetters ||
        std::memcmp(header.data() + demo::kMagicOffset, demo::kMagic, demo::kMagicLetters) != 0) {
      return kStatusBadMagic;
    }
    const std::uint16_t version = GetU16(header, demo::kHeaderVersionOffset);
    if (version > demo::kNewestReadVersion) return kStatusTooNew;
    // Version 3 keeps no extra header records, so it cannot hold a comment.
    if (version < 4) return kStatusTooOld;
    if (header.size() < demo::kHeaderVersionOffset + 2) return kStatusUnreadable;

    copy = std::make_unique<TCommentCopy>(fileName + ".tmp");
    bool ok = true;
    if (version == 4) {
      PutU16(header, demo::kHeaderVersionOffset, demo::kWrittenVersion);
      std::string count;
      AppendU16(count, static_cast<std::uint16_t>(demo::kExtraCountRecordLength));
      AppendU32(count, 1);
      ok = copy->Write(header) && copy->Write(count);
    } else {
      if (!reader.Next(record) || record.size() < demo::kExtraCountOffset + 4) return kStatusUnreadable;
      std::string count(record);
      const std::uint32_t extras = GetU32(count, demo::kExtraCountOffset);
      if (extras == 0xFFFFFFFFu) return kStatusUnreadable;
      PutU32(count, demo::kExtraCountOffset, extras + 1);
      ok = copy->Write(header) && copy->Write(count);
      // The existing extra records must all be there, or the new count would lie.
      for (std::uint32_t i = 0; ok && i < extras; ++i) {
        if (!reader.Next(record)) return kStatusUnreadable;
        ok = copy->Write(record);
      }
    }
    std::string comment;
    AppendU16(comment, static_cast<std::uint16_t>(demo::kExtraFixedSize + text.size()));
    AppendU32(comment, demo::kExtraComment);
    comment += text;
    ok = ok && copy->Write(comment);
    // Everything after the extra header records is kept byte for byte, a damaged or
    // incomplete tail included: the copy must not lose what the original holds.
    ok = ok && reader.DrainRaw([&](const char* data, std::size_t size) { return copy->Write(data, size); });
    if (!ok) FailWrite(copy->Name());
  }  // the demo is closed here, so it can be replaced
  if (!copy->Close()) FailWrite(copy->Name());
  if (!ReplaceFileAtomically(copy->Name(), fileName)) {
    throw EFCreateError("Cannot replace \"" + fileName + "\" with \"" + copy->Name() + "\"");
  }
  copy->Commit();
  return kStatusValid;
}

}  // namespace kvx
