// The loopback's DirectPlay lobby: enough of IDirectPlayLobby2A (and so IDirectPlayLobbyA) to build
// and walk DirectPlay addresses, and to connect a game as a lobby launched it: Connect makes a
// DirectPlay object already in the session the lobby settings name. It launches nothing.
#pragma once
#include <atomic>
#include <memory>
#include <optional>

#include "loopback/loopback_network.h"
#include "platform/dplay.h"

namespace kvx::loopback {

class TLoopbackLobby final : public dp::IDirectPlayLobby2A {
 public:
  // Starts with one reference; the network counts it as live until the last Release.
  explicit TLoopbackLobby(std::shared_ptr<TLoopbackNetwork> network);
  TLoopbackLobby(const TLoopbackLobby&) = delete;
  TLoopbackLobby& operator=(const TLoopbackLobby&) = delete;

  KVX_DP_DECLARE_UNKNOWN
  KVX_DP_DECLARE_DIRECTPLAYLOBBY2A

 private:
  ~TLoopbackLobby();

  std::shared_ptr<TLoopbackNetwork> network_;
  std::atomic<dp::ULONG> references_{1};
  std::optional<TLobbyLaunch> settings_;  // SetConnectionSettings; else the network's queued launch
};

}  // namespace kvx::loopback
