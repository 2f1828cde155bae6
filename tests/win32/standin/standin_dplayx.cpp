// A stand-in for the platform's DirectPlay library, for the recorder's tests under Wine (whose own
// DirectPlay cannot host or join): the loopback network built as a DLL with DirectPlay's exports.
// Every DirectPlayCreate makes one more machine on the one network of the process, so a test can
// drive the other players directly on the network the recorder forwards to. For the replayer's
// window tests it can also run scripted watchers in the process and report chosen addresses
// (standin_watchers.h). Never shipped.
#include <windows.h>

#include <cstring>
#include <memory>
#include <utility>

#include "loopback/loopback_network.h"
#include "standin_watchers.h"

namespace {
using kvx::loopback::TLoopbackNetwork;
namespace dp = kvx::dp;

std::shared_ptr<TLoopbackNetwork> SharedNetwork() {
  static std::shared_ptr<TLoopbackNetwork> network = TLoopbackNetwork::Create();
  return network;
}
TLoopbackNetwork& Network() { return *SharedNetwork(); }

constexpr HRESULT kClassNotAvailable = static_cast<HRESULT>(0x80040111L);
using EnumerateCallbackA = BOOL(WINAPI*)(GUID*, char*, DWORD, DWORD, void*);
}  // namespace

extern "C" {
__declspec(dllexport) DWORD gdwDPlaySPRefCount = 0;

HRESULT WINAPI DirectPlayCreate(GUID* sp, void** out, void* outer) {
  kvx::standin::StartWatchersOnce(SharedNetwork());
  kvx::loopback::TLoopbackMachineOptions options;
  if (auto addresses = kvx::standin::MachineAddresses(); !addresses.empty()) options.Addresses = std::move(addresses);
  return Network().CreateDirectPlay(reinterpret_cast<dp::GUID*>(sp), reinterpret_cast<dp::IDirectPlay**>(out),
                                    static_cast<dp::IUnknown*>(outer), options);
}
HRESULT WINAPI DirectPlayLobbyCreateA(GUID* sp, void** out, void* outer, void* data, DWORD size) {
  return Network().CreateLobby(reinterpret_cast<dp::GUID*>(sp), reinterpret_cast<dp::IDirectPlayLobbyA**>(out),
                               static_cast<dp::IUnknown*>(outer), data, size);
}
HRESULT WINAPI DirectPlayLobbyCreateW(GUID*, void**, void*, void*, DWORD) { return dp::DPERR_UNSUPPORTED; }
// The providers in the platform's order, as the enumerate functions report them.
HRESULT WINAPI DirectPlayEnumerateA(void* callback, void* context) {
  auto report = reinterpret_cast<EnumerateCallbackA>(callback);
  for (const auto& provider : TLoopbackNetwork::Providers()) {
    GUID guid;
    static_assert(sizeof guid == sizeof provider.Guid);
    std::memcpy(&guid, &provider.Guid, sizeof guid);
    if (!report(&guid, const_cast<char*>(provider.ShortName), 6, 0, context)) break;
  }
  return dp::DP_OK;
}
HRESULT WINAPI DirectPlayEnumerate(void* callback, void* context) { return DirectPlayEnumerateA(callback, context); }
HRESULT WINAPI DirectPlayEnumerateW(void*, void*) { return dp::DPERR_UNSUPPORTED; }
HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }
HRESULT WINAPI DllGetClassObject(REFCLSID, REFIID, LPVOID* out) {
  if (out) *out = nullptr;
  return kClassNotAvailable;
}
}
