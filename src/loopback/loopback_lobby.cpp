/*
 * Implements the loopback lobby's methods: building and walking DirectPlay addresses through the
 * address helpers, and a Connect that stands in for a lobby launch. Connect takes its launch from
 * SetConnectionSettings if that was called, else from the network's queue. It creates a DirectPlay
 * object through the network, then joins or creates the named session on it. Addresses are
 * returned through CopyAddress's size-query convention, and the remaining lobby slots report
 * DPERR_UNSUPPORTED.
 */
#include "loopback/loopback_lobby.h"

#include <cstring>
#include <string>
#include <vector>

#include "loopback/dp_address.h"
#include "loopback/dp_records.h"

namespace kvx::loopback {

namespace {

// Writes the required size into *addressSize in every case, so a caller can pass a null buffer
// first to learn the size. For example, a 40-byte address and a 32-byte buffer set *addressSize to
// 40 and return DPERR_BUFFERTOOSMALL without copying. Callers check addressSize for null before
// calling.
dp::HRESULT CopyAddress(const std::string& bytes, void* address, dp::DWORD* addressSize) {
  const bool fits = address != nullptr && *addressSize >= bytes.size();
  *addressSize = static_cast<dp::DWORD>(bytes.size());
  if (!fits) return dp::DPERR_BUFFERTOOSMALL;
  std::memcpy(address, bytes.data(), bytes.size());
  return dp::DP_OK;
}

}  // namespace

TLoopbackLobby::TLoopbackLobby(std::shared_ptr<TLoopbackNetwork> network) : network_(std::move(network)) {
  network_->ObjectCreated();
}

TLoopbackLobby::~TLoopbackLobby() { network_->ObjectFreed(); }

dp::HRESULT KVX_DPCALL TLoopbackLobby::QueryInterface(const dp::GUID& iid, void** object) {
  if (object == nullptr) return dp::DPERR_INVALIDPARAMS;
  // All three interface identifiers get the same pointer, since IDirectPlayLobby2A carries the
  // older interfaces; the added reference belongs to the caller.
  if (iid != dp::IID_IUnknown && iid != dp::IID_IDirectPlayLobbyA && iid != dp::IID_IDirectPlayLobby2A) {
    *object = nullptr;
    return dp::DPERR_NOINTERFACE;
  }
  *object = static_cast<dp::IDirectPlayLobby2A*>(this);
  AddRef();
  return dp::DP_OK;
}

dp::ULONG KVX_DPCALL TLoopbackLobby::AddRef() { return ++references_; }

dp::ULONG KVX_DPCALL TLoopbackLobby::Release() {
  // The count comes from the decrement's own result, so only one releasing thread can see zero and
  // delete the object.
  const dp::ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

dp::HRESULT KVX_DPCALL TLoopbackLobby::CreateAddress(const dp::GUID& sp, const dp::GUID& dataType, const void* data,
                                                     dp::DWORD dataSize, void* address, dp::DWORD* addressSize) {
  // A null data pointer is accepted only with size zero, and it then yields an empty data chunk.
  // The address holds the provider's GUID first, then the caller's data under dataType.
  if (addressSize == nullptr || (data == nullptr && dataSize != 0)) return dp::DPERR_INVALIDPARAMS;
  const std::string bytes = data == nullptr ? std::string() : std::string(static_cast<const char*>(data), dataSize);
  return CopyAddress(BuildAddress({{dp::DPAID_ServiceProvider, GuidBytes(sp)}, {dataType, bytes}}), address,
                     addressSize);
}

dp::HRESULT KVX_DPCALL TLoopbackLobby::CreateCompoundAddress(const dp::DPCOMPOUNDADDRESSELEMENT* elements,
                                                             dp::DWORD count, void* address, dp::DWORD* addressSize) {
  if (addressSize == nullptr || elements == nullptr || count == 0) return dp::DPERR_INVALIDPARAMS;
  std::vector<TAddressChunk> chunks;
  for (dp::DWORD i = 0; i < count; ++i) {
    const dp::DPCOMPOUNDADDRESSELEMENT& element = elements[i];
    // The total size is always computed here, never taken from the caller.
    if (element.guidDataType == dp::DPAID_TotalSize) return dp::DPERR_INVALIDPARAMS;
    // Each element becomes one chunk in the caller's order; a null pointer with a nonzero size is
    // refused rather than read.
    if (element.lpData == nullptr && element.dwDataSize != 0) return dp::DPERR_INVALIDPARAMS;
    const std::string bytes = element.lpData == nullptr
                                  ? std::string()
                                  : std::string(static_cast<const char*>(element.lpData), element.dwDataSize);
    chunks.push_back({element.guidDataType, bytes});
  }
  return CopyAddress(BuildAddress(chunks), address, addressSize);
}

dp::HRESULT KVX_DPCALL TLoopbackLobby::EnumAddress(dp::EnumAddressCallback callback, const void* address,
                                                   dp::DWORD addressSize, void* context) {
  if (callback == nullptr) return dp::DPERR_INVALIDPARAMS;
  std::vector<TAddressChunk> chunks;
  // A malformed address is refused before any callback runs.
  if (!ParseAddress(address, addressSize, chunks)) return dp::DPERR_INVALIDPARAMS;
  for (const TAddressChunk& chunk : chunks) {
    const dp::GUID type = chunk.type;
    // A zero return from the callback ends the walk early, but the call still returns DP_OK.
    if (!callback(type, static_cast<dp::DWORD>(chunk.data.size()), chunk.data.data(), context)) break;
  }
  return dp::DP_OK;
}

// ---- a game the lobby launched ---------------------------------------------------------------------

namespace {

// Context for FindNamedSession: the name to match, and the instance of the first session found
// with it.
struct TNamedSession {
  const std::string* Name;
  dp::GUID Instance{};
  bool Found = false;
};
dp::BOOL KVX_DPCALL FindNamedSession(const dp::DPSESSIONDESC2* desc, dp::DWORD*, dp::DWORD flags, void* context) {
  auto* wanted = static_cast<TNamedSession*>(context);
  // Returning zero stops the enumeration, both on its timeout notice and on a null description.
  // Otherwise it returns 1 to keep going, and only the first matching name is recorded.
  if (desc == nullptr || (flags & dp::DPESC_TIMEDOUT) != 0) return 0;
  if (desc->lpszSessionNameA != nullptr && *wanted->Name == desc->lpszSessionNameA && !wanted->Found) {
    wanted->Instance = desc->guidInstance;
    wanted->Found = true;
  }
  return 1;
}

}  // namespace

// The first two arguments are ignored, and a later call replaces earlier settings. A connection
// without a session description leaves the launch's session at its default.
dp::HRESULT KVX_DPCALL TLoopbackLobby::SetConnectionSettings(dp::DWORD, dp::DWORD, dp::DPLCONNECTION* connection) {
  if (connection == nullptr) return dp::DPERR_INVALIDPARAMS;
  TLobbyLaunch launch;
  launch.Flags = connection->dwFlags;
  if (connection->lpSessionDesc != nullptr) launch.Session = SessionFromRecord(*connection->lpSessionDesc);
  launch.ServiceProvider = connection->guidSP;
  launch.Player = NameFromRecord(connection->lpPlayerName);
  settings_ = std::move(launch);
  return dp::DP_OK;
}

// As DirectPlay does for a game a lobby launched: a new object on the settings' service provider,
// already in the session they name (created or joined). Without settings the game was not lobbied.
dp::HRESULT KVX_DPCALL TLoopbackLobby::Connect(dp::DWORD, dp::IDirectPlay2A** directPlay, dp::IUnknown* outer) {
  if (directPlay == nullptr) return dp::DPERR_INVALIDPARAMS;
  *directPlay = nullptr;
  if (outer != nullptr) return dp::DPERR_NOAGGREGATION;
  // Stored settings are not consumed, so every Connect reuses them. A queued launch is taken off
  // the network and serves one Connect only.
  std::optional<TLobbyLaunch> launch = settings_ ? settings_ : network_->TakeLobbyLaunch();
  if (!launch) return dp::DPERR_NOTLOBBIED;
  dp::GUID sp = launch->ServiceProvider;
  dp::IDirectPlay* one = nullptr;
  dp::HRESULT result = network_->CreateDirectPlay(&sp, &one, nullptr);
  if (result != dp::DP_OK) return result;
  void* three = nullptr;
  result = one->QueryInterface(dp::IID_IDirectPlay3A, &three);
  // QueryInterface has added its own reference, so dropping the version 1 one leaves made holding
  // the only reference this method owns. Every later failure must release it.
  one->Release();
  if (result != dp::DP_OK) return result;
  auto* made = static_cast<dp::IDirectPlay3A*>(three);
  const bool create = (launch->Flags & dp::DPLCONNECTION_CREATESESSION) != 0;
  TSessionInfo session = launch->Session;
  // A join without an instance identifier has the new object enumerate available sessions of the
  // launch's application and takes the first whose name matches. A create skips this, because the
  // network assigns a fresh instance.
  if (!create && dp::IsNullGuid(&session.Instance)) {
    TNamedSession wanted{&session.Name};
    dp::DPSESSIONDESC2 filter{};
    filter.dwSize = sizeof filter;
    filter.guidApplication = session.Application;
    made->EnumSessions(&filter, 0, FindNamedSession, &wanted, dp::DPENUMSESSIONS_AVAILABLE);
    if (!wanted.Found) {
      made->Release();
      return dp::DPERR_NOSESSIONS;
    }
    session.Instance = wanted.Instance;
  }
  TSessionRecord record(session);
  result = made->Open(&record.Record, create ? dp::DPOPEN_CREATE : dp::DPOPEN_JOIN);
  if (result != dp::DP_OK) {
    made->Release();
    return result;
  }
  *directPlay = made;
  return dp::DP_OK;
}

// ---- slots the system does not use ---------------------------------------------------------------

dp::HRESULT KVX_DPCALL TLoopbackLobby::EnumAddressTypes(dp::EnumAddressTypesCallback, const dp::GUID&, void*,
                                                        dp::DWORD) {
  // This slot and the ones below check no arguments and always report DPERR_UNSUPPORTED.
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackLobby::EnumLocalApplications(dp::EnumLocalApplicationsCallback, void*, dp::DWORD) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackLobby::GetConnectionSettings(dp::DWORD, void*, dp::DWORD*) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackLobby::ReceiveLobbyMessage(dp::DWORD, dp::DWORD, dp::DWORD*, void*, dp::DWORD*) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackLobby::RunApplication(dp::DWORD, dp::DWORD*, dp::DPLCONNECTION*, dp::HANDLE) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackLobby::SendLobbyMessage(dp::DWORD, dp::DWORD, void*, dp::DWORD) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackLobby::SetLobbyMessageEvent(dp::DWORD, dp::DWORD, dp::HANDLE) {
  return dp::DPERR_UNSUPPORTED;
}

}  // namespace kvx::loopback
