// Three scripted players play one game over the loopback network: battle room, loading and
// play as each game sees it.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "sim/game_subpackets.h"
#include "sim_helpers.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

using simtest::OfType;

// The clock starts at 100000, so no traffic time is zero; Play leaves the game open, and only
// ClosingFreesEveryDirectPlayObject calls Close.
struct ThreePlayerGame : ::testing::Test {
  std::shared_ptr<loopback::TLoopbackNetwork> network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock{100000};
  std::unique_ptr<sim::TScriptedGame> game;

  // The ASSERTs here leave only Play on failure, so a test calling it goes on with a game that may
  // not be playing.
  void Play(std::uint32_t ticks) {
    sim::TGameSetup setup = simtest::LoopbackSetup(*network, {"Alpha", "Bravo", "Charlie"});
    sim::AddDefaultScript(setup, ticks);
    game = std::make_unique<sim::TScriptedGame>(clock, setup);
    ASSERT_TRUE(game->Open());
    game->StepFor(1000);
    ASSERT_TRUE(game->Launch());
    ASSERT_TRUE(game->WaitForPlay());
    game->PlayUntilTick(ticks);
    // The extra 500 steps let packets still in flight after the last tick arrive.
    game->StepFor(500);
  }
  const sim::TGameClient& Client(int i) { return game->Player(i).Client(); }
};

TEST_F(ThreePlayerGame, EveryGameReceivesWhatTheOthersSentInOrder) {
  Play(300);
  for (int sender = 0; sender < 3; ++sender) {
    ASSERT_GT(simtest::SentToAll(Client(sender)).size(), 300u);
    for (int receiver = 0; receiver < 3; ++receiver) {
      if (receiver == sender) continue;
      const dp::DPID to = Client(receiver).LocalId();
      // What the sender sent to all or to this receiver; packets sent before the receiver
      // joined never reached it and the last step's may still wait, so the received list is
      // a slice of this one from near its start to near its end.
      std::vector<std::vector<std::string>> expected, got;
      for (const auto& e : Client(sender).Traffic())
        if (e.Sent && (e.To == 0 || e.To == to)) expected.push_back(e.SubPackets);
      for (const auto& e : simtest::ReceivedFrom(Client(receiver), Client(sender).LocalId())) got.push_back(e.SubPackets);
      ASSERT_FALSE(got.empty());
      ASSERT_LE(got.size(), expected.size());
      bool slice = false;
      // Tries offsets from expected minus got downwards, at most six of them; with 310 expected
      // and 306 got it tries 4, 3, 2, 1, 0, and the break at zero stops the unsigned offset
      // wrapping round.
      for (std::size_t o = expected.size() - got.size(); o + 5 >= expected.size() - got.size() && !slice; --o) {
        slice = std::equal(got.begin(), got.end(), expected.begin() + static_cast<long>(o));
        if (o == 0) break;
      }
      EXPECT_TRUE(slice) << sender << " -> " << receiver;
      // Together with the slice, no more than five of the sender's packets may be missing from
      // this receiver.
      EXPECT_GE(got.size() + 5, expected.size()) << sender << " -> " << receiver;
    }
  }
}

TEST_F(ThreePlayerGame, SerialsCountDownOnePerPacketToAll) {
  Play(120);
  for (int p = 0; p < 3; ++p) {
    const auto sent = simtest::SentToAll(Client(p));
    // Each later packet to all carries a serial one lower than the one before.
    for (std::size_t i = 1; i < sent.size(); ++i) ASSERT_EQ(sent[i].Serial + 1, sent[i - 1].Serial) << p << " " << i;
    EXPECT_EQ(sent.front().Serial, sim::TGameKnobs{}.FirstSerial);
  }
}

