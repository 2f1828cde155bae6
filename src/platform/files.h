// Files the recorder writes: a demo created only under a name nobody holds, written at known
// offsets and cut back after a failed write, and small text files replaced in one step. The
// names it asks about (taken demo names) are noted by the call log, whose player answers them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kvx {

struct TFileError {
  enum class TKind {
    None,
    NameTaken,          // a file of that name exists already
    DirectoryUnusable,  // the directory is missing, is no directory or may not be written
    DiskFull,           // no room left on the disk
    Other,
  };
  TKind Kind = TKind::None;
  std::string Reason;  // the system's own text
};

// One file open for writing; any thread may use it, one call at a time.
class TWriteFile {
 public:
  virtual ~TWriteFile() = default;
  // Writes the `count` bytes at `offset` (retrying partial writes). Returns how many reached the
  // file; fewer than `count` only with `error` set.
  virtual std::size_t WriteAt(std::uint64_t offset, const void* data, std::size_t count, TFileError& error) = 0;
  // Cuts the file to `size` bytes.
  virtual bool Truncate(std::uint64_t size, TFileError& error) = 0;
  // Reads up to `count` bytes at `offset`; how many were read.
  virtual std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t count) = 0;
  // True when the file lost its last name (it or its directory was removed while open): what
  // is written into it then is lost when it closes.
  virtual bool Unnamed() = 0;
};

class TFileSystem {
 public:
  virtual ~TFileSystem() = default;
  // True when a file of this name exists (a taken demo name).
  virtual bool Exists(const std::string& path) = 0;
  // Creates `path` for writing only when no file has that name (never opens or truncates an
  // existing one: two processes never share a file). Null with `error` set otherwise.
  virtual std::unique_ptr<TWriteFile> CreateNew(const std::string& path, TFileError& error) = 0;
  // Puts `bytes` in place of `path` in one step: a reader sees the old file or the new one.
  virtual bool ReplaceContents(const std::string& path, const std::string& bytes, TFileError& error) = 0;
  virtual bool Remove(const std::string& path) = 0;
};

// The platform's own files: POSIX natively, Win32 in the Windows build.
TFileSystem& PlatformFiles();

}  // namespace kvx
