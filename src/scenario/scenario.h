// A replay scenario: the demo, the replayer's settings, the watchers with what they do and
// when, and the operator's actions; read from JSON (see docs/SCENARIO.md).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvx::scenario {

class EScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// When an action happens: at a time from the start, or after the launch.
struct TWhen {
  bool AfterLaunch = false;
  std::uint32_t Ms = 0;
};

struct TWatcherAction {
  TWhen When;
  std::string Kind;  // chat, loading, loaded, ticks, pause, unpause, leave
  std::string Text;  // chat
  int Value = 0;     // loading percent; ticks period (ms)
};

struct TWatcherSpec {
  std::string Name;
  std::uint32_t JoinMs = 0;
  bool Watcher = true;  // status flag 0x40
  bool Ready = true;    // status flag 0x20
  bool Acks = true;     // acknowledges the unit sync
  // Unit types it knows: id -> checksum; nullopt: those of the demo.
  std::optional<std::map<std::uint32_t, std::uint32_t>> Units;
  std::vector<std::uint32_t> MissingUnits;  // taken out of the demo's list
  std::map<std::uint32_t, std::uint32_t> WrongCrc;  // id -> checksum reported instead
  std::uint32_t DeafFromMs = 0, DeafToMs = 0;  // messages arriving then are lost
  std::vector<TWatcherAction> Actions;
};

struct TOperatorAction {
  TWhen When;
  std::string Kind;  // launch, position, speed, timemode, compression, chat
  int Value = 0;
  bool Flag = false;
  std::string Text;
};

struct TScenario {
  std::string Demo;  // path, relative to the scenario file's folder
  std::int32_t Interval = 90;
  std::int32_t Sync = 10;
  std::int32_t Smooth = 3;
  bool SkipPause = true;
  bool TimeMode = true;
  bool Compression = true;
  std::uint32_t DurationMs = 600000;  // the run stops here at the latest
  std::vector<TWatcherSpec> Watchers;
  std::vector<TOperatorAction> Operator;
};

// Reads a scenario; EScenarioError names what is wrong.
TScenario ParseScenario(const std::string& jsonText, const std::string& baseDirectory);

}  // namespace kvx::scenario
