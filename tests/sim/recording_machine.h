// A player's machine running the recorder, for the scripted-game tests: its own recorder library
// and platform stand-ins, its own demo folder; and the records of a demo, expanded.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

#include "demo/savefile.h"
#include "platform/fake_datetime.h"
#include "platform/fake_game_memory.h"
#include "platform/fake_modules.h"
#include "platform/fake_settings.h"
#include "platform/fake_shared_memory.h"
#include "recorder/core/recorder_library.h"
#include "sim/game_subpackets.h"

namespace kvx::simtest {

// One player's machine: its own recorder library and platform stand-ins, its own demo folder.
struct TRecordingMachine {
  // Tests may add options here after construction (such as "calllog" or "playernames"); the
  // constructor sets only the demo folder, automatic recording and the text file.
  TFakeSettings Settings;
  TFakeDateTime DateTime;
  TFakeSharedMemory SharedMemory;
  TFakeModules Modules;
  TFakeGameMemory GameMemory;
  std::filesystem::path Dir;
  std::unique_ptr<recorder::TRecorderLibrary> Library;

  // Gives each player of each test its own emptied folder and a recorder library that passes calls
  // on to `real`; `suffix` keeps two machines of one test and one player name apart, as "-lobby"
  // and "-export" do.
  TRecordingMachine(const std::string& name, TClock& clock, const dp::TDirectPlayEntryPoints& real,
                    const std::string& suffix = {}) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Player names may hold characters no Windows file name may ("Al>pha").
    std::string safeName = name;
    // Each forbidden character becomes an underscore, so "Al>pha" gives the folder suffix
    // "Al_pha".
    for (char& c : safeName)
      if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
    Dir = std::filesystem::temp_directory_path() / ("kvx-sim-" + std::string(info->name()) + "-" + safeName + suffix);
    // Clears what an earlier run left, so Files reports only this run's output.
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    Settings.SetOption("defdir", Dir.string() + "/");
    Settings.SetOption("autorec", "1");
    Settings.SetOption("createtxt", "1");
    recorder::TRecorderServices services{Settings, clock, DateTime, SharedMemory, Modules, GameMemory,
                                         Dir.string() + "/", {}};
    Library = std::make_unique<recorder::TRecorderLibrary>(services, real);
  }
  // The library goes first so the recorder is gone before its folder is deleted; the error_code
  // overload keeps a failed delete from throwing out of the destructor.
  ~TRecordingMachine() {
    Library.reset();
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  // `extension` must include the dot (".kvx"); only the folder itself is searched, and the order
  // is whatever directory_iterator yields.
  std::vector<std::filesystem::path> Files(const std::string& extension) const {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(Dir))
      if (e.path().extension() == extension) found.push_back(e.path());
    return found;
  }
};

// One demo record: the player index of its sender, the move's delta as its delay, and the
// sub-packets it expands to.
struct TRecordSeen {
  std::uint8_t Sender;
  std::uint32_t Delay;
  std::vector<std::string> SubPackets;
};

// Returns nothing when the demo has no loader, and stops early at the first move it cannot get;
// every move is expanded fully with one unit table sized by MaxUnits and the same tick variable,
// and the expansion's first byte is dropped before the rest is split into sub-packets.
inline std::vector<TRecordSeen> Records(TSaveFile& demo) {
  std::vector<TRecordSeen> seen;
  if (!demo.Loader) return seen;
  TUnitValueTable table = MakeUnitValueTable(demo.MaxUnits);
  std::uint32_t tick = 0;
  for (std::uint32_t n = 0; n < demo.Loader->MoveCount; ++n) {
    const TMove* move = demo.Loader->GetMove(n);
    if (move == nullptr) break;
    const std::string expanded = ExpandRecord(move->Bytes, demo.Version, TExpandMode::Full, tick, table);
    seen.push_back({move->Sender, move->Delta, sim::SplitRun(expanded.empty() ? expanded : expanded.substr(1))});
  }
  return seen;
}

}  // namespace kvx::simtest
