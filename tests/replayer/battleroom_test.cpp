// The battle room: watchers joining, pings, rounds, chat commands, the unit-sync state
// machine with its chat lines, the launch and the loading phase, and the faults of hostile
// or damaged messages.
#include "session_fixture.h"

#include <functional>
#include <map>

namespace kvx::session_test {
namespace {

constexpr std::uint32_t kExtra = ExtraUnitId;

// A watcher's game as the sync sees it: the unit types it knows (id -> checksum); it reports
// them when a sync starts and acknowledges every unit-list packet it has received since.
struct TGame {
  std::map<std::uint32_t, std::uint32_t> Units;
  bool Acks = true;
  int Counted = 0;     // unit-list packets since the last sync start
  std::size_t Seen = 0;

  void Answer(TWatcher& w) {
    bool started = false;
    for (; Seen < w.All.size(); ++Seen)
      for (const std::string& sub : w.All[Seen].Subs) {
        // The replayer's sync start (sub-type 0) and entries (3); other watchers' reports
        // and acknowledgements reach this game too and are not counted.
        if (sub.size() < 2 || static_cast<std::uint8_t>(sub[0]) != 0x1A || (sub[1] != 0 && sub[1] != 3)) continue;
        if (sub == std::string(1, '\x1A') + std::string(13, '\0')) {
          Counted = 0;
          started = true;
        }
        ++Counted;
      }
    if (started)
      for (const auto& [id, crc] : Units) w.Report(id, crc);
    if (Acks && Counted > 0) w.Ack(static_cast<std::uint16_t>(Counted));
  }
};

TGame GameKnowing(const TDemoSpec& spec) {
  TGame game;
  for (const TUnitSpec& u : spec.Units) game.Units[u.Id] = u.Crc;
  game.Units[kExtra] = 0xDEADBEEF;  // the extra type matches whatever its checksum
  return game;
}

// Rounds until the watcher's sync completes (or `rounds` have passed); the games answer
// after every round.
void SyncRounds(TSessionRig& rig, std::vector<TGame*> games, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    rig.Round();
    for (std::size_t i = 0; i < games.size(); ++i)
      if (games[i] != nullptr) games[i]->Answer(*rig.Watchers[i]);
  }
}

std::vector<std::string> Without(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> kept;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) != 0) kept.push_back(l);
  return kept;
}

TEST(BattleRoomJoin, WatchersAreListedAndEveryQueuedMessageIsHandledInOneTick) {
  TSessionRig rig;
  ASSERT_TRUE(rig.Open());
  rig.AddWatcher("W1");
  rig.AddWatcher("W2");
  rig.AddWatcher("W3");
  rig.Tick();
  EXPECT_EQ(rig.Server->WatcherCounter(), 3);
  EXPECT_EQ(rig.Server->WatcherCount(), 3);
  const auto lines = rig.View.Texts(TViewList::Players);
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "W3 - " + std::to_string(rig.Watchers[2]->Id)), lines.end());
  // The system messages did not hold back the round: the tenth tick runs it.
  rig.Tick(9);
  rig.ReceiveAll();
  EXPECT_FALSE(rig.Watchers[0]->OfType(0x26).empty());
  // A watcher leaving is taken off the list.
  rig.Watchers[1]->Machine->DestroyPlayer(rig.Watchers[1]->Id);
  rig.Tick();
  EXPECT_EQ(rig.Server->WatcherCounter(), 2);
  EXPECT_EQ(rig.Server->FindWatcher(rig.Watchers[1]->Id), -1);
  EXPECT_EQ(rig.View.Texts(TViewList::Players).size(), 4u);
}

