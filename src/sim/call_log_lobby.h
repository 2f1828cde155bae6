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

  dp::HRESULT KVX_DPCALL QueryInterface(const dp::GUID& iid, void** object) override;
  dp::ULONG KVX_DPCALL AddRef() override { return ++references_; }
  dp::ULONG KVX_DPCALL Release() override;

  dp::HRESULT KVX_DPCALL Connect(dp::DWORD flags, dp::IDirectPlay2A** directPlay, dp::IUnknown* outer) override;
  dp::HRESULT KVX_DPCALL CreateAddress(const dp::GUID&, const dp::GUID&, const void*, dp::DWORD, void*, dp::DWORD*) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL EnumAddress(dp::EnumAddressCallback, const void*, dp::DWORD, void*) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL EnumAddressTypes(dp::EnumAddressTypesCallback, const dp::GUID&, void*, dp::DWORD) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL EnumLocalApplications(dp::EnumLocalApplicationsCallback, void*, dp::DWORD) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL GetConnectionSettings(dp::DWORD, void*, dp::DWORD*) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL ReceiveLobbyMessage(dp::DWORD, dp::DWORD, dp::DWORD*, void*, dp::DWORD*) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL RunApplication(dp::DWORD, dp::DWORD*, dp::DPLCONNECTION*, dp::HANDLE) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL SendLobbyMessage(dp::DWORD, dp::DWORD, void*, dp::DWORD) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL SetConnectionSettings(dp::DWORD, dp::DWORD, dp::DPLCONNECTION*) override {
    return dp::DPERR_UNSUPPORTED;
  }
  dp::HRESULT KVX_DPCALL SetLobbyMessageEvent(dp::DWORD, dp::DWORD, dp::HANDLE) override { return dp::DPERR_UNSUPPORTED; }
  dp::HRESULT KVX_DPCALL CreateCompoundAddress(const dp::DPCOMPOUNDADDRESSELEMENT*, dp::DWORD, void*, dp::DWORD*) override {
    return dp::DPERR_UNSUPPORTED;
  }

 private:
  ~TScriptedLobby() = default;
  std::function<dp::IDirectPlay2A*()> connect_;
  dp::ULONG references_ = 1;
};

}  // namespace kvx::sim
