// TDPlay's COM frame: reference counting, the interface tables and which slot forwards,
// is intercepted or is an inert stub. Intercepted slots never let an error reach the game.
#include "recorder/core/tdplay.h"

#include <exception>

#include "recorder/core/demo_file_writer.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/shared_block.h"
#include "wire/logging.h"

namespace kvx::recorder {

namespace {
// What a stub slot answers: the game never calls these.
constexpr dp::HRESULT kStubResult = dp::DPERR_UNSUPPORTED;
}  // namespace

// Asks the real object for the IDirectPlay3A interface that the intercepted and forwarded slots
// use. A null base gives DPERR_INVALIDPARAMS, and a successful answer with no pointer is turned
// into DPERR_NOINTERFACE; either way FCreateResult keeps the failure and SetupProxy is not run, so
// no session state is created.
TDPlay::TDPlay(TRecorderLibrary& library, dp::IDirectPlay* base) : FLibrary(library), FDPlayBase(base) {
  void* three = nullptr;
  FCreateResult = base != nullptr ? base->QueryInterface(dp::IID_IDirectPlay3A, &three) : dp::DPERR_INVALIDPARAMS;
  if (FCreateResult != dp::DP_OK || three == nullptr) {
    if (FCreateResult == dp::DP_OK) FCreateResult = dp::DPERR_NOINTERFACE;
    return;
  }
  FDPlay = static_cast<dp::IDirectPlay3A*>(three);
  SetupProxy();
}

// FinishRecording is wrapped because an exception leaving a destructor would end the program.
// FDPlay holds the reference that QueryInterface added in the constructor, so both interfaces are
// released before the library is told.
TDPlay::~TDPlay() {
  try {
    FinishRecording();
  } catch (...) {
    Log.Add("error while finishing the recording");
  }
  if (FDPlay != nullptr) FDPlay->Release();
  if (FDPlayBase != nullptr) FDPlayBase->Release();
  FLibrary.ProxyDestroyed(this);
}

// Runs at construction and on every Open. The previous session's recording is finished before its
// state is dropped. The new state is filled completely, settings read and both fix flags set from
// FixAll, before it replaces the old one, so an exception while reading settings leaves the
// previous state in place.
void TDPlay::SetupProxy() {
  if (FState) FinishRecording();  // the recording of the previous session ends here
  auto state = std::make_unique<TSessionState>();
  state->Settings = ReadRecorderSettings(FLibrary.Services().Settings);
  state->FixFactoryExplosions = state->FixMissingDT = state->Settings.FixAll;
  FState = std::move(state);
  FLibrary.LosCount = 0;  // the game has one session at a time
  Log.Add("initialization finished");
}

std::uint32_t TDPlay::Now() { return FLibrary.Services().Clock.TickCount(); }
// May be null; StartSession checks before using it.
TSharedBlock* TDPlay::Block() { return FLibrary.SharedBlock(); }

// ---- IUnknown -------------------------------------------------------------------------------

dp::HRESULT KVX_DPCALL TDPlay::QueryInterface(const dp::GUID& iid, void** object) {
  // A null out-pointer is refused before anything is written.
  if (object == nullptr) return dp::DPERR_INVALIDPARAMS;
  // IUnknown, IDirectPlay2A and IDirectPlay3A all give this object, whose table serves both newer
  // forms; IDirectPlay gives the nested version 1 table, whose calls lead back here. Any other id
  // nulls the out-pointer and adds no reference.
  if (iid == dp::IID_IUnknown || iid == dp::IID_IDirectPlay3A || iid == dp::IID_IDirectPlay2A) {
    *object = static_cast<dp::IDirectPlay3A*>(this);
  } else if (iid == dp::IID_IDirectPlay) {
    *object = &FVersion1;
  } else {
    *object = nullptr;
    return dp::DPERR_NOINTERFACE;
  }
  // Each interface handed out carries a reference, which the caller's Release balances.
  AddRef();
  return dp::DP_OK;
}

dp::ULONG KVX_DPCALL TDPlay::AddRef() { return ++FReferences; }

// The count is copied to a local before any deletion, so returning it never touches the freed
// object; at zero the destructor finishes the recording and releases the real interfaces.
dp::ULONG KVX_DPCALL TDPlay::Release() {
  const dp::ULONG left = --FReferences;
  if (left == 0) delete this;
  return left;
}

// ---- intercepted slots ----------------------------------------------------------------------

dp::HRESULT KVX_DPCALL TDPlay::Open(dp::DPSESSIONDESC2* desc, dp::DWORD flags) {
  // The real Open runs first and its result is what the game gets, even if the setup below fails.
  // SetupProxy runs whether or not the real Open succeeded, ending the previous recording;
  // DPOPEN_CREATE in flags marks this proxy as the host.
  const dp::HRESULT result = FDPlay->Open(desc, flags);
  try {
    SetupProxy();
    StartSession((flags & dp::DPOPEN_CREATE) != 0);
  } catch (const std::exception& e) {
    Log.Add(std::string("error while setting up the session: ") + e.what());
  } catch (...) {
    Log.Add("error while setting up the session");
  }
  return result;
}

// Resets the shared block's name slots, per-player words and phase when the block exists, then
// stores whether this proxy created the session.
void TDPlay::StartSession(bool hosting) {
  if (TSharedBlock* shared = Block()) shared->ResetSession();
  FState->IsHost = hosting;
}

// An error while closing the recording is logged and swallowed, so the real Close is always made.
dp::HRESULT KVX_DPCALL TDPlay::Close() {
  try {
    CloseDemo();
  } catch (...) {
    Log.Add("error while closing the recording");
  }
  return FDPlay->Close();
}

dp::HRESULT KVX_DPCALL TDPlay::CreatePlayer(dp::DPID* id, dp::DPNAME* name, dp::HANDLE event, void* data,
                                            dp::DWORD dataSize, dp::DWORD flags) {
  // Only the first successful CreatePlayer of a session sets LocalId; later ones leave it alone.
  // Because SetupProxy builds a fresh state on each Open, LocalIdKnown starts false again for the
  // next session.
  const dp::HRESULT result = FDPlay->CreatePlayer(id, name, event, data, dataSize, flags);
  // The id the game got back is its own player: the one the recorder records as player 1.
  if (result == dp::DP_OK && id != nullptr && !FState->LocalIdKnown) {
    FState->LocalIdKnown = true;
    FState->LocalId = *id;
  }
  return result;
}

dp::HRESULT KVX_DPCALL TDPlay::Send(dp::DPID from, dp::DPID to, dp::DWORD flags, void* data, dp::DWORD dataSize) {
  // PassThrough skips all interception, including the error handling below.
  if (FState->PassThrough) return FDPlay->Send(from, to, flags, data, dataSize);
  bool sent = false;
  dp::HRESULT realResult = dp::DP_OK;
  try {
    return SendCore(from, to, flags, data, dataSize, sent, realResult);
  } catch (const std::exception& e) {
    ErrorCaught("Exception caught in TDPlay.Send", e.what());
  } catch (...) {
    ErrorCaught("Exception caught in TDPlay.Send", "unknown error");
  }
  // SendCore sets `sent` once the real Send has been made, so an exception after that returns the
  // call's own result instead of sending a second time.
  if (sent) return realResult;
  // An error before the real call: the game's own bytes go out unchanged.
  return FDPlay->Send(from, to, flags, data, dataSize);
}

dp::HRESULT KVX_DPCALL TDPlay::Receive(dp::DPID* from, dp::DPID* to, dp::DWORD flags, void* data,
                                       dp::DWORD* dataSize) {
  // Null out-pointers go straight to the real object and are never dereferenced here.
  if (FState->PassThrough || from == nullptr || to == nullptr || dataSize == nullptr)
    return FDPlay->Receive(from, to, flags, data, dataSize);
  // The game's id filters and buffer size are saved before ReceiveCore runs, so after an error
  // they can be put back and the real Receive sees what the game passed.
  const dp::DPID fromFilter = *from;
  const dp::DPID toFilter = *to;
  const dp::DWORD capacity = *dataSize;
  bool received = false;
  try {
    return ReceiveCore(from, to, flags, data, dataSize, received);
  } catch (const std::exception& e) {
    ErrorCaught("Exception caught in TDPlay.Receive ", e.what());
  } catch (...) {
    ErrorCaught("Exception caught in TDPlay.Receive ", "unknown error");
  }
  // A real message already taken was left untouched in the game's buffer; otherwise the game
  // gets the next real message as the platform hands it over.
  if (received) return dp::DP_OK;
  *from = fromFilter;
  *to = toFilter;
  *dataSize = capacity;
  return FDPlay->Receive(from, to, flags, data, dataSize);
}

dp::HRESULT KVX_DPCALL TDPlay::GetPlayerName(dp::DPID id, void* data, dp::DWORD* dataSize) {
  const dp::HRESULT result = FDPlay->GetPlayerName(id, data, dataSize);
  // GetPlayerNameCore only sees a buffer the real call filled successfully; a failure or a null
  // size pointer is returned untouched, and the real result is returned even if the core throws.
  if (result != dp::DP_OK || dataSize == nullptr) return result;
  try {
    GetPlayerNameCore(id, data, *dataSize);
  } catch (const std::exception& e) {
    Log.Add(std::string("error in GetPlayerName: ") + e.what());
  } catch (...) {
    Log.Add("error in GetPlayerName");
  }
  return result;
}

// ---- forwarded slots ------------------------------------------------------------------------

dp::HRESULT KVX_DPCALL TDPlay::DestroyPlayer(dp::DPID id) { return FDPlay->DestroyPlayer(id); }
// Forwarded slots pass their arguments and result straight through to the real IDirectPlay3A, with
// no session state involved.
dp::HRESULT KVX_DPCALL TDPlay::EnumPlayers(dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context,
                                           dp::DWORD flags) {
  return FDPlay->EnumPlayers(session, callback, context, flags);
}
dp::HRESULT KVX_DPCALL TDPlay::EnumSessions(dp::DPSESSIONDESC2* desc, dp::DWORD timeout,
                                            dp::EnumSessionsCallback2 callback, void* context, dp::DWORD flags) {
  return FDPlay->EnumSessions(desc, timeout, callback, context, flags);
}
dp::HRESULT KVX_DPCALL TDPlay::GetPlayerAddress(dp::DPID id, void* address, dp::DWORD* addressSize) {
  return FDPlay->GetPlayerAddress(id, address, addressSize);
}
dp::HRESULT KVX_DPCALL TDPlay::GetSessionDesc(void* data, dp::DWORD* dataSize) {
  return FDPlay->GetSessionDesc(data, dataSize);
}
dp::HRESULT KVX_DPCALL TDPlay::SetSessionDesc(dp::DPSESSIONDESC2* desc, dp::DWORD flags) {
  return FDPlay->SetSessionDesc(desc, flags);
}
dp::HRESULT KVX_DPCALL TDPlay::EnumConnections(const dp::GUID* application, dp::EnumConnectionsCallback callback,
                                               void* context, dp::DWORD flags) {
  return FDPlay->EnumConnections(application, callback, context, flags);
}
dp::HRESULT KVX_DPCALL TDPlay::InitializeConnection(void* connection, dp::DWORD flags) {
  return FDPlay->InitializeConnection(connection, flags);
}

// ---- inert stubs ----------------------------------------------------------------------------

dp::HRESULT KVX_DPCALL TDPlay::AddPlayerToGroup(dp::DPID, dp::DPID) { return kStubResult; }
// Each stub returns DPERR_UNSUPPORTED without touching its arguments or the real object.
dp::HRESULT KVX_DPCALL TDPlay::CreateGroup(dp::DPID*, dp::DPNAME*, void*, dp::DWORD, dp::DWORD) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::DeletePlayerFromGroup(dp::DPID, dp::DPID) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::DestroyGroup(dp::DPID) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::EnumGroupPlayers(dp::DPID, dp::GUID*, dp::EnumPlayersCallback2, void*, dp::DWORD) {
  return kStubResult;
}
dp::HRESULT KVX_DPCALL TDPlay::EnumGroups(dp::GUID*, dp::EnumPlayersCallback2, void*, dp::DWORD) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::GetCaps(dp::DPCAPS*, dp::DWORD) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::GetGroupData(dp::DPID, void*, dp::DWORD*, dp::DWORD) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::GetGroupName(dp::DPID, void*, dp::DWORD*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::GetMessageCount(dp::DPID, dp::DWORD*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::GetPlayerCaps(dp::DPID, dp::DPCAPS*, dp::DWORD) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::GetPlayerData(dp::DPID, void*, dp::DWORD*, dp::DWORD) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::Initialize(dp::GUID*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::SetGroupData(dp::DPID, void*, dp::DWORD, dp::DWORD) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::SetGroupName(dp::DPID, dp::DPNAME*, dp::DWORD) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::SetPlayerData(dp::DPID, void*, dp::DWORD, dp::DWORD) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::SetPlayerName(dp::DPID, dp::DPNAME*, dp::DWORD) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::AddGroupToGroup(dp::DPID, dp::DPID) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::CreateGroupInGroup(dp::DPID, dp::DPID*, dp::DPNAME*, void*, dp::DWORD, dp::DWORD) {
  return kStubResult;
}
dp::HRESULT KVX_DPCALL TDPlay::DeleteGroupFromGroup(dp::DPID, dp::DPID) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::EnumGroupsInGroup(dp::DPID, dp::GUID*, dp::EnumPlayersCallback2, void*, dp::DWORD) {
  return kStubResult;
}
dp::HRESULT KVX_DPCALL TDPlay::GetGroupConnectionSettings(dp::DWORD, dp::DPID, void*, dp::DWORD*) {
  return kStubResult;
}
dp::HRESULT KVX_DPCALL TDPlay::SecureOpen(const dp::DPSESSIONDESC2*, dp::DWORD, const dp::DPSECURITYDESC*,
                                          const dp::DPCREDENTIALS*) {
  return kStubResult;
}
dp::HRESULT KVX_DPCALL TDPlay::SendChatMessage(dp::DPID, dp::DPID, dp::DWORD, dp::DPCHAT*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::SetGroupConnectionSettings(dp::DWORD, dp::DPID, dp::DPLCONNECTION*) {
  return kStubResult;
}
// This is the interface slot and is a stub, distinct from the private StartSession(bool) that Open
// calls.
dp::HRESULT KVX_DPCALL TDPlay::StartSession(dp::DWORD, dp::DPID) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::GetGroupFlags(dp::DPID, dp::DWORD*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::GetGroupParent(dp::DPID, dp::DPID*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::GetPlayerAccount(dp::DPID, dp::DWORD, void*, dp::DWORD*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::GetPlayerFlags(dp::DPID, dp::DWORD*) { return kStubResult; }

// ---- the version 1 table --------------------------------------------------------------------
// Close, DestroyPlayer and Send take the same arguments as their newer forms and share them;
// every other slot is a stub (the game only uses this table to ask for IDirectPlay3A).

dp::HRESULT KVX_DPCALL TDPlay::TVersion1::QueryInterface(const dp::GUID& iid, void** object) {
  // Queries go to the owner, so asking the version 1 table for IDirectPlay3A yields the main
  // object with a reference on the shared count.
  return FOwner.QueryInterface(iid, object);
}
// The table has no count of its own: references taken through it keep the owner alive.
dp::ULONG KVX_DPCALL TDPlay::TVersion1::AddRef() { return FOwner.AddRef(); }
dp::ULONG KVX_DPCALL TDPlay::TVersion1::Release() { return FOwner.Release(); }
// Goes through the owner's Close, so the recording is closed from either table.
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::Close() { return FOwner.Close(); }
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::DestroyPlayer(dp::DPID id) { return FOwner.DestroyPlayer(id); }
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::Send(dp::DPID from, dp::DPID to, dp::DWORD flags, void* data,
                                               dp::DWORD size) {
  // Routed through the owner's Send, with the same interception and fallback.
  return FOwner.Send(from, to, flags, data, size);
}
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::AddPlayerToGroup(dp::DPID, dp::DPID) { return kStubResult; }
// Version 1 CreatePlayer takes names as plain strings, so it is a stub rather than forwarded, and
// never sets LocalId.
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::CreatePlayer(dp::DPID*, char*, char*, dp::HANDLE*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::CreateGroup(dp::DPID*, char*, char*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::DeletePlayerFromGroup(dp::DPID, dp::DPID) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::DestroyGroup(dp::DPID) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::EnableNewPlayers(dp::BOOL) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::EnumGroupPlayers(dp::DPID, dp::EnumPlayersCallback, void*, dp::DWORD) {
  return kStubResult;
}
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::EnumGroups(dp::DWORD, dp::EnumPlayersCallback, void*, dp::DWORD) {
  return kStubResult;
}
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::EnumPlayers(dp::DWORD, dp::EnumPlayersCallback, void*, dp::DWORD) {
  return kStubResult;
}
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::EnumSessions(dp::DPSESSIONDESC*, dp::DWORD, dp::EnumSessionsCallback,
                                                       void*, dp::DWORD) {
  return kStubResult;
}
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::GetCaps(dp::DPCAPS*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::GetMessageCount(dp::DPID, dp::DWORD*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::GetPlayerCaps(dp::DPID, dp::DPCAPS*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::GetPlayerName(dp::DPID, char*, dp::DWORD*, char*, dp::DWORD*) {
  return kStubResult;
}
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::Initialize(dp::GUID*) { return kStubResult; }
// Version 1 Open is a stub, so no session setup can start from this table.
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::Open(dp::DPSESSIONDESC*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::Receive(dp::DPID*, dp::DPID*, dp::DWORD, void*, dp::DWORD*) {
  return kStubResult;
}
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::SaveSession(char*) { return kStubResult; }
dp::HRESULT KVX_DPCALL TDPlay::TVersion1::SetPlayerName(dp::DPID, char*, char*) { return kStubResult; }

}  // namespace kvx::recorder
