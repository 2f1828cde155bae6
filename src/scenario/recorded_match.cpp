// A scripted match with a recorder in front of every game; see recorded_match.h.
#include "scenario/recorded_match.h"

#include <chrono>
#include <memory>
#include <system_error>

#include "loopback/loopback_network.h"
#include "platform/fake_clock.h"
#include "platform/fake_datetime.h"
#include "platform/fake_game_memory.h"
#include "platform/fake_modules.h"
#include "platform/fake_settings.h"
#include "platform/fake_shared_memory.h"
#include "recorder/core/recorder_library.h"
#include "sim/scripted_game.h"

namespace kvx::sim {

namespace {

// Round n of the script starts at n * 600 ticks, and one round spans 300 ticks.
constexpr std::uint32_t kScriptPeriodTicks = 600;  // the script repeats every 20 s of game time
constexpr std::uint32_t kScriptTicks = 300;        // what one round of the default script spans
// The unit offset shift is 2 * (n % 100), so round 101 reuses the offsets of round 1.
constexpr std::uint32_t kUnitRounds = 100;         // rounds before unit offsets are used again

// One player's machine: its own recorder library and platform stand-ins.
struct TMachine {
  TFakeSettings Settings;
  TFakeDateTime DateTime;
  TFakeSharedMemory SharedMemory;
  TFakeModules Modules;
  TFakeGameMemory GameMemory;
  std::filesystem::path Dir;
  std::unique_ptr<recorder::TRecorderLibrary> Library;

