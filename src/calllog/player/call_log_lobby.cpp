/*
 * Stands in for the lobby in a replay: Connect hands the caller whatever the function given at
 * construction makes, with its reference, and every other lobby slot answers DPERR_UNSUPPORTED.
 * Reference counting is the usual COM pattern ending in self-deletion.
 */
#include "calllog/player/call_log_lobby.h"

namespace kvx::sim {

dp::HRESULT KVX_DPCALL TScriptedLobby::QueryInterface(const dp::GUID& iid, void** object) {
  if (object == nullptr) return dp::DPERR_INVALIDPARAMS;
  // IUnknown and both lobby ids get the same IDirectPlayLobby2A pointer, and each success adds a
  // reference the caller must release.
  if (iid == dp::IID_IUnknown || iid == dp::IID_IDirectPlayLobbyA || iid == dp::IID_IDirectPlayLobby2A) {
    *object = static_cast<dp::IDirectPlayLobby2A*>(this);
    AddRef();
    return dp::DP_OK;
  }
  *object = nullptr;
  return dp::DPERR_NOINTERFACE;
}

// The count is a plain ULONG, not an atomic one.
dp::ULONG KVX_DPCALL TScriptedLobby::AddRef() { return ++references_; }

dp::ULONG KVX_DPCALL TScriptedLobby::Release() {
  const dp::ULONG left = --references_;
  // The destructor is private, so the last Release is the only way this object goes away.
  if (left == 0) delete this;
  return left;
}

dp::HRESULT KVX_DPCALL TScriptedLobby::Connect(dp::DWORD, dp::IDirectPlay2A** directPlay, dp::IUnknown*) {
  if (directPlay == nullptr) return dp::DPERR_INVALIDPARAMS;
  *directPlay = connect_();
  // A null from the connect function is answered as DPERR_NOTLOBBIED.
  return *directPlay != nullptr ? dp::DP_OK : dp::DPERR_NOTLOBBIED;
}

// ---- nothing else of the lobby is used by a replay --------------------------------------------------
dp::HRESULT KVX_DPCALL TScriptedLobby::CreateAddress(const dp::GUID&, const dp::GUID&, const void*, dp::DWORD, void*, dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedLobby::EnumAddress(dp::EnumAddressCallback, const void*, dp::DWORD, void*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedLobby::EnumAddressTypes(dp::EnumAddressTypesCallback, const dp::GUID&, void*, dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedLobby::EnumLocalApplications(dp::EnumLocalApplicationsCallback, void*, dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedLobby::GetConnectionSettings(dp::DWORD, void*, dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedLobby::ReceiveLobbyMessage(dp::DWORD, dp::DWORD, dp::DWORD*, void*, dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedLobby::RunApplication(dp::DWORD, dp::DWORD*, dp::DPLCONNECTION*, dp::HANDLE) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedLobby::SendLobbyMessage(dp::DWORD, dp::DWORD, void*, dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedLobby::SetConnectionSettings(dp::DWORD, dp::DWORD, dp::DPLCONNECTION*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedLobby::SetLobbyMessageEvent(dp::DWORD, dp::DWORD, dp::HANDLE) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedLobby::CreateCompoundAddress(const dp::DPCOMPOUNDADDRESSELEMENT*, dp::DWORD, void*, dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }

}  // namespace kvx::sim
