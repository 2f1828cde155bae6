// kvx-playtest: the whole loop on one machine. A scripted game whose every player runs the
// recorder is played on a simulated clock and writes its demos; one demo is then replayed by
// the replayer engine to scripted watchers, and what they received is compared with the demo.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "scenario/replay_check.h"
#include "scenario/recorded_match.h"

namespace {

using Clock = std::chrono::steady_clock;

// Game time as minutes:seconds, with the remainder dropped and no hours: 90500 ms gives s=90 and
// "1:30", and 3600000 ms gives "60:00".
std::string GameTime(std::uint64_t ms) {
  const std::uint64_t s = ms / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                static_cast<unsigned long long>(s % 60));
  return text;
}

// Wall time in seconds to one decimal: 2.34 s prints "2.3 s".
std::string Seconds(Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
  return text;
}

// One line that keeps being rewritten on a terminal; on anything else only the last one.
class TProgressLine {
 public:
  // Whether stderr is a terminal is decided once; only then are carriage returns and the
  // erase-to-end-of-line escape written.
  TProgressLine() : tty_(isatty(STDERR_FILENO) != 0) {}
  // The text is always kept, so Done can print the final state once when stderr is not a terminal.
  void Show(const std::string& text) {
    last_ = text;
    if (tty_) std::cerr << "\r  " << text << "\x1b[K" << std::flush;
  }
  // Clearing last_ makes a second Done print nothing.
  void Done() {
    if (tty_)
      std::cerr << "\r\x1b[K" << std::flush;
    else if (!last_.empty())
      std::cerr << "  " << last_ << "\n";
    last_.clear();
  }

