// Sequential reading of a demo file's length-prefixed records through one large buffer,
// so a scan costs neither a system call nor a heap allocation per record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace kvx {

class TFileStream;

class TRecordReader {
 public:
  // Holds two records of the largest size, so any record can be made contiguous.
  static constexpr std::size_t kBufferSize = 256 * 1024;

  // Reads `stream` from its current position, which the caller names as `startPosition`.
  explicit TRecordReader(TFileStream& stream, std::uint64_t startPosition = 0);

  // The next complete record, its 2-byte length included. Fails (and consumes nothing)
  // when fewer than 2 bytes remain, when the length is below 2 (a zero-filled tail gives
  // 0) or when the file ends inside the record. The view lives until the next call.
  bool Next(std::string_view& record) {
    // Fast path: the whole record is already in the buffer.
    const std::size_t have = fill_ - pos_;
    if (have >= 2) {
      const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + pos_);
      const std::size_t length = static_cast<std::size_t>(p[0]) | (static_cast<std::size_t>(p[1]) << 8);
      if (length >= 2 && length <= have) {
        record = std::string_view(buffer_.data() + pos_, length);
        pos_ += length;
        position_ += length;
        return true;
      }
    }
    return NextSlow(record);
  }

  // File position just after the last record returned.
  std::uint64_t Position() const { return position_; }

  // Why the last failed Next stopped: the file ended (cleanly between records, inside a
  // length word or inside a record) or the length word is below 2.
  enum class TStop { None, EndOfFile, CutLength, CutRecord, BadLength };
  TStop LastStop() const { return stop_; }
  // The length word that stopped the reading (CutRecord, BadLength).
  std::size_t LastLength() const { return stopLength_; }

  // Hands every byte not yet consumed to `sink`, in order, up to the end of the file.
  // Stops early, returning false, when `sink` returns false.
  bool DrainRaw(const std::function<bool(const char* data, std::size_t size)>& sink);

 private:
  bool Ensure(std::size_t count);
  bool NextSlow(std::string_view& record);

  TFileStream& stream_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t fill_ = 0;
  bool atEnd_ = false;
  std::uint64_t position_;
  TStop stop_ = TStop::None;
  std::size_t stopLength_ = 0;
};

}  // namespace kvx
