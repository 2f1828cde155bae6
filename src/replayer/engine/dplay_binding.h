// The replayer's late binding of the platform's DirectPlay library: loaded by full path from
// the system directory, never by bare name, with the two creation entry points looked up by
// name at each call. A missing library or entry point gives a failure result, never a call
// through a null pointer.
#pragma once
#include <string>

#include "platform/dplay.h"
#include "platform/modules.h"

namespace kvx {

inline constexpr char kDirectPlayLibrary[] = "dplayx.dll";
// What a call returns when the library or its entry point is missing.
inline constexpr dp::HRESULT kBindingMissing = dp::DPERR_UNAVAILABLE;

class TDirectPlayBinding {
 public:
  // Loads <system directory>\dplayx.dll; the library stays loaded while the binding lives.
  explicit TDirectPlayBinding(TModuleLoader& loader);

  bool Loaded() const { return static_cast<bool>(FModule); }
  const std::string& LibraryPath() const { return FPath; }

  dp::HRESULT DirectPlayCreate(dp::GUID* sp, dp::IDirectPlay** directPlay, dp::IUnknown* outer);
  dp::HRESULT DirectPlayLobbyCreateA(dp::GUID* sp, dp::IDirectPlayLobbyA** lobby, dp::IUnknown* outer, void* data,
                                     dp::DWORD dataSize);
  // Both calls as a binding; valid while this object lives.
  dp::TDirectPlayEntryPoints EntryPoints();

 private:
  std::string FPath;
  TLoadedModule FModule;
};

// The replayer's DirectPlay object: DirectPlayCreate with a null provider, then its
// IDirectPlay3A interface. On failure *out stays null and nothing is left behind.
dp::HRESULT CreateDirectPlay3A(const dp::TDirectPlayEntryPoints& entry, dp::IDirectPlay3A** out);
// A lobby object for address parsing: DirectPlayLobbyCreateA, then IDirectPlayLobby2A.
dp::HRESULT CreateLobby2A(const dp::TDirectPlayEntryPoints& entry, dp::IDirectPlayLobby2A** out);

}  // namespace kvx
