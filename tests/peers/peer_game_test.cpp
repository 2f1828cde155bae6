// Four scripted players, each behind its own recorder, in one game over the loopback network: the
// recorders pass the outside programs' payloads through their shared blocks, report a changed
// game-memory word, relay a chat line sent to one player, share map positions (also into the
// demos) and run the ready handshake.
#include <gtest/gtest.h>

#include <algorithm>

#include "../sim/recording_machine.h"
#include "../sim/sim_helpers.h"
#include "demo/savefile.h"
#include "recorder/peers/peer_messages.h"
#include "recorder/core/shared_block.h"
#include "recorder/core/tdplay.h"
#include "sim/game_subpackets.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

using recorder::TDPlay;
using recorder::TSharedBlock;
namespace block = recorder::block;

constexpr int kAlpha = 0, kBravo = 1, kCharlie = 2, kDelta = 3;

struct PeerGame : ::testing::Test {
  std::shared_ptr<loopback::TLoopbackNetwork> network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock{300000};
  std::vector<std::unique_ptr<simtest::TRecordingMachine>> machines;
  std::unique_ptr<sim::TScriptedGame> game;
  const std::vector<std::string> names{"Alpha", "Bravo", "Charlie", "Delta"};

  void SetUp() override {
    sim::TGameSetup setup = simtest::LoopbackSetup(*network, names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      machines.push_back(std::make_unique<simtest::TRecordingMachine>(names[i], clock, network->EntryPoints()));
      machines.back()->Settings.SetOption("sharepos", "1");
      setup.Players[i].Binding = machines.back()->Library->EntryPoints();
    }
    // Bravo and Delta declare an alliance with Alpha; Charlie does not.
    setup.Room.push_back({200, kBravo, false, {}, kAlpha, true});
    setup.Room.push_back({200, kDelta, false, {}, kAlpha, true});
    game = std::make_unique<sim::TScriptedGame>(clock, setup);
    ASSERT_TRUE(game->Open());
    for (int i = 0; i < 4; ++i) {
      // Each machine's outside program says where its player looks on the map.
      Block(i).SetWord(block::kLocalPosX, 100 + static_cast<std::uint32_t>(i));
      Block(i).SetWord(block::kLocalPosY, 200 + static_cast<std::uint32_t>(i));
    }
    game->StepFor(1000);
    ASSERT_TRUE(game->Launch());
    ASSERT_TRUE(game->WaitForPlay());
    Ticks(10);
  }

  TSharedBlock& Block(int i) { return *machines[static_cast<std::size_t>(i)]->Library->SharedBlock(); }
  TDPlay& Proxy(int i) { return *machines[static_cast<std::size_t>(i)]->Library->MainProxy(); }
  sim::TGameClient& Client(int i) { return game->Player(i).Client(); }
  dp::DPID Id(int i) { return Client(i).LocalId(); }
  // Table position of player `other` in player i's recorder.
  int Position(int i, int other) { return Proxy(i).IndexOfPlayer(Id(other)); }
  void Ticks(std::uint32_t n) { game->PlayUntilTick(game->Player(kAlpha).GameTick() + n); }

  std::string Incoming(int i) {
    return Block(i).Memory().ReadBytes(864, Block(i).Word(964));
  }
  void SendPayload(int i, const std::string& payload) {
    Block(i).Memory().WriteBytes(760, payload);
    Block(i).SetWord(860, static_cast<std::uint32_t>(payload.size()));
  }
  // Every sub-packet of `type` player i's game received.
  std::vector<std::string> Received(int i, std::uint8_t type) {
    std::vector<std::string> found;
    for (const auto& e : Client(i).Traffic()) {
      if (e.Sent || e.System || !e.Decoded) continue;
      for (const auto& s : e.SubPackets)
        if (!s.empty() && static_cast<std::uint8_t>(s[0]) == type) found.push_back(s);
    }
    return found;
  }
};

