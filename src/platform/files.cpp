// The POSIX side of the recorder's files (the Win32 side is win32/files_win32.cpp).
#include "platform/files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace kvx {

namespace {

TFileError ErrorOf(int code) {
  TFileError e;
  e.Reason = std::strerror(code);
  switch (code) {
    case EEXIST:
      e.Kind = TFileError::TKind::NameTaken;
      break;
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EROFS:
      e.Kind = TFileError::TKind::DirectoryUnusable;
      break;
    case ENOSPC:
    case EDQUOT:
      e.Kind = TFileError::TKind::DiskFull;
      break;
    default:
      e.Kind = TFileError::TKind::Other;
  }
  return e;
}

mode_t gUmask = 022;

// Once, on the thread that creates the first demo: a file-size limit would otherwise end the
// whole process at the write that crosses it. With the signal ignored that write fails with
// EFBIG, which the writer handles like a full disk; a disposition someone else chose is left
// alone. The umask is read here too (reading it means setting it), for the summary's mode.
void PrepareOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGXFSZ, SIG_IGN);
    gUmask = ::umask(022);
    ::umask(gUmask);
  });
}

class TPosixWriteFile final : public TWriteFile {
 public:
  explicit TPosixWriteFile(int fd) : FFd(fd) {}
  ~TPosixWriteFile() override { ::close(FFd); }

  std::size_t WriteAt(std::uint64_t offset, const void* data, std::size_t count, TFileError& error) override {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pwrite(FFd, bytes + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = ErrorOf(errno);
        return done;
      }
      if (n == 0) {
        error = {TFileError::TKind::Other, "the system wrote nothing"};
        return done;
      }
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  bool Truncate(std::uint64_t size, TFileError& error) override {
    while (::ftruncate(FFd, static_cast<off_t>(size)) != 0) {
      if (errno == EINTR) continue;
      error = ErrorOf(errno);
      return false;
    }
    return true;
  }

  std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(FFd, static_cast<char*>(data) + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  bool Unnamed() override {
    struct stat st {};
    return ::fstat(FFd, &st) == 0 && st.st_nlink == 0;
  }

 private:
  int FFd;
};

class TPosixFiles final : public TFileSystem {
 public:
  bool Exists(const std::string& path) override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  }

  std::unique_ptr<TWriteFile> CreateNew(const std::string& path, TFileError& error) override {
    PrepareOnce();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = ErrorOf(errno);
      return nullptr;
    }
    return std::make_unique<TPosixWriteFile>(fd);
  }

  bool ReplaceContents(const std::string& path, const std::string& bytes, TFileError& error) override {
    // A name of our own beside the target, so the rename stays within one directory.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
      error = ErrorOf(errno);
      return false;
    }
    TPosixWriteFile file(fd);
    ::fchmod(fd, 0666 & ~gUmask);  // as a plain create would make it
    bool ok = file.WriteAt(0, bytes.data(), bytes.size(), error) == bytes.size();
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
      error = ErrorOf(errno);
      ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
  }

  bool Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

};

}  // namespace

TFileSystem& PlatformFiles() {
  static TPosixFiles files;
  return files;
}

}  // namespace kvx
#endif
