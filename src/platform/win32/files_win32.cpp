// The Win32 side of the recorder's files: CREATE_NEW, positioned writes, SetEndOfFile, and a
// text file replaced through MoveFileEx.
#include <windows.h>

#include <atomic>

#include "platform/files.h"

namespace kvx {

namespace {

// Turns a Win32 error code into a TFileError. The reason is the system's message text with
// trailing line breaks, full stops and spaces trimmed, or "error N" when the system has no text (n
// is 0). The kind is sorted from the code so callers can react: for example, ERROR_DISK_FULL
// becomes DiskFull, and unlisted codes become Other.
TFileError ErrorOf(DWORD code) {
  TFileError e;
  char text[512] = "";
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
  e.Reason.assign(text, n);
  while (!e.Reason.empty() && (e.Reason.back() == '\r' || e.Reason.back() == '\n' || e.Reason.back() == '.' ||
                               e.Reason.back() == ' '))
    e.Reason.pop_back();
  if (e.Reason.empty()) e.Reason = "error " + std::to_string(code);
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      e.Kind = TFileError::TKind::NameTaken;
      break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
      e.Kind = TFileError::TKind::DirectoryUnusable;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      e.Kind = TFileError::TKind::DiskFull;
      break;
    default:
      e.Kind = TFileError::TKind::Other;
  }
  return e;
}

// On a handle opened without FILE_FLAG_OVERLAPPED the offset in OVERLAPPED positions a
// synchronous read or write: every write says where it goes, so writing a part again is harmless.
OVERLAPPED At(std::uint64_t where) {
  OVERLAPPED at{};
  // Splits the 64-bit offset into the two 32-bit halves that OVERLAPPED holds; for example,
  // 0x100000010 gives OffsetHigh 1 and Offset 0x10.
  at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(where >> 32);
  return at;
}

// At most this much per call (the calls take 32-bit counts).
DWORD Part(std::size_t left) { return left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left); }

// Owns a handle from CreateFileA and closes it in the destructor. Reads and writes carry their own
// offsets, so only Truncate moves the file pointer.
class TWin32WriteFile final : public TWriteFile {
 public:
  explicit TWin32WriteFile(HANDLE handle) : FHandle(handle) {}
  ~TWin32WriteFile() override { CloseHandle(FHandle); }

  // Writes in pieces until all count bytes are done and returns how many were written. A failed
  // call or a zero-byte write stops early and sets error, so a short result always comes with an
  // error.
  std::size_t WriteAt(std::uint64_t offset, const void* data, std::size_t count, TFileError& error) override {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
      OVERLAPPED at = At(offset + done);
      DWORD written = 0;
      if (!WriteFile(FHandle, bytes + done, Part(count - done), &written, &at)) {
        error = ErrorOf(GetLastError());
        return done;
      }
      // A call that succeeds but writes nothing would otherwise loop forever, so it counts as a
      // failure.
      if (written == 0) {
        error = {TFileError::TKind::Other, "the system wrote nothing"};
        return done;
      }
      done += written;
    }
    return done;
  }

  // Reads until count bytes are read, the end of the file (a zero-byte read) or an error, and
  // returns how much was read. Nothing reports which of these cut a short result.
  std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      OVERLAPPED at = At(offset + done);
      DWORD got = 0;
      if (!ReadFile(FHandle, static_cast<char*>(data) + done, Part(count - done), &got, &at) || got == 0) break;
      done += got;
    }
    return done;
  }

  // False also when the information cannot be queried; true only when the system reports a link
  // count of zero.
  bool Unnamed() override {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(FHandle, &info) && info.nNumberOfLinks == 0;
  }

  // Moves the file pointer to size and ends the file there, which either cuts it short or extends
  // it.
  bool Truncate(std::uint64_t size, TFileError& error) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(FHandle, to, nullptr, FILE_BEGIN) || !SetEndOfFile(FHandle)) {
      error = ErrorOf(GetLastError());
      return false;
    }
    return true;
  }

 private:
  HANDLE FHandle;
};

class TWin32Files final : public TFileSystem {
 public:
  // Any attributes at all mean the name exists, whether it is a file or a directory.
  bool Exists(const std::string& path) override { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  std::unique_ptr<TWriteFile> CreateNew(const std::string& path, TFileError& error) override {
    // Others may read (the replayer browsing the folder) but nobody else may write it.
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    // An existing name fails with ERROR_FILE_EXISTS, which ErrorOf reports as NameTaken.
    if (h == INVALID_HANDLE_VALUE) {
      error = ErrorOf(GetLastError());
      return nullptr;
    }
    return std::make_unique<TWin32WriteFile>(h);
  }

  // Writes bytes to a new temporary file beside path, then moves it over path, so path is replaced
  // only after the whole text was written. On any failure it returns false with error set and
  // deletes the temporary file.
  bool ReplaceContents(const std::string& path, const std::string& bytes, TFileError& error) override {
    static std::atomic<unsigned> counter{0};
    std::string temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    // Temporary names are path.<process id>-<counter>.tmp. A taken name moves on to the next
    // counter, up to 100 tries, while any other error stops at once.
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
      temp = path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + ".tmp";
      h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
      error = ErrorOf(GetLastError());
      return false;
    }
    bool ok;
    {
      // The inner block closes the handle before the move; the file was opened without sharing,
      // and an open handle would get in the way of MoveFileExA.
      TWin32WriteFile file(h);
      ok = file.WriteAt(0, bytes.data(), bytes.size(), error) == bytes.size();
    }
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move has been flushed to disk.
    if (ok && !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = ErrorOf(GetLastError());
      ok = false;
    }
    if (!ok) DeleteFileA(temp.c_str());
    return ok;
  }

  bool Remove(const std::string& path) override { return DeleteFileA(path.c_str()) != 0; }
};

}  // namespace

// One instance is built on first use and shared by every caller.
TFileSystem& PlatformFiles() {
  static TWin32Files files;
  return files;
}

}  // namespace kvx
