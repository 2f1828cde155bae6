// A whole scripted match in which every player's game runs the recorder, each machine with its
// own recorder library, settings and demo folder, over one loopback network on a simulated
// clock: what `make run`, the end-to-end tests and the long-game benchmark play.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kvx::sim {

struct TMatchOptions {
  std::vector<std::string> Names{"Alpha", "Bravo", "Charlie"};  // the first one hosts
  std::uint32_t Ticks = 30 * 60;  // game ticks of play (30 per second)
  // Each player's demo and summary go to OutDir/<name>/ (made when missing, old demos kept).
  std::filesystem::path OutDir;
  // False: the same match with no recorder in front of any game (a baseline).
  bool Record = true;
  // Called now and then during play with the host's game tick.
  std::function<void(std::uint32_t tick, std::uint32_t ticks)> Progress;
};

struct TMatchDemo {
  std::string Player;
  std::filesystem::path Demo;     // empty when this player's recorder wrote none
  std::filesystem::path Summary;  // empty without one
};

struct TMatchResult {
  bool Ok = false;
  std::string Problem;  // what failed, when not Ok
  std::vector<TMatchDemo> Demos;
  std::uint64_t PacketsSent = 0;      // by all games during play
  std::uint64_t PacketsReceived = 0;  // by all games during play
  std::uint64_t WireBytesSent = 0;    // what crossed DirectPlay from the games during play
  std::uint32_t GameTicks = 0;        // the host's last game tick
  std::uint32_t SimulatedMs = 0;      // simulated time from the first call to the last
};

// Plays the match to its last tick and closes every game, so every demo is finished.
// A script of chat, units made, finished, damaged and killed, shares, a speed change, a pause
// and an alliance repeats every 20 seconds of game time.
TMatchResult PlayRecordedMatch(const TMatchOptions& options);

}  // namespace kvx::sim
