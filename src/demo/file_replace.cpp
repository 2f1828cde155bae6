// The POSIX side; the Windows build has its own in file_replace_win32.cpp.
#ifndef _WIN32
#include "demo/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "wire/logging.h"

namespace kvx {

namespace {

std::string SystemReason(int error) { return std::strerror(error); }

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// After a rename the directory entry must reach the disk too, or a crash could bring the
// old name back.
void SyncDirectory(const std::string& path) {
  const int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

constexpr auto kLockPoll = std::chrono::milliseconds(50);

}  // namespace

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  // The new contents must be on disk before the name points at them, or a crash right
  // after the rename could leave an empty demo.
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(from.c_str(), to.c_str()) != 0) return false;
  SyncDirectory(to);
  return true;
}

TRewriteTarget FindRewriteTarget(const std::string& path) {
  std::vector<char> resolved(PATH_MAX + 1);
  if (::realpath(path.c_str(), resolved.data()) == nullptr)
    throw EFOpenError("Cannot open file \"" + path + "\": " + SystemReason(errno));
  TRewriteTarget target;
  target.Path = resolved.data();
  struct stat info {};
  if (::stat(target.Path.c_str(), &info) != 0)
    throw EFOpenError("Cannot open file \"" + path + "\": " + SystemReason(errno));
  if (!S_ISREG(info.st_mode)) throw EFOpenError("\"" + path + "\" is not a regular file");
  target.HardLinks = info.st_nlink;
  target.Writable = ::faccessat(AT_FDCWD, target.Path.c_str(), W_OK, AT_EACCESS) == 0;
  return target;
}

TRewriteLock::~TRewriteLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing releases the lock
}

bool TRewriteLock::Acquire(const std::string& path, const TCancelCheck& cancelled,
                           const std::function<void()>& onWait) {
  bool told = false;
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw EFOpenError("Cannot open file \"" + path + "\": " + SystemReason(errno));
    // The lock belongs to the open file, so threads of one process exclude each other too.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        const int error = errno;
        ::close(fd);
        throw EFOpenError("Cannot lock \"" + path + "\": " + SystemReason(error));
      }
      if (!told && onWait) onWait();
      told = true;
      if (cancelled && cancelled()) {
        ::close(fd);
        return false;
      }
      std::this_thread::sleep_for(kLockPoll);
    }
    // The rewrite that held the lock may have put a new file in the old one's place:
    // the lock must be on the file that the name holds now.
    struct stat locked {}, named {};
    if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
      handle_ = fd;
      return true;
    }
    ::close(fd);
    if (cancelled && cancelled()) return false;
  }
}

TReplacementFile::TReplacementFile(const std::string& target) {
  // mkstemps creates the file exclusively (never an existing name, never through a link).
  std::string pattern = target + ".XXXXXX.tmp";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) {
    throw EFCreateError("Cannot create a new file beside \"" + target + "\": " + SystemReason(errno));
  }
  name_ = name.data();
  handle_ = fd;
}

TReplacementFile::~TReplacementFile() {
  CloseHandle();
  if (!published_) ::unlink(name_.c_str());
}

bool TReplacementFile::Write(const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    if (handle_ < 0) return false;
    const ssize_t done = ::write(static_cast<int>(handle_), at, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    at += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

void TReplacementFile::CloseHandle() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::string TReplacementFile::TakeOverAttributes(const std::string& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return "cannot read the permissions of \"" + target + "\": " + SystemReason(errno);
  const int fd = handle_ >= 0 ? static_cast<int>(handle_) : ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemReason(errno);
  std::string problem;
  // Owner first: changing it may clear permission bits, which are set afterwards.
  if ((info.st_uid != ::geteuid() || info.st_gid != ::getegid()) && ::fchown(fd, info.st_uid, info.st_gid) != 0) {
    problem = info.st_uid != ::geteuid()
                  ? "it belongs to another user (uid " + std::to_string(info.st_uid) + "), and a rewritten file would belong to you"
                  : "its group (gid " + std::to_string(info.st_gid) + ") cannot be kept on a rewritten file";
  }
  if (problem.empty() && ::fchmod(fd, info.st_mode & 07777) != 0) problem = "cannot keep its permissions: " + SystemReason(errno);
  if (fd != handle_) ::close(fd);
  return problem;
}

std::string TReplacementFile::TakeNewFileMode() {
  // The umask can only be read by setting it; the tools that make new files run one thread.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const int fd = handle_ >= 0 ? static_cast<int>(handle_) : ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemReason(errno);
  std::string problem;
  if (::fchmod(fd, 0666 & ~mask) != 0) problem = "cannot set its permissions: " + SystemReason(errno);
  if (fd != handle_) ::close(fd);
  return problem;
}

std::string TReplacementFile::Sync() {
  if (handle_ >= 0 && ::fsync(static_cast<int>(handle_)) != 0)
    return "cannot write \"" + name_ + "\" to the disk: " + SystemReason(errno);
  return std::string();
}

std::string TReplacementFile::Publish(const std::string& target, bool replace) {
  // The new contents must be on disk before the name points at them, or a crash right
  // after the rename could leave an empty file.
  const int fd = handle_ >= 0 ? static_cast<int>(handle_) : ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const std::string reason = "cannot write \"" + name_ + "\" to the disk: " + SystemReason(errno);
    if (fd >= 0 && fd != handle_) ::close(fd);
    return reason;
  }
  if (fd != handle_) ::close(fd);
  CloseHandle();
  if (replace) {
    if (::rename(name_.c_str(), target.c_str()) != 0)
      return "cannot put \"" + name_ + "\" in the place of \"" + target + "\": " + SystemReason(errno);
  } else {
    // A second name first: it fails when the target exists, so nothing is overwritten.
    if (::link(name_.c_str(), target.c_str()) == 0) {
      ::unlink(name_.c_str());
    } else {
      int error = errno;
      struct stat existing {};
      if (error != EEXIST && ::lstat(target.c_str(), &existing) == 0) error = EEXIST;
      // File systems without hard links: a rename, once the name is seen to be free.
      if (error != EEXIST && ::rename(name_.c_str(), target.c_str()) != 0) error = errno;
      else if (error != EEXIST) error = 0;
      if (error != 0) return "cannot create \"" + target + "\": " + SystemReason(error);
    }
  }
  published_ = true;
  SyncDirectory(target);
  return std::string();
}

}  // namespace kvx
#endif
