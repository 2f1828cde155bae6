// The silent diagnostic log and the buffered file stream under the demo-file writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace kvx {

struct TGuid {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
};

// Components hand diagnostics here freely. The log is silent on purpose: it opens no
// file (the name it is given is not kept) and drops every line, so it can never fail
// or slow the game down.
class TLog {
 public:
  explicit TLog(const std::string& fileName = "c:\\log.txt");
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  void Add(const std::string& line);
  void AddInt(const std::string& prefix, std::int32_t value);
  void AddHex(const std::string& prefix, std::uint32_t value);
  void AddGuid(const std::string& prefix, const TGuid& guid);
  void AddBytes(const std::string& prefix, const void* data, std::size_t length);

  // Lines handed to Add, for tests only; null in normal use (nothing is kept).
  void SetObserver(void (*observer)(const std::string& line, void* ctx), void* ctx);

 private:
  void (*observer_)(const std::string&, void*) = nullptr;
  void* observerCtx_ = nullptr;
};

// The deliverable's one log, created before any other start-up code runs.
extern TLog Log;

// Errors of the underlying file stream.
class EFCreateError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};
class EFOpenError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class TFileMode { Create, OpenRead, OpenReadWrite };

// A plain file stream over an operating-system file; unbuffered, so every Write reaches
// the file at once (the buffering belongs to TBufStream).
class TFileStream {
 public:
  TFileStream(const std::string& fileName, TFileMode mode);
  virtual ~TFileStream();
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  virtual std::size_t Read(void* data, std::size_t count);
  virtual std::size_t Write(const void* data, std::size_t count);
  virtual std::int64_t Seek(std::int64_t offset, int origin);  // origin: SEEK_SET/SEEK_CUR/SEEK_END
  std::int64_t Position() { return Seek(0, SEEK_CUR); }
  std::int64_t Size();

 protected:
  std::size_t RawRead(void* data, std::size_t count);
  std::size_t RawWrite(const void* data, std::size_t count);

 private:
  std::FILE* file_ = nullptr;
};

// A file stream with a 50000-byte write-behind / read-ahead buffer. A stream is used
// either for writing or for reading, never both. Position and size cannot be asked:
// users count bytes themselves.
class TBufStream : public TFileStream {
 public:
  static constexpr std::size_t kBufferSize = 50000;

  TBufStream(const std::string& fileName, TFileMode mode);
  ~TBufStream() override;

  std::size_t Read(void* data, std::size_t count) override;
  std::size_t Write(const void* data, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;  // always throws

  std::size_t BufferedBytes() const { return static_cast<std::size_t>(BufPos); }

 private:
  bool AtEnd = false;
  unsigned char* Buffer = nullptr;
  std::int32_t BufFill = 0;
  std::int32_t BufPos = 0;
  bool Dirty = false;
};

}  // namespace kvx