TEST_F(ThreePlayerGame, BattleRoomCarriesStatusSlotsUnitListsPingsAndChat) {
  Play(60);
  const dp::DPID host = Client(0).LocalId();
  const auto types = sim::DefaultUnitTypes();
  // Statuses: map at 1, unit limit at 166, side at 150, ids at 145 and 187, ready flag at 156.
  for (int p = 0; p < 3; ++p) {
    const auto& seen = game->Player(p).StatusesSeen();
    for (int q = 0; q < 3; ++q) {
      if (q == p) continue;
      auto status = seen.find(Client(q).LocalId());
      ASSERT_NE(status, seen.end());
      EXPECT_EQ(status->second.MapName, "Lava Run");
      EXPECT_EQ(status->second.UnitLimit, 250);
      EXPECT_EQ(status->second.Side, q % 2);
      EXPECT_EQ(status->second.PlayerId, Client(q).LocalId());
      EXPECT_NE(status->second.Flags1 & sim::kReadyFlag, 0);
    }
  }
  for (int joiner = 1; joiner < 3; ++joiner) {
    std::vector<std::string> fromHost;
    for (const auto& e : simtest::ReceivedFrom(Client(joiner), host))
      if (e.To == Client(joiner).LocalId())
        for (const auto& s : e.SubPackets)
          if (s[0] == 0x18 || s[0] == 0x1A) fromHost.push_back(s);
    // The host's slot (0x18) and the unit list start come first, then one presence entry per
    // default unit type.
    ASSERT_EQ(fromHost.size(), 2 + types.size());
    EXPECT_EQ(fromHost[0], sim::HostSlot(static_cast<std::uint8_t>(joiner)));
    EXPECT_EQ(fromHost[1], sim::UnitListStart());
    EXPECT_EQ(fromHost[2], sim::UnitPresence(types[0].Id, true, types[0].Value));
    // The joiner answers with its checksums and acknowledges the start and every entry.
    std::vector<std::string> answers;
    for (const auto& e : Client(joiner).Traffic())
      if (e.Sent && e.To == host)
        for (const auto& s : OfType(e, 0x1A)) answers.push_back(s);
    ASSERT_FALSE(answers.empty());
    // The last acknowledgement counts the start plus every entry, so it is 1 + types.size().
    EXPECT_EQ(answers.back(), sim::UnitAck(static_cast<std::uint16_t>(1 + types.size())));
    EXPECT_NE(std::find(answers.begin(), answers.end(), sim::UnitChecksum(types[5].Id, types[5].Crc)), answers.end());
  }
  // Pings are answered with their number and the asker's time, and a non-zero middle value.
  int answered = 0;
  for (const auto& e : Client(2).Traffic()) {
    if (e.Sent) continue;
    // Only answers whose 32-bit value at offset 5 is non-zero count.
    for (const auto& s : OfType(e, 0x02)) answered += GetU32(s, 5) != 0 ? 1 : 0;
  }
  EXPECT_GE(answered, 2);
  // The battle-room chat in the game's "<Name> text" form.
  bool chat = false;
  for (const auto& e : Client(2).Traffic()) {
    if (!e.Sent && e.From == Client(1).LocalId()) {
      for (const auto& s : OfType(e, 0x05)) chat = chat || s == sim::ChatLine("Bravo", "hi all");
    }
  }
  EXPECT_TRUE(chat);
}

TEST_F(ThreePlayerGame, PlaySendsOneUnitStatePerTickInTurnAtThirtyTicksPerSecond) {
  Play(300);
  for (int p = 0; p < 3; ++p) {
    const std::uint32_t base = game->Player(p).UnitBase();
    std::vector<std::uint32_t> ticks;
    std::map<std::uint32_t, std::uint32_t> timeOfTick;
    for (const auto& e : simtest::SentToAll(Client(p))) {
      const auto states = OfType(e, 0x2C);
      if (states.empty()) continue;
      ASSERT_EQ(states.size(), 1u);
      // The tick number is the 32-bit value at offset 3 of the 0x2C sub-packet.
      const std::uint32_t tick = GetU32(states[0], 3);
      ticks.push_back(tick);
      timeOfTick[tick] = e.Time;
      if (tick == 1) {
        EXPECT_GT(states[0].size(), 13u) << "the commander (base + 2) exists from tick 1";
      }
      // At 11 bytes the state holds no unit entry, unlike the more than 13 of ticks 1 and 253.
      if (tick == 2) {
        EXPECT_EQ(states[0].size(), 11u) << "unit base + 3 does not exist yet";
      }
      if (tick == 3 + 250) {
        EXPECT_GT(states[0].size(), 13u) << "unit base + 4 exists";
      }
    }
    ASSERT_GE(ticks.size(), 299u);
    // Ticks run 1, 2, 3 and so on with none skipped or repeated.
    for (std::size_t i = 0; i < ticks.size(); ++i) ASSERT_EQ(ticks[i], i + 1);
    // Thirty ticks from tick 1 to tick 31 take exactly 1000 ms at thirty ticks per second.
    EXPECT_EQ(timeOfTick[31] - timeOfTick[1], 1000u);
    // Unit ids come from the order of the players' ids.
    std::vector<dp::DPID> ids{Client(0).LocalId(), Client(1).LocalId(), Client(2).LocalId()};
    std::sort(ids.begin(), ids.end());
    // The base is 250 times the player's rank among the sorted ids: 0 for the lowest, 250 for the
    // next, 500 for the highest.
    EXPECT_EQ(base, 250u * static_cast<std::uint32_t>(std::find(ids.begin(), ids.end(), Client(p).LocalId()) - ids.begin()));
  }
}

