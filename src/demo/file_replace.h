// Rewriting a file safely: a lock that serialises rewrites of one file, and a new file made
// beside it under a name nobody else uses, which then takes the file's place in one step,
// so the file is at every moment either its old self or the complete new one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kvx {

// Moves `from` onto `to`, replacing `to` when it exists. Returns false on failure; both
// files are then left as they were.
bool ReplaceFileAtomically(const std::string& from, const std::string& to);

// Polled while waiting or copying; returning true stops the work (the user interrupted it).
using TCancelCheck = std::function<bool()>;

// The file a rewrite replaces, as found now.
struct TRewriteTarget {
  std::string Path;             // the file itself: a symbolic link is followed to its target
  std::uint64_t HardLinks = 1;  // names the file has
  bool Writable = false;        // the user may write it (permissions, read-only attribute)
};

// Throws EFOpenError when `path` does not exist or is not a regular file.
TRewriteTarget FindRewriteTarget(const std::string& path);

// Keeps every other rewrite of the same file, in any process of this machine, waiting
// until it is released (destroyed).
class TRewriteLock {
 public:
  TRewriteLock() = default;
  ~TRewriteLock();
  TRewriteLock(const TRewriteLock&) = delete;
  TRewriteLock& operator=(const TRewriteLock&) = delete;

  // Waits for the lock on `path` (a resolved target). `onWait` runs once when another
  // rewrite holds it. Returns false when `cancelled` turned true first; throws
  // EFOpenError when the file cannot be opened.
  bool Acquire(const std::string& path, const TCancelCheck& cancelled, const std::function<void()>& onWait);

 private:
  std::intptr_t handle_ = -1;
};

// A file created for a rewrite in the directory of its target, under a name that no file
// had (the target's name, a random part, ".tmp"). It is never a file someone else made,
// and it is removed again unless it took the target's place.
class TReplacementFile {
 public:
  // Throws EFCreateError, with the system's reason, when no such file can be created.
  explicit TReplacementFile(const std::string& target);
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  const std::string& Name() const { return name_; }
  // Appends bytes; false when not all of them were written.
  bool Write(const void* data, std::size_t size);
  // Closes the file but keeps it for Publish, so that other code may write it by name.
  void CloseHandle();
  // Flushes the new file to the disk (Publish does it too; this lets a long flush be
  // followed by a last chance to stop). Returns why it failed, empty when done.
  std::string Sync();
  // Gives the new file the target's permissions and owner. Returns why that cannot be
  // done, empty when done.
  std::string TakeOverAttributes(const std::string& target);
  // Gives the new file the permissions any new file gets (on POSIX 0666 less the umask): it
  // is made private, which suits a copy that takes over its target's, not a file of its own.
  // Returns why that cannot be done, empty when done.
  std::string TakeNewFileMode();
  // Puts the new file, flushed to the disk, in the place of `target` in one step; without
  // `replace` only when no file of that name exists. Returns why it failed, empty when
  // done; on failure both files are as they were.
  std::string Publish(const std::string& target, bool replace);

 private:
  std::string name_;
  std::intptr_t handle_ = -1;
  bool published_ = false;
};

}  // namespace kvx
