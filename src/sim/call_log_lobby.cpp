/*
 * A reference-counted lobby whose Connect returns whatever DirectPlay object the supplied function
 * makes; its other lobby calls report unsupported.
 */
#include "sim/call_log_lobby.h"

namespace kvx::sim {

dp::HRESULT KVX_DPCALL TScriptedLobby::QueryInterface(const dp::GUID& iid, void** object) {
  if (object == nullptr) return dp::DPERR_INVALIDPARAMS;
  if (iid == dp::IID_IUnknown || iid == dp::IID_IDirectPlayLobbyA || iid == dp::IID_IDirectPlayLobby2A) {
    *object = static_cast<dp::IDirectPlayLobby2A*>(this);
    AddRef();
    return dp::DP_OK;
  }
  *object = nullptr;
  return dp::DPERR_NOINTERFACE;
}

dp::ULONG KVX_DPCALL TScriptedLobby::Release() {
  const dp::ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

// A null object from the function yields DPERR_NOTLOBBIED.
dp::HRESULT KVX_DPCALL TScriptedLobby::Connect(dp::DWORD, dp::IDirectPlay2A** directPlay, dp::IUnknown*) {
  if (directPlay == nullptr) return dp::DPERR_INVALIDPARAMS;
  *directPlay = connect_();
  return *directPlay != nullptr ? dp::DP_OK : dp::DPERR_NOTLOBBIED;
}

}  // namespace kvx::sim
