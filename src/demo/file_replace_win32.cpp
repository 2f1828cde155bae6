// The Windows side of safe rewriting; the POSIX side is file_replace.cpp.
#include <windows.h>

#include <cstdio>
#include <string>

#include "demo/file_replace.h"
#include "wire/logging.h"
#include "wire/textdata.h"

namespace kvx {

namespace {

std::string SystemReason(DWORD error) {
  char text[512] = "";
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                 sizeof text, nullptr);
  std::string reason(text, n);
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
  return reason.empty() ? "error " + std::to_string(error) : reason;
}

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

}  // namespace

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  // A plain rename refuses an existing target on Windows; this replaces it in one step
  // and returns only once the move has reached the disk.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

TRewriteTarget FindRewriteTarget(const std::string& path) {
  char full[MAX_PATH * 4] = "";
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) throw EFOpenError("Cannot open file \"" + path + "\": " + SystemReason(GetLastError()));
  TRewriteTarget target;
  target.Path = full;
  HANDLE file = CreateFileA(full, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw EFOpenError("Cannot open file \"" + path + "\": " + SystemReason(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  if (!known || type != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    throw EFOpenError("\"" + path + "\" is not a regular file");
  target.HardLinks = info.nNumberOfLinks;
  // The read-only attribute and the file's access rights both count.
  HANDLE writable = CreateFileA(full, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  target.Writable = writable != INVALID_HANDLE_VALUE && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  if (writable != INVALID_HANDLE_VALUE) CloseHandle(writable);
  return target;
}

TRewriteLock::~TRewriteLock() {
  if (handle_ != -1) {
    ReleaseMutex(AsHandle(handle_));
    CloseHandle(AsHandle(handle_));
  }
}

bool TRewriteLock::Acquire(const std::string& path, const TCancelCheck& cancelled,
                           const std::function<void()>& onWait) {
  // A file lock would have to stay open across the replacement, which Windows refuses
  // for an open file; a named mutex per file (its full path, letter case folded) serves
  // every process of the session instead.
  std::string key = path;
  for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c == '/' ? '\\' : c);
  const std::string name = "Local\\Kelvrix-rewrite-" + HexDigits(Crc32Buffer(0, key.data(), key.size()), 8) + "-" +
                           std::to_string(key.size());
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) throw EFOpenError("Cannot lock \"" + path + "\": " + SystemReason(GetLastError()));
  bool told = false;
  for (;;) {
    const DWORD waited = WaitForSingleObject(mutex, 50);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) break;  // abandoned: its holder died
    if (waited != WAIT_TIMEOUT) {
      const DWORD error = GetLastError();
      CloseHandle(mutex);
      throw EFOpenError("Cannot lock \"" + path + "\": " + SystemReason(error));
    }
    if (!told && onWait) onWait();
    told = true;
    if (cancelled && cancelled()) {
      CloseHandle(mutex);
      return false;
    }
  }
  handle_ = FromHandle(mutex);
  return true;
}

TReplacementFile::TReplacementFile(const std::string& target) {
  // CREATE_NEW never opens an existing file; a taken name just means another try.
  static unsigned counter = 0;
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); ++attempt) {
    const std::uint32_t mix = GetCurrentProcessId() * 2654435761u ^ GetTickCount() ^ (++counter * 40503u);
    const std::string name = target + "." + HexDigits(mix & 0xFFFFFFu, 6) + ".tmp";
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      name_ = name;
      handle_ = FromHandle(file);
      return;
    }
    error = GetLastError();
  }
  throw EFCreateError("Cannot create a new file beside \"" + target + "\": " + SystemReason(error));
}

TReplacementFile::~TReplacementFile() {
  CloseHandle();
  if (!published_) DeleteFileA(name_.c_str());
}

bool TReplacementFile::Write(const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    if (handle_ == -1) return false;
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(AsHandle(handle_), at, chunk, &done, nullptr) || done == 0) return false;
    at += done;
    size -= done;
  }
  return true;
}

void TReplacementFile::CloseHandle() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

std::string TReplacementFile::TakeOverAttributes(const std::string&) {
  // ReplaceFile carries the target's attributes and access rights over to the new file.
  return std::string();
}

std::string TReplacementFile::TakeNewFileMode() {
  // The file was made with the default security of a new file already.
  return std::string();
}

std::string TReplacementFile::Sync() {
  if (handle_ != -1 && !FlushFileBuffers(AsHandle(handle_)))
    return "cannot write \"" + name_ + "\" to the disk: " + SystemReason(GetLastError());
  return std::string();
}

std::string TReplacementFile::Publish(const std::string& target, bool replace) {
  if (handle_ != -1 && !FlushFileBuffers(AsHandle(handle_)))
    return "cannot write \"" + name_ + "\" to the disk: " + SystemReason(GetLastError());
  CloseHandle();
  if (!replace) {
    if (!MoveFileExA(name_.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
      return "cannot create \"" + target + "\": " + SystemReason(GetLastError());
    published_ = true;
    return std::string();
  }
  // ReplaceFile keeps the target's attributes, access rights and creation time.
  if (!ReplaceFileA(target.c_str(), name_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    const DWORD error = GetLastError();
    // File systems without it, or a replacement left under its own name: the plain move.
    if (MoveFileExA(name_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      published_ = true;
      return std::string();
    }
    return "cannot put \"" + name_ + "\" in the place of \"" + target + "\": " + SystemReason(error);
  }
  published_ = true;
  return std::string();
}

}  // namespace kvx
