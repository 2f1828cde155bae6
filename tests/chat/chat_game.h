// A scripted game whose every player runs the recorder, for the chat commands: players type
// lines, and each game's chat shows what the recorders answered.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "loopback/loopback_network.h"
#include "platform/fake_clock.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/shared_block.h"
#include "recorder/core/tdplay.h"
#include "sim/game_subpackets.h"
#include "sim/recording_machine.h"
#include "sim/scripted_game.h"
#include "sim/sim_helpers.h"

namespace kvx::chattest {

// The text of a chat sub-packet: the bytes after the type byte up to the first zero byte.
inline std::string ChatTextOf(const std::string& sub) {
  const std::string text = sub.substr(1);
  return text.substr(0, text.find('\0'));
}

inline std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct ChatGame : ::testing::Test {
  std::shared_ptr<loopback::TLoopbackNetwork> network = loopback::TLoopbackNetwork::Create();
  TFakeClock clock{500000};
  std::vector<std::unique_ptr<simtest::TRecordingMachine>> machines;
  std::unique_ptr<sim::TScriptedGame> game;
  std::vector<std::string> names{"Alpha", "Bravo", "Charlie"};
  std::vector<std::size_t> marks;

  // Every player behind its recorder (machines made earlier through Machine keep their options);
  // with `play`, the game is launched and runs its first ticks.
  void Start(bool play = false) {
    sim::TGameSetup setup = simtest::LoopbackSetup(*network, names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (machines.size() <= i)
        machines.push_back(std::make_unique<simtest::TRecordingMachine>(names[i], clock, network->EntryPoints()));
      setup.Players[i].Binding = machines[i]->Library->EntryPoints();
    }
    game = std::make_unique<sim::TScriptedGame>(clock, setup);
    ASSERT_TRUE(game->Open());
    game->StepFor(300);
    if (play) {
      ASSERT_TRUE(game->Launch());
      ASSERT_TRUE(game->WaitForPlay());
      game->PlayUntilTick(30);
    }
    Mark();
  }
  // Creates the machines early, so a test can set their options before Start.
  simtest::TRecordingMachine& Machine(int p) {
    while (machines.size() <= static_cast<std::size_t>(p)) {
      const std::size_t i = machines.size();
      machines.push_back(std::make_unique<simtest::TRecordingMachine>(names[i], clock, network->EntryPoints()));
    }
    return *machines[static_cast<std::size_t>(p)];
  }
  void TearDown() override {
    if (game) game->Close();
  }

  sim::TGameClient& Client(int p) { return game->Player(p).Client(); }
  recorder::TDPlay& Proxy(int p) { return *machines[static_cast<std::size_t>(p)]->Library->MainProxy(); }
  recorder::TSessionState& State(int p) { return Proxy(p).State(); }
  recorder::TSharedBlock& Block(int p) { return *machines[static_cast<std::size_t>(p)]->Library->SharedBlock(); }
  int PlayerCount() const { return static_cast<int>(names.size()); }

  // From now on Replies and Lines show only what comes after.
  void Mark() {
    marks.clear();
    for (int p = 0; p < PlayerCount(); ++p) marks.push_back(Client(p).Traffic().size());
  }
  // Player p's game sends a chat line as the game does ("<name> text"), then the game runs on
  // long enough for every answer to arrive.
  void Type(int p, const std::string& text, std::uint32_t settleMs = 200) {
    Client(p).SendRun(dp::DPID_ALLPLAYERS, sim::ChatLine(names[static_cast<std::size_t>(p)], text), true);
    game->StepFor(settleMs);
  }
  // Every chat line player p's game received since the mark, in order.
  std::vector<std::string> Lines(int p) {
    std::vector<std::string> lines;
    const auto& traffic = Client(p).Traffic();
    for (std::size_t i = marks[static_cast<std::size_t>(p)]; i < traffic.size(); ++i) {
      const sim::TTrafficEntry& e = traffic[i];
      if (e.Sent || e.System || !e.Decoded) continue;
      for (const std::string& sub : e.SubPackets)
        if (!sub.empty() && sub[0] == '\x05') lines.push_back(ChatTextOf(sub));
    }
    return lines;
  }
  // The recorders' lines: those not typed by a player ("<name> ...").
  std::vector<std::string> Replies(int p) {
    std::vector<std::string> replies;
    for (std::string& line : Lines(p))
      if (line.empty() || line[0] != '<') replies.push_back(std::move(line));
    return replies;
  }
};

}  // namespace kvx::chattest