TEST(BattleRoomRound, AnnouncesRecordedPlayersWatchersAndStatuses) {
  TSessionRig rig;
  ASSERT_TRUE(rig.Open());
  TWatcher& w = rig.AddWatcher("W1");
  rig.Round();
  TAServer& s = *rig.Server;
  const auto idents = w.OfType(0x26);
  ASSERT_EQ(idents.size(), 1u);
  EXPECT_EQ(GetU32(idents[0], 1), s.LiveId(1));
  EXPECT_EQ(GetU32(idents[0], 5), s.LiveId(2));
  EXPECT_EQ(GetU32(idents[0], 9), 0u);
  const auto numbers = w.OfType(0x22);
  ASSERT_EQ(numbers.size(), 3u);
  EXPECT_EQ(GetU32(numbers[0], 1), s.LiveId(1));
  EXPECT_EQ(static_cast<std::uint8_t>(numbers[0][5]), 1);
  EXPECT_EQ(GetU32(numbers[1], 1), s.LiveId(2));
  EXPECT_EQ(static_cast<std::uint8_t>(numbers[1][5]), 2);
  EXPECT_EQ(GetU32(numbers[2], 1), w.Id);
  EXPECT_EQ(static_cast<std::uint8_t>(numbers[2][5]), 3);
  // Each recorded player's status, in its own name, with its live id.
  std::vector<dp::DPID> senders;
  for (const TSeen& seen : w.All)
    for (const std::string& sub : seen.Subs)
      if (!sub.empty() && sub[0] == 0x20) {
        senders.push_back(seen.From);
        EXPECT_EQ(sub.size(), 192u);
        EXPECT_EQ(GetU32(sub, 145), seen.From);
        EXPECT_EQ(GetU32(sub, 187), seen.From);
        EXPECT_EQ(static_cast<std::uint8_t>(sub[156]) & 0x80, 0x80);
        EXPECT_EQ(static_cast<std::uint8_t>(sub[157]) & 0x20, 0x20);  // no-cheat off
      }
  EXPECT_EQ(senders, (std::vector<dp::DPID>{s.LiveId(1), s.LiveId(2)}));
  // The sync starts: participant index n + 0, then the sync start.
  const auto slots = w.OfType(0x18);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0], std::string("\x18\x02", 2));
}

TEST(BattleRoomPing, AnsweredFromTheAddressedPlayerToTheSenderAlone) {
  TSessionRig rig;
  ASSERT_TRUE(rig.Open());
  TWatcher& w = rig.AddWatcher("W1");
  TWatcher& other = rig.AddWatcher("W2");
  rig.Tick();
  rig.ReceiveAll();
  std::string ping(13, '\0');
  ping[0] = 0x02;
  PutU32(ping, 1, 0x11111111);
  PutU32(ping, 5, 0x22222222);
  PutU32(ping, 9, 0x33333333);
  testing::SendText(*w.Machine, w.Id, rig.Server->LiveId(2), TPacket::CreateWithBody(ping).ToWire());
  rig.Tick();
  const auto got = w.Receive();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].From, rig.Server->LiveId(2));
  EXPECT_EQ(got[0].To, w.Id);
  ASSERT_EQ(got[0].Subs.size(), 1u);
  const std::string& answer = got[0].Subs[0];
  EXPECT_EQ(GetU32(answer, 1), 0x11111111u);
  EXPECT_GE(GetU32(answer, 5), 1000000u);
  EXPECT_LT(GetU32(answer, 5), 2000000u);
  EXPECT_EQ(GetU32(answer, 9), 0x33333333u);
  EXPECT_TRUE(rig.View.HasLine(TViewList::Com, "Ping"));
  EXPECT_TRUE(other.Receive().empty());
  // A ping cut short is not answered.
  testing::SendText(*w.Machine, w.Id, rig.Server->LiveId(2), TPacket::CreateWithBody(ping.substr(0, 9)).ToWire());
  rig.Tick();
  EXPECT_TRUE(w.Receive().empty());
}

