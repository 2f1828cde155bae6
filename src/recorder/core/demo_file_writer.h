// The demo file behind the game's back: the game's thread only hands whole records over; a
// writer thread of this recording puts them into the file and keeps the summary beside it.
//
// The game's thread collects records in a buffer of its own and hands them to the thread when
// the oldest waited HandOverMs (platform clock) or they reach HandOverBytes, so what was
// recorded reaches the file within about a second of game time. Every write is checked: a
// failed or short one cuts the file back to its last whole record and the recording stops;
// so does a queue that outgrows QueueBytes because the disk cannot keep up. Either way the
// file stays a readable demo without a hole, and TakeStop tells the game's thread once.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo/log2.h"
#include "platform/files.h"

namespace kvx::recorder {

struct TDemoWriterLimits {
  std::size_t HandOverBytes = 64 * 1024;
  std::uint32_t HandOverMs = 500;
  // Bytes handed over and not yet written, at most; beyond it the recording stops.
  std::size_t QueueBytes = 4 * 1024 * 1024;
};

// Why and when a recording stopped before its end.
struct TDemoWriteStop {
  std::uint32_t AtTick = 0;  // platform clock: when the records the demo now ends with were made
  std::string Reason;        // "disk full", the system's text, or "the disk is too slow"
};

// The longest demo path the recorder makes.
inline constexpr std::size_t kMaxDemoPathLength = 200;

// Creates the demo under `name` (ending in ".kvx"), or, when another file holds that name at this
// very moment, under " - nr k" before the extension: created exclusively, so an existing file is
// never overwritten and two games never share one. `chosen` is the last name tried.
std::unique_ptr<TWriteFile> CreateDemoFile(TFileSystem& files, const std::string& name, std::string& chosen,
                                           TFileError& error);

// The directory part of a path, with its separator; empty when there is none.
std::string DirectoryPart(const std::string& path);

// "Recording stopped at 12:34: disk full", the game time counted from `playStartTick`.
std::string DemoStopText(const TDemoWriteStop& stop, bool playing, std::uint32_t playStartTick);

class TDemoFileWriter final : public TRecordOutput {
 public:
  // Takes over `file`, just created and empty; the writer thread starts here. When the demo's
  // directory is removed while it records, it goes on in `fallbackDirectory` (with a separator;
  // empty: it stops there).
  TDemoFileWriter(TFileSystem& files, std::unique_ptr<TWriteFile> file, std::string path, std::string summaryPath,
                  TDemoWriterLimits limits = {}, std::string fallbackDirectory = {});
  // Finishes (when not yet) and waits for the thread: only where waiting on the disk is allowed.
  ~TDemoFileWriter() override;
  TDemoFileWriter(const TDemoFileWriter&) = delete;
  TDemoFileWriter& operator=(const TDemoFileWriter&) = delete;

  // ---- the game's thread ----
  // Appends to the game's buffer; dropped once the recording stopped.
  void Write(const void* data, std::size_t count) override;
  // Hands the buffer over when due (or at once with `now`); call between records only.
  void HandOver(std::uint32_t now, bool force = false);
  // The summary, put in place of the file beside the demo after what was handed over before.
  void ReplaceSummary(std::string text);
  // Where game time starts, for the texts that say when the recording stopped.
  void SetPlayStart(std::uint32_t tick);
  // True once, with why, after the recording stopped early.
  bool StopPending() const { return FStopFlag.load(std::memory_order_acquire) && !FStopTaken; }
  // Texts for the local player about the files beside the demo (a summary that cannot be
  // written), each said once; empty when there is none.
  std::vector<std::string> TakeNotices();
  std::optional<TDemoWriteStop> TakeStop();
  std::string StopText(const TDemoWriteStop& stop) const;
  // No more records: the thread writes the rest and `finalSummary` (when not empty), closes the
  // file and ends. Never waits.
  void Finish(std::uint32_t now, std::string finalSummary);
  // Waits up to `limit` for the thread to end after Finish; true when it did.
  bool WaitDone(std::chrono::milliseconds limit);
  bool Done();

  // ---- the process is ending: other threads are gone, or no longer count ----
  // Writes, on the calling thread, whatever is still waiting (a part already written is written
  // again at its place, unchanged), then `finalSummary` (when not empty) or the summary still due.
  void WriteRestNow(std::string finalSummary = {});

  // For tests and the benchmark: bytes handed over and not yet confirmed written.
  std::size_t QueuedBytes();

 private:
  struct TChunk {
    std::uint64_t Offset = 0;
    std::string Bytes;
    std::uint32_t SinceTick = 0;  // when its first record was made
  };

  void Run();
  void WriteQueued(std::unique_lock<std::timed_mutex>& lock);
  // The file lost its name: the same bytes in a new file in the fallback directory, which the
  // recording then goes on in. False when that cannot be done.
  bool MoveToFallback(std::unique_lock<std::timed_mutex>& lock, std::uint64_t end);
  void StopLocked(TDemoWriteStop stop);
  std::string SummaryWithNoteLocked(const std::string& text) const;
  void Notify();

  TFileSystem& FFiles;
  std::unique_ptr<TWriteFile> FFile;
  std::string FPath, FSummaryPath;  // the thread's (and WriteRestNow's) once running
  const TDemoWriterLimits FLimits;
  const std::string FFallbackDirectory;

  // The game thread's own.
  std::string FLocal;
  bool FLocalSinceSet = false;
  std::uint32_t FLocalSince = 0;
  bool FStopTaken = false;
  bool FFinishCalled = false;
  std::atomic<bool> FStopFlag{false};
  std::atomic<bool> FNoticeFlag{false};
  std::atomic<bool> FPlayStartSet{false};
  std::atomic<std::uint32_t> FPlayStart{0};

  // Shared, under FMutex (never held across a write but at process exit).
  std::timed_mutex FMutex;
  std::condition_variable_any FWake, FDoneSignal;
  std::deque<TChunk> FQueue;
  std::size_t FQueuedBytes = 0;
  std::uint64_t FNextOffset = 0;
  std::string FSummary;      // the summary still to write
  bool FSummaryDue = false;
  std::string FLastSummary;  // the last one asked for, to add the note when the recording stops
  std::optional<TDemoWriteStop> FStop;
  std::vector<std::string> FNotices;
  bool FSummaryFailureSaid = false;
  bool FFinishing = false;
  bool FExited = false;  // WriteRestNow took over
  bool FDone = false;

  // The thread's own.
  std::string FWriteBuffer;
  std::thread FThread;
};

}  // namespace kvx::recorder
