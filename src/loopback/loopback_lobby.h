// The loopback's DirectPlay lobby: enough of IDirectPlayLobby2A (and so IDirectPlayLobbyA) to build
// and walk DirectPlay addresses, and to connect a game as a lobby launched it: Connect makes a
// DirectPlay object already in the session the lobby settings name. It launches nothing.
#pragma once
#include <atomic>
#include <memory>
#include <optional>

#include "loopback/loopback_network.h"
#include "platform/dplay.h"

namespace kvx::loopback {

class TLoopbackLobby final : public dp::IDirectPlayLobby2A {
 public:
  // Starts with one reference; the network counts it as live until the last Release.
  explicit TLoopbackLobby(std::shared_ptr<TLoopbackNetwork> network);
  TLoopbackLobby(const TLoopbackLobby&) = delete;
  TLoopbackLobby& operator=(const TLoopbackLobby&) = delete;

  dp::HRESULT KVX_DPCALL QueryInterface(const dp::GUID& iid, void** object) override;
  dp::ULONG KVX_DPCALL AddRef() override;
  dp::ULONG KVX_DPCALL Release() override;

  dp::HRESULT KVX_DPCALL Connect(dp::DWORD flags, dp::IDirectPlay2A** directPlay, dp::IUnknown* outer) override;
  dp::HRESULT KVX_DPCALL CreateAddress(const dp::GUID& sp, const dp::GUID& dataType, const void* data,
                                       dp::DWORD dataSize, void* address, dp::DWORD* addressSize) override;
  dp::HRESULT KVX_DPCALL EnumAddress(dp::EnumAddressCallback callback, const void* address, dp::DWORD addressSize,
                                     void* context) override;
  dp::HRESULT KVX_DPCALL EnumAddressTypes(dp::EnumAddressTypesCallback callback, const dp::GUID& sp, void* context,
                                          dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL EnumLocalApplications(dp::EnumLocalApplicationsCallback callback, void* context,
                                               dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetConnectionSettings(dp::DWORD appId, void* data, dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL ReceiveLobbyMessage(dp::DWORD flags, dp::DWORD appId, dp::DWORD* messageFlags, void* data,
                                             dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL RunApplication(dp::DWORD flags, dp::DWORD* appId, dp::DPLCONNECTION* connection,
                                        dp::HANDLE receiveEvent) override;
  dp::HRESULT KVX_DPCALL SendLobbyMessage(dp::DWORD flags, dp::DWORD appId, void* data, dp::DWORD dataSize) override;
  dp::HRESULT KVX_DPCALL SetConnectionSettings(dp::DWORD flags, dp::DWORD appId,
                                               dp::DPLCONNECTION* connection) override;
  dp::HRESULT KVX_DPCALL SetLobbyMessageEvent(dp::DWORD flags, dp::DWORD appId, dp::HANDLE event) override;
  dp::HRESULT KVX_DPCALL CreateCompoundAddress(const dp::DPCOMPOUNDADDRESSELEMENT* elements, dp::DWORD count,
                                               void* address, dp::DWORD* addressSize) override;

 private:
  ~TLoopbackLobby();

  std::shared_ptr<TLoopbackNetwork> network_;
  std::atomic<dp::ULONG> references_{1};
  std::optional<TLobbyLaunch> settings_;  // SetConnectionSettings; else the network's queued launch
};

}  // namespace kvx::loopback