TEST(BattleRoomSync, CompletesAndReportsMissingAndDifferingUnits) {
  struct Case {
    const char* Name;
    std::function<void(TGame&)> Change;
    std::vector<std::string> Lines;  // the sync's lines besides "Sent all" and "Sent ack"
  };
  const Case cases[] = {
      {"every unit known", [](TGame&) {}, {"*** Unit sync is complete"}},
      {"one unit missing", [](TGame& g) { g.Units.erase(0x5A000002); },
       {"*** You are missing 1 of 4 units!", "*** Unit sync is complete"}},
      {"one checksum differs", [](TGame& g) { g.Units[0x5A000003] ^= 1; },
       {"*** You have CRC errors on 1 units!", "*** You are missing 1 of 4 units!", "*** Unit sync is complete"}},
      {"the extra type with any checksum matches", [](TGame& g) { g.Units[kExtra] = 1; }, {"*** Unit sync is complete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerSettings settings;
    settings.Sync = 1;
    TSessionRig rig({}, settings);
    ASSERT_TRUE(rig.Open());
    TWatcher& w = rig.AddWatcher("W1");
    TGame game = GameKnowing(rig.Spec);
    c.Change(game);
    SyncRounds(rig, {&game}, 8);
    const auto lines = w.ChatLines();
    EXPECT_EQ(Without(Without(lines, "*** Sent all units - "), "*** Sent ack on all units - "), c.Lines);
    EXPECT_TRUE(w.HasChat("*** Sent all units - 5"));
    EXPECT_TRUE(w.HasChat("*** Sent ack on all units - 9"));
    EXPECT_EQ(rig.Server->Watchers().PlayerAt(0).SyncState, 7);
    // Entries without and then with the acknowledgement form, each unit once per pass.
    const auto entries = w.OfType(0x1A);
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[1].substr(10), std::string("\x01\x00\xFF\xFF", 4));
    EXPECT_EQ(entries[5].substr(10, 2), std::string("\x01\x01", 2));
    EXPECT_EQ(GetU32(entries[4], 6), kExtra);
  }
}

TEST(BattleRoomSync, ReportsCountOncePerUnitAndOnlyFromTheCopyToPlayerOne) {
  TDemoSpec spec;
  spec.Players = {{"A", 1}, {"B", 2}, {"C", 3}};  // every report arrives three times
  TServerSettings settings;
  settings.Sync = 1;
  TSessionRig rig(spec, settings);
  ASSERT_TRUE(rig.Open());
  TWatcher& w = rig.AddWatcher("W1");
  TGame game = GameKnowing(spec);
  game.Units.erase(0x5A000001);
  SyncRounds(rig, {&game}, 2);
  // The same units reported again: still one each.
  for (const auto& [id, crc] : game.Units) w.Report(id, crc);
  SyncRounds(rig, {&game}, 3);
  const TPlayer& p = rig.Server->Watchers().PlayerAt(0);
  EXPECT_EQ(p.UnitsMatched, 3);
  EXPECT_EQ(p.CrcErrors, 0);
  EXPECT_TRUE(w.HasChat("*** You are missing 1 of 4 units!"));
}

TEST(BattleRoomSync, SilentWatcherTimesOutAndTheResendStartsAtTheFirstEntry) {
  TServerSettings settings;
  settings.Sync = 1;
  TSessionRig rig({}, settings);
  ASSERT_TRUE(rig.Open());
  TWatcher& w = rig.AddWatcher("W1");
  rig.Round();  // state 0 -> 1
  rig.Round();  // the four entries
  EXPECT_TRUE(w.HasChat("*** Sent all units - 5"));
  for (int r = 0; r < 10; ++r) rig.Round();
  EXPECT_FALSE(w.HasChat("*** Attempting resync"));
  rig.Round();  // the eleventh round without an acknowledgement
  const auto lines = w.ChatLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], "*** Current ack status: 0 of 5");
  EXPECT_EQ(lines.back(), "*** Attempting resync");
  const std::size_t before = w.OfType(0x1A).size();
  rig.Round();
  const auto entries = w.OfType(0x1A);
  ASSERT_EQ(entries.size(), before + 4);
  EXPECT_EQ(GetU32(entries[before], 6), 0x5A000001u);
  EXPECT_TRUE(w.HasChat("*** Sent all units - 5"));
}