  TMachine(const std::filesystem::path& dir, TClock& clock, const dp::TDirectPlayEntryPoints& real) : Dir(dir) {
    const std::string folder = Dir.string() + "/";
    Settings.SetOption("defdir", folder);
    Settings.SetOption("autorec", "1");
    Settings.SetOption("createtxt", "1");
    // Every machine is handed the same clock.
    recorder::TRecorderServices services{Settings, clock, DateTime, SharedMemory, Modules, GameMemory, folder, {}};
    Library = std::make_unique<recorder::TRecorderLibrary>(services, real);
  }
};

// Only these action kinds have their Offset shifted between rounds.
bool IsUnitAction(TPlayActionKind kind) {
  return kind == TPlayActionKind::CreateUnit || kind == TPlayActionKind::FinishUnit ||
         kind == TPlayActionKind::Damage || kind == TPlayActionKind::Kill;
}

// The default script, repeated every period; each round works on other units of each player.
void AddRepeatingScript(TGameSetup& setup, std::uint32_t ticks) {
  // A copy of the setup has Room and Play cleared, so AddDefaultScript writes just the default
  // script into it. Its Room replaces the setup's Room, while its Play actions are appended to the
  // setup's Play, once per period. For example, with ticks 1500 the rounds start at 0, 600 and
  // 1200 with shifts 0, 2 and 4, chat texts end in " #1" to " #3", and third-round actions at or
  // past tick 1500 are dropped.
  TGameSetup round = setup;
  round.Room.clear();
  round.Play.clear();
  AddDefaultScript(round, kScriptTicks);
  setup.Room = round.Room;
  for (std::uint32_t start = 0, n = 0; start < ticks; start += kScriptPeriodTicks, ++n) {
    const std::uint32_t shift = 2 * (n % kUnitRounds);
    // Each action is copied, so round.Play stays unshifted for the next round.
    for (TPlayAction action : round.Play) {
      action.Tick += start;
      if (action.Tick >= ticks) continue;
      if (IsUnitAction(action.Kind)) action.Offset += shift;
      if (action.Kind == TPlayActionKind::Chat) action.Text += " #" + std::to_string(n + 1);
      setup.Play.push_back(action);
    }
  }
}

}  // namespace

TMatchResult PlayRecordedMatch(const TMatchOptions& options) {
  TMatchResult result;
  if (options.Names.empty()) {
    result.Problem = "no players";
    return result;
  }
  auto network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock(200000);
  std::vector<std::unique_ptr<TMachine>> machines;
  TGameSetup setup;
  for (std::size_t i = 0; i < options.Names.size(); ++i) {
    TPlayerSetup player;
    player.Name = options.Names[i];
    // Without recording, a game binds straight to the loopback network. With recording, it binds
    // to its machine's recorder library, which was given the network's entry points, so the
    // recorder sits between game and network. Sides alternate 0, 1, 0, and so on.
    player.Binding = network->EntryPoints();
    player.Side = static_cast<std::uint8_t>(i % 2);
    if (options.Record) {
      const std::filesystem::path dir = options.OutDir / options.Names[i];
      std::error_code error;
      std::filesystem::create_directories(dir, error);
      if (error) {
        result.Problem = "cannot make " + dir.string() + ": " + error.message();
        return result;
      }
      machines.push_back(std::make_unique<TMachine>(dir, clock, network->EntryPoints()));
      player.Binding = machines.back()->Library->EntryPoints();
    }
    setup.Players.push_back(player);
  }
  AddRepeatingScript(setup, options.Ticks);

  // Demos already in the folders are not this match's (a demo written again under its old
  // name is).
  const auto startedAt = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1);
  // Returns the files in `dir` with the given extension. An unreadable folder gives an empty list
  // through the error code.
  auto demosIn = [](const std::filesystem::path& dir, const char* extension) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(dir, error))
      if (e.path().extension() == extension) found.push_back(e.path());
    return found;
  };

  const std::uint32_t start = clock.TickCount();
  {
    TScriptedGame game(clock, setup);
    bool playing = false;
    for (int p = 0; p < game.PlayerCount(); ++p) {
      TGameClient& client = game.Player(p).Client();
      client.KeepTraffic = false;  // a long match would hold every packet otherwise
      client.OnTraffic = [&](const TTrafficEntry& e) {
        // Packets are counted only between the start of play and the end of the play loop, and
        // system traffic is skipped.
        if (!playing || e.System) return;
        if (e.Sent) {
          ++result.PacketsSent;
          result.WireBytesSent += e.Wire.size();
        } else {
          ++result.PacketsReceived;
        }
      };
    }
    // Each early return leaves result.Demos empty. The machines vector still destroys every
    // library on the way out.
    if (!game.Open()) {
      result.Problem = "a game could not open or join the session";
      return result;
    }
    game.StepFor(1000);
    if (!game.Launch()) {
      result.Problem = "the host never saw every player ready";
      return result;
    }
    if (!game.WaitForPlay()) {
      result.Problem = "not every game started playing";
      return result;
    }
    playing = true;
    const std::uint32_t slice = 30 * 60;  // progress once per game minute
    // Pauses stop the game's ticks, so the limit leaves room for them.
    const std::uint32_t limitMs = options.Ticks * 100 + 60000;
    // Play advances in steps of one game minute, following player 0's tick. It stops when that
    // tick reaches options.Ticks or the simulated time passes the limit.
    for (std::uint32_t target = slice; game.Player(0).GameTick() < options.Ticks; target += slice) {
      game.PlayUntilTick(std::min(target, options.Ticks), limitMs);
      if (options.Progress) options.Progress(game.Player(0).GameTick(), options.Ticks);
      if (clock.TickCount() - start > limitMs) break;
    }
    result.GameTicks = game.Player(0).GameTick();
    game.StepFor(300);
    playing = false;
    game.Close();
  }
  result.SimulatedMs = clock.TickCount() - start;
  for (std::size_t i = 0; i < machines.size(); ++i) {
    machines[i]->Library.reset();  // the unload chain finishes every recording
    TMatchDemo demo;
    demo.Player = options.Names[i];
    // A file written before startedAt, or whose time cannot be read, is skipped. If several new
    // demos are found, the last one in directory order wins, and that order is unspecified.
    for (const auto& path : demosIn(machines[i]->Dir, ".kvx")) {
      std::error_code error;
      if (std::filesystem::last_write_time(path, error) < startedAt || error) continue;
      demo.Demo = path;
      std::filesystem::path summary = path;
      summary.replace_extension(".txt");
      if (std::filesystem::exists(summary)) demo.Summary = summary;
    }
    result.Demos.push_back(demo);
  }
  // Ok needs the full tick count. Every recorded player must also have a demo; once one lacks it,
  // Ok turns false, so only the first such player is named in Problem.
  result.Ok = result.GameTicks >= options.Ticks;
  if (!result.Ok) result.Problem = "the match stopped at tick " + std::to_string(result.GameTicks);
  for (const auto& d : result.Demos)
    if (d.Demo.empty() && result.Ok) {
      result.Ok = false;
      result.Problem = d.Player + "'s recorder wrote no demo";
    }
  return result;
}

}  // namespace kvx::sim
