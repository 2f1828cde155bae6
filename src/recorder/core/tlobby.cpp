// TLobby: forwards every slot, logs what passed (reading only what the real call returned, never
// through a pointer the caller may have left empty), and proxies the connected DirectPlay object.
#include "recorder/core/tlobby.h"

#include "calllog/call_log.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/tdplay.h"
#include "wire/logging.h"

namespace kvx::recorder {

namespace {
// Writes the line, then a separate "Error" line when the call failed. Used by the two message
// calls, which log their details only on success.
void LogResult(const char* line, dp::HRESULT result) {
  Log.Add(line);
  if (result != dp::DP_OK) Log.Add("Error");
}
}  // namespace

// A null `base` gives DPERR_INVALIDPARAMS. A QueryInterface that answers DP_OK but hands back null
// is turned into DPERR_NOINTERFACE, so Valid() is false whenever CreateResult is not DP_OK.
// FLobbyBase is stored even on failure, so the destructor still releases the reference taken over.
TLobby::TLobby(TRecorderLibrary& library, dp::IDirectPlayLobbyA* base) : FLibrary(library), FLobbyBase(base) {
  void* two = nullptr;
  FCreateResult = base != nullptr ? base->QueryInterface(dp::IID_IDirectPlayLobby2A, &two) : dp::DPERR_INVALIDPARAMS;
  if (FCreateResult == dp::DP_OK && two != nullptr) {
    FLobby = static_cast<dp::IDirectPlayLobby2A*>(two);
    Log.Add("TLobby.Create");
  } else if (FCreateResult == dp::DP_OK) {
    FCreateResult = dp::DPERR_NOINTERFACE;
  }
}

// Two references are held: the one from QueryInterface in the constructor and the one taken over
// from `base`. Each is released once.
TLobby::~TLobby() {
  if (FLobby != nullptr) FLobby->Release();
  if (FLobbyBase != nullptr) FLobbyBase->Release();
}

// One pointer answers all three identities. Any other interface is refused here with the out
// pointer cleared, and is not asked of the real lobby.
dp::HRESULT KVX_DPCALL TLobby::QueryInterface(const dp::GUID& iid, void** object) {
  if (object == nullptr) return dp::DPERR_INVALIDPARAMS;
  if (iid == dp::IID_IUnknown || iid == dp::IID_IDirectPlayLobbyA || iid == dp::IID_IDirectPlayLobby2A) {
    *object = static_cast<dp::IDirectPlayLobby2A*>(this);
    AddRef();
    return dp::DP_OK;
  }
  *object = nullptr;
  return dp::DPERR_NOINTERFACE;
}

// The count starts at 1, the reference its creator holds.
dp::ULONG KVX_DPCALL TLobby::AddRef() { return ++FReferences; }

// The destructor is private, so this is the only way the object ends. The value returned is read
// before the delete.
dp::ULONG KVX_DPCALL TLobby::Release() {
  const dp::ULONG left = --FReferences;
  if (left == 0) delete this;
  return left;
}

// With a null out pointer the call is passed through unchanged, so the real lobby reports the
// error itself, and nothing is logged.
dp::HRESULT KVX_DPCALL TLobby::Connect(dp::DWORD flags, dp::IDirectPlay2A** directPlay, dp::IUnknown* outer) {
  if (directPlay == nullptr) return FLobby->Connect(flags, directPlay, outer);
  dp::IDirectPlay2A* real = nullptr;
  // The real object goes into a local, so the game never receives it directly.
  const dp::HRESULT result = FLobby->Connect(flags, &real, outer);
  Log.Add("LOBBY.Connect");
  Log.AddInt(" + dwFlags : ", static_cast<std::int32_t>(flags));
  // On failure the game's pointer is cleared and the real result returned.
  if (result != dp::DP_OK || real == nullptr) {
    *directPlay = nullptr;
    return result;
  }
  try {
    // With the call log on, both sides of the proxy are logged, as for DirectPlayCreate; the
    // platform's answer about the host goes in too, so a replay starts the session the same way.
    const std::shared_ptr<TCallLog> log = FLibrary.OpenCallLog("TLobby.Connect");
    const nlohmann::json connected{{"call", "Connect"}, {"args", {{"flags", flags}}}, {"result", result}};
    if (log) log->Write("net", connected);
    // Whether the lobby made this game the session's host (it never calls Open itself).
    dp::DPCAPS caps{};
    caps.dwSize = sizeof caps;
    // If GetCaps fails, `hosting` stays false and the session starts as a joining game.
    const dp::HRESULT asksCaps = real->GetCaps(&caps, 0);
    const bool hosting = asksCaps == dp::DP_OK && (caps.dwFlags & dp::DPCAPS_ISHOST) != 0;
    if (log)
      log->Write("net", {{"call", "GetCaps"}, {"args", {{"flags", 0}}}, {"out", {{"flags", caps.dwFlags}}}, {"result", asksCaps}});
    void* one = nullptr;
    // The proxy is built on the version 1 interface. `real` is released at once because `one`
    // holds its own reference, which CreateProxy takes over.
    const dp::HRESULT asked = real->QueryInterface(dp::IID_IDirectPlay, &one);
    real->Release();
    if (asked != dp::DP_OK || one == nullptr) {
      *directPlay = nullptr;
      // A DP_OK answer with a null interface is reported as DPERR_NOINTERFACE.
      return asked != dp::DP_OK ? asked : dp::DPERR_NOINTERFACE;
    }
    dp::HRESULT made = dp::DP_OK;
    TDPlay* proxy = FLibrary.CreateProxy(
        TRecorderLibrary::Logged(static_cast<dp::IDirectPlay*>(one), log, "net"), made);
    // `made` carries CreateProxy's reason for refusing, and that reason becomes Connect's result.
    if (proxy == nullptr) {
      *directPlay = nullptr;
      return made;
    }
    // The session starts here because a lobby-connected game never calls Open.
    proxy->StartSession(hosting);
    FLibrary.SetCreateMode("TLobby.Connect");
    // With the call log on, the game side is wrapped in a TCallLogDirectPlay over the version 1
    // table, and the Connect record is written again on the "game" channel. Without it, the game
    // gets the proxy's version 2 table directly. Either way the real Connect result is returned.
    if (log) {
      log->Write("game", connected);
      *directPlay = (new TCallLogDirectPlay(proxy->Version1(), log, "game"))->AsDirectPlay3();
    } else {
      *directPlay = proxy->Version2();
    }
    return result;
  } catch (...) {
    Log.Add("error while connecting");
    *directPlay = nullptr;
    return dp::DPERR_GENERIC;
  }
}

dp::HRESULT KVX_DPCALL TLobby::CreateAddress(const dp::GUID& sp, const dp::GUID& dataType, const void* data,
                                             dp::DWORD dataSize, void* address, dp::DWORD* addressSize) {
  // The plain forwarders log only the slot's name, after the call and whatever it returned.
  const dp::HRESULT r = FLobby->CreateAddress(sp, dataType, data, dataSize, address, addressSize);
  Log.Add("LOBBY.CreateAddress");
  return r;
}
dp::HRESULT KVX_DPCALL TLobby::EnumAddress(dp::EnumAddressCallback callback, const void* address,
                                           dp::DWORD addressSize, void* context) {
  const dp::HRESULT r = FLobby->EnumAddress(callback, address, addressSize, context);
  Log.Add("LOBBY.EnumAddress");
  return r;
}
dp::HRESULT KVX_DPCALL TLobby::EnumAddressTypes(dp::EnumAddressTypesCallback callback, const dp::GUID& sp,
                                                void* context, dp::DWORD flags) {
  const dp::HRESULT r = FLobby->EnumAddressTypes(callback, sp, context, flags);
  Log.Add("LOBBY.EnumAddressTypes");
  return r;
}
dp::HRESULT KVX_DPCALL TLobby::EnumLocalApplications(dp::EnumLocalApplicationsCallback callback, void* context,
                                                     dp::DWORD flags) {
  const dp::HRESULT r = FLobby->EnumLocalApplications(callback, context, flags);
  Log.Add("LOBBY.EnumLocalApplications");
  return r;
}
dp::HRESULT KVX_DPCALL TLobby::GetConnectionSettings(dp::DWORD appId, void* data, dp::DWORD* dataSize) {
  const dp::HRESULT r = FLobby->GetConnectionSettings(appId, data, dataSize);
  Log.Add("LOBBY.GetConnectionSettings");
  return r;
}
dp::HRESULT KVX_DPCALL TLobby::ReceiveLobbyMessage(dp::DWORD flags, dp::DWORD appId, dp::DWORD* messageFlags,
                                                   void* data, dp::DWORD* dataSize) {
  // Only what the real call wrote is logged. Size and bytes are read after the call, so the dump
  // covers exactly the bytes the real lobby returned, and a null `data` logs the size alone.
  const dp::HRESULT r = FLobby->ReceiveLobbyMessage(flags, appId, messageFlags, data, dataSize);
  LogResult("LOBBY.ReceiveLobbyMessage", r);
  if (r == dp::DP_OK) {
    Log.AddInt(" + dwFlags          : ", static_cast<std::int32_t>(flags));
    if (messageFlags != nullptr) Log.AddInt(" + lpdwmessageflags : ", static_cast<std::int32_t>(*messageFlags));
    Log.AddInt(" + dwappid          : ", static_cast<std::int32_t>(appId));
    if (dataSize != nullptr) {
      Log.AddInt(" + lpdwdatasize     : ", static_cast<std::int32_t>(*dataSize));
      if (data != nullptr) Log.AddBytes(" + lpdata           : ", data, *dataSize);
    }
  }
  return r;
}
dp::HRESULT KVX_DPCALL TLobby::RunApplication(dp::DWORD flags, dp::DWORD* appId, dp::DPLCONNECTION* connection,
                                              dp::HANDLE receiveEvent) {
  // Unlike the message calls, this one logs whatever the result. The application id is read after
  // the call; the connection fields are the caller's input.
  const dp::HRESULT r = FLobby->RunApplication(flags, appId, connection, receiveEvent);
  Log.Add("LOBBY.RunApplication");
  Log.AddInt(" + dwFlags                                 : ", static_cast<std::int32_t>(flags));
  if (appId != nullptr) Log.AddInt(" + lpdwappid                               : ", static_cast<std::int32_t>(*appId));
  if (connection != nullptr) {
    Log.AddInt(" + lpconn.dwflags                          :", static_cast<std::int32_t>(connection->dwFlags));
    // Nested pointers are each checked before they are read, since the caller may leave any of
    // them null.
    if (const dp::DPSESSIONDESC2* session = connection->lpSessionDesc) {
      Log.AddInt(" + lconn.lpsessiondesc.dwFlags             : ", static_cast<std::int32_t>(session->dwFlags));
      Log.AddInt(" + lpconn.lpsessiondesc.dwMaxPlayers       : ", static_cast<std::int32_t>(session->dwMaxPlayers));
      Log.AddInt(" + lpconn.lpsessiondesc.dwCurrentPlayers   : ",
                 static_cast<std::int32_t>(session->dwCurrentPlayers));
      if (session->lpszSessionNameA != nullptr)
        Log.Add(std::string(" + lpconn.lpsessiondesc.lpszSessionName    : ") + session->lpszSessionNameA);
    }
    if (const dp::DPNAME* name = connection->lpPlayerName) {
      if (name->lpszLongNameA != nullptr)
        Log.Add(std::string(" + lpconn.pPlayerName.lpszLongName         : ") + name->lpszLongNameA);
      if (name->lpszShortNameA != nullptr)
        Log.Add(std::string(" + lpconn.pPlayerName.lpszShortName        : ") + name->lpszShortNameA);
    }
    Log.AddInt(" + lpconn.dwaddresssize                    : ", static_cast<std::int32_t>(connection->dwAddressSize));
  }
  return r;
}
dp::HRESULT KVX_DPCALL TLobby::SendLobbyMessage(dp::DWORD flags, dp::DWORD appId, void* data, dp::DWORD dataSize) {
  // The logged size and bytes are the caller's input, logged only when the send succeeded.
  const dp::HRESULT r = FLobby->SendLobbyMessage(flags, appId, data, dataSize);
  LogResult("LOBBY.SendLobbyMessage", r);
  if (r == dp::DP_OK) {
    Log.AddInt(" + dwFlags    : ", static_cast<std::int32_t>(flags));
    Log.AddInt(" + dwappid    : ", static_cast<std::int32_t>(appId));
    Log.AddInt(" + dwdatasize : ", static_cast<std::int32_t>(dataSize));
    if (data != nullptr) Log.AddBytes(" + lpdata     :", data, dataSize);
  }
  return r;
}
dp::HRESULT KVX_DPCALL TLobby::SetConnectionSettings(dp::DWORD flags, dp::DWORD appId,
                                                     dp::DPLCONNECTION* connection) {
  const dp::HRESULT r = FLobby->SetConnectionSettings(flags, appId, connection);
  Log.Add("LOBBY.SetConnectionSettings");
  return r;
}
dp::HRESULT KVX_DPCALL TLobby::SetLobbyMessageEvent(dp::DWORD flags, dp::DWORD appId, dp::HANDLE event) {
  const dp::HRESULT r = FLobby->SetLobbyMessageEvent(flags, appId, event);
  Log.Add("LOBBY.SetLobbyMessageEvent");
  return r;
}
dp::HRESULT KVX_DPCALL TLobby::CreateCompoundAddress(const dp::DPCOMPOUNDADDRESSELEMENT* elements, dp::DWORD count,
                                                     void* address, dp::DWORD* addressSize) {
  const dp::HRESULT r = FLobby->CreateCompoundAddress(elements, count, address, addressSize);
  // Logged under "LOBBY2", the slot belonging only to the second lobby interface.
  Log.Add("LOBBY2.CreateCompoundAddress");
  return r;
}

}  // namespace kvx::recorder
