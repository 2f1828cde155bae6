/*
 * Reads records through one buffer in which pos_ marks the next unread byte and fill_ the end of
 * valid data, while position_ counts the file bytes consumed. NextSlow and DrainRaw use Ensure,
 * which moves unread bytes to the front and refills from the stream.
 */
#include "demo/record_reader.h"

#include <cstring>

#include "demo/demo_format.h"
#include "wire/logging.h"

namespace kvx {

TRecordReader::TRecordReader(TFileStream& stream, std::uint64_t startPosition)
    : stream_(stream), buffer_(kBufferSize), position_(startPosition) {}

bool TRecordReader::Ensure(std::size_t count) {
  if (fill_ - pos_ >= count) return true;
  if (atEnd_) return false;
  // Moving the unread bytes to the front lets a record up to the buffer size sit contiguously;
  // e.g. pos_ 250000 and fill_ 250100 leave 100 bytes at offset 0.
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, fill_ - pos_);
    fill_ -= pos_;
    pos_ = 0;
  }
  // One Read may return fewer bytes than asked, so it loops; a zero return sets atEnd_ for good.
  while (fill_ < count && !atEnd_) {
    std::size_t got = stream_.Read(buffer_.data() + fill_, buffer_.size() - fill_);
    if (got == 0) atEnd_ = true;
    fill_ += got;
  }
  return fill_ >= count;
}

bool TRecordReader::NextSlow(std::string_view& record) {
  if (!Ensure(demo::kRecordLengthSize)) {
    // No bytes left is a clean end between records; a single leftover byte is a cut length word.
    stop_ = fill_ == pos_ ? TStop::EndOfFile : TStop::CutLength;
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + pos_);
  const std::size_t length = static_cast<std::size_t>(p[0]) | (static_cast<std::size_t>(p[1]) << 8);
  stopLength_ = length;
  if (length < demo::kMinRecordLength) {
    stop_ = TStop::BadLength;
    return false;
  }
  if (!Ensure(length)) {
    stop_ = TStop::CutRecord;
    return false;
  }
  record = std::string_view(buffer_.data() + pos_, length);
  pos_ += length;
  position_ += length;
  return true;
}

bool TRecordReader::DrainRaw(const std::function<bool(const char*, std::size_t)>& sink) {
  for (;;) {
    if (fill_ > pos_) {
      const std::size_t size = fill_ - pos_;
      if (!sink(buffer_.data() + pos_, size)) return false;
      position_ += size;
    }
    // Everything handed to sink counts as consumed, so the buffer is emptied before each refill.
    pos_ = fill_ = 0;
    if (atEnd_) return true;
    fill_ = stream_.Read(buffer_.data(), buffer_.size());
    if (fill_ == 0) atEnd_ = true;
  }
}

}  // namespace kvx
