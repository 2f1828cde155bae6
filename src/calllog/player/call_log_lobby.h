// The lobby below the recorder when a call log of a lobby-launched game is played: its Connect
// hands out the scripted DirectPlay object, already in the session, as the real lobby's does.
// Nothing else of the lobby is used by the game's logged calls.
#pragma once
#include <functional>

#include "platform/dplay.h"

namespace kvx::sim {

class TScriptedLobby final : public dp::IDirectPlayLobby2A {
 public:
  // `connect` makes the object Connect hands out (one reference).
  explicit TScriptedLobby(std::function<dp::IDirectPlay2A*()> connect) : connect_(std::move(connect)) {}
  TScriptedLobby(const TScriptedLobby&) = delete;
  TScriptedLobby& operator=(const TScriptedLobby&) = delete;

  KVX_DP_DECLARE_UNKNOWN
  KVX_DP_DECLARE_DIRECTPLAYLOBBY2A

 private:
  ~TScriptedLobby() = default;
  std::function<dp::IDirectPlay2A*()> connect_;
  dp::ULONG references_ = 1;
};

}  // namespace kvx::sim
