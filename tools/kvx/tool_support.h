// Helpers shared by the sub-commands of the kvx command-line tool.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvx {
class TSaveFile;
struct TUnreadTail;
}

namespace kvx::tool {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitInvalid = 1;  // `check`: the demo is not valid
inline constexpr int kExitError = 2;    // bad arguments, missing or unreadable files

// A failure the user can act on; main prints "kvx: " and the message.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file name as the replayer's file list shows it.
std::string BaseName(const std::string& path);
// Directory of the running executable (argv0 only as a last resort).
std::string ExecutableDir(const char* argv0);
// Throws ToolError unless `path` names an existing regular file (a FIFO or a device
// would block or never end).
void RequireDemoFile(const std::string& path);
// Reads a demo (header only, or with the scan of its packet records). Throws ToolError
// when the file is missing or cannot be opened; an invalid demo comes back with its Status.
std::unique_ptr<TSaveFile> ReadDemo(const std::string& path, bool headerOnly);

// Code page 1252 to UTF-8 (the bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D become U+0081 etc.).
std::string Cp1252ToUtf8(const std::string& text);
// UTF-8 to code page 1252; characters it lacks become "?". Text that is not valid UTF-8 is
// returned unchanged (taken to be code page 1252 already).
std::string Utf8ToCp1252(const std::string& text);
// UTF-8 to code page 1252, refusing what cannot be stored: false with `problem` naming
// the first character code page 1252 lacks, or the first byte that is not UTF-8.
bool Utf8ToCp1252Exact(const std::string& text, std::string& out, std::string& problem);

#ifdef _WIN32
// The argument `given` (as the ANSI code page delivered it) taken again from the UTF-16
// command line as code page 1252. False when it cannot be found there; `problem` names a
// character code page 1252 lacks.
bool CommentTextFromCommandLine(const std::string& given, std::string& cp1252, std::string& problem);
#endif

// Control characters of a code-page-1252 text (bytes below 0x20, 0x7F and the five bytes
// the code page leaves undefined) written as \xHH, so that no byte of a demo can steer a
// terminal.
std::string EscapeControls(const std::string& text);

// A file name as UTF-8: kept when it already is valid UTF-8, else taken as code page 1252.
std::string FileNameUtf8(const std::string& name);

// Buffered raw output to stdout: bytes go out exactly as given.
class TOutput {
 public:
  TOutput() { buffer_.reserve(kFlushAt + 4096); }
  ~TOutput() { WriteOut(); }
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;
  void Write(const std::string& bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Line(const std::string& bytes) {
    Write(bytes);
    Write("\n");
  }
  // Throws ToolError when the output cannot be written (disk full, closed pipe).
  void Flush();
  // Writes what is buffered and reports whether stdout took every byte so far.
  bool TryFlush() noexcept { return WriteOut(); }

 private:
  bool WriteOut() noexcept;
  static constexpr std::size_t kFlushAt = 64 * 1024;
  std::string buffer_;
};

// Eight upper-case hex digits.
std::string HexText(std::uint32_t value);
// End of the last complete packet record of a fully read demo.
std::uint64_t ScanEnd(const TSaveFile& demo);
// Why the header checksum makes the demo invalid; empty when it does not.
std::string HeaderChecksumProblem(const TSaveFile& demo);
// One sentence on the bytes after the last complete record; empty when there are none.
std::string UnreadTailText(const TUnreadTail& tail);

// Flushes and closes stdout; throws ToolError with the system's reason when any byte
// written to it was lost.
void FinishOutput();

// Set by the interrupt signals (Ctrl-C, SIGTERM, SIGHUP) while a command that writes
// files runs; 0 otherwise.
int InterruptSignal();
// Lets the interrupt signals stop the running command cleanly instead of killing it.
void CatchInterrupts();
// Ends the process as the caught signal would have, once its files are cleaned up.
[[noreturn]] void DieOfInterrupt();

struct SampleOptions {
  std::string OutFile;
  std::uint32_t Records = 300;
  std::uint32_t Seed = 1;
  bool Force = false;
};

struct InfoOptions {
  std::string UnitIds;
  bool UnitIdsGiven = false;  // an explicit table must load; the default one may be missing
  bool Utf8 = false;
};

struct CommentOptions {
  bool Cp1252 = false;      // the text is code page 1252 bytes already
  bool SplitLinks = false;  // comment one name of a hard-linked demo
};

int RunInfo(const std::vector<std::string>& files, const InfoOptions& options);
int RunDump(const std::string& file);
int RunJson(const std::string& file);
int RunComment(const std::string& file, const std::string& text, const CommentOptions& options);
int RunCheck(const std::string& file);
int RunSample(const SampleOptions& options);

}  // namespace kvx::tool
