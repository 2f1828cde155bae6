// Several scripted players playing one game, stepped together one game tick at a time on a
// simulated clock: the first player hosts, the others join, chat and exchange unit lists in the
// battle room, load, then play by the script until the game is closed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "sim/scripted_player.h"

namespace kvx::sim {

struct TGameSetup {
  std::string MapName = "Lava Run";
  std::string SessionName;  // empty: the map name
  std::uint16_t UnitLimit = 250;
  std::vector<TPlayerSetup> Players;  // the first one hosts
  std::vector<TRoomAction> Room;
  std::vector<TPlayAction> Play;
};

// A script for n players over `ticks` game ticks touching every kind of play sub-packet:
// units made, finished, damaged and killed, statistics, shares, a speed request, a pause,
// an alliance and chat lines. Room chat lines and an alliance go into `setup.Room`.
void AddDefaultScript(TGameSetup& setup, std::uint32_t ticks);

class TScriptedGame {
 public:
  TScriptedGame(TFakeClock& clock, TGameSetup setup);
  ~TScriptedGame();

  // The host opens the session, the others join one per step. False when any call failed.
  bool Open();
  // One game tick: the clock moves to the next tick's time, then every player steps in order.
  void Step();
  void StepFor(std::uint32_t milliseconds);
  // Steps until the host sees everyone ready, then it starts loading. False after `limitMs`.
  bool Launch(std::uint32_t limitMs = 20000);
  // Steps until every player plays. False after `limitMs`.
  bool WaitForPlay(std::uint32_t limitMs = 20000);
  // Steps while the host's game tick is below `tick`, or up to `limitMs`.
  void PlayUntilTick(std::uint32_t tick, std::uint32_t limitMs = 600000);
  // Player `number` sends the named hostile injection (hostile.h) at once, aimed at the next
  // player. False for an unknown name.
  bool Inject(int number, const std::string& name);
  // Every player closes and releases its DirectPlay object (joiners first).
  void Close();
  // A rematch: every player closes its session (joiners first) but keeps its DirectPlay object,
  // and the same players open a new session on it as Open does. False when any call failed.
  bool Rematch();

  int PlayerCount() const { return static_cast<int>(players_.size()); }
  TScriptedPlayer& Player(int number) { return *players_[static_cast<std::size_t>(number)]; }
  const TGameSetup& Setup() const { return setup_; }
  TFakeClock& Clock() { return clock_; }
  std::uint32_t RoomStartMs() const { return roomStart_; }
  std::uint32_t StepCount() const { return steps_; }

 private:
  TFakeClock& clock_;
  TGameSetup setup_;
  std::vector<std::unique_ptr<TScriptedPlayer>> players_;
  std::uint32_t start_ = 0;
  std::uint32_t steps_ = 0;
  std::uint32_t roomStart_ = 0;
  bool opened_ = false;  // room actions count from roomStart_ once every player is in
};

}  // namespace kvx::sim
