// A watcher's game in the replayer's session: it finds and joins the session, sends its status
// with the watcher flag (and the ready flag), answers the unit-list synchronisation with
// checksum reports and acknowledged counts, reports its loading progress, sends unit states
// once the game starts, pauses, asks for speeds and types commands. Everything it receives is
// in its client's traffic log; the watcher also keeps what the tests ask about most.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/game_client.h"
#include "sim/scripted_player.h"
#include "sim/sim_knobs.h"

namespace kvx::sim {

class TWatcherClient {
 public:
  TWatcherClient(dp::TDirectPlayEntryPoints binding, TClock& clock, std::string name,
                 std::vector<TUnitType> unitTypes = DefaultUnitTypes(), TWatcherKnobs knobs = {},
                 TGameKnobs gameKnobs = {});

  // Create, list the sessions and join (the first, or the one named), create the player and
  // ask for the names.
  dp::HRESULT Join(const std::string& sessionName = {});
  // Poll, answer, and send what is due at the clock's time: one step of the game.
  void Step();
  // Types a chat line: "<Name> text" to everyone.
  void Type(const std::string& text);
  void PauseGame(bool paused);
  void RequestSpeed(std::uint8_t speed);
  void Leave();

  TGameClient& Client() { return *client_; }
  const TGameClient& Client() const { return *client_; }
  TGamePhase Phase() const { return phase_; }
  bool Ready() const { return ready_; }
  int Slot() const { return slot_; }                 // from 18 k; -1 before
  std::uint16_t AckCount() const { return ackCount_; }
  const std::vector<std::uint32_t>& Reported() const { return reported_; }  // checksum reports sent
  const std::vector<std::string>& ChatReceived() const { return chat_; }
  const std::vector<std::pair<dp::DPID, int>>& PlayerNumbers() const { return numbers_; }  // from 0x22
  bool ReplayMarkerSeen() const { return replayMarker_; }
  bool GameEnded() const { return gameEnded_; }
  bool PutOut() const { return putOut_; }  // 1B with its own id
  std::uint32_t GameTick() const { return tick_; }
  bool Paused() const { return paused_; }
  int Progress() const { return progress_; }
  std::uint32_t UnitStatesSent() const { return unitStatesSent_; }

 private:
  void HandleSub(const TTrafficEntry& entry, const std::string& sub);
  void SendStatus();

  TClock& clock_;
  std::string name_;
  std::vector<TUnitType> unitTypes_;
  TWatcherKnobs knobs_;
  std::unique_ptr<TGameClient> client_;
  TGamePhase phase_ = TGamePhase::Idle;
  bool ready_ = false;
  bool statusDue_ = true;
  std::uint32_t lastStatus_ = 0;
  std::string mapName_;
  std::uint16_t unitLimit_ = 0;
  int slot_ = -1;
  dp::DPID syncPeer_ = 0;
  std::uint16_t ackCount_ = 0;
  bool ackDue_ = false;
  std::set<std::pair<std::uint32_t, bool>> entriesSeen_;
  std::string answers_;
  std::vector<std::uint32_t> reported_;
  std::vector<std::string> chat_;
  std::vector<std::pair<dp::DPID, int>> numbers_;
  bool replayMarker_ = false;
  bool gameEnded_ = false;
  bool putOut_ = false;
  int progress_ = 0;
  std::uint32_t lastProgress_ = 0;
  std::uint32_t tick_ = 0;
  bool paused_ = false;
  std::uint32_t unitStatesSent_ = 0;
};

}  // namespace kvx::sim
