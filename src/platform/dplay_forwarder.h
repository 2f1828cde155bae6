// A DirectPlay object that forwards every call to another one. Test and tool decorators derive
// from it and override only the slots they watch or change (call the base to forward).
// `Derived` is the most derived class, so the last Release deletes the whole object without a
// virtual destructor (which would change the interface's slot table).
#pragma once
#include "platform/dplay.h"

namespace kvx::dp {

// Derived must be the class that derives from this template, because Release casts this pointer to
// Derived before deleting it. Each slot below forwards its arguments unchanged and returns Inner's
// result. An override in Derived can call TDirectPlayForwarder::Slot to keep forwarding.
template <class Derived>
class TDirectPlayForwarder : public IDirectPlay3A {
 public:
  // Holds its own reference to `inner` for its whole life.
  explicit TDirectPlayForwarder(IDirectPlay3A* inner) : Inner(inner) { Inner->AddRef(); }
  // Copying is deleted because a copy would share Inner without adding its own reference, and it
  // would copy the reference count.
  TDirectPlayForwarder(const TDirectPlayForwarder&) = delete;
  TDirectPlayForwarder& operator=(const TDirectPlayForwarder&) = delete;

  // Never reseated. The reference taken in the constructor is given back only when this object's
  // own count reaches zero in Release.
  IDirectPlay3A* const Inner;

