// A DirectPlay object that forwards every call to another one but can be told to fail
// Open and CreatePlayer, for the hosting failures a loopback network never produces.
#pragma once
#include "platform/dplay.h"

namespace kvx::session_test {

class TFaultyDirectPlay final : public dp::IDirectPlay3A {
 public:
  explicit TFaultyDirectPlay(dp::IDirectPlay3A* inner) : Inner(inner) { Inner->AddRef(); }

  dp::HRESULT FailOpen = dp::DP_OK;
  dp::HRESULT FailCreatePlayer = dp::DP_OK;
  int FailCreatePlayerAfter = 0;  // calls that still succeed
  int CreatePlayerCalls = 0;
  // Hands out every new id mirrored (0xFFFFFFFF - id), so each round's ids fall: they look wrapped.
  bool FallingIds = false;
  dp::IDirectPlay3A* Inner;

  dp::HRESULT KVX_DPCALL QueryInterface(const dp::GUID& iid, void** object) override {
    if (iid == dp::IID_IDirectPlay3A || iid == dp::IID_IDirectPlay2A || iid == dp::IID_IUnknown) {
      AddRef();
      *object = this;
      return dp::DP_OK;
    }
    return Inner->QueryInterface(iid, object);
  }
  dp::ULONG KVX_DPCALL AddRef() override { return ++References; }
  dp::ULONG KVX_DPCALL Release() override {
    const dp::ULONG left = --References;
    if (left == 0) {
      Inner->Release();
      delete this;
    }
    return left;
  }
  dp::HRESULT KVX_DPCALL AddPlayerToGroup(dp::DPID group, dp::DPID player) override {
    return Inner->AddPlayerToGroup(group, player);
  }
  dp::HRESULT KVX_DPCALL Close() override {
    return Inner->Close();
  }
  dp::HRESULT KVX_DPCALL CreateGroup(dp::DPID* id, dp::DPNAME* name, void* data, dp::DWORD dataSize, dp::DWORD flags) override {
    return Inner->CreateGroup(id, name, data, dataSize, flags);
  }
  dp::HRESULT KVX_DPCALL CreatePlayer(dp::DPID* id, dp::DPNAME* name, dp::HANDLE event, void* data, dp::DWORD dataSize, dp::DWORD flags) override {
    if (FailCreatePlayer != dp::DP_OK && ++CreatePlayerCalls > FailCreatePlayerAfter) return FailCreatePlayer;
    const dp::HRESULT result = Inner->CreatePlayer(id, name, event, data, dataSize, flags);
    if (FallingIds && result == dp::DP_OK) *id = 0xFFFFFFFFu - *id;
    return result;
  }
  dp::HRESULT KVX_DPCALL DeletePlayerFromGroup(dp::DPID group, dp::DPID player) override {
    return Inner->DeletePlayerFromGroup(group, player);
  }
  dp::HRESULT KVX_DPCALL DestroyGroup(dp::DPID id) override {
    return Inner->DestroyGroup(id);
  }
  dp::HRESULT KVX_DPCALL DestroyPlayer(dp::DPID id) override {
    return Inner->DestroyPlayer(FallingIds ? 0xFFFFFFFFu - id : id);
  }
  dp::HRESULT KVX_DPCALL EnumGroupPlayers(dp::DPID group, dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags) override {
    return Inner->EnumGroupPlayers(group, session, callback, context, flags);
  }
  dp::HRESULT KVX_DPCALL EnumGroups(dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags) override {
    return Inner->EnumGroups(session, callback, context, flags);
  }
  dp::HRESULT KVX_DPCALL EnumPlayers(dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags) override {
    return Inner->EnumPlayers(session, callback, context, flags);
  }
  dp::HRESULT KVX_DPCALL EnumSessions(dp::DPSESSIONDESC2* desc, dp::DWORD timeout, dp::EnumSessionsCallback2 callback, void* context, dp::DWORD flags) override {
    return Inner->EnumSessions(desc, timeout, callback, context, flags);
  }
  dp::HRESULT KVX_DPCALL GetCaps(dp::DPCAPS* caps, dp::DWORD flags) override {
    return Inner->GetCaps(caps, flags);
  }
  dp::HRESULT KVX_DPCALL GetGroupData(dp::DPID group, void* data, dp::DWORD* dataSize, dp::DWORD flags) override {
    return Inner->GetGroupData(group, data, dataSize, flags);
  }
  dp::HRESULT KVX_DPCALL GetGroupName(dp::DPID group, void* data, dp::DWORD* dataSize) override {
    return Inner->GetGroupName(group, data, dataSize);
  }
  dp::HRESULT KVX_DPCALL GetMessageCount(dp::DPID id, dp::DWORD* count) override {
    return Inner->GetMessageCount(id, count);
  }
  dp::HRESULT KVX_DPCALL GetPlayerAddress(dp::DPID id, void* address, dp::DWORD* addressSize) override {
    return Inner->GetPlayerAddress(id, address, addressSize);
  }
  dp::HRESULT KVX_DPCALL GetPlayerCaps(dp::DPID id, dp::DPCAPS* caps, dp::DWORD flags) override {
    return Inner->GetPlayerCaps(id, caps, flags);
  }
  dp::HRESULT KVX_DPCALL GetPlayerData(dp::DPID id, void* data, dp::DWORD* dataSize, dp::DWORD flags) override {
    return Inner->GetPlayerData(id, data, dataSize, flags);
  }
  dp::HRESULT KVX_DPCALL GetPlayerName(dp::DPID id, void* data, dp::DWORD* dataSize) override {
    return Inner->GetPlayerName(id, data, dataSize);
  }
  dp::HRESULT KVX_DPCALL GetSessionDesc(void* data, dp::DWORD* dataSize) override {
    return Inner->GetSessionDesc(data, dataSize);
  }
  dp::HRESULT KVX_DPCALL Initialize(dp::GUID* guid) override {
    return Inner->Initialize(guid);
  }
  dp::HRESULT KVX_DPCALL Open(dp::DPSESSIONDESC2* desc, dp::DWORD flags) override {
    if (FailOpen != dp::DP_OK) return FailOpen;
    return Inner->Open(desc, flags);
  }
  dp::HRESULT KVX_DPCALL Receive(dp::DPID* from, dp::DPID* to, dp::DWORD flags, void* data, dp::DWORD* dataSize) override {
    return Inner->Receive(from, to, flags, data, dataSize);
  }
  dp::HRESULT KVX_DPCALL Send(dp::DPID from, dp::DPID to, dp::DWORD flags, void* data, dp::DWORD dataSize) override {
    return Inner->Send(from, to, flags, data, dataSize);
  }
  dp::HRESULT KVX_DPCALL SetGroupData(dp::DPID group, void* data, dp::DWORD dataSize, dp::DWORD flags) override {
    return Inner->SetGroupData(group, data, dataSize, flags);
  }
  dp::HRESULT KVX_DPCALL SetGroupName(dp::DPID group, dp::DPNAME* name, dp::DWORD flags) override {
    return Inner->SetGroupName(group, name, flags);
  }
  dp::HRESULT KVX_DPCALL SetPlayerData(dp::DPID id, void* data, dp::DWORD dataSize, dp::DWORD flags) override {
    return Inner->SetPlayerData(id, data, dataSize, flags);
  }
  dp::HRESULT KVX_DPCALL SetPlayerName(dp::DPID id, dp::DPNAME* name, dp::DWORD flags) override {
    return Inner->SetPlayerName(id, name, flags);
  }
  dp::HRESULT KVX_DPCALL SetSessionDesc(dp::DPSESSIONDESC2* desc, dp::DWORD flags) override {
    return Inner->SetSessionDesc(desc, flags);
  }
  dp::HRESULT KVX_DPCALL AddGroupToGroup(dp::DPID parent, dp::DPID group) override {
    return Inner->AddGroupToGroup(parent, group);
  }
  dp::HRESULT KVX_DPCALL CreateGroupInGroup(dp::DPID parent, dp::DPID* id, dp::DPNAME* name, void* data, dp::DWORD dataSize, dp::DWORD flags) override {
    return Inner->CreateGroupInGroup(parent, id, name, data, dataSize, flags);
  }
  dp::HRESULT KVX_DPCALL DeleteGroupFromGroup(dp::DPID parent, dp::DPID group) override {
    return Inner->DeleteGroupFromGroup(parent, group);
  }
  dp::HRESULT KVX_DPCALL EnumConnections(const dp::GUID* application, dp::EnumConnectionsCallback callback, void* context, dp::DWORD flags) override {
    return Inner->EnumConnections(application, callback, context, flags);
  }
  dp::HRESULT KVX_DPCALL EnumGroupsInGroup(dp::DPID group, dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags) override {
    return Inner->EnumGroupsInGroup(group, session, callback, context, flags);
  }
  dp::HRESULT KVX_DPCALL GetGroupConnectionSettings(dp::DWORD flags, dp::DPID group, void* data, dp::DWORD* dataSize) override {
    return Inner->GetGroupConnectionSettings(flags, group, data, dataSize);
  }
  dp::HRESULT KVX_DPCALL InitializeConnection(void* connection, dp::DWORD flags) override {
    return Inner->InitializeConnection(connection, flags);
  }
  dp::HRESULT KVX_DPCALL SecureOpen(const dp::DPSESSIONDESC2* desc, dp::DWORD flags, const dp::DPSECURITYDESC* security, const dp::DPCREDENTIALS* credentials) override {
    return Inner->SecureOpen(desc, flags, security, credentials);
  }
  dp::HRESULT KVX_DPCALL SendChatMessage(dp::DPID from, dp::DPID to, dp::DWORD flags, dp::DPCHAT* message) override {
    return Inner->SendChatMessage(from, to, flags, message);
  }
  dp::HRESULT KVX_DPCALL SetGroupConnectionSettings(dp::DWORD flags, dp::DPID group, dp::DPLCONNECTION* connection) override {
    return Inner->SetGroupConnectionSettings(flags, group, connection);
  }
  dp::HRESULT KVX_DPCALL StartSession(dp::DWORD flags, dp::DPID group) override {
    return Inner->StartSession(flags, group);
  }
  dp::HRESULT KVX_DPCALL GetGroupFlags(dp::DPID group, dp::DWORD* flags) override {
    return Inner->GetGroupFlags(group, flags);
  }
  dp::HRESULT KVX_DPCALL GetGroupParent(dp::DPID group, dp::DPID* parent) override {
    return Inner->GetGroupParent(group, parent);
  }
  dp::HRESULT KVX_DPCALL GetPlayerAccount(dp::DPID id, dp::DWORD flags, void* data, dp::DWORD* dataSize) override {
    return Inner->GetPlayerAccount(id, flags, data, dataSize);
  }
  dp::HRESULT KVX_DPCALL GetPlayerFlags(dp::DPID id, dp::DWORD* flags) override {
    return Inner->GetPlayerFlags(id, flags);
  }

 private:
  dp::ULONG References = 1;
};

}  // namespace kvx::session_test
