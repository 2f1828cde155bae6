// One machine of a loopback network, seen through the DirectPlay interfaces: IDirectPlay (version 1)
// and IDirectPlay3A (and so IDirectPlay2A), all on one reference-counted object.
#pragma once
#include <atomic>
#include <memory>

#include "loopback/loopback_network.h"
#include "platform/dplay.h"

namespace kvx::loopback {

class TLoopbackDirectPlay final : public dp::IDirectPlay3A, public dp::IDirectPlay {
 public:
  // Starts with one reference; the network counts it as live until the last Release.
  TLoopbackDirectPlay(std::shared_ptr<TLoopbackNetwork> network, const TLoopbackMachineOptions& options);
  TLoopbackDirectPlay(const TLoopbackDirectPlay&) = delete;
  TLoopbackDirectPlay& operator=(const TLoopbackDirectPlay&) = delete;

  int Machine() const { return machine_; }
  dp::IDirectPlay* AsDirectPlay() { return static_cast<dp::IDirectPlay*>(this); }
  dp::IDirectPlay3A* AsDirectPlay3A() { return static_cast<dp::IDirectPlay3A*>(this); }

  // IUnknown
  dp::HRESULT KVX_DPCALL QueryInterface(const dp::GUID& iid, void** object) override;
  dp::ULONG KVX_DPCALL AddRef() override;
  dp::ULONG KVX_DPCALL Release() override;