  // Requests for the three interfaces named here return this object, so later calls keep passing
  // through the decorator. Any other iid goes to Inner, so the interface that comes back bypasses
  // the decorator and holds a reference on Inner, not on this object.
  HRESULT KVX_DPCALL QueryInterface(const GUID& iid, void** object) override {
    if (iid == IID_IDirectPlay3A || iid == IID_IDirectPlay2A || iid == IID_IUnknown) {
      // The interface handed out carries a reference that the caller must Release, so the count is
      // raised before the pointer is returned.
      AddRef();
      *object = static_cast<IDirectPlay3A*>(this);
      return DP_OK;
    }
    return Inner->QueryInterface(iid, object);
  }
  // Counts only references to this object. Inner's own count changes only in the constructor and
  // in the final Release.
  ULONG KVX_DPCALL AddRef() override { return ++References; }
  // Example: a new object starts at 1, and one QueryInterface hit raises it to 2. The first
  // Release returns 1. The second returns 0, releases Inner and deletes the object.
  ULONG KVX_DPCALL Release() override {
    // The result is kept in a local, so nothing is read from the object after it may be deleted
    // below.
    const ULONG left = --References;
    if (left == 0) {
      // Inner is a member, so it is released while this object still exists, before the delete.
      Inner->Release();
      // Deleting through Derived runs the most derived destructor, even though the base destructor
      // is not virtual.
      delete static_cast<Derived*>(this);
    }
    return left;
  }
  HRESULT KVX_DPCALL AddPlayerToGroup(DPID group, DPID player) override {
    return Inner->AddPlayerToGroup(group, player);
  }
  HRESULT KVX_DPCALL Close() override {
    return Inner->Close();
  }
  HRESULT KVX_DPCALL CreateGroup(DPID* id, DPNAME* name, void* data, DWORD dataSize, DWORD flags) override {
    return Inner->CreateGroup(id, name, data, dataSize, flags);
  }
  HRESULT KVX_DPCALL CreatePlayer(DPID* id, DPNAME* name, HANDLE event, void* data, DWORD dataSize, DWORD flags) override {
    return Inner->CreatePlayer(id, name, event, data, dataSize, flags);
  }
  HRESULT KVX_DPCALL DeletePlayerFromGroup(DPID group, DPID player) override {
    return Inner->DeletePlayerFromGroup(group, player);
  }
  HRESULT KVX_DPCALL DestroyGroup(DPID id) override {
    return Inner->DestroyGroup(id);
  }
  HRESULT KVX_DPCALL DestroyPlayer(DPID id) override {
    return Inner->DestroyPlayer(id);
  }
  HRESULT KVX_DPCALL EnumGroupPlayers(DPID group, GUID* session, EnumPlayersCallback2 callback, void* context, DWORD flags) override {
    return Inner->EnumGroupPlayers(group, session, callback, context, flags);
  }
  HRESULT KVX_DPCALL EnumGroups(GUID* session, EnumPlayersCallback2 callback, void* context, DWORD flags) override {
    return Inner->EnumGroups(session, callback, context, flags);
  }
  HRESULT KVX_DPCALL EnumPlayers(GUID* session, EnumPlayersCallback2 callback, void* context, DWORD flags) override {
    return Inner->EnumPlayers(session, callback, context, flags);
  }
  HRESULT KVX_DPCALL EnumSessions(DPSESSIONDESC2* desc, DWORD timeout, EnumSessionsCallback2 callback, void* context, DWORD flags) override {
    return Inner->EnumSessions(desc, timeout, callback, context, flags);
  }
  HRESULT KVX_DPCALL GetCaps(DPCAPS* caps, DWORD flags) override {
    return Inner->GetCaps(caps, flags);
  }
  HRESULT KVX_DPCALL GetGroupData(DPID group, void* data, DWORD* dataSize, DWORD flags) override {
    return Inner->GetGroupData(group, data, dataSize, flags);
  }
  HRESULT KVX_DPCALL GetGroupName(DPID group, void* data, DWORD* dataSize) override {
    return Inner->GetGroupName(group, data, dataSize);
  }
  HRESULT KVX_DPCALL GetMessageCount(DPID id, DWORD* count) override {
    return Inner->GetMessageCount(id, count);
  }
  HRESULT KVX_DPCALL GetPlayerAddress(DPID id, void* address, DWORD* addressSize) override {
    return Inner->GetPlayerAddress(id, address, addressSize);
  }
  HRESULT KVX_DPCALL GetPlayerCaps(DPID id, DPCAPS* caps, DWORD flags) override {
    return Inner->GetPlayerCaps(id, caps, flags);
  }
  HRESULT KVX_DPCALL GetPlayerData(DPID id, void* data, DWORD* dataSize, DWORD flags) override {
    return Inner->GetPlayerData(id, data, dataSize, flags);
  }
  HRESULT KVX_DPCALL GetPlayerName(DPID id, void* data, DWORD* dataSize) override {
    return Inner->GetPlayerName(id, data, dataSize);
  }
  HRESULT KVX_DPCALL GetSessionDesc(void* data, DWORD* dataSize) override {
    return Inner->GetSessionDesc(data, dataSize);
  }
  HRESULT KVX_DPCALL Initialize(GUID* guid) override {
    return Inner->Initialize(guid);
  }
  HRESULT KVX_DPCALL Open(DPSESSIONDESC2* desc, DWORD flags) override {
    return Inner->Open(desc, flags);
  }
  // The buffer and its in/out size pointer go straight to Inner, so a decorator can see the
  // received bytes only after calling the base.
  HRESULT KVX_DPCALL Receive(DPID* from, DPID* to, DWORD flags, void* data, DWORD* dataSize) override {
    return Inner->Receive(from, to, flags, data, dataSize);
  }
  // The payload is passed through as given. A decorator that changes it must pass its own buffer
  // and matching size to the base.
  HRESULT KVX_DPCALL Send(DPID from, DPID to, DWORD flags, void* data, DWORD dataSize) override {
    return Inner->Send(from, to, flags, data, dataSize);
  }
  HRESULT KVX_DPCALL SetGroupData(DPID group, void* data, DWORD dataSize, DWORD flags) override {
    return Inner->SetGroupData(group, data, dataSize, flags);
  }
  HRESULT KVX_DPCALL SetGroupName(DPID group, DPNAME* name, DWORD flags) override {
    return Inner->SetGroupName(group, name, flags);
  }
  HRESULT KVX_DPCALL SetPlayerData(DPID id, void* data, DWORD dataSize, DWORD flags) override {
    return Inner->SetPlayerData(id, data, dataSize, flags);
  }
  HRESULT KVX_DPCALL SetPlayerName(DPID id, DPNAME* name, DWORD flags) override {
    return Inner->SetPlayerName(id, name, flags);
  }
  HRESULT KVX_DPCALL SetSessionDesc(DPSESSIONDESC2* desc, DWORD flags) override {
    return Inner->SetSessionDesc(desc, flags);
  }
  HRESULT KVX_DPCALL AddGroupToGroup(DPID parent, DPID group) override {
    return Inner->AddGroupToGroup(parent, group);
  }
  HRESULT KVX_DPCALL CreateGroupInGroup(DPID parent, DPID* id, DPNAME* name, void* data, DWORD dataSize, DWORD flags) override {
    return Inner->CreateGroupInGroup(parent, id, name, data, dataSize, flags);
  }
  HRESULT KVX_DPCALL DeleteGroupFromGroup(DPID parent, DPID group) override {
    return Inner->DeleteGroupFromGroup(parent, group);
  }
  HRESULT KVX_DPCALL EnumConnections(const GUID* application, EnumConnectionsCallback callback, void* context, DWORD flags) override {
    return Inner->EnumConnections(application, callback, context, flags);
  }
  HRESULT KVX_DPCALL EnumGroupsInGroup(DPID group, GUID* session, EnumPlayersCallback2 callback, void* context, DWORD flags) override {
    return Inner->EnumGroupsInGroup(group, session, callback, context, flags);
  }
  HRESULT KVX_DPCALL GetGroupConnectionSettings(DWORD flags, DPID group, void* data, DWORD* dataSize) override {
    return Inner->GetGroupConnectionSettings(flags, group, data, dataSize);
  }
  HRESULT KVX_DPCALL InitializeConnection(void* connection, DWORD flags) override {
    return Inner->InitializeConnection(connection, flags);
  }
  HRESULT KVX_DPCALL SecureOpen(const DPSESSIONDESC2* desc, DWORD flags, const DPSECURITYDESC* security, const DPCREDENTIALS* credentials) override {
    return Inner->SecureOpen(desc, flags, security, credentials);
  }
  HRESULT KVX_DPCALL SendChatMessage(DPID from, DPID to, DWORD flags, DPCHAT* message) override {
    return Inner->SendChatMessage(from, to, flags, message);
  }
  HRESULT KVX_DPCALL SetGroupConnectionSettings(DWORD flags, DPID group, DPLCONNECTION* connection) override {
    return Inner->SetGroupConnectionSettings(flags, group, connection);
  }
  HRESULT KVX_DPCALL StartSession(DWORD flags, DPID group) override {
    return Inner->StartSession(flags, group);
  }
  HRESULT KVX_DPCALL GetGroupFlags(DPID group, DWORD* flags) override {
    return Inner->GetGroupFlags(group, flags);
  }
  HRESULT KVX_DPCALL GetGroupParent(DPID group, DPID* parent) override {
    return Inner->GetGroupParent(group, parent);
  }
  HRESULT KVX_DPCALL GetPlayerAccount(DPID id, DWORD flags, void* data, DWORD* dataSize) override {
    return Inner->GetPlayerAccount(id, flags, data, dataSize);
  }
  HRESULT KVX_DPCALL GetPlayerFlags(DPID id, DWORD* flags) override {
    return Inner->GetPlayerFlags(id, flags);
  }

 protected:
  // The protected destructor stops code outside the hierarchy from destroying the object directly,
  // so deletion goes through the final Release.
  ~TDirectPlayForwarder() = default;

 private:
  // Starts at 1, so whoever creates the object owns the first reference and must Release it.
  ULONG References = 1;
};

}  // namespace kvx::dp