TEST(BattleRoomSync, TwoHundredFiftyUnitsTakeThreeRoundsAtTheDefaultSpeed) {
  TDemoSpec spec;
  spec.Units.clear();
  for (std::uint32_t i = 0; i < 249; ++i) spec.Units.push_back({0x6B000000u + i, i});
  TSessionRig rig(spec);
  ASSERT_TRUE(rig.Open());
  TWatcher& w = rig.AddWatcher("W1");
  rig.Round();
  rig.Round();
  rig.Round();
  EXPECT_FALSE(w.HasChat("*** Sent all units - 251"));
  rig.Round();
  EXPECT_TRUE(w.HasChat("*** Sent all units - 251"));
  EXPECT_EQ(w.OfType(0x1A).size(), 251u);
  // Acknowledged in the next round: on to state 3.
  w.Ack(251);
  rig.Round();
  EXPECT_EQ(rig.Server->Watchers().PlayerAt(0).SyncState, 3);
}

TEST(BattleRoomChat, CommandsAnywhereInTheLineAndInAnyCase) {
  TSessionRig rig;  // two recorded players: every line arrives twice
  ASSERT_TRUE(rig.Open());
  TWatcher& w = rig.AddWatcher("W1");
  rig.Round();
  w.Chat("<W1> .launch");
  w.Chat("<W1> now .NoCheat please");
  rig.Round();
  EXPECT_TRUE(w.HasChat("*** .launch is now obsolete. Just click in!"));
  EXPECT_TRUE(rig.Server->NoCheat());  // toggled once, not once per recorded player
  EXPECT_TRUE(rig.View.HasLine(TViewList::Chat, "<W1> now .NoCheat please"));
  EXPECT_EQ(rig.View.Texts(TViewList::Chat).size(), 2u);
  // The statuses of the next round say no-cheat is on.
  w.All.clear();
  rig.Round();
  for (const std::string& sub : w.OfType(0x20)) EXPECT_EQ(static_cast<std::uint8_t>(sub[157]) & 0x20, 0);
}

TEST(BattleRoomChat, ResyncAddsReportedUnitsAndRestartsEveryWatcher) {
  TServerSettings settings;
  settings.Sync = 1;
  TSessionRig rig({}, settings);
  ASSERT_TRUE(rig.Open());
  TWatcher& w = rig.AddWatcher("W1");
  TGame game = GameKnowing(rig.Spec);
  game.Units[0x7C000001] = 0x4242;  // a type the demo does not have
  SyncRounds(rig, {&game}, 8);
  ASSERT_EQ(rig.Server->Watchers().PlayerAt(0).SyncState, 7);
  const std::int32_t sent = rig.Server->Watchers().PlayerAt(0).SentCount;
  w.Chat("<W1> .resync");
  rig.Tick();
  const TPlayer& p = rig.Server->Watchers().PlayerAt(0);
  EXPECT_EQ(p.SyncState, 0);
  EXPECT_EQ(p.SentCount, sent + 1);
  EXPECT_EQ(p.UnitsMatched, 0);
  ASSERT_EQ(rig.Server->UnitSync().UnitCount(), 5u);
  const UnitEntry* added = rig.Server->UnitSync().FindUnit(0x7C000001);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Crc, 0x4242u);
  EXPECT_TRUE(added->Enabled);
  game.Counted = 0;
  SyncRounds(rig, {&game}, 9);
  EXPECT_EQ(rig.Server->Watchers().PlayerAt(0).UnitsMatched, 5);
}

