// What the recorder read besides DirectPlay when a call log was written, given back while the
// log is played: the settings, the date and time formats, the shared block as the recorder first
// saw it and an outside program's later changes (each put back before the same read), the names
// the recorder asked about and the game memory it read. What the log lacks for an exact replay
// is said in `Missing`; what the replayed recorder asks that the game's never did in
// `Differences`.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dplay.h"
#include "platform/clock.h"
#include "platform/fake_datetime.h"
#include "platform/fake_settings.h"
#include "platform/fake_shared_memory.h"
#include "platform/files.h"
#include "platform/game_memory.h"
#include "recorder/core/shared_block.h"

namespace kvx::sim {

struct TCallLogLines;

class TReplayEnvironment final : public recorder::TBlockObserver, public TFileSystem, public TGameMemory, public TClock {
 public:
  // Gives `settings`, `dateTime` and `sharedMemory` what the log says. `lineClock` is set to
  // each call line's tick; the recorder's own reads follow the log's clock lines where it has them.
  TReplayEnvironment(const TCallLogLines& log, TFakeSettings& settings, TFakeDateTime& dateTime,
                     TFakeSharedMemory& sharedMemory, TClock& lineClock);

  // From now on the recorder's clock reads are counted, as the log counted them from its start.
  void StartCountingClockReads() { countingClock_ = true; }
  std::uint32_t TickCount() override;

  // The size the game's buffer or the platform's answer has in this build's layout, for a size
  // logged by `call` in the log's layout (a 32-bit game's records are smaller).
  dp::DWORD NativeSize(const std::string& call, dp::DWORD logged) const;

  // At the end of the replay: changes the recorder never came to read are differences.
  void Finish();

  std::vector<std::string> Missing;
  std::vector<std::string> Differences;

  void BeforeRead(std::uint64_t read, TSharedMemory& memory) override;
  void Changed(std::uint64_t, std::size_t, const std::string&) override {}
  bool Exists(const std::string& name) override;
  // The replay writes its demo into its own directory.
  std::unique_ptr<TWriteFile> CreateNew(const std::string& path, TFileError& error) override {
    return PlatformFiles().CreateNew(path, error);
  }
  bool ReplaceContents(const std::string& path, const std::string& bytes, TFileError& error) override {
    return PlatformFiles().ReplaceContents(path, bytes, error);
  }
  bool Remove(const std::string& path) override { return PlatformFiles().Remove(path); }
  std::optional<std::string> Read(std::uintptr_t address, std::size_t count) override;
  std::size_t Write(std::uintptr_t address, const std::string& bytes) override;

 private:
  struct TBlockChange {
    std::uint64_t Seq;
    std::size_t Offset;
    std::string Bytes;
  };
  void ReadSettings(const nlohmann::json& settings, TFakeSettings& into);
  void ReadDateTime(const nlohmann::json& dateTime, TFakeDateTime& into);
  void ReadLayout(const nlohmann::json& layout);
  void ReadBlock(const nlohmann::json& block, TFakeSharedMemory& memory);
  void ReadLines(const std::vector<nlohmann::json>& lines);

  bool exact_ = false;  // the log holds the recorder's surroundings (its own log, version 2 on)
  std::unique_ptr<TSharedMemory> block_;  // keeps the block as the log had it until the recorder opens it
  std::size_t loggedName_ = sizeof(dp::DPNAME), loggedSession_ = sizeof(dp::DPSESSIONDESC2);
  std::map<std::uint64_t, std::vector<TBlockChange>> changes_;  // by the read that found them
  std::map<std::string, std::deque<bool>> names_;              // by the file's own name
  std::map<std::pair<std::uintptr_t, std::size_t>, std::deque<std::optional<std::string>>> reads_;
  std::map<std::uintptr_t, std::deque<std::size_t>> writes_;
  TClock& lineClock_;
  std::map<std::uint64_t, std::uint32_t> ticks_;  // the clock's tick from the read numbered so on
  std::uint64_t clockReads_ = 0;
  bool countingClock_ = false;
};

}  // namespace kvx::sim
