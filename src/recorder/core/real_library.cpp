// Loading the platform's DirectPlay library and reaching its creation entry points.
#include "recorder/core/real_library.h"

#include "wire/logging.h"

namespace kvx::recorder {

TLoadedModule LoadRealLibrary(TModuleLoader& loader, TModuleHandle self) {
  const std::string directory = loader.SystemDirectory();
  // Without a system directory no load is tried at all.
  if (directory.empty()) return {};
  const TModuleHandle handle = loader.Load(SystemLibraryPath(loader, kRealLibraryName));
  TLoadedModule module(loader, handle);
  // A zero handle already means no library; only a real handle equal to ours is dropped.
  if (handle != 0 && handle == self) {
    Log.Add("the system directory gave back the recorder itself");
    module.Reset();
  }
  return module;
}

dp::TDirectPlayEntryPoints RealEntryPoints(TModuleLoader& loader, TModuleHandle module) {
  dp::TDirectPlayEntryPoints points;
  // The loader is captured by reference and the handle by value, so each call looks the entry
  // point up again.
  points.DirectPlayCreate = [&loader, module](dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer) {
    TEntryPoint entry = loader.FindByName(module, "DirectPlayCreate");
    // A missing export is answered with an error instead of being called through a null pointer.
    if (entry == nullptr) return dp::DPERR_GENERIC;
    return reinterpret_cast<dp::DirectPlayCreateFunc>(entry)(sp, out, outer);
  };
  points.DirectPlayLobbyCreateA = [&loader, module](dp::GUID* sp, dp::IDirectPlayLobbyA** out, dp::IUnknown* outer,
                                                    void* data, dp::DWORD size) {
    TEntryPoint entry = loader.FindByName(module, "DirectPlayLobbyCreateA");
    if (entry == nullptr) return dp::DPERR_GENERIC;
    return reinterpret_cast<dp::DirectPlayLobbyCreateAFunc>(entry)(sp, out, outer, data, size);
  };
  return points;
}

}  // namespace kvx::recorder
