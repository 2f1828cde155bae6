// One scripted player's game: what it sends and how it answers through the battle room,
// loading and play, stepped once per game tick by TScriptedGame. The DirectPlay side is its
// TGameClient; the choices where the game's behaviour is unknown are TGameKnobs.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/game_client.h"
#include "sim/game_subpackets.h"

namespace kvx::sim {

struct TUnitType {
  std::uint32_t Id = 0;
  std::uint32_t Crc = 0;
  bool Enabled = true;
  std::uint16_t Value = 1;
};
// A small unit list every scripted game shares unless a setup names its own.
std::vector<TUnitType> DefaultUnitTypes();

enum class TGamePhase { Idle, BattleRoom, Loading, Playing, Closed };

// Something a player does during play, at one of its game ticks. Units are named by the
// owner's player number (0-based) and the offset in the owner's block of unit ids.
enum class TPlayActionKind {
  Chat,        // Text
  CreateUnit,  // own unit at Offset
  FinishUnit,  // own unit at Offset
  Damage,      // unit (Owner, Offset), Amount
  Kill,        // own unit at Offset; the killer is Owner's block unit Killer (0: none)
  Share,       // Metal ? metal : energy, Amount, to player Target
  Speed,       // Value: speed byte (10 normal)
  Pause,       // pause for DurationMs of the clock, then unpause
  Alliance,    // with player Target, Allied
  Raw,         // Text is a run of sub-packets appended as it is
};
struct TPlayAction {
  std::uint32_t Tick = 0;
  int Player = 0;
  TPlayActionKind Kind = TPlayActionKind::Chat;
  int Owner = 0;
  std::uint32_t Offset = 0;
  std::uint32_t Killer = 0;
  int Target = 0;
  float Amount = 0;
  bool Metal = true;
  bool Allied = true;
  std::uint8_t Value = 10;
  std::uint32_t DurationMs = 0;
  std::string Text;
};

// Something a player does in the battle room, this long after the last player joined.
struct TRoomAction {
  std::uint32_t AtMs = 0;
  int Player = 0;
  bool IsChat = true;  // otherwise an alliance with Target
  std::string Text;
  int Target = 0;
  bool Allied = true;
};

class TCallLog;

struct TPlayerSetup {
  std::string Name;
  dp::TDirectPlayEntryPoints Binding;
  // When set, every DirectPlay call of this player's game goes to this log (layer "game").
  TCallLog* CallLog = nullptr;
  std::uint8_t Side = 0;
  std::vector<TUnitType> UnitTypes;  // empty: DefaultUnitTypes()
  TGameKnobs Knobs;
};

class TScriptedGame;

class TScriptedPlayer {
 public:
  TScriptedPlayer(TScriptedGame& game, int number, TPlayerSetup setup, TClock& clock);
  // The same player again on the DirectPlay object of its last game (a rematch).
  TScriptedPlayer(TScriptedGame& game, int number, TPlayerSetup setup, TClock& clock,
                  std::unique_ptr<TGameClient> client);
  std::unique_ptr<TGameClient> TakeClient() { return std::move(client_); }

  // Create, open (host or join) and create the local player.
  dp::HRESULT Enter(bool host, const std::string& sessionName);
  // One step of the current phase at the clock's time.
  void Step();
  // The host starts loading: 08 to everyone.
  void StartLoading();
  void Leave();  // Close and Release
  // Closes the session and keeps the object.
  void CloseSession() { client_->Close(); }
  // A battle-room chat line or alliance, sent at once.
  void RoomAction(const TRoomAction& action);

  TGameClient& Client() { return *client_; }
  const TGameClient& Client() const { return *client_; }
  TGamePhase Phase() const { return phase_; }
  bool IsHost() const { return host_; }
  int Number() const { return number_; }
  bool Ready() const { return ready_; }
  bool SeesEveryoneReady() const;
  std::uint32_t GameTick() const { return tick_; }
  std::uint32_t UnitBase() const { return unitBase_; }
  std::uint32_t UnitBaseOf(dp::DPID id) const;
  bool Paused() const { return pausedBy_ != 0; }
  const std::map<dp::DPID, TStatusFields>& StatusesSeen() const { return statuses_; }
  const std::vector<TUnitType>& UnitTypes() const { return setup_.UnitTypes; }
  const TPlayerSetup& Setup() const { return setup_; }
  // Sub-packets to append to this player's next packet (hostile injections use it).
  void AppendToNextPacket(const std::string& run) { extraRun_ += run; }

 private:
  void Handle(const TTrafficEntry& entry);
  void HandleSub(const TTrafficEntry& entry, const std::string& sub);
  void BattleRoomStep(std::uint32_t now);
  void LoadingStep(std::uint32_t now);
  void PlayStep(std::uint32_t now);
  void SendStatus();
  void EnterPlay();
  std::string PlayActions(std::uint32_t now);
  std::uint16_t UnitId(int owner, std::uint32_t offset) const;
  dp::DPID IdOf(int number) const;
  std::string TakeExtra();

  TScriptedGame& game_;
  int number_;
  TPlayerSetup setup_;
  TClock& clock_;
  std::unique_ptr<TGameClient> client_;
  TGamePhase phase_ = TGamePhase::Idle;
  bool host_ = false;
  dp::DPID hostId_ = 0;
  bool commanderDue_ = false;
  bool commanderFinishDue_ = false;
  bool ready_ = false;
  std::uint32_t joinedAt_ = 0;
  std::uint32_t lastStatus_ = 0;
  bool statusDue_ = true;
  std::uint32_t lastPing_ = 0;
  std::uint32_t pingNumber_ = 0;
  std::map<dp::DPID, TStatusFields> statuses_;
  // Host: unit-list entries still to go to each joiner, in order.
  std::map<dp::DPID, std::deque<std::string>> unitQueue_;
  int nextSlot_ = 1;
  // Joiner: unit-list answers waiting to go to the host.
  std::string unitAnswers_;
  std::uint16_t unitAckCount_ = 0;
  bool ackDue_ = false;
  // Loading.
  std::uint32_t lastProgress_ = 0;
  int progress_ = 0;
  std::map<dp::DPID, int> progressSeen_;
  bool startSent_ = false;
  // Play.
  std::uint32_t tick_ = 0;
  std::uint32_t unitBase_ = 0;
  std::map<dp::DPID, std::uint32_t> bases_;
  struct TOwnUnit {
    std::uint16_t Value = 0;
    std::uint8_t State = 0;
  };
  std::map<std::uint16_t, TOwnUnit> units_;
  dp::DPID pausedBy_ = 0;
  std::uint32_t unpauseAt_ = 0;
  bool unpauseDue_ = false;
  float metal_ = 0, energy_ = 0;
  std::string extraRun_;
};

}  // namespace kvx::sim