TEST(BattleRoomLaunch, RefusalsLeaveTheBattleRoomAsItWas) {
  TServerSettings settings;
  settings.Sync = 1;
  {
    TSessionRig rig({}, settings);
    ASSERT_TRUE(rig.Open());
    EXPECT_FALSE(rig.Server->LaunchButton());
    EXPECT_EQ(rig.View.Errors, (std::vector<std::string>{"You must join the server with TA _before_ you press launch!"}));
    EXPECT_EQ(rig.Server->Phase(), TAServer::TPhase::BattleRoom);
  }
  {
    TSessionRig rig({}, settings);
    ASSERT_TRUE(rig.Open());
    TWatcher& w = rig.AddWatcher("W1");
    TGame game = GameKnowing(rig.Spec);
    SyncRounds(rig, {&game}, 6);  // state 6: not yet complete
    ASSERT_EQ(rig.Server->Watchers().PlayerAt(0).SyncState, 6);
    w.All.clear();
    EXPECT_FALSE(rig.Server->LaunchButton());
    w.Receive();
    EXPECT_EQ(w.ChatLines(), (std::vector<std::string>{"*** Please wait for sync"}));
    EXPECT_TRUE(rig.Server->Timer().Enabled());
  }
}

TEST(BattleRoomLaunch, WatcherRankingBelowARecordedPlayerMustJoinAgain) {
  TServerSettings settings;
  settings.Sync = 1;
  TSessionRig rig({}, settings);
  ASSERT_TRUE(rig.Open());
  rig.Network->SetNextPlayerId(500);  // below the recorded players' 1000 and 1001
  TWatcher& w = rig.AddWatcher("Early");
  TGame game = GameKnowing(rig.Spec);
  w.Status(0x20);
  SyncRounds(rig, {&game}, 8);
  EXPECT_EQ(rig.Server->Watchers().PlayerAt(0).SyncState, 7);
  EXPECT_TRUE(w.HasChat("*** Early: please leave and join again"));
  EXPECT_TRUE(w.OfType(0xFA).empty());
  EXPECT_TRUE(w.OfType(0x22).size() == 8u * 3u);  // only the rounds' announcements
  for (const std::string& sub : w.OfType(0x20)) EXPECT_NE(static_cast<std::uint8_t>(sub[157]), 0x28);
  EXPECT_EQ(rig.Server->Phase(), TAServer::TPhase::BattleRoom);
}

