#include "demo/contload.h"

#include <algorithm>

#include "demo/demo_format.h"
#include "wire/logging.h"
#include "wire/textdata.h"

namespace kvx {

namespace {

// A block read back never spans more than this: a scan closes a block after just over
// 50000 bytes, and one record adds at most 65535. Anything larger is a broken index.
constexpr std::uint64_t kMaxBlockSpan = 16u * 1024 * 1024;

[[noreturn]] void FailRead() { throw EDemoReadError(kDemoReadErrorText); }

}  // namespace

TContLoad::TContLoad(std::string fileName, std::uint32_t version) : Version(version), demoFile_(std::move(fileName)) {}

TContLoad::~TContLoad() = default;

void TContLoad::AddBlock(std::uint64_t filePosition, std::uint32_t firstMove) {
  blockIndex_.push_back(TBlockEntry{filePosition, firstMove});
}

void TContLoad::Open() {
  fileStream_ = std::make_unique<TFileStream>(demoFile_, TFileMode::OpenRead);
  blockLoaded_ = false;
  if (blockIndex_.size() >= 2) LoadBlock(0);
}

void TContLoad::LoadBlock(std::uint32_t i) {
  blockLoaded_ = false;
  if (!fileStream_ || static_cast<std::size_t>(i) + 1 >= blockIndex_.size()) FailRead();
  const TBlockEntry& from = blockIndex_[i];
  const TBlockEntry& to = blockIndex_[i + 1];
  if (to.FirstMove < from.FirstMove || to.FilePosition < from.FilePosition) FailRead();
  const std::uint64_t span = to.FilePosition - from.FilePosition;
  const std::uint32_t count = to.FirstMove - from.FirstMove;
  // Every record holds at least its 2-byte length.
  if (span > kMaxBlockSpan || static_cast<std::uint64_t>(count) * demo::kMinRecordLength > span) FailRead();

  // One read per block; the records are then cut from memory.
  if (fileStream_->Seek(static_cast<std::int64_t>(from.FilePosition), SEEK_SET) !=
      static_cast<std::int64_t>(from.FilePosition)) {
    FailRead();
  }
  blockBytes_.resize(static_cast<std::size_t>(span));
  if (span > 0 && fileStream_->Read(blockBytes_.data(), blockBytes_.size()) != blockBytes_.size()) FailRead();

  // Moves are reused between blocks so their byte strings keep their capacity.
  loadedMoves_.resize(count);
  std::size_t at = 0;
  for (TMove& move : loadedMoves_) {
    if (blockBytes_.size() - at < demo::kRecordLengthSize) FailRead();
    const std::size_t length = GetU16(blockBytes_, at);
    if (length < demo::kMinRecordLength || length > blockBytes_.size() - at) FailRead();
    // Fields beyond a short record's end read as 0.
    move.Delta = length > demo::kPacketDelayOffset + 1 ? GetU16(blockBytes_, at + demo::kPacketDelayOffset)
                 : length > demo::kPacketDelayOffset  ? GetU8(blockBytes_, at + demo::kPacketDelayOffset)
                                                      : 0;
    move.Sender = length > demo::kPacketSenderOffset ? GetU8(blockBytes_, at + demo::kPacketSenderOffset) : 0;
    if (length > demo::kPacketStoredOffset) {
      move.Bytes.assign(blockBytes_, at + demo::kPacketStoredOffset, length - demo::kPacketStoredOffset);
    } else {
      move.Bytes.clear();
    }
    at += length;
  }
  currentBlock_ = i;
  firstLoaded_ = from.FirstMove;
  blockLoaded_ = true;
}

const TMove* TContLoad::GetMove(std::uint32_t n) {
  if (n >= MoveCount) return nullptr;
  if (!fileStream_) Open();
  if (blockLoaded_ && blockIndex_[currentBlock_].FirstMove <= n && n < blockIndex_[currentBlock_ + 1].FirstMove) {
    return &loadedMoves_[n - firstLoaded_];
  }
  // The last entry whose first move is at or below n; equal entries (an empty end block)
  // resolve to the later one, whose next entry is then above n or absent.
  auto after = std::upper_bound(blockIndex_.begin(), blockIndex_.end(), n,
                                [](std::uint32_t move, const TBlockEntry& e) { return move < e.FirstMove; });
  if (after == blockIndex_.begin() || after == blockIndex_.end()) FailRead();  // index does not cover n
  LoadBlock(static_cast<std::uint32_t>(after - blockIndex_.begin() - 1));
  if (n < firstLoaded_ || n - firstLoaded_ >= loadedMoves_.size()) FailRead();  // an index out of order
  return &loadedMoves_[n - firstLoaded_];
}

}  // namespace kvx
