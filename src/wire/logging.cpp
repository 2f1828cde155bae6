/*
 * Lines given to Log reach nobody but an optional observer callback; the typed Add helpers only
 * format their value with HexDigits or HexDump and pass it on through Add. TFileStream owns a
 * stdio file opened in the mode asked for, throws on failure and turns off stdio buffering.
 * TBufStream puts its own 50000-byte buffer before the raw calls: writes gather until the buffer
 * would fill, the destructor flushes the rest, and reads come from a buffer refilled whole until a
 * raw read gives nothing.
 */
#include "wire/logging.h"

#include <cstring>

#include "wire/textdata.h"

namespace kvx {

TLog Log;

TLog::TLog(const std::string&) {}

// Runs when the global Log is destroyed at exit, so an observer still set receives this closing
// line.
TLog::~TLog() { Add("---- slut -------------------"); }

void TLog::Add(const std::string& line) {
  if (observer_) observer_(line, observerCtx_);
}

void TLog::AddInt(const std::string& prefix, std::int32_t value) { Add(prefix + std::to_string(value)); }

void TLog::AddHex(const std::string& prefix, std::uint32_t value) { Add(prefix + HexDigits(value, 8)); }

void TLog::AddGuid(const std::string& prefix, const TGuid& g) {
  // Yields the braced form, e.g. {0000ABCD-0001-0002-0304-05060708090A}, with the dash after the
  // second Data4 byte.
  std::string s = prefix + "{" + HexDigits(g.Data1, 8) + "-" + HexDigits(g.Data2, 4) + "-" + HexDigits(g.Data3, 4) + "-";
  for (int i = 0; i < 8; ++i) {
    if (i == 2) s += "-";
    s += HexDigits(g.Data4[i], 2);
  }
  Add(s + "}");
}

void TLog::AddBytes(const std::string& prefix, const void* data, std::size_t length) {
  Add(prefix + HexDump(data, length));
}

void TLog::SetObserver(void (*observer)(const std::string&, void*), void* ctx) {
  observer_ = observer;
  observerCtx_ = ctx;
}

// ---- TFileStream ----------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) {
  const char* how = mode == TFileMode::Create ? "w+b" : mode == TFileMode::OpenRead ? "rb" : "r+b";
  file_ = std::fopen(fileName.c_str(), how);
  if (!file_) {
    if (mode == TFileMode::Create) throw EFCreateError("Cannot create file \"" + fileName + "\"");
    throw EFOpenError("Cannot open file \"" + fileName + "\"");
  }
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

TFileStream::~TFileStream() {
  if (file_) std::fclose(file_);
}

std::size_t TFileStream::RawRead(void* data, std::size_t count) {
  return count == 0 ? 0 : std::fread(data, 1, count, file_);
}

std::size_t TFileStream::RawWrite(const void* data, std::size_t count) {
  return count == 0 ? 0 : std::fwrite(data, 1, count, file_);
}

std::size_t TFileStream::Read(void* data, std::size_t count) { return RawRead(data, count); }

std::size_t TFileStream::Write(const void* data, std::size_t count) { return RawWrite(data, count); }

std::int64_t TFileStream::Seek(std::int64_t offset, int origin) {
#ifdef _WIN32
  if (_fseeki64(file_, offset, origin) != 0) return -1;
  return _ftelli64(file_);
#else
  if (fseeko(file_, offset, origin) != 0) return -1;
  return ftello(file_);
#endif
}

// Returns the end offset after restoring the previous position; on a TBufStream this throws, since
// Seek is virtual and that override always throws.
std::int64_t TFileStream::Size() {
  std::int64_t here = Seek(0, SEEK_CUR);
  std::int64_t end = Seek(0, SEEK_END);
  Seek(here, SEEK_SET);
  return end;
}

// ---- TBufStream -------------------------------------------------------------------

TBufStream::TBufStream(const std::string& fileName, TFileMode mode)
    : TFileStream(fileName, mode), Buffer(new unsigned char[kBufferSize]) {}

TBufStream::~TBufStream() {
  // Only Write sets Dirty, so a read stream never writes its read-ahead data back here.
  if (Dirty) RawWrite(Buffer, static_cast<std::size_t>(BufPos));
  delete[] Buffer;
}

std::size_t TBufStream::Write(const void* data, std::size_t count) {
  Dirty = true;
  // Strict test: a write that would exactly fill the buffer flushes first; from BufPos 49990, a
  // 20-byte write flushes 49990 bytes and starts the buffer over with those 20.
  if (static_cast<std::size_t>(BufPos) + count < kBufferSize) {
    if (count) std::memcpy(Buffer + BufPos, data, count);
    BufPos += static_cast<std::int32_t>(count);
    return count;
  }
  // Disk-full errors are not detected here: the writer counts its own bytes.
  RawWrite(Buffer, static_cast<std::size_t>(BufPos));
  BufPos = 0;
  // Larger than the whole buffer, the data goes straight through after the flush, which keeps file
  // order.
  if (count > kBufferSize) {
    RawWrite(data, count);
  } else {
    if (count) std::memcpy(Buffer, data, count);
    BufPos = static_cast<std::int32_t>(count);
  }
  return count;
}

std::size_t TBufStream::Read(void* data, std::size_t count) {
  // Once a raw read has returned nothing, every later call returns 0.
  if (AtEnd) return 0;
  auto* out = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < count) {
    std::size_t want = count - done;
    // Served from the buffer only when bytes remain after the request; an exact fit takes the
    // refill path, which copies the rest and reads ahead.
    if (want + static_cast<std::size_t>(BufPos) < static_cast<std::size_t>(BufFill)) {
      std::memcpy(out + done, Buffer + BufPos, want);
      BufPos += static_cast<std::int32_t>(want);
      return count;
    }
    std::size_t have = static_cast<std::size_t>(BufFill - BufPos);
    if (have) std::memcpy(out + done, Buffer + BufPos, have);
    done += have;
    BufPos = BufFill;
    std::size_t got = RawRead(Buffer, kBufferSize);
    BufFill = static_cast<std::int32_t>(got);
    if (got == 0) {
      BufPos = 0;
      AtEnd = true;
      return done;
    }
    BufPos = 0;
  }
  return done;
}

std::int64_t TBufStream::Seek(std::int64_t, int) {
  throw std::runtime_error("Seek not implemented for TBufStream");
}

}  // namespace kvx
