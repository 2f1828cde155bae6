// TLobby: the lobby object the game gets in place of the real one. Every slot forwards; Connect
// puts a TDPlay in front of the DirectPlay object the real lobby connects.
#pragma once
#include <atomic>

#include "platform/dplay.h"

namespace kvx::recorder {

class TRecorderLibrary;

class TLobby final : public dp::IDirectPlayLobby2A {
 public:
  // Takes over one reference of `base`; asks it for IDirectPlayLobby2A. Check Valid() afterwards.
  TLobby(TRecorderLibrary& library, dp::IDirectPlayLobbyA* base);
  TLobby(const TLobby&) = delete;
  TLobby& operator=(const TLobby&) = delete;
  bool Valid() const { return FLobby != nullptr; }
  dp::HRESULT CreateResult() const { return FCreateResult; }

  KVX_DP_DECLARE_UNKNOWN
  KVX_DP_DECLARE_DIRECTPLAYLOBBY2A

 private:
  ~TLobby();

  TRecorderLibrary& FLibrary;
  std::atomic<dp::ULONG> FReferences{1};
  dp::IDirectPlayLobbyA* FLobbyBase = nullptr;
  dp::IDirectPlayLobby2A* FLobby = nullptr;
  dp::HRESULT FCreateResult = dp::DP_OK;
};

}  // namespace kvx::recorder