 private:
  bool tty_;
  std::string last_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "kvx-playtest - records a scripted game with the recorder in every player's game, replays one demo "
      "to scripted watchers and reports how faithfully they received it"};
  std::string out = "out";
  std::vector<std::string> names{"Alpha", "Bravo", "Charlie"};
  std::vector<std::string> watchers{"Eye", "Owl"};
  double minutes = 5;
  std::size_t replayed = 0;
  bool gameOnly = false;
  std::string demoOnly;
  app.add_option("--out", out, "Folder for the demos (one subfolder per player)")->capture_default_str();
  app.add_option("--players", names, "Player names; the first hosts")->capture_default_str();
  app.add_option("--watchers", watchers, "Watcher names")->capture_default_str();
  app.add_option("--minutes", minutes, "Game time to play")->check(CLI::Range(0.05, 600.0))->capture_default_str();
  app.add_option("--replay", replayed, "Whose demo to replay: 0 the host's, 1 the next player's, ...")
      ->capture_default_str();
  app.add_flag("--game-only", gameOnly, "Play and record the game, replay nothing");
  app.add_option("--demo", demoOnly, "Play no game: replay this demo to the watchers and report");
  CLI11_PARSE(app, argc, argv);
  // Checked even when --demo skips the game, so --replay must still be below the player count; bad
  // arguments exit with 2.
  if (names.size() < 2 || names.size() > 10 || replayed >= names.size() || watchers.empty()) {
    std::cerr << "kvx-playtest: 2 to 10 players, at least one watcher, and --replay below the player count\n";
    return 2;
  }

  const auto began = Clock::now();
  TProgressLine progress;
  std::string demo = demoOnly;
  // With --demo the report names the file; a played game replaces both demo and whose.
  std::string whose = std::filesystem::path(demoOnly).filename().string();
  auto played = began;
  if (demoOnly.empty()) {
    kvx::sim::TMatchOptions match;
    match.Names = names;
    // 30 ticks per second: 5 minutes gives 5*60*30 = 9000 ticks, shown as 9000*1000/30 = 300000
    // ms, or "5:00". The 0.05-minute minimum gives 90 ticks.
    match.Ticks = static_cast<std::uint32_t>(minutes * 60 * 30);
    match.OutDir = out;
    // Called during PlayRecordedMatch; progress is captured by reference and must outlive that
    // call.
    match.Progress = [&](std::uint32_t tick, std::uint32_t ticks) {
      progress.Show("played " + GameTime(tick * 1000ull / 30) + " of " + GameTime(ticks * 1000ull / 30) + " game time");
    };
    std::cout << "== Game: " << names.size() << " scripted players, every game behind its own recorder "
              << "(loopback network, simulated clock), " << GameTime(match.Ticks * 1000ull / 30) << " of play\n"
              << std::flush;
    const kvx::sim::TMatchResult game = kvx::sim::PlayRecordedMatch(match);
    // Clears the progress line before the results are printed so the two do not mix on the
    // terminal.
    progress.Done();
    played = Clock::now();
    if (!game.Ok) {
      std::cout << "   the game failed: " << game.Problem << "\n";
      return 1;
    }
    std::cout << "   " << game.GameTicks << " game ticks, " << game.PacketsSent << " packets sent and "
              << game.PacketsReceived << " received by the games in play; " << GameTime(game.SimulatedMs)
              << " of simulated time in " << Seconds(played - began) << "\n";
    std::cout << "== Demos and summaries:\n";
    for (const auto& d : game.Demos) {
      std::error_code error;
      // With the error_code overload a missing file does not throw; the size then prints as the
      // all-ones failure value.
      std::cout << "   " << d.Player << ": " << d.Demo.string() << " (" << std::filesystem::file_size(d.Demo, error)
                << " bytes)" << (d.Summary.empty() ? "" : ", summary " + d.Summary.filename().string()) << "\n";
    }

    // The demo is picked by the same --replay index as the player's name; --game-only exits with 0
    // here.
    demo = game.Demos[replayed].Demo.string();
    whose = names[replayed] + "'s demo";
    if (gameOnly) return 0;
  }
  std::cout << "== Replay of " << whose << " by the replayer engine to " << watchers.size() << " scripted watchers\n"
            << std::flush;
  kvx::scenario::TReplayCheckOptions replay;
  replay.Demo = demo;
  replay.Watchers = watchers;
  replay.Progress = [&](std::uint64_t sent, std::uint64_t records) {
    progress.Show("replayed " + std::to_string(sent) + " of " + std::to_string(records) + " records");
  };
  // Replay time is measured apart from the game's.
  const auto replayBegan = Clock::now();
  const kvx::scenario::TReplayCheck check = kvx::scenario::CheckReplay(replay);
  progress.Done();
  const auto replayEnded = Clock::now();
  if (!check.Playable) {
    std::cout << "   the replayer could not play it: " << check.Problem << "\n";
    return 1;
  }

  std::cout << "\nFidelity report (" << whose << ", " << check.Players << " players, " << check.Records
            << " records)\n";
  std::cout << "  records sent          " << check.RecordsSent << " by the replayer\n";
  for (const auto& w : check.Watchers) {
    std::cout << "  " << w.Name << ": " << w.Records << " records received, " << w.Compared
              << " sub-packets compared with the demo, " << w.Mismatches << " different, " << w.Missing << " missing, "
              << w.Unexpected << " not in the demo; unit sync " << (w.Synchronised ? "complete" : "NOT complete")
              << ", game " << (w.SawEnd ? "ended" : "NOT ended") << "\n";
    if (!w.FirstMismatch.empty()) std::cout << "      first: " << w.FirstMismatch << "\n";
  }
  std::cout << "  sub-packets compared  " << check.ExpectedSubPackets << " expected per watcher; " << check.Withheld
            << " held back on purpose (repeated chat lines, speed changes, pauses)\n";
  std::cout << "  mismatches            " << check.Faults() << "\n";
  // Game time from the unit states' ticks the first watcher received (30 a second).
  const auto& first = check.Watchers.front();
  // Ticks 100 to 1900 give 1800*1000/30 = 60000 ms, or "1:00"; with no tick seen, 0.
  const std::uint64_t gameMs = first.TickSeen ? (first.LastTick - first.FirstTick) * 1000ull / 30 : 0;
  // Playback time as a percentage of game time: 60000 ms over 60000 ms is 100.0%. Zero game time
  // gives 0 instead of a division by zero.
  const double pace = gameMs == 0 ? 0 : 100.0 * static_cast<double>(check.PlaybackMs) / static_cast<double>(gameMs);
  std::ostringstream pacing;
  pacing.precision(1);
  pacing << std::fixed << pace;
  std::cout << "  pacing                " << GameTime(gameMs) << " of game time (ticks " << first.FirstTick << " to "
            << first.LastTick << ") played back in " << GameTime(check.PlaybackMs) << " of simulated time ("
            << pacing.str() << "%); recorded wall time " << GameTime(check.RecordedMs)
            << " (pauses included); " << check.TimerTicks << " timer events, at most " << check.MostRecordsPerTick
            << " records in one\n";
  std::cout << "  time taken            ";
  // The game's time is shown only when a game was played.
  if (demoOnly.empty()) std::cout << Seconds(played - began) << " for the game, ";
  std::cout << Seconds(replayEnded - replayBegan) << " for the replay (wall time)\n";
  for (const auto& e : check.Errors) std::cout << "  replayer error: " << e << "\n";
  // Exit 0 only when every watcher received the demo exactly; a failed game or an unplayable demo
  // also gives 1.
  const bool ok = check.Faithful();
  std::cout << (ok ? "  result                every watcher received the demo exactly\n"
                   : "  result                NOT FAITHFUL\n");
  return ok ? 0 : 1;
}
