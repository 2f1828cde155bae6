// What the recorder reads besides DirectPlay, for the call logs that are open: the changes an
// outside program made to the shared block, the names it asked the file system about and the
// game's memory it read. It stands between the recorder and those services, so the recorder
// reaches them only through it; with no log open it only forwards.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/game_memory.h"
#include "recorder/core/shared_block.h"

namespace kvx::recorder {

class TCallLog;

class TEnvironmentLog final : public TBlockObserver, public TFileSystem, public TGameMemory {
 public:
  TEnvironmentLog(TFileSystem& files, TGameMemory& memory) : FFiles(files), FMemory(memory) {}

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

 private:
  struct TOpenLog {
    std::weak_ptr<TCallLog> Log;
    std::uint64_t BlockReads;
  };
  template <class F>
  void EachLog(F write);

  TFileSystem& FFiles;
  TGameMemory& FMemory;
  std::vector<TOpenLog> FLogs;
};

}  // namespace kvx::recorder