TEST(BattleRoomLaunch, ReadyWatchersLaunchAndLoad) {
  TDemoSpec spec;
  spec.Players = {{"A", 30}, {"B", 10}, {"C", 20}};
  TServerSettings settings;
  settings.Sync = 1;
  TSessionRig rig(spec, settings);
  ASSERT_TRUE(rig.Open());
  TWatcher& w1 = rig.AddWatcher("W1");
  TWatcher& w2 = rig.AddWatcher("W2");
  TGame g1 = GameKnowing(spec), g2 = GameKnowing(spec);
  w1.Status(0x20 | 0x40);  // ready, joined as a watcher
  w2.Status(0x20);
  SyncRounds(rig, {&g1, &g2}, 8);
  TAServer& s = *rig.Server;
  ASSERT_EQ(s.Phase(), TAServer::TPhase::Loading);
  EXPECT_EQ(rig.View.Pages, (std::vector<TServerPage>{TServerPage::Loading}));
  // The hint went out once, for the watcher that joined as one.
  const auto lines = w2.ChatLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Please consider joining as a regular player"), 1);
  // Player numbers 1, 2, 3, 4, 5 and 1 again, after the rounds' announcements.
  std::vector<std::pair<dp::DPID, int>> numbers;
  for (const std::string& sub : w1.OfType(0x22)) numbers.push_back({GetU32(sub, 1), static_cast<std::uint8_t>(sub[5])});
  ASSERT_GE(numbers.size(), 6u);
  const std::vector<std::pair<dp::DPID, int>> launch(numbers.end() - 6, numbers.end());
  EXPECT_EQ(launch, (std::vector<std::pair<dp::DPID, int>>{
                        {s.LiveId(1), 1}, {s.LiveId(2), 2}, {s.LiveId(3), 3}, {w1.Id, 4}, {w2.Id, 5}, {s.LiveId(1), 1}}));
  // The launch statuses carry 0x28, then FA 06 and 08 06.
  const auto statuses = w1.OfType(0x20);
  ASSERT_GE(statuses.size(), 3u);
  for (auto it = statuses.end() - 3; it != statuses.end(); ++it) EXPECT_EQ(static_cast<std::uint8_t>((*it)[157]), 0x28);
  EXPECT_EQ(w1.OfType(0xFA), (std::vector<std::string>{std::string("\xFA\x06", 2)}));
  // 08 then 06 (the receiving side's length table splits them).
  const TSeen& last = w1.All.back();
  EXPECT_EQ(TPacket::CreateFromWire(last.Wire).Data.substr(7), std::string("\x08\x06", 2));
  dp::DWORD size = 0;
  rig.Host->GetSessionDesc(nullptr, &size);
  std::vector<std::uint64_t> buffer(size / 8 + 1);
  ASSERT_EQ(rig.Host->GetSessionDesc(buffer.data(), &size), dp::DP_OK);
  EXPECT_EQ(reinterpret_cast<const dp::DPSESSIONDESC2*>(buffer.data())->dwUser1, 0x68320080u);

  // Loading: the bar fills in 20 ticks; progress and the start signal go out on the tenth ticks.
  std::string progress(2, '\0');
  progress[0] = 0x2A;
  progress[1] = 40;
  w1.Send(progress);
  rig.Tick(10);
  EXPECT_EQ(rig.View.Position(TViewBar::Loading), 50);
  EXPECT_EQ(rig.View.Texts(TViewList::Loading), (std::vector<std::string>{"40", "40", "40"}));
  rig.Tick(10);
  EXPECT_EQ(rig.View.Position(TViewBar::Loading), 100);
  rig.ReceiveAll();
  EXPECT_EQ(w1.OfType(0x15).size(), 3u);
  EXPECT_EQ(w1.OfType(0x1E), (std::vector<std::string>{std::string("\x1E\x04", 2)}));
  EXPECT_EQ(w2.OfType(0x1E), (std::vector<std::string>{std::string("\x1E\x05", 2)}));
  EXPECT_EQ(s.Phase(), TAServer::TPhase::Loading);  // waiting for the watchers
  std::string state(11, '\0');
  state[0] = 0x2C;
  PutU16(state, 1, 11);
  w1.Send(state.substr(0, 6));  // cut short: not a report
  w2.Send(state);
  rig.Tick();
  EXPECT_EQ(s.Phase(), TAServer::TPhase::Loading);
  // A watcher that leaves while loading counts as loaded.
  w1.Machine->DestroyPlayer(w1.Id);
  rig.Tick();
  EXPECT_EQ(s.Phase(), TAServer::TPhase::Playback);
  EXPECT_TRUE(s.WatcherLeft(0));
  EXPECT_EQ(s.Watchers().PlayerCount(), 2u);
}

TEST(BattleRoomLoading, WithoutWatchersEndsWhenTheBarIsFull) {
  TSessionRig rig;
  ASSERT_TRUE(rig.Open());
  rig.Server->StartLoading();
  rig.Tick(19);
  EXPECT_EQ(rig.Server->Phase(), TAServer::TPhase::Loading);
  rig.Tick();
  EXPECT_EQ(rig.Server->Phase(), TAServer::TPhase::Playback);
}

