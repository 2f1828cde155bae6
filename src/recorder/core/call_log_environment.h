// What the recorder reads besides DirectPlay, for the call logs that are open: the changes an
// outside program made to the shared block, the names it asked the file system about, the
// game's memory it read and the clock's ticks (a call that waits on the disk reads the clock
// more than once, and its line holds only the tick at its end). It stands between the recorder and those services, so the recorder
// reaches them only through it; with no log open it only forwards.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/game_memory.h"
#include "recorder/core/shared_block.h"

namespace kvx::recorder {

class TCallLog;

class TEnvironmentLog final : public TBlockObserver, public TFileSystem, public TGameMemory, public TClock {
 public:
  TEnvironmentLog(TFileSystem& files, TGameMemory& memory, TClock& clock)
      : FFiles(files), FMemory(memory), FClock(clock) {}
  // The clock itself, for the logs' own lines (their reads are not the recorder's).
  TClock& Underlying() { return FClock; }

  // From now on `log` gets the environment's lines; `blockReads` is the block's read count now,
  // so the log numbers the reads from its own start.
  void Add(const std::shared_ptr<TCallLog>& log, std::uint64_t blockReads);

  void BeforeRead(std::uint64_t, TSharedMemory&) override {}
  void Changed(std::uint64_t read, std::size_t offset, const std::string& bytes) override;
  bool Exists(const std::string& name) override;
  std::unique_ptr<TWriteFile> CreateNew(const std::string& path, TFileError& error) override {
    return FFiles.CreateNew(path, error);
  }
  bool ReplaceContents(const std::string& path, const std::string& bytes, TFileError& error) override {
    return FFiles.ReplaceContents(path, bytes, error);
  }
  bool Remove(const std::string& path) override { return FFiles.Remove(path); }
  std::optional<std::string> Read(std::uintptr_t address, std::size_t count) override;
  std::size_t Write(std::uintptr_t address, const std::string& bytes) override;
  // Each log numbers the reads from its own start and notes a read whose tick differs from the one before.
  std::uint32_t TickCount() override;

 private:
  struct TOpenLog {
    std::weak_ptr<TCallLog> Log;
    std::uint64_t BlockReads;
    std::uint64_t ClockReads = 0;
    std::optional<std::uint32_t> LastTick;
  };
  // Logs the game has let go of are dropped.
  void DropClosedLogs();
  template <class F>
  void EachLog(F write);

  TFileSystem& FFiles;
  TGameMemory& FMemory;
  TClock& FClock;
  std::vector<TOpenLog> FLogs;
};

}  // namespace kvx::recorder
