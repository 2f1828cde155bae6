// A DirectPlay object that forwards every call to another one but can be told to fail
// Open and CreatePlayer, for the hosting failures a loopback network never produces.
#pragma once
#include "platform/dplay_forwarder.h"

namespace kvx::session_test {

class TFaultyDirectPlay final : public dp::TDirectPlayForwarder<TFaultyDirectPlay> {
 public:
  using TDirectPlayForwarder::TDirectPlayForwarder;

  dp::HRESULT FailOpen = dp::DP_OK;
  dp::HRESULT FailCreatePlayer = dp::DP_OK;
  int FailCreatePlayerAfter = 0;  // calls that still succeed
  int CreatePlayerCalls = 0;
  // Hands out every new id mirrored (0xFFFFFFFF - id), so each round's ids fall: they look wrapped.
  bool FallingIds = false;

  dp::HRESULT KVX_DPCALL CreatePlayer(dp::DPID* id, dp::DPNAME* name, dp::HANDLE event, void* data, dp::DWORD dataSize, dp::DWORD flags) override {
    if (FailCreatePlayer != dp::DP_OK && ++CreatePlayerCalls > FailCreatePlayerAfter) return FailCreatePlayer;
    const dp::HRESULT result = TDirectPlayForwarder::CreatePlayer(id, name, event, data, dataSize, flags);
    if (FallingIds && result == dp::DP_OK) *id = 0xFFFFFFFFu - *id;
    return result;
  }
  dp::HRESULT KVX_DPCALL DestroyPlayer(dp::DPID id) override {
    return TDirectPlayForwarder::DestroyPlayer(FallingIds ? 0xFFFFFFFFu - id : id);
  }
  dp::HRESULT KVX_DPCALL Open(dp::DPSESSIONDESC2* desc, dp::DWORD flags) override {
    if (FailOpen != dp::DP_OK) return FailOpen;
    return TDirectPlayForwarder::Open(desc, flags);
  }
};

}  // namespace kvx::session_test