TEST(BattleRoomLimit, AtMostFifteenParticipants) {
  TDemoSpec spec;
  spec.Players.clear();
  for (int i = 0; i < 13; ++i) {
    if (i == 10) break;
    spec.Players.push_back({"P" + std::to_string(i), static_cast<std::uint32_t>(i + 1)});
  }
  TServerSettings settings;
  settings.Sync = 1;
  TSessionRig rig(spec, settings);
  ASSERT_TRUE(rig.Open());
  std::vector<TGame> games;
  for (int i = 0; i < 6; ++i) {
    rig.AddWatcher("W" + std::to_string(i)).Status(0x20);
    games.push_back(GameKnowing(spec));
  }
  std::vector<TGame*> answering;
  for (auto& g : games) answering.push_back(&g);
  SyncRounds(rig, answering, 8);
  TWatcher& last = *rig.Watchers[5];
  const auto lines = last.ChatLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "*** No room: at most 5 watchers can watch this demo"), 1);
  EXPECT_TRUE(last.OfType(0x18).empty());  // never synchronised
  EXPECT_EQ(rig.Watchers[4]->OfType(0x18), (std::vector<std::string>{std::string("\x18\x0E", 2)}));
  ASSERT_EQ(rig.Server->Phase(), TAServer::TPhase::Loading);  // the five launched without it
  EXPECT_TRUE(rig.Server->WatcherLeft(5));
  rig.Tick(20);
  rig.ReceiveAll();
  EXPECT_EQ(rig.Watchers[4]->OfType(0x1E), (std::vector<std::string>{std::string("\x1E\x0F", 2)}));
  EXPECT_TRUE(last.OfType(0x1E).empty());
}

TEST(BattleRoomLimit, AWatcherBeyondTheLimitIsOnlyToldThereIsNoRoom) {
  TDemoSpec spec;
  spec.Players.clear();
  for (int i = 0; i < 10; ++i) spec.Players.push_back({"P" + std::to_string(i), static_cast<std::uint32_t>(i + 1)});
  TServerSettings settings;
  settings.Sync = 1;
  TSessionRig rig(spec, settings);
  ASSERT_TRUE(rig.Open());
  std::vector<TGame> games;
  for (int i = 0; i < 6; ++i) {
    // Only the sixteenth participant joined as a watcher, which would earn it the hint.
    rig.AddWatcher("W" + std::to_string(i)).Status(i == 5 ? 0x20 | 0x40 : 0x20);
    games.push_back(GameKnowing(spec));
  }
  std::vector<TGame*> answering;
  for (auto& g : games) answering.push_back(&g);
  SyncRounds(rig, answering, 8);
  ASSERT_EQ(rig.Server->Phase(), TAServer::TPhase::Loading);
  const TWatcher& last = *rig.Watchers[5];
  for (const auto& w : rig.Watchers) {
    const auto lines = w->ChatLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "*** No room: at most 5 watchers can watch this demo"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Please consider joining as a regular player"), 0);
    for (const std::string& number : w->OfType(0x22)) {
      EXPECT_NE(GetU32(number, 1), last.Id);
      EXPECT_LE(static_cast<std::uint8_t>(number[5]), 0x0F);
    }
  }

  // Its loading reports are not the game's.
  std::string progress(2, '\0');
  progress[0] = 0x2A;
  progress[1] = 77;
  last.Send(progress);
  progress[1] = 40;
  rig.Watchers[0]->Send(progress);
  rig.Tick(10);
  const auto loading = rig.View.Texts(TViewList::Loading);
  EXPECT_EQ(std::count(loading.begin(), loading.end(), "77"), 0);
  EXPECT_EQ(std::count(loading.begin(), loading.end(), "40"), 10);
}

