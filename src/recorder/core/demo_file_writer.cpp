#include "recorder/core/demo_file_writer.h"

#include "demo/demo_summary.h"
#include "wire/logging.h"

namespace kvx::recorder {

namespace {

// At most this much goes to the file in one write; the rest of the queue follows at once.
constexpr std::size_t kMostPerWrite = 1024 * 1024;
// How long the process-exit path waits for a lock that a thread killed at exit may still hold.
constexpr std::chrono::milliseconds kExitLockWait{200};

std::string TwoDigits(std::uint32_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// "m:ss", or "h:mm:ss" from an hour on.
std::string GameClock(std::uint32_t ms) {
  const std::uint32_t seconds = ms / 1000;
  if (seconds < 3600) return std::to_string(seconds / 60) + ":" + TwoDigits(seconds % 60);
  return std::to_string(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" + TwoDigits(seconds % 60);
}

// The bytes of whole records at the start of `bytes` within its first `count`: every chunk
// starts at a record, and every record starts with its length.
std::size_t WholeRecordBytes(const std::string& bytes, std::size_t count) {
  std::size_t at = 0;
  while (at + 2 <= count) {
    const std::size_t length = static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (length < 2 || at + length > count) break;
    at += length;
  }
  return at;
}

std::string ReasonOf(const TFileError& error) {
  if (error.Kind == TFileError::TKind::DiskFull) return "disk full";
  return error.Reason.empty() ? "write error" : error.Reason;
}

}  // namespace

std::string DirectoryPart(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::unique_ptr<TWriteFile> CreateDemoFile(TFileSystem& files, const std::string& name, std::string& chosen,
                                           TFileError& error) {
  const std::string extension = ".kvx";
  const std::string stem = name.substr(0, name.size() - extension.size());
  for (int k = 1; k < 1000000; ++k) {
    chosen = k == 1 ? name : stem + " - nr " + std::to_string(k) + extension;
    if (chosen.size() > kMaxDemoPathLength) {
      error = {TFileError::TKind::Other, "the name is too long"};
      return nullptr;
    }
    // Asked first so the call log notes the taken names; the exclusive create still decides.
    if (files.Exists(chosen)) continue;
    std::unique_ptr<TWriteFile> file = files.CreateNew(chosen, error);
    if (file || error.Kind != TFileError::TKind::NameTaken) return file;
  }
  return nullptr;
}

std::string DemoStopText(const TDemoWriteStop& stop, bool playing, std::uint32_t playStartTick) {
  const std::uint32_t since = stop.AtTick - playStartTick;
  // Before play (the header) or a tick from before the start counts as 0:00.
  const std::uint32_t gameMs = playing && since < 0x80000000u ? since : 0;
  return "Recording stopped at " + GameClock(gameMs) + ": " + stop.Reason;
}

TDemoFileWriter::TDemoFileWriter(TFileSystem& files, std::unique_ptr<TWriteFile> file, std::string path,
                                 std::string summaryPath, TDemoWriterLimits limits, std::string fallbackDirectory)
    : FFiles(files), FFile(std::move(file)), FPath(std::move(path)), FSummaryPath(std::move(summaryPath)),
      FLimits(limits), FFallbackDirectory(std::move(fallbackDirectory)) {
  FThread = std::thread([this] { Run(); });
}

TDemoFileWriter::~TDemoFileWriter() {
  try {
    Finish(FLocalSince, {});
  } catch (...) {
  }
  if (FThread.joinable()) FThread.join();
}

std::string TDemoFileWriter::StopText(const TDemoWriteStop& stop) const {
  return DemoStopText(stop, FPlayStartSet.load(std::memory_order_relaxed), FPlayStart.load(std::memory_order_relaxed));
}

void TDemoFileWriter::SetPlayStart(std::uint32_t tick) {
  FPlayStart.store(tick, std::memory_order_relaxed);
  FPlayStartSet.store(true, std::memory_order_relaxed);
}

void TDemoFileWriter::Notify() { FWake.notify_one(); }

void TDemoFileWriter::Write(const void* data, std::size_t count) {
  if (FStopFlag.load(std::memory_order_relaxed) || FFinishCalled) return;
  FLocal.append(static_cast<const char*>(data), count);
}

void TDemoFileWriter::HandOver(std::uint32_t now, bool force) {
  if (FLocal.empty()) return;
  if (!FLocalSinceSet) {
    FLocalSince = now;
    FLocalSinceSet = true;
  }
  if (!force && FLocal.size() < FLimits.HandOverBytes && now - FLocalSince < FLimits.HandOverMs) return;
  {
    std::lock_guard lock(FMutex);
    if (FStop) {
      // Stopped: nothing more goes to the file.
    } else if (FQueuedBytes + FLocal.size() > FLimits.QueueBytes) {
      // The disk cannot keep up. What is queued is still written; the demo ends there.
      StopLocked({FLocalSince, "the disk is too slow"});
    } else {
      const std::size_t size = FLocal.size();
      FQueue.push_back({FNextOffset, std::move(FLocal), FLocalSince});
      FNextOffset += size;
      FQueuedBytes += size;
    }
  }
  Notify();
  FLocal.clear();
  FLocalSinceSet = false;
}

void TDemoFileWriter::ReplaceSummary(std::string text) {
  if (FSummaryPath.empty()) return;
  {
    std::lock_guard lock(FMutex);
    FLastSummary = text;
    FSummary = std::move(text);
    FSummaryDue = true;
  }
  Notify();
}

std::optional<TDemoWriteStop> TDemoFileWriter::TakeStop() {
  if (FStopTaken || !FStopFlag.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(FMutex);
  FStopTaken = true;
  return FStop;
}

std::vector<std::string> TDemoFileWriter::TakeNotices() {
  if (!FNoticeFlag.load(std::memory_order_acquire)) return {};
  std::lock_guard lock(FMutex);
  FNoticeFlag.store(false, std::memory_order_relaxed);
  std::vector<std::string> notices;
  notices.swap(FNotices);
  return notices;
}

void TDemoFileWriter::Finish(std::uint32_t now, std::string finalSummary) {
  if (FFinishCalled) return;
  HandOver(now, true);
  FFinishCalled = true;
  {
    std::lock_guard lock(FMutex);
    if (!finalSummary.empty() && !FSummaryPath.empty()) {
      FLastSummary = finalSummary;
      FSummary = std::move(finalSummary);
      FSummaryDue = true;
    }
    FFinishing = true;
  }
  Notify();
}

bool TDemoFileWriter::WaitDone(std::chrono::milliseconds limit) {
  if (!FThread.joinable()) return true;
  {
    std::unique_lock lock(FMutex);
    if (!FDoneSignal.wait_for(lock, limit, [this] { return FDone; })) return false;
  }
  FThread.join();
  return true;
}

bool TDemoFileWriter::Done() { return WaitDone(std::chrono::milliseconds(0)); }

std::size_t TDemoFileWriter::QueuedBytes() {
  std::lock_guard lock(FMutex);
  return FQueuedBytes;
}

void TDemoFileWriter::StopLocked(TDemoWriteStop stop) {
  if (FStop) return;
  Log.Add("recording stopped: " + stop.Reason);
  FStop = std::move(stop);
  FStopFlag.store(true, std::memory_order_release);
  // The summary on disk says so too.
  if (!FLastSummary.empty()) {
    FSummary = FLastSummary;
    FSummaryDue = true;
  }
}

std::string TDemoFileWriter::SummaryWithNoteLocked(const std::string& text) const {
  if (!FStop) return text;
  return text + "Recording ended early: " + StopText(*FStop) + "\r\n";
}

void TDemoFileWriter::Run() {
  std::unique_lock lock(FMutex);
  for (;;) {
    FWake.wait(lock, [this] { return FExited || !FQueue.empty() || FSummaryDue || FFinishing; });
    if (FExited) break;
    if (!FQueue.empty()) {
      WriteQueued(lock);
      continue;
    }
    if (FSummaryDue) {
      const std::string text = SummaryWithNoteLocked(FSummary);
      FSummaryDue = false;
      lock.unlock();
      TFileError error;
      const bool written = FFiles.ReplaceContents(FSummaryPath, text, error);
      lock.lock();
      if (!written && !FSummaryFailureSaid) {
        FSummaryFailureSaid = true;
        Log.Add("cannot write the summary: " + error.Reason);
        FNotices.push_back("Cannot write the summary " + FSummaryPath + ": " + error.Reason);
        FNoticeFlag.store(true, std::memory_order_release);
      }
      continue;
    }
    if (FFinishing) break;
  }
  std::unique_ptr<TWriteFile> file;
  if (!FExited) file = std::move(FFile);
  lock.unlock();
  file.reset();  // closed before anyone hears it is done
  lock.lock();
  FDone = true;
  lock.unlock();
  FDoneSignal.notify_all();
}

void TDemoFileWriter::WriteQueued(std::unique_lock<std::timed_mutex>& lock) {
  // Chunks stay in the queue (and their bytes in place: the deque only grows at its back) until
  // they are written, so the process-exit path can write them again if this thread is gone.
  std::vector<const TChunk*> chunks;
  std::size_t total = 0;
  for (const TChunk& c : FQueue) {
    if (!chunks.empty() && total + c.Bytes.size() > kMostPerWrite) break;
    chunks.push_back(&c);
    total += c.Bytes.size();
  }
  TWriteFile* file = FFile.get();
  lock.unlock();

  FWriteBuffer.clear();
  for (const TChunk* c : chunks) FWriteBuffer += c->Bytes;
  const std::uint64_t start = chunks.front()->Offset;
  TFileError error{TFileError::TKind::Other, "the demo file is closed"};
  const std::size_t written = file != nullptr ? file->WriteAt(start, FWriteBuffer.data(), total, error) : 0;

  if (written == total) {
    // Removed while open (or its directory was): the bytes would vanish when it closes.
    const bool unnamed = file->Unnamed();
    lock.lock();
    if (FExited) return;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      FQueuedBytes -= FQueue.front().Bytes.size();
      FQueue.pop_front();
    }
    if (unnamed && !MoveToFallback(lock, start + total))
      StopLocked({chunks.back()->SinceTick, "the demo's directory was removed"});
    return;
  }

  // A failed or short write: back to the last whole record, and the recording ends there.
  const std::uint64_t cut = start + WholeRecordBytes(FWriteBuffer, written);
  TFileError cutError;
  const bool cutDone = file != nullptr && file->Truncate(cut, cutError);
  if (!cutDone) Log.Add("cannot cut the demo back: " + cutError.Reason);
  std::uint32_t since = chunks.back()->SinceTick;
  for (const TChunk* c : chunks)
    if (cut < c->Offset + c->Bytes.size()) {
      since = c->SinceTick;
      break;
    }
  lock.lock();
  if (FExited) return;
  StopLocked({since, ReasonOf(error)});
  FQueue.clear();
  FQueuedBytes = 0;
  if (cut == 0 && cutDone) {
    // Not even the header went in: no empty file is left behind.
    std::unique_ptr<TWriteFile> gone = std::move(FFile);
    lock.unlock();
    gone.reset();
    FFiles.Remove(FPath);
    lock.lock();
  }
}

bool TDemoFileWriter::MoveToFallback(std::unique_lock<std::timed_mutex>& lock, std::uint64_t end) {
  const std::string oldPath = FPath;
  const std::string directory = DirectoryPart(oldPath);
  if (FFallbackDirectory.empty() || FFallbackDirectory == directory) return false;
  TWriteFile* old = FFile.get();
  lock.unlock();
  std::string chosen;
  TFileError error;
  std::unique_ptr<TWriteFile> moved = CreateDemoFile(FFiles, FFallbackDirectory + oldPath.substr(directory.size()), chosen, error);
  bool copied = moved != nullptr;
  std::string buffer(64 * 1024, '\0');
  for (std::uint64_t at = 0; copied && at < end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
    const std::size_t got = old->ReadAt(at, buffer.data(), want);
    copied = got == want && moved->WriteAt(at, buffer.data(), got, error) == got;
    at += got;
  }
  if (moved && !copied) {
    moved.reset();
    FFiles.Remove(chosen);
  }
  lock.lock();
  if (!copied || FExited) return false;
  std::unique_ptr<TWriteFile> gone = std::move(FFile);
  FFile = std::move(moved);
  FPath = chosen;
  if (!FSummaryPath.empty()) FSummaryPath = SummaryFileName(chosen);
  if (!FLastSummary.empty()) {
    FSummary = FLastSummary;
    FSummaryDue = true;
  }
  FNotices.push_back("The demo's directory was removed; recording goes on in " + chosen);
  FNoticeFlag.store(true, std::memory_order_release);
  Log.Add("demo moved to " + chosen);
  lock.unlock();
  gone.reset();
  lock.lock();
  return true;
}

void TDemoFileWriter::WriteRestNow(std::string finalSummary) {
  std::unique_lock lock(FMutex, std::defer_lock);
  // A thread killed while holding the lock never gives it back; its few steps under the lock
  // leave the queue whole, so the work goes on without it.
  const bool locked = lock.try_lock_for(kExitLockWait);
  if (!FLocal.empty() && !FStop && !FFinishCalled) {
    const std::size_t size = FLocal.size();
    FQueue.push_back({FNextOffset, std::move(FLocal), FLocalSince});
    FNextOffset += size;
    FQueuedBytes += size;
    FLocal.clear();
  }
  FFinishCalled = true;
  FExited = true;
  if (!finalSummary.empty() && !FSummaryPath.empty()) {
    FLastSummary = finalSummary;
    FSummary = std::move(finalSummary);
    FSummaryDue = true;
  }
  if (FFile) {
    for (const TChunk& c : FQueue) {
      TFileError error;
      const std::size_t written = FFile->WriteAt(c.Offset, c.Bytes.data(), c.Bytes.size(), error);
      if (written != c.Bytes.size()) {
        TFileError cutError;
        FFile->Truncate(c.Offset + WholeRecordBytes(c.Bytes, written), cutError);
        StopLocked({c.SinceTick, ReasonOf(error)});
        break;
      }
    }
  }
  FQueue.clear();
  FQueuedBytes = 0;
  if (FSummaryDue) {
    FSummaryDue = false;
    TFileError error;
    FFiles.ReplaceContents(FSummaryPath, SummaryWithNoteLocked(FSummary), error);
  }
  if (locked) lock.unlock();
  FWake.notify_all();
}

}  // namespace kvx::recorder