TEST_F(PeerGame, RecordersExchangePayloadsRelayChatSharePositionsAndCompleteTheHandshake) {
  // ---- payloads: Bravo's reaches its ally Alpha; Charlie's, from a player not allied, does not ----
  SendPayload(kBravo, "from-bravo");
  SendPayload(kCharlie, "from-charlie");
  Ticks(5);
  EXPECT_EQ(Block(kBravo).Word(860), 0u);
  EXPECT_EQ(Block(kCharlie).Word(860), 0u);
  EXPECT_EQ(Incoming(kAlpha), "from-bravo");
  EXPECT_TRUE(Proxy(kAlpha).State().Peers.Inbox.empty());
  EXPECT_EQ(Block(kDelta).Word(964), 0u);  // Bravo declared no alliance with Delta

  // Two more wait while Alpha's program has not taken the first, then come one per packet.
  SendPayload(kBravo, "second");
  Ticks(3);
  SendPayload(kBravo, "third");
  Ticks(3);
  EXPECT_EQ(Incoming(kAlpha), "from-bravo");
  EXPECT_EQ(Proxy(kAlpha).State().Peers.Inbox.size(), 2u);
  Block(kAlpha).SetWord(964, 0);
  Ticks(1);
  EXPECT_EQ(Incoming(kAlpha), "second");
  Block(kAlpha).SetWord(964, 0);
  Ticks(1);
  EXPECT_EQ(Incoming(kAlpha), "third");
  // The games never see an extension message.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Received(i, 0xFB).empty()) << names[static_cast<std::size_t>(i)];

  // ---- the game-memory word: reported once to the recorders; Alpha's recorder and each recorder
  // that hears of it show it to every player ----
  Block(kAlpha).SetWord(block::kGameMemory, 5);
  Ticks(3);
  for (int i = kBravo; i <= kDelta; ++i) {
    EXPECT_EQ(Proxy(i).State().Peers.Memory[static_cast<std::size_t>(Position(i, kAlpha))], 5u);
    const auto chat = Received(i, 0x05);
    EXPECT_EQ(std::count_if(chat.begin(), chat.end(),
                            [](const std::string& s) { return s.find("Alpha changed memory 5") != std::string::npos; }),
              4);
  }

  // ---- chat relay: a line to Bravo reaches the other recorders; an allies' line only the allies ----
  const std::string plain = sim::ChatLine("Alpha", "psst");
  const std::string allies = sim::Chat("<Alpha->Allies> plan");
  ASSERT_EQ(Client(kAlpha).SendRun(Id(kBravo), plain, true), dp::DP_OK);
  Ticks(2);
  ASSERT_EQ(Client(kAlpha).SendRun(Id(kBravo), allies, true), dp::DP_OK);
  Ticks(2);
  const auto relayedTo = [&](int i) {
    std::vector<std::string> texts;
    for (const std::string& s : Received(i, 0xF9)) {
      EXPECT_EQ(s.size(), 73u);
      EXPECT_EQ(GetU32(s, 1), Id(kAlpha));
      EXPECT_EQ(GetU32(s, 5), Id(kBravo));
      texts.push_back(s.substr(9));
    }
    return texts;
  };
  EXPECT_EQ(relayedTo(kCharlie), std::vector<std::string>{plain.substr(1)});
  EXPECT_EQ(relayedTo(kDelta), (std::vector<std::string>{plain.substr(1), allies.substr(1)}));
  EXPECT_TRUE(relayedTo(kBravo).empty());  // it got the line itself
  EXPECT_TRUE(relayedTo(kAlpha).empty());

  // ---- map positions: every recorder holds every other player's, the games see none ----
  for (int i = 0; i < 4; ++i) {
    for (int other = 0; other < 4; ++other) {
      if (other == i) continue;
      const int k = Position(i, other);
      EXPECT_EQ(Block(i).PlayerWord(block::kPosX, k), 100u + static_cast<std::uint32_t>(other));
      EXPECT_EQ(Block(i).PlayerWord(block::kPosY, k), 200u + static_cast<std::uint32_t>(other));
    }
    EXPECT_TRUE(Received(i, 0xFC).empty()) << names[static_cast<std::size_t>(i)];
  }
  // Charlie switches sharing off: the others keep -1, -1 for it.
  recorder::StopSharingMapPositions(Proxy(kCharlie));
  Ticks(3);
  for (int i : {kAlpha, kBravo, kDelta}) {
    EXPECT_EQ(Block(i).PlayerWord(block::kPosX, Position(i, kCharlie)), 0xFFFFFFFFu);
    EXPECT_EQ(Block(i).PlayerWord(block::kPosY, Position(i, kCharlie)), 0xFFFFFFFFu);
  }

  // ---- the ready handshake: each recorder says ready once; when all are, each unpauses ----
  for (int i = 0; i < 4; ++i) Block(i).SetWord(block::kHandshake, 2);
  std::vector<std::size_t> unpausesBefore;
  for (int i = 0; i < 4; ++i) unpausesBefore.push_back(Received(i, 0x19).size());
  Ticks(5);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[static_cast<std::size_t>(i)]);
    const auto& ready = Proxy(i).State().Peers.Ready;
    EXPECT_TRUE(std::all_of(ready.begin() + 1, ready.begin() + 5, [](bool r) { return r; }));
    EXPECT_NE(Block(i).Word(block::kHandshake), 2u);
    const auto unpauses = Received(i, 0x19);
    EXPECT_GT(unpauses.size(), unpausesBefore[static_cast<std::size_t>(i)]);
    EXPECT_NE(std::find(unpauses.begin(), unpauses.end(), std::string("\x19\x00\x00", 3)), unpauses.end());
  }
  // Each position of each table: the Charlie entry as the others hold it after it stopped sharing.
  const int charlieAtAlpha = Position(kAlpha, kCharlie), bravoAtAlpha = Position(kAlpha, kBravo);
  Ticks(3);
  game->Close();

  // ---- the demos: the recorder's own messages once, in the local player's name; the others'
  // messages as they came, with each sender's map position ----
  const auto records = [&](int i) {
    const auto demos = machines[static_cast<std::size_t>(i)]->Files(".kvx");
    EXPECT_EQ(demos.size(), 1u);
    TSaveFile demo(demos.at(0).string(), false);
    EXPECT_EQ(demo.Status, kStatusValid) << demo.StatusDetail;
    return simtest::Records(demo);
  };
  const auto count = [](const std::vector<simtest::TRecordSeen>& seen, int sender, const std::string& sub) {
    int n = 0;
    for (const auto& r : seen)
      if (r.Sender == sender) n += static_cast<int>(std::count(r.SubPackets.begin(), r.SubPackets.end(), sub));
    return n;
  };
  const std::string ready("\xFB\x00\x01", 3);
  const auto bravo = records(kBravo);
  EXPECT_EQ(count(bravo, 1, std::string("\xFB\x0A\x00", 3) + "from-bravo"), 1);
  EXPECT_EQ(count(bravo, 1, ready), 1);
  const auto alpha = records(kAlpha);
  EXPECT_EQ(count(alpha, 1, ready), 1);
  EXPECT_EQ(count(alpha, 1, std::string("\xFB\x04\x02\x05\x00\x00\x00", 7)), 1);
  EXPECT_EQ(count(alpha, bravoAtAlpha, ready), 1);
  EXPECT_EQ(count(alpha, bravoAtAlpha, std::string("\xFB\x0A\x00", 3) + "from-bravo"), 1);
  EXPECT_GT(count(alpha, bravoAtAlpha, std::string("\xFC\x65\x00\xC9\x00", 5)), 10);
  EXPECT_GT(count(alpha, 1, std::string("\xFC\x64\x00\xC8\x00", 5)), 10);
  EXPECT_GT(count(alpha, charlieAtAlpha, recorder::MapPositionOffMessage()), 2);  // its message, then kept
  EXPECT_GT(count(alpha, charlieAtAlpha, std::string("\xFC\x66\x00\xCA\x00", 5)), 10);
}

}  // namespace
}  // namespace kvx
