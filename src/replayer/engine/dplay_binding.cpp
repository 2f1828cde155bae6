/*
 * Loads the platform's DirectPlay library once, by full path, when the binding is built, and keeps
 * it loaded while the binding lives. Each creation call looks its entry point up by name at that
 * moment and forwards to it, or returns kBindingMissing when the library or entry point is absent.
 * EntryPoints wraps both methods as callables tied to this object. CreateDirectPlay3A and
 * CreateLobby2A accept any such set of entry points: they create the base object with a null
 * provider GUID, ask it for the newer interface and drop the base reference.
 */
#include "replayer/engine/dplay_binding.h"

namespace kvx {

TDirectPlayBinding::TDirectPlayBinding(TModuleLoader& loader) {
  const std::string directory = loader.SystemDirectory();
  // Without the system directory there is no full path, and a bare name could pick up a
  // library planted beside the program (the recorder is one), so nothing is loaded.
  if (directory.empty()) return;
  FPath = SystemLibraryPath(loader, kDirectPlayLibrary);
  FModule = TLoadedModule(loader, loader.Load(FPath));
}

dp::HRESULT TDirectPlayBinding::DirectPlayCreate(dp::GUID* sp, dp::IDirectPlay** directPlay, dp::IUnknown* outer) {
  // The out-pointer is cleared before any check, so every failure path, including kBindingMissing,
  // leaves it null.
  if (directPlay != nullptr) *directPlay = nullptr;
  if (!FModule) return kBindingMissing;
  // Nothing is cached: each call repeats the lookup.
  auto entry = reinterpret_cast<dp::DirectPlayCreateFunc>(FModule.FindByName("DirectPlayCreate"));
  if (entry == nullptr) return kBindingMissing;
  return entry(sp, directPlay, outer);
}

dp::HRESULT TDirectPlayBinding::DirectPlayLobbyCreateA(dp::GUID* sp, dp::IDirectPlayLobbyA** lobby,
                                                      dp::IUnknown* outer, void* data, dp::DWORD dataSize) {
  // Same order as DirectPlayCreate: clear the output, then require the module, then the entry
  // point.
  if (lobby != nullptr) *lobby = nullptr;
  if (!FModule) return kBindingMissing;
  auto entry = reinterpret_cast<dp::DirectPlayLobbyCreateAFunc>(FModule.FindByName("DirectPlayLobbyCreateA"));
  if (entry == nullptr) return kBindingMissing;
  return entry(sp, lobby, outer, data, dataSize);
}

// The lambdas capture this, so the returned points must not be called after the binding is
// destroyed.
dp::TDirectPlayEntryPoints TDirectPlayBinding::EntryPoints() {
  dp::TDirectPlayEntryPoints points;
  points.DirectPlayCreate = [this](dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer) {
    return DirectPlayCreate(sp, out, outer);
  };
  points.DirectPlayLobbyCreateA = [this](dp::GUID* sp, dp::IDirectPlayLobbyA** out, dp::IUnknown* outer, void* data,
                                         dp::DWORD size) { return DirectPlayLobbyCreateA(sp, out, outer, data, size); };
  return points;
}

dp::HRESULT CreateDirectPlay3A(const dp::TDirectPlayEntryPoints& entry, dp::IDirectPlay3A** out) {
  // The caller's pointer is checked first because it is written before anything else is done.
  if (out == nullptr) return dp::DPERR_INVALIDPARAMS;
  *out = nullptr;
  if (!entry.DirectPlayCreate) return kBindingMissing;
  dp::GUID none = dp::GUID_NULL;
  dp::IDirectPlay* first = nullptr;
  dp::HRESULT result = entry.DirectPlayCreate(&none, &first, nullptr);
  if (result != dp::DP_OK) return result;
  // A success code with no object is still treated as a failure, so the caller never gets a null
  // interface.
  if (first == nullptr) return dp::DPERR_GENERIC;
  void* three = nullptr;
  result = first->QueryInterface(dp::IID_IDirectPlay3A, &three);
  // Under COM rules a successful QueryInterface holds its own reference, so the base reference is
  // dropped whether or not the query worked. On success the caller owns the single reference in
  // *out.
  first->Release();
  if (result != dp::DP_OK) return result;
  // A success code from the query with no pointer counts as no interface.
  if (three == nullptr) return dp::DPERR_NOINTERFACE;
  *out = static_cast<dp::IDirectPlay3A*>(three);
  return dp::DP_OK;
}

dp::HRESULT CreateLobby2A(const dp::TDirectPlayEntryPoints& entry, dp::IDirectPlayLobby2A** out) {
  if (out == nullptr) return dp::DPERR_INVALIDPARAMS;
  *out = nullptr;
  if (!entry.DirectPlayLobbyCreateA) return kBindingMissing;
  dp::GUID none = dp::GUID_NULL;
  dp::IDirectPlayLobbyA* first = nullptr;
  // The lobby is created with no connection data (null pointer, size 0).
  dp::HRESULT result = entry.DirectPlayLobbyCreateA(&none, &first, nullptr, nullptr, 0);
  if (result != dp::DP_OK) return result;
  if (first == nullptr) return dp::DPERR_GENERIC;
  void* two = nullptr;
  result = first->QueryInterface(dp::IID_IDirectPlayLobby2A, &two);
  first->Release();
  if (result != dp::DP_OK) return result;
  if (two == nullptr) return dp::DPERR_NOINTERFACE;
  *out = static_cast<dp::IDirectPlayLobby2A*>(two);
  return dp::DP_OK;
}

}  // namespace kvx