TEST(BattleRoomStatus, UnusableRecordedStatusIsNotSent) {
  struct Case {
    const char* Name;
    std::string Status;
  };
  std::string notStatus(192, '\0');
  notStatus[0] = 0x05;
  const Case cases[] = {
      {"short 0x20", StatusWire(0x200, 0, 150)},
      {"another type", TPacket::CreateWithBody(notStatus).ToWire()},
      {"not a packet", std::string("\x03\x01", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDemoSpec spec;
    spec.StatusOverride = {std::nullopt, c.Status};
    TSessionRig rig(spec);
    ASSERT_TRUE(rig.Open());
    TWatcher& w = rig.AddWatcher("W1");
    rig.Round();
    rig.Round();
    std::vector<dp::DPID> senders;
    for (const TSeen& seen : w.All)
      for (const std::string& sub : seen.Subs)
        if (!sub.empty() && sub[0] == 0x20) senders.push_back(seen.From);
    EXPECT_EQ(senders, (std::vector<dp::DPID>{rig.Server->LiveId(1), rig.Server->LiveId(1)}));
    EXPECT_EQ(rig.View.Texts(TViewList::Com), (std::vector<std::string>{"No usable status recorded for Birch"}));
  }
}

TEST(BattleRoomFaults, DamagedAndOversizedMessagesAreDroppedAndTheRestHandled) {
  TServerSettings settings;
  settings.Sync = 1;
  TSessionRig rig({}, settings);
  ASSERT_TRUE(rig.Open());
  TWatcher& w = rig.AddWatcher("W1");
  rig.Round();
  rig.Round();  // "Sent all units - 5": waiting for acknowledgements
  const dp::DPID p1 = rig.Server->LiveId(1);
  // Over any game packet: taken off the queue (after growing the buffer) and dropped.
  w.SendRaw(std::string(12000, '\x03'), p1);
  w.SendRaw(std::string(10004, '\x03'), p1);
  w.SendRaw(std::string("\x03\x00", 2), p1);  // under 8 bytes
  // A unit report and an acknowledgement cut short.
  std::string report = UnitListEntry(2, 0x5A000001, 0x11111111);
  testing::SendText(*w.Machine, w.Id, p1, TPacket::CreateWithBody(report.substr(0, 12)).ToWire());
  std::string ack(14, '\0');
  ack[0] = 0x1A;
  ack[1] = 4;
  PutU16(ack, 10, 5);
  testing::SendText(*w.Machine, w.Id, p1, TPacket::CreateWithBody(ack.substr(0, 11)).ToWire());
  // A status cut short leaves no status.
  w.SendRaw(StatusWire(w.Id, 0x20, 120), p1);
  // A hostile system-looking message from a player is not a system message.
  w.SendRaw(std::string("\x05\0\0\0\0\0\0\0\x01\0\0\0", 12), p1);
  // And a good report after all of them, in the same tick.
  testing::SendText(*w.Machine, w.Id, p1, TPacket::CreateWithBody(report).ToWire());
  rig.Tick();
  const TPlayer& p = rig.Server->Watchers().PlayerAt(0);
  EXPECT_EQ(p.UnitsMatched, 1);
  EXPECT_EQ(p.AckCount, 0);
  EXPECT_FALSE(p.Status.has_value());
  EXPECT_EQ(rig.Server->WatcherCount(), 1);
  EXPECT_TRUE(rig.Server->Active());
}

TEST(BattleRoomFaults, UnknownUnitReportsAreKeptOncePerId) {
  TServerSettings settings;
  settings.Sync = 1;
  TSessionRig rig({}, settings);
  ASSERT_TRUE(rig.Open());
  TWatcher& w = rig.AddWatcher("W1");
  rig.Round();
  for (int i = 0; i < 3; ++i) w.Report(0x7C000001, 0x100u + static_cast<std::uint32_t>(i));
  w.Report(0x7C000002, 0x200);
  rig.Tick();
  w.Chat("<W1> .resync");
  rig.Tick();
  EXPECT_EQ(rig.Server->UnitSync().UnitCount(), 6u);
  ASSERT_NE(rig.Server->UnitSync().FindUnit(0x7C000001), nullptr);
  EXPECT_EQ(rig.Server->UnitSync().FindUnit(0x7C000001)->Crc, 0x102u);  // the latest report
}

}  // namespace
}  // namespace kvx::session_test
