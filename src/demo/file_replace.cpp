// The POSIX side; the Windows build has its own in file_replace_win32.cpp.
#ifndef _WIN32
#include "demo/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace kvx {

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  // The new contents must be on disk before the name points at them, or a crash right
  // after the rename could leave an empty demo.
  int fd = ::open(from.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) return false;
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return !error;
}

}  // namespace kvx
#endif
