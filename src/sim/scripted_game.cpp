// Several scripted players stepped together; see scripted_game.h.
#include "sim/scripted_game.h"

#include "sim/hostile.h"

namespace kvx::sim {

// Appends a fixed script for the players already in `setup`: room actions timed in milliseconds
// from the room start, and play actions kept only when their tick is below `ticks`. With no
// players it adds nothing.
void AddDefaultScript(TGameSetup& setup, std::uint32_t ticks) {
  const int n = static_cast<int>(setup.Players.size());
  if (n == 0) return;
  setup.Room.push_back({300, 0, true, "glhf", 0, true});
  // Player p acts at 200·p ms, so player 1 at 200, player 2 at 400, and player 0 at 300.
  for (int p = 1; p < n; ++p) setup.Room.push_back({200u * static_cast<std::uint32_t>(p), p, true, "hi all", 0, true});
  if (n > 1) {
    setup.Room.push_back({400, 0, false, {}, 1, true});
    setup.Room.push_back({450, 1, false, {}, 0, true});
  }
  auto add = [&](TPlayAction action) {
    if (action.Tick < ticks) setup.Play.push_back(action);
  };
  // Each player's ticks are offset by its index so no two players act on the same tick. `next` and
  // the kill owner wrap around: with n = 3 and p = 0, next is 1 and the previous player is 2; with
  // n = 1 both are 0.
  for (int p = 0; p < n; ++p) {
    const std::uint32_t shift = static_cast<std::uint32_t>(p);
    const int next = (p + 1) % n;
    TPlayAction a;
    a.Player = p;
    // `a` is reused, so fields set earlier carry over: FinishUnit keeps Offset 3, and every later
    // action keeps the chat Text. The actions are not added in tick order.
    a.Kind = TPlayActionKind::CreateUnit, a.Tick = 10 + shift, a.Offset = 3, add(a);
    a.Kind = TPlayActionKind::FinishUnit, a.Tick = 40 + shift, add(a);
    a.Kind = TPlayActionKind::Chat, a.Tick = 20 + shift, a.Text = "gg from " + setup.Players[static_cast<std::size_t>(p)].Name, add(a);
    if (n > 1) {
      TPlayAction d = a;
      d.Kind = TPlayActionKind::Damage, d.Tick = 50 + shift, d.Owner = next, d.Offset = 3, d.Amount = 120, add(d);
    }
    a.Kind = TPlayActionKind::Kill, a.Tick = 60 + shift, a.Owner = (p + n - 1) % n, a.Offset = 3, a.Killer = 2, add(a);
    a.Kind = TPlayActionKind::CreateUnit, a.Tick = 70 + shift, a.Offset = 4, add(a);
    a.Kind = TPlayActionKind::FinishUnit, a.Tick = 100 + shift, add(a);
    if (n > 1) {
      // Copied after the second CreateUnit, so the shares carry Offset 4.
      TPlayAction s = a;
      s.Kind = TPlayActionKind::Share, s.Tick = 80 + shift, s.Target = next, s.Metal = true, s.Amount = 50, add(s);
      s.Tick = 85 + shift, s.Metal = false, s.Amount = 200, add(s);
    }
  }
  TPlayAction speed;
  // Player 0 asks for speed 12, then goes back to 10 at tick 150.
  speed.Player = 0, speed.Kind = TPlayActionKind::Speed, speed.Tick = 120, speed.Value = 12, add(speed);
  speed.Tick = 150, speed.Value = 10, add(speed);
  if (n > 1) {
    TPlayAction pause;
    pause.Player = 1, pause.Kind = TPlayActionKind::Pause, pause.Tick = 180, pause.DurationMs = 2000, add(pause);
    TPlayAction ally;
    ally.Player = 0, ally.Kind = TPlayActionKind::Alliance, ally.Tick = 200, ally.Target = 1, ally.Allied = false,
    add(ally);
  }
}

TScriptedGame::TScriptedGame(TFakeClock& clock, TGameSetup setup) : clock_(clock), setup_(std::move(setup)) {
  // An empty session name falls back to the map name. `start_` anchors every step's clock time.
  if (setup_.SessionName.empty()) setup_.SessionName = setup_.MapName;
  start_ = clock_.TickCount();
  for (std::size_t i = 0; i < setup_.Players.size(); ++i) {
    players_.push_back(std::make_unique<TScriptedPlayer>(*this, static_cast<int>(i), setup_.Players[i], clock_));
  }
}

TScriptedGame::~TScriptedGame() { Close(); }

bool TScriptedGame::Open() {
  bool ok = true;
  for (std::size_t i = 0; i < players_.size(); ++i) {
    // Enter runs before the `&& ok` test, so every player still enters after an earlier failure.
    // Only the first player is passed true. The step after each entry moves the clock and lets the
    // players already in react before the next one enters.
    ok = players_[i]->Enter(i == 0, setup_.SessionName) == dp::DP_OK && ok;
    Step();
  }
  // Room action times count from here, once everyone has entered; `opened_` keeps room actions
  // from firing during the entry steps.
  roomStart_ = clock_.TickCount();
  opened_ = true;
  return ok;
}

// The clock jumps to a fixed time for this step number rather than advancing by a delta. A room
// action fires when its time is in (before, now]; the signed differences survive wrap. For
// example, with roomStart_ 1000 and AtMs 300, it fires in the step whose window covers 1300.
// Actions with an out-of-range player are skipped.
void TScriptedGame::Step() {
  const std::uint32_t before = clock_.TickCount();
  ++steps_;
  clock_.Set(start_ + TickStartMs(steps_));
  const std::uint32_t now = clock_.TickCount();
  if (opened_) {
    for (const TRoomAction& action : setup_.Room) {
      const std::uint32_t at = roomStart_ + action.AtMs;
      if (static_cast<std::int32_t>(at - before) > 0 && static_cast<std::int32_t>(now - at) >= 0 &&
          action.Player >= 0 && action.Player < PlayerCount()) {
        players_[static_cast<std::size_t>(action.Player)]->RoomAction(action);
      }
    }
  }
  for (auto& player : players_) player->Step();
}

// Steps until the clock reaches the target, comparing with a signed difference so that wrap-around
// works.
void TScriptedGame::StepFor(std::uint32_t milliseconds) {
  const std::uint32_t until = clock_.TickCount() + milliseconds;
  while (static_cast<std::int32_t>(until - clock_.TickCount()) > 0) Step();
}

bool TScriptedGame::Launch(std::uint32_t limitMs) {
  if (players_.empty()) return false;
  const std::uint32_t until = clock_.TickCount() + limitMs;
  // Only player 0's view of readiness is consulted, and only player 0 is told to start loading.
  while (!players_[0]->SeesEveryoneReady()) {
    if (static_cast<std::int32_t>(until - clock_.TickCount()) <= 0) return false;
    Step();
  }
  players_[0]->StartLoading();
  return true;
}

bool TScriptedGame::WaitForPlay(std::uint32_t limitMs) {
  const std::uint32_t until = clock_.TickCount() + limitMs;
  for (;;) {
    bool all = true;
    // With no players `all` stays true, so this returns true at once.
    for (auto& player : players_) all = all && player->Phase() == TGamePhase::Playing;
    if (all) return true;
    if (static_cast<std::int32_t>(until - clock_.TickCount()) <= 0) return false;
    Step();
  }
}

void TScriptedGame::PlayUntilTick(std::uint32_t tick, std::uint32_t limitMs) {
  const std::uint32_t until = clock_.TickCount() + limitMs;
  // Player 0's tick decides when play stops; reaching the limit gives no result.
  while (!players_.empty() && players_[0]->GameTick() < tick &&
         static_cast<std::int32_t>(until - clock_.TickCount()) > 0) {
    Step();
  }
}

bool TScriptedGame::Inject(int number, const std::string& name) {
  const THostileInjection* injection = FindHostile(name);
  if (injection == nullptr || number < 0 || number >= PlayerCount()) return false;
  TScriptedPlayer& player = Player(number);
  const int n = PlayerCount();
  // The victim is the next player and the third is the one after, both wrapping. With 2 players
  // Third is 0; with 3 players and number 2, the victim is player 0 and the third is player 1.
  THostileContext context{player.Client(), player.GameTick(),
                          n > 1 ? Player((number + 1) % n).Client().LocalId() : 0,
                          n > 2 ? Player((number + 2) % n).Client().LocalId() : 0,
                          static_cast<std::uint16_t>(player.UnitBase())};
  // Runs at once, with no step, so the other players see the result only on later steps.
  injection->Send(context);
  return true;
}

bool TScriptedGame::Rematch() {
  // Sessions are closed in reverse order. Each player is then rebuilt around its own client, so
  // the clients carry over while the players' state starts fresh.
  for (auto it = players_.rbegin(); it != players_.rend(); ++it) (*it)->CloseSession();
  for (std::size_t i = 0; i < players_.size(); ++i) {
    std::unique_ptr<TGameClient> client = players_[i]->TakeClient();
    players_[i] = std::make_unique<TScriptedPlayer>(*this, static_cast<int>(i), setup_.Players[i], clock_, std::move(client));
  }
  opened_ = false;
  return Open();
}

void TScriptedGame::Close() {
  // Players leave in reverse order, and those already Closed are skipped, so calling this again
  // after a Rematch or from the destructor repeats nothing.
  for (auto it = players_.rbegin(); it != players_.rend(); ++it) {
    if ((*it)->Phase() != TGamePhase::Closed) (*it)->Leave();
  }
}

}  // namespace kvx::sim
