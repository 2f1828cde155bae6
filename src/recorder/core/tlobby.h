// TLobby: the lobby object the game gets in place of the real one. Every slot forwards; Connect
// puts a TDPlay in front of the DirectPlay object the real lobby connects.
#pragma once
#include <atomic>

#include "platform/dplay.h"

namespace kvx::recorder {

class TRecorderLibrary;

class TLobby final : public dp::IDirectPlayLobby2A {
 public:
  // Takes over one reference of `base`; asks it for IDirectPlayLobby2A. Check Valid() afterwards.
  TLobby(TRecorderLibrary& library, dp::IDirectPlayLobbyA* base);
  TLobby(const TLobby&) = delete;
  TLobby& operator=(const TLobby&) = delete;
  bool Valid() const { return FLobby != nullptr; }
  dp::HRESULT CreateResult() const { return FCreateResult; }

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
  ~TLobby();

  TRecorderLibrary& FLibrary;
  std::atomic<dp::ULONG> FReferences{1};
  dp::IDirectPlayLobbyA* FLobbyBase = nullptr;
  dp::IDirectPlayLobby2A* FLobby = nullptr;
  dp::HRESULT FCreateResult = dp::DP_OK;
};

}  // namespace kvx::recorder