  // Slots whose argument lists are the same in every version share one implementation.
  dp::HRESULT KVX_DPCALL AddPlayerToGroup(dp::DPID group, dp::DPID player) override;
  dp::HRESULT KVX_DPCALL Close() override;
  dp::HRESULT KVX_DPCALL DeletePlayerFromGroup(dp::DPID group, dp::DPID player) override;
  dp::HRESULT KVX_DPCALL DestroyGroup(dp::DPID id) override;
  dp::HRESULT KVX_DPCALL DestroyPlayer(dp::DPID id) override;
  dp::HRESULT KVX_DPCALL GetMessageCount(dp::DPID id, dp::DWORD* count) override;
  dp::HRESULT KVX_DPCALL Initialize(dp::GUID* guid) override;
  dp::HRESULT KVX_DPCALL Receive(dp::DPID* from, dp::DPID* to, dp::DWORD flags, void* data,
                                 dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL Send(dp::DPID from, dp::DPID to, dp::DWORD flags, void* data, dp::DWORD dataSize) override;

  // IDirectPlay2A
  dp::HRESULT KVX_DPCALL CreateGroup(dp::DPID* id, dp::DPNAME* name, void* data, dp::DWORD dataSize,
                                     dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL CreatePlayer(dp::DPID* id, dp::DPNAME* name, dp::HANDLE event, void* data,
                                      dp::DWORD dataSize, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL EnumGroupPlayers(dp::DPID group, dp::GUID* session, dp::EnumPlayersCallback2 callback,
                                          void* context, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL EnumGroups(dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context,
                                    dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL EnumPlayers(dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context,
                                     dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL EnumSessions(dp::DPSESSIONDESC2* desc, dp::DWORD timeout,
                                      dp::EnumSessionsCallback2 callback, void* context, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetCaps(dp::DPCAPS* caps, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetGroupData(dp::DPID group, void* data, dp::DWORD* dataSize, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetGroupName(dp::DPID group, void* data, dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL GetPlayerAddress(dp::DPID id, void* address, dp::DWORD* addressSize) override;
  dp::HRESULT KVX_DPCALL GetPlayerCaps(dp::DPID id, dp::DPCAPS* caps, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetPlayerData(dp::DPID id, void* data, dp::DWORD* dataSize, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetPlayerName(dp::DPID id, void* data, dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL GetSessionDesc(void* data, dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL Open(dp::DPSESSIONDESC2* desc, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL SetGroupData(dp::DPID group, void* data, dp::DWORD dataSize, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL SetGroupName(dp::DPID group, dp::DPNAME* name, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL SetPlayerData(dp::DPID id, void* data, dp::DWORD dataSize, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL SetPlayerName(dp::DPID id, dp::DPNAME* name, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL SetSessionDesc(dp::DPSESSIONDESC2* desc, dp::DWORD flags) override;

  // IDirectPlay3A
  dp::HRESULT KVX_DPCALL AddGroupToGroup(dp::DPID parent, dp::DPID group) override;
  dp::HRESULT KVX_DPCALL CreateGroupInGroup(dp::DPID parent, dp::DPID* id, dp::DPNAME* name, void* data,
                                            dp::DWORD dataSize, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL DeleteGroupFromGroup(dp::DPID parent, dp::DPID group) override;
  dp::HRESULT KVX_DPCALL EnumConnections(const dp::GUID* application, dp::EnumConnectionsCallback callback,
                                         void* context, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL EnumGroupsInGroup(dp::DPID group, dp::GUID* session, dp::EnumPlayersCallback2 callback,
                                           void* context, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetGroupConnectionSettings(dp::DWORD flags, dp::DPID group, void* data,
                                                    dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL InitializeConnection(void* connection, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL SecureOpen(const dp::DPSESSIONDESC2* desc, dp::DWORD flags,
                                    const dp::DPSECURITYDESC* security,
                                    const dp::DPCREDENTIALS* credentials) override;
  dp::HRESULT KVX_DPCALL SendChatMessage(dp::DPID from, dp::DPID to, dp::DWORD flags, dp::DPCHAT* message) override;
  dp::HRESULT KVX_DPCALL SetGroupConnectionSettings(dp::DWORD flags, dp::DPID group,
                                                    dp::DPLCONNECTION* connection) override;
  dp::HRESULT KVX_DPCALL StartSession(dp::DWORD flags, dp::DPID group) override;
  dp::HRESULT KVX_DPCALL GetGroupFlags(dp::DPID group, dp::DWORD* flags) override;
  dp::HRESULT KVX_DPCALL GetGroupParent(dp::DPID group, dp::DPID* parent) override;
  dp::HRESULT KVX_DPCALL GetPlayerAccount(dp::DPID id, dp::DWORD flags, void* data, dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL GetPlayerFlags(dp::DPID id, dp::DWORD* flags) override;

  // IDirectPlay (version 1) slots with their own argument lists: none is offered here.
  dp::HRESULT KVX_DPCALL CreatePlayer(dp::DPID* id, char* friendlyName, char* formalName, dp::HANDLE* event) override;
  dp::HRESULT KVX_DPCALL CreateGroup(dp::DPID* id, char* friendlyName, char* formalName) override;
  dp::HRESULT KVX_DPCALL EnableNewPlayers(dp::BOOL enable) override;
  dp::HRESULT KVX_DPCALL EnumGroupPlayers(dp::DPID group, dp::EnumPlayersCallback callback, void* context,
                                          dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL EnumGroups(dp::DWORD session, dp::EnumPlayersCallback callback, void* context,
                                    dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL EnumPlayers(dp::DWORD session, dp::EnumPlayersCallback callback, void* context,
                                     dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL EnumSessions(dp::DPSESSIONDESC* desc, dp::DWORD timeout, dp::EnumSessionsCallback callback,
                                      void* context, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetCaps(dp::DPCAPS* caps) override;
  dp::HRESULT KVX_DPCALL GetPlayerCaps(dp::DPID id, dp::DPCAPS* caps) override;
  dp::HRESULT KVX_DPCALL GetPlayerName(dp::DPID id, char* friendlyName, dp::DWORD* friendlySize, char* formalName,
                                       dp::DWORD* formalSize) override;
  dp::HRESULT KVX_DPCALL Open(dp::DPSESSIONDESC* desc) override;
  dp::HRESULT KVX_DPCALL SaveSession(char* name) override;
  dp::HRESULT KVX_DPCALL SetPlayerName(dp::DPID id, char* friendlyName, char* formalName) override;

 private:
  ~TLoopbackDirectPlay();

  std::shared_ptr<TLoopbackNetwork> network_;
  int machine_;
  std::atomic<dp::ULONG> references_{1};
};

}  // namespace kvx::loopback
