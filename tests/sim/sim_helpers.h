// Shared pieces of the scripted-client tests: a loopback game of n scripted players and
// ways to pick traffic out of the clients' logs.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loopback/loopback_network.h"
#include "platform/fake_clock.h"
#include "sim/scripted_game.h"

namespace kvx::simtest {

inline sim::TGameSetup LoopbackSetup(loopback::TLoopbackNetwork& network, const std::vector<std::string>& names) {
  sim::TGameSetup setup;
  for (std::size_t i = 0; i < names.size(); ++i) {
    sim::TPlayerSetup player;
    player.Name = names[i];
    player.Binding = network.EntryPoints();
    player.Side = static_cast<std::uint8_t>(i % 2);
    setup.Players.push_back(player);
  }
  return setup;
}

// Sub-packets of one type in a traffic entry.
inline std::vector<std::string> OfType(const sim::TTrafficEntry& entry, std::uint8_t type) {
  std::vector<std::string> subs;
  for (const std::string& sub : entry.SubPackets) {
    if (!sub.empty() && static_cast<std::uint8_t>(sub[0]) == type) subs.push_back(sub);
  }
  return subs;
}

inline std::vector<sim::TTrafficEntry> SentToAll(const sim::TGameClient& client) {
  std::vector<sim::TTrafficEntry> out;
  for (const auto& e : client.Traffic())
    if (e.Sent && e.To == 0) out.push_back(e);
  return out;
}

inline std::vector<sim::TTrafficEntry> ReceivedFrom(const sim::TGameClient& client, dp::DPID from) {
  std::vector<sim::TTrafficEntry> out;
  for (const auto& e : client.Traffic())
    if (!e.Sent && !e.System && e.From == from) out.push_back(e);
  return out;
}

}  // namespace kvx::simtest
