// The platform's files with faults put in on purpose: a write that fails, a disk that fills
// after so many bytes, a write that takes its time (or waits for the test to let it go), a name
// somebody else takes at the last moment.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/files.h"

namespace kvx::recorder::test {

class TFaultyFiles : public TFileSystem {
 public:
  // The n-th demo write (1 = the first) fails outright with "Input/output error"; 0: none does.
  std::atomic<int> FailWrite{0};
  // Demo bytes the disk takes in all; a write beyond it is short and fails with a full disk.
  std::atomic<std::uint64_t> Capacity{~std::uint64_t{0}};
  // Every demo write takes this long.
  std::atomic<int> WriteDelayMs{0};
  // Names another process takes just before we create them.
  std::set<std::string> TakenByOthers;

  // The n-th demo write hangs until Release (a disk that stops answering); 0: none does.
  std::atomic<int> HangWrite{0};
  void Release() {
    {
      std::lock_guard lock(FGateMutex);
      FGateOpen = true;
    }
    FGate.notify_all();
  }
  int Writes() const { return FWrites.load(); }
  // Waits (real time) until at least `n` demo writes began; false on time-out.
  bool WaitForWrites(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (FWrites.load() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::unique_ptr<TWriteFile> CreateNew(const std::string& path, TFileError& error) override {
    if (TakenByOthers.count(path)) {
      // What the other process left: a file of that name now exists.
      TFileError ignored;
      PlatformFiles().CreateNew(path, ignored);
      error = {TFileError::TKind::NameTaken, "File exists"};
      return nullptr;
    }
    std::unique_ptr<TWriteFile> file = PlatformFiles().CreateNew(path, error);
    if (!file) return nullptr;
    return std::make_unique<TFile>(*this, std::move(file));
  }
  bool ReplaceContents(const std::string& path, const std::string& bytes, TFileError& error) override {
    return PlatformFiles().ReplaceContents(path, bytes, error);
  }
  bool Remove(const std::string& path) override { return PlatformFiles().Remove(path); }
  bool Exists(const std::string& path) override { return PlatformFiles().Exists(path); }

 private:
  class TFile : public TWriteFile {
   public:
    TFile(TFaultyFiles& owner, std::unique_ptr<TWriteFile> real) : FOwner(owner), FReal(std::move(real)) {}
    std::size_t WriteAt(std::uint64_t offset, const void* data, std::size_t count, TFileError& error) override {
      const int n = ++FOwner.FWrites;
      if (n == FOwner.HangWrite.load()) {
        std::unique_lock lock(FOwner.FGateMutex);
        FOwner.FGate.wait(lock, [this] { return FOwner.FGateOpen; });
      }
      if (const int ms = FOwner.WriteDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      if (n == FOwner.FailWrite.load()) {
        error = {TFileError::TKind::Other, "Input/output error"};
        return 0;
      }
      std::size_t allowed = count;
      const std::uint64_t capacity = FOwner.Capacity.load();
      if (offset + count > capacity) allowed = offset >= capacity ? 0 : static_cast<std::size_t>(capacity - offset);
      const std::size_t written = FReal->WriteAt(offset, data, allowed, error);
      if (written == allowed && allowed < count) error = {TFileError::TKind::DiskFull, "No space left on device"};
      return written;
    }
    bool Truncate(std::uint64_t size, TFileError& error) override { return FReal->Truncate(size, error); }
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t count) override {
      return FReal->ReadAt(offset, data, count);
    }
    bool Unnamed() override { return FReal->Unnamed(); }

   private:
    TFaultyFiles& FOwner;
    std::unique_ptr<TWriteFile> FReal;
  };

  std::atomic<int> FWrites{0};
  std::mutex FGateMutex;
  std::condition_variable FGate;
  bool FGateOpen = false;
};

}  // namespace kvx::recorder::test
