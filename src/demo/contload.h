// The streaming loader of a demo's packet records: the scan builds an index of blocks
// (runs of records of just over 50000 bytes), and playback asks for moves by number.
// Only one block of moves is held in memory at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvx {

class TFileStream;

// A demo file that can no longer be read as it was scanned (changed or vanished).
class EDemoReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kDemoReadErrorText[] = "Error reading from demo file?";

// One packet record as the loader delivers it.
struct TMove {
  std::uint32_t Delta = 0;  // the record's 16-bit delay in milliseconds
  std::uint8_t Sender = 0;  // position 1..N of the sending player; 0 = not in the list
  std::string Bytes;        // the stored packet (kind byte, then the plain or compressed run)
};

struct TBlockEntry {
  std::uint64_t FilePosition = 0;  // of the block's first record
  std::uint32_t FirstMove = 0;     // move number of that record
};

class TContLoad {
 public:
  // A scan closes a block once it holds more than this many bytes of records.
  static constexpr std::uint32_t kBlockBytes = 50000;

  // Empty index, no file open.
  TContLoad(std::string fileName, std::uint32_t version);
  ~TContLoad();
  TContLoad(const TContLoad&) = delete;
  TContLoad& operator=(const TContLoad&) = delete;

  // Appends an index entry; the last entry is the end entry (end of file, MoveCount).
  void AddBlock(std::uint64_t filePosition, std::uint32_t firstMove);
  // Opens the file read-only and loads block 0. Open errors reach the caller as the file
  // stream's exception (EFOpenError); an unreadable block as EDemoReadError.
  void Open();
  // The move numbered n (from 0), or nullptr at or beyond MoveCount. The pointer stays
  // valid until the next call that loads another block. Opens the file on first use.
  const TMove* GetMove(std::uint32_t n);

  const std::string& DemoFile() const { return demoFile_; }
  const std::vector<TBlockEntry>& BlockIndex() const { return blockIndex_; }
  const std::vector<TMove>& LoadedMoves() const { return loadedMoves_; }
  std::uint32_t CurrentBlock() const { return currentBlock_; }
  std::uint32_t FirstLoaded() const { return firstLoaded_; }
  bool IsOpen() const { return fileStream_ != nullptr; }

  std::uint32_t Version = 0;    // the file's format version, handed to ExpandRecord
  std::uint32_t MoveCount = 0;  // number of packet records in the file

 private:
  void LoadBlock(std::uint32_t i);

  std::unique_ptr<TFileStream> fileStream_;
  std::string demoFile_;
  std::vector<TBlockEntry> blockIndex_;
  std::vector<TMove> loadedMoves_;
  std::string blockBytes_;  // raw bytes of the loaded block, reused between loads
  std::uint32_t currentBlock_ = 0;
  std::uint32_t firstLoaded_ = 0;
  bool blockLoaded_ = false;
};

}  // namespace kvx
