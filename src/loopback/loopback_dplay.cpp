/*
 * Implements the DirectPlay interface over the loopback network. Each object is one machine
 * attached to a shared TLoopbackNetwork. Each supported method checks its arguments, turns
 * platform records into loopback values, asks the network on behalf of machine_, and writes the
 * answer back in the platform's layout with the dp_records and dp_address helpers. Methods that
 * return blocks of varying size follow the FitsBuffer protocol: the caller asks first with no
 * buffer, then again with one of the size it was told. Group, lobby, security and most version 1
 * methods answer DPERR_UNSUPPORTED, and the object deletes itself when its last reference is
 * released.
 */
#include "loopback/loopback_dplay.h"

#include <cstring>
#include <string>
#include <vector>

#include "loopback/dp_address.h"
#include "loopback/dp_records.h"

namespace kvx::loopback {

namespace {

// The platform's size protocol: a missing or short buffer gets the needed size and
// DPERR_BUFFERTOOSMALL; otherwise the caller learns how much was written.
bool FitsBuffer(const void* data, dp::DWORD* dataSize, std::size_t needed) {
  // *dataSize is always overwritten. After success it is the number of bytes written; after
  // failure it is the size to ask for, so a 10-byte buffer for a 36-byte block gets 36 back.
  // Callers check that dataSize is not null.
  const bool fits = data != nullptr && *dataSize >= needed;
  *dataSize = static_cast<dp::DWORD>(needed);
  return fits;
}

}  // namespace

// machine_ is initialized from network_, so network_ must be declared before machine_ in the
// class.
TLoopbackDirectPlay::TLoopbackDirectPlay(std::shared_ptr<TLoopbackNetwork> network,
                                         const TLoopbackMachineOptions& options)
    : network_(std::move(network)), machine_(network_->AttachMachine(options)) {
  // Paired with ObjectFreed in the destructor.
  network_->ObjectCreated();
}

TLoopbackDirectPlay::~TLoopbackDirectPlay() {
  // A machine that goes away leaves its session, as a closed program does.
  network_->DetachMachine(machine_);
  network_->ObjectFreed();
}

// ---- IUnknown -----------------------------------------------------------------------------------

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::QueryInterface(const dp::GUID& iid, void** object) {
  // A null out pointer is refused before anything is written.
  if (object == nullptr) return dp::DPERR_INVALIDPARAMS;
  // IUnknown and versions 2 and 3 all get the same version 3 pointer, while version 1 gets its
  // own. A reference is added only on success.
  if (iid == dp::IID_IUnknown || iid == dp::IID_IDirectPlay2A || iid == dp::IID_IDirectPlay3A) {
    *object = AsDirectPlay3A();
  } else if (iid == dp::IID_IDirectPlay) {
    *object = AsDirectPlay();
  } else {
    *object = nullptr;
    return dp::DPERR_NOINTERFACE;
  }
  AddRef();
  return dp::DP_OK;
}

dp::ULONG KVX_DPCALL TLoopbackDirectPlay::AddRef() { return ++references_; }

dp::ULONG KVX_DPCALL TLoopbackDirectPlay::Release() {
  const dp::ULONG left = --references_;
  // After delete this only the local count is used; no member may be touched.
  if (left == 0) delete this;
  return left;
}

// ---- sessions -----------------------------------------------------------------------------------

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::EnumConnections(const dp::GUID* application, dp::EnumConnectionsCallback callback,
                                                 void* context, dp::DWORD flags) {
  (void)application;  // every provider serves every application
  if (callback == nullptr) return dp::DPERR_INVALIDPARAMS;
  // Any flag outside the two connection kinds is refused.
  if ((flags & ~(dp::DPCONNECTION_DIRECTPLAY | dp::DPCONNECTION_DIRECTPLAYLOBBY)) != 0) return dp::DPERR_INVALIDFLAGS;
  // Lobby providers are not offered; no flags means DirectPlay connections.
  if (flags != 0 && (flags & dp::DPCONNECTION_DIRECTPLAY) == 0) return dp::DP_OK;
  // A fresh connection block and name are built for each provider; they live only until the
  // callback returns.
  for (const TLoopbackNetwork::TProvider& provider : TLoopbackNetwork::Providers()) {
    std::string connection = ProviderConnection(provider.Guid);
    std::string shortName = provider.ShortName;
    // The short name is copied into a local string so the record can hold a writable pointer to
    // it.
    dp::DPNAME name{sizeof(dp::DPNAME), 0, shortName.data(), nullptr};
    const dp::GUID sp = provider.Guid;
    // A false return from the callback stops the listing, and the call still succeeds.
    if (!callback(&sp, connection.data(), static_cast<dp::DWORD>(connection.size()), &name,
                  dp::DPCONNECTION_DIRECTPLAY, context))
      break;
  }
  return dp::DP_OK;
}

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::InitializeConnection(void* connection, dp::DWORD flags) {
  if (connection == nullptr) return dp::DPERR_INVALIDPARAMS;
  if (flags != 0) return dp::DPERR_INVALIDFLAGS;
  std::vector<TAddressChunk> chunks;
  // The caller gives no size, so the leading total-size chunk decides how much is read.
  if (!ReadSizedAddress(connection, chunks)) return dp::DPERR_INVALIDPARAMS;
  // The first service-provider chunk whose data is exactly one GUID is used; other chunks are
  // ignored.
  for (const TAddressChunk& chunk : chunks)
    if (chunk.type == dp::DPAID_ServiceProvider && chunk.data.size() == sizeof(dp::GUID))
      return network_->InitializeConnection(machine_, GuidFromBytes(chunk.data, 0));
  // An address without a usable provider chunk is refused.
  return dp::DPERR_INVALIDPARAMS;
}

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::Open(dp::DPSESSIONDESC2* desc, dp::DWORD flags) {
  // The dwSize check refuses records of any other layout.
  if (desc == nullptr || desc->dwSize != sizeof(dp::DPSESSIONDESC2)) return dp::DPERR_INVALIDPARAMS;
  return network_->OpenSession(machine_, SessionFromRecord(*desc), flags);
}

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::Close() { return network_->CloseSession(machine_); }

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::EnumSessions(dp::DPSESSIONDESC2* desc, dp::DWORD timeout,
                                              dp::EnumSessionsCallback2 callback, void* context, dp::DWORD flags) {
  if (desc == nullptr || callback == nullptr || desc->dwSize != sizeof(dp::DPSESSIONDESC2))
    return dp::DPERR_INVALIDPARAMS;
  // The stop request is answered at once, before any other check of the session record.
  if ((flags & dp::DPENUMSESSIONS_STOPASYNC) != 0) return dp::DP_OK;  // nothing runs in the background
  std::vector<TSessionInfo> sessions;
  // The session record only supplies the application to filter by, together with flags.
  const dp::HRESULT result = network_->ListSessions(machine_, desc->guidApplication, flags, sessions);
  if (result != dp::DP_OK) return result;
  // Callbacks run without the network's lock, so they may call back into DirectPlay.
  for (const TSessionInfo& session : sessions) {
    // The record owns its texts only until this callback returns.
    TSessionRecord record(session);
    // Each callback gets its own copy of the timeout, so a changed wait has no effect.
    dp::DWORD wait = timeout;
    if (!callback(&record.Record, &wait, 0, context)) return dp::DP_OK;
  }
  // The closing "timed out" call. The loopback lists synchronously, so a request to keep
  // waiting would find nothing new: the enumeration ends here either way.
  dp::DWORD wait = timeout;
  // The callback's answer to the closing call is ignored.
  callback(nullptr, &wait, dp::DPESC_TIMEDOUT, context);
  return dp::DP_OK;
}

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetSessionDesc(void* data, dp::DWORD* dataSize) {
  // The session is fetched first, so a failing lookup returns its own error before any size is
  // written.
  if (dataSize == nullptr) return dp::DPERR_INVALIDPARAMS;
  TSessionInfo session;
  const dp::HRESULT result = network_->GetSession(machine_, session);
  if (result != dp::DP_OK) return result;
  if (!FitsBuffer(data, dataSize, SessionBlockSize(session))) return dp::DPERR_BUFFERTOOSMALL;
  WriteSessionBlock(static_cast<char*>(data), session);
  return dp::DP_OK;
}

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::SetSessionDesc(dp::DPSESSIONDESC2* desc, dp::DWORD flags) {
  if (desc == nullptr || desc->dwSize != sizeof(dp::DPSESSIONDESC2)) return dp::DPERR_INVALIDPARAMS;
  if (flags != 0) return dp::DPERR_INVALIDFLAGS;
  // Only flags 0 is accepted; the whole description replaces the session's through the network.
  return network_->SetSession(machine_, SessionFromRecord(*desc));
}

// ---- players ------------------------------------------------------------------------------------

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::CreatePlayer(dp::DPID* id, dp::DPNAME* name, dp::HANDLE event, void* data,
                                              dp::DWORD dataSize, dp::DWORD flags) {
  (void)event;  // the loopback signals no events: callers poll Receive
  // Null data is allowed only with size zero, and then counts as empty data.
  if (id == nullptr || (data == nullptr && dataSize != 0)) return dp::DPERR_INVALIDPARAMS;
  const std::string bytes = data == nullptr ? std::string() : std::string(static_cast<const char*>(data), dataSize);
  return network_->CreatePlayer(machine_, NameFromRecord(name), bytes, flags, *id);
}

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::DestroyPlayer(dp::DPID id) { return network_->DestroyPlayer(machine_, id); }

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::SetPlayerName(dp::DPID id, dp::DPNAME* name, dp::DWORD flags) {
  // Only DPSET_LOCAL and DPSET_GUARANTEED are accepted, and neither is passed on to the network.
  if ((flags & ~(dp::DPSET_LOCAL | dp::DPSET_GUARANTEED)) != 0) return dp::DPERR_INVALIDFLAGS;
  // A null name record clears both names, since NameFromRecord returns empty texts for it.
  return network_->SetPlayerName(machine_, id, NameFromRecord(name));
}

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetPlayerName(dp::DPID id, void* data, dp::DWORD* dataSize) {
  if (dataSize == nullptr) return dp::DPERR_INVALIDPARAMS;
  TNameTexts name;
  const dp::HRESULT result = network_->GetPlayerName(machine_, id, name);
  if (result != dp::DP_OK) return result;
  if (!FitsBuffer(data, dataSize, NameBlockSize(name))) return dp::DPERR_BUFFERTOOSMALL;
  WriteNameBlock(static_cast<char*>(data), name);
  return dp::DP_OK;
}

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::EnumPlayers(dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context,
                                             dp::DWORD flags) {
  if (callback == nullptr) return dp::DPERR_INVALIDPARAMS;
  std::vector<TPlayerInfo> players;
  // The session pointer is passed on as given, so it may be null.
  const dp::HRESULT result = network_->ListPlayers(machine_, session, flags, players);
  if (result != dp::DP_OK) return result;
  for (const TPlayerInfo& player : players) {
    // The name record owns its texts only for this one callback.
    TNameRecord name(player.Name);
    if (!callback(player.Id, dp::DPPLAYERTYPE_PLAYER, &name.Record, player.Flags, context)) break;
  }
  return dp::DP_OK;
}

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetPlayerAddress(dp::DPID id, void* address, dp::DWORD* addressSize) {
  if (addressSize == nullptr) return dp::DPERR_INVALIDPARAMS;
  std::string bytes;
  const dp::HRESULT result = network_->GetPlayerAddress(machine_, id, bytes);
  if (result != dp::DP_OK) return result;
  // The address is returned as the network's bytes, under the same size protocol.
  if (!FitsBuffer(address, addressSize, bytes.size())) return dp::DPERR_BUFFERTOOSMALL;
  std::memcpy(address, bytes.data(), bytes.size());
  return dp::DP_OK;
}

// ---- messages -----------------------------------------------------------------------------------

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::Send(dp::DPID from, dp::DPID to, dp::DWORD flags, void* data, dp::DWORD dataSize) {
  // As in CreatePlayer, null data with size zero sends an empty message.
  if (data == nullptr && dataSize != 0) return dp::DPERR_INVALIDPARAMS;
  const std::string bytes = data == nullptr ? std::string() : std::string(static_cast<const char*>(data), dataSize);
  return network_->Send(machine_, from, to, flags, bytes);
}

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::Receive(dp::DPID* from, dp::DPID* to, dp::DWORD flags, void* data,
                                         dp::DWORD* dataSize) {
  if (from == nullptr || to == nullptr || dataSize == nullptr) return dp::DPERR_INVALIDPARAMS;
  TQueuedMessage message;
  // The current *from and *to are passed to the network as the selection; on success they are
  // replaced with the message's real ends.
  const dp::HRESULT result = network_->FindMessage(machine_, flags, *from, *to, message);
  if (result != dp::DP_OK) return result;
  // A message that does not fit stays queued; the caller learns the size it needs.
  if (!FitsBuffer(data, dataSize, MessageSize(message))) return dp::DPERR_BUFFERTOOSMALL;
  // The message is written before *from and *to are changed, so a size failure leaves them as the
  // caller set them.
  WriteMessage(static_cast<char*>(data), message);
  *from = message.From;
  *to = message.To;
  // A peek leaves the message queued. Otherwise it is removed by the serial of the copy just
  // written, so only that message goes.
  if ((flags & dp::DPRECEIVE_PEEK) == 0) network_->RemoveMessage(machine_, message.Serial);
  return dp::DP_OK;
}

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetMessageCount(dp::DPID id, dp::DWORD* count) {
  if (count == nullptr) return dp::DPERR_INVALIDPARAMS;
  // The count is written by the network; its result code is returned unchanged.
  return network_->MessageCount(machine_, id, *count);
}

// ---- slots the system does not use ---------------------------------------------------------------

dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::AddPlayerToGroup(dp::DPID, dp::DPID) { return dp::DPERR_UNSUPPORTED; }
// Group methods are refused: the loopback keeps players only.
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::DeletePlayerFromGroup(dp::DPID, dp::DPID) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::DestroyGroup(dp::DPID) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::Initialize(dp::GUID*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::CreateGroup(dp::DPID*, dp::DPNAME*, void*, dp::DWORD, dp::DWORD) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::EnumGroupPlayers(dp::DPID, dp::GUID*, dp::EnumPlayersCallback2, void*, dp::DWORD) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::EnumGroups(dp::GUID*, dp::EnumPlayersCallback2, void*, dp::DWORD) {
  return dp::DPERR_UNSUPPORTED;
}
// Only the host flag is known here; the rest of the figures are left zero.
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetCaps(dp::DPCAPS* caps, dp::DWORD) {
  if (caps == nullptr || caps->dwSize != sizeof(dp::DPCAPS)) return dp::DPERR_INVALIDPARAMS;
  bool host = false;
  // Fails, for example, when the machine has no session, and then caps is left untouched.
  const dp::HRESULT result = network_->IsSessionHost(machine_, host);
  if (result != dp::DP_OK) return result;
  *caps = dp::DPCAPS{};
  caps->dwSize = sizeof(dp::DPCAPS);
  caps->dwFlags = host ? dp::DPCAPS_ISHOST : 0;
  return dp::DP_OK;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetGroupData(dp::DPID, void*, dp::DWORD*, dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetGroupName(dp::DPID, void*, dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetPlayerCaps(dp::DPID, dp::DPCAPS*, dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetPlayerData(dp::DPID, void*, dp::DWORD*, dp::DWORD) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::SetGroupData(dp::DPID, void*, dp::DWORD, dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::SetGroupName(dp::DPID, dp::DPNAME*, dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::SetPlayerData(dp::DPID, void*, dp::DWORD, dp::DWORD) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::AddGroupToGroup(dp::DPID, dp::DPID) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::CreateGroupInGroup(dp::DPID, dp::DPID*, dp::DPNAME*, void*, dp::DWORD, dp::DWORD) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::DeleteGroupFromGroup(dp::DPID, dp::DPID) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::EnumGroupsInGroup(dp::DPID, dp::GUID*, dp::EnumPlayersCallback2, void*, dp::DWORD) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetGroupConnectionSettings(dp::DWORD, dp::DPID, void*, dp::DWORD*) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::SecureOpen(const dp::DPSESSIONDESC2*, dp::DWORD, const dp::DPSECURITYDESC*,
                                            const dp::DPCREDENTIALS*) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::SendChatMessage(dp::DPID, dp::DPID, dp::DWORD, dp::DPCHAT*) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::SetGroupConnectionSettings(dp::DWORD, dp::DPID, dp::DPLCONNECTION*) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::StartSession(dp::DWORD, dp::DPID) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetGroupFlags(dp::DPID, dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetGroupParent(dp::DPID, dp::DPID*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetPlayerAccount(dp::DPID, dp::DWORD, void*, dp::DWORD*) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetPlayerFlags(dp::DPID, dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }

// Version 1 slots with their own argument lists.
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::CreatePlayer(dp::DPID*, char*, char*, dp::HANDLE*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::CreateGroup(dp::DPID*, char*, char*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::EnableNewPlayers(dp::BOOL) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::EnumGroupPlayers(dp::DPID, dp::EnumPlayersCallback, void*, dp::DWORD) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::EnumGroups(dp::DWORD, dp::EnumPlayersCallback, void*, dp::DWORD) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::EnumPlayers(dp::DWORD, dp::EnumPlayersCallback, void*, dp::DWORD) {
  return dp::DPERR_UNSUPPORTED;
}
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::EnumSessions(dp::DPSESSIONDESC*, dp::DWORD, dp::EnumSessionsCallback, void*,
                                              dp::DWORD) {
  return dp::DPERR_UNSUPPORTED;
}
// Of the version 1 methods only GetCaps is answered; it forwards with flags 0.
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetCaps(dp::DPCAPS* caps) { return GetCaps(caps, 0); }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetPlayerCaps(dp::DPID, dp::DPCAPS*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::GetPlayerName(dp::DPID, char*, dp::DWORD*, char*, dp::DWORD*) {
  return dp::DPERR_UNSUPPORTED;
}
// The version 1 session record is not accepted; callers open with DPSESSIONDESC2.
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::Open(dp::DPSESSIONDESC*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::SaveSession(char*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TLoopbackDirectPlay::SetPlayerName(dp::DPID, char*, char*) { return dp::DPERR_UNSUPPORTED; }

}  // namespace kvx::loopback