TEST_F(ThreePlayerGame, PlayEventsPauseAndSpeedGoOutAsScripted) {
  Play(300);
  std::map<std::uint8_t, int> counts;
  std::uint32_t pausedAt = 0, unpausedAt = 0;
  for (const auto& e : simtest::SentToAll(Client(1)))
    for (const auto& s : e.SubPackets) {
      ++counts[static_cast<std::uint8_t>(s[0])];
      if (s == sim::Pause(true)) pausedAt = e.Time;
      if (s == sim::Pause(false)) unpausedAt = e.Time;
    }
  // Each of these sub-packet types must appear at least once among Bravo's packets to all.
  for (std::uint8_t type : {0x09, 0x12, 0x0B, 0x0C, 0x16, 0x28, 0x05}) {
    EXPECT_GT(counts[type], 0) << int(type);
  }
  EXPECT_EQ(counts[0x16], 2);
  EXPECT_EQ(counts[0x28], 3);  // ticks 90, 180 and 270
  ASSERT_NE(pausedAt, 0u);
  // The pause lasts at least 2000 ms of clock time.
  EXPECT_GE(unpausedAt - pausedAt, 2000u);
  // No game ticks while paused.
  for (int p = 0; p < 3; ++p) {
    for (const auto& e : simtest::SentToAll(Client(p))) {
      // Only packets strictly inside the pause are checked, so those at the pause and unpause
      // times may still hold a unit state.
      if (e.Time > pausedAt && e.Time < unpausedAt) {
        EXPECT_TRUE(OfType(e, 0x2C).empty()) << p;
      }
    }
  }
  bool speed = false;
  for (const auto& e : simtest::SentToAll(Client(0)))
    for (const auto& s : OfType(e, 0x19)) speed = speed || s == sim::SpeedRequest(12);
  EXPECT_TRUE(speed);
}

TEST_F(ThreePlayerGame, LoadingReportsProgressAndTheHostStartsEveryone) {
  Play(10);
  for (int p = 0; p < 3; ++p) {
    std::vector<int> progress;
    // The host sends the loading start itself, so it counts as seen for player 0.
    bool loadingStartSeen = p == 0;
    for (const auto& e : Client(p).Traffic()) {
      if (e.Sent)
        for (const auto& s : OfType(e, 0x2A)) progress.push_back(static_cast<std::uint8_t>(s[1]));
      if (!e.Sent && e.From == Client(0).LocalId())
        for (const auto& s : e.SubPackets) loadingStartSeen = loadingStartSeen || s == sim::LoadingStart().substr(0, 1);
    }
    // Each game reports exactly four progress steps, in this order.
    EXPECT_EQ(progress, (std::vector<int>{25, 50, 75, 100}));
    EXPECT_TRUE(loadingStartSeen);
  }
}

TEST_F(ThreePlayerGame, ClosingFreesEveryDirectPlayObject) {
  Play(30);
  game->Close();
  // Any DirectPlay object left unreleased after Close keeps this count above zero.
  EXPECT_EQ(network->LiveObjects(), 0);
}

}  // namespace
}  // namespace kvx
