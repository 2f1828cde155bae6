// The library globals and the creation entry points.
#include "recorder/recorder_library.h"

#include "recorder/shared_block.h"

namespace kvx::recorder {

TRecorderLibrary::TRecorderLibrary(TRecorderServices services, dp::TDirectPlayEntryPoints real)
    : FServices(std::move(services)), FReal(std::move(real)) {}

TRecorderLibrary::~TRecorderLibrary() = default;

dp::HRESULT TRecorderLibrary::DirectPlayCreate(dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer) {
  if (!FReal.DirectPlayCreate) return dp::DPERR_GENERIC;
  return FReal.DirectPlayCreate(sp, out, outer);
}

dp::HRESULT TRecorderLibrary::DirectPlayLobbyCreateA(dp::GUID* sp, dp::IDirectPlayLobbyA** out, dp::IUnknown* outer,
                                                     void* data, dp::DWORD size) {
  if (!FReal.DirectPlayLobbyCreateA) return dp::DPERR_GENERIC;
  return FReal.DirectPlayLobbyCreateA(sp, out, outer, data, size);
}

dp::TDirectPlayEntryPoints TRecorderLibrary::EntryPoints() {
  dp::TDirectPlayEntryPoints points;
  points.DirectPlayCreate = [this](dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer) {
    return DirectPlayCreate(sp, out, outer);
  };
  points.DirectPlayLobbyCreateA = [this](dp::GUID* sp, dp::IDirectPlayLobbyA** out, dp::IUnknown* outer, void* data,
                                         dp::DWORD size) { return DirectPlayLobbyCreateA(sp, out, outer, data, size); };
  return points;
}

void TRecorderLibrary::Unload(bool) {}
TDPlay* TRecorderLibrary::CreateProxy(dp::IDirectPlay*, dp::HRESULT& result) {
  result = dp::DPERR_UNSUPPORTED;
  return nullptr;
}
void TRecorderLibrary::ProxyDestroyed(TDPlay* proxy) {
  FProxies.erase(proxy);
  if (FMainProxy == proxy) FMainProxy = nullptr;
}
TSharedBlock* TRecorderLibrary::OpenSharedBlock() { return nullptr; }

}  // namespace kvx::recorder
