// The library's exports: a thin frame over TRecorderLibrary. The platform's DirectPlay library
// is loaded by full path from the system directory on first use (never ourselves); forwarded
// exports look their target up at every call; no error leaves an export.
#include <windows.h>

#include <exception>

#include "platform/win32/services.h"
#include "recorder/core/real_library.h"
#include "recorder/core/recorder_library.h"
#include "wire/logging.h"

namespace {

using kvx::recorder::TRecorderLibrary;

// The code of the error ".crash" raises for the game's own handler.
constexpr DWORD kCrashRequested = 0xE04B5658;

HMODULE gSelf = nullptr;
struct TFrame;
TFrame* gFrame = nullptr;  // set once the first export call made the frame

struct TFrame {
  kvx::TWin32Settings Settings;
  kvx::TWin32Clock Clock;
  kvx::TWin32DateTime DateTime;
  kvx::TWin32SharedMemory SharedMemory;
  kvx::TWin32Modules Modules;
  kvx::TWin32GameMemory GameMemory;
  kvx::TLoadedModule Real;
  TRecorderLibrary* Library = nullptr;  // lives to the end of the process: proxies refer to it
};

std::string GameDirectory() {
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::string directory(path, length);
  const std::size_t slash = directory.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : directory.substr(0, slash);
}

// Made on the first call of an export (not inside the loader's lock at load time).
TFrame& Frame() {
  static TFrame* frame = [] {
    auto* f = new TFrame;
    f->Real = kvx::recorder::LoadRealLibrary(f->Modules, reinterpret_cast<kvx::TModuleHandle>(gSelf));
    kvx::recorder::TRecorderServices services{f->Settings, f->Clock, f->DateTime, f->SharedMemory,
                                              f->Modules,  f->GameMemory, GameDirectory(), {}};
    services.RaiseToGame = [] { RaiseException(kCrashRequested, EXCEPTION_NONCONTINUABLE, 0, nullptr); };
    f->Library = new TRecorderLibrary(services, kvx::recorder::RealEntryPoints(f->Modules, f->Real.Handle()));
    gFrame = f;
    return f;
  }();
  return *frame;
}

// A forwarded export's target, looked up now.
template <typename F>
F RealEntry(const char* name) {
  TFrame& frame = Frame();
  return reinterpret_cast<F>(frame.Modules.FindByName(frame.Real.Handle(), name));
}

constexpr HRESULT kNoTarget = static_cast<HRESULT>(0x80004005L);  // the platform's generic failure

}  // namespace

extern "C" {
__declspec(dllexport) DWORD gdwDPlaySPRefCount = 0;

HRESULT WINAPI DirectPlayCreate(kvx::dp::GUID* sp, kvx::dp::IDirectPlay** out, kvx::dp::IUnknown* outer) {
  try {
    return Frame().Library->DirectPlayCreate(sp, out, outer);
  } catch (...) {
    return kNoTarget;
  }
}

HRESULT WINAPI DirectPlayLobbyCreateA(kvx::dp::GUID* sp, kvx::dp::IDirectPlayLobbyA** out, kvx::dp::IUnknown* outer,
                                      void* data, DWORD size) {
  try {
    return Frame().Library->DirectPlayLobbyCreateA(sp, out, outer, data, size);
  } catch (...) {
    return kNoTarget;
  }
}

HRESULT WINAPI DirectPlayEnumerateA(void* callback, void* context) {
  try {
    auto f = RealEntry<HRESULT(WINAPI*)(void*, void*)>("DirectPlayEnumerateA");
    return f ? f(callback, context) : kNoTarget;
  } catch (...) {
    return kNoTarget;
  }
}

HRESULT WINAPI DirectPlayEnumerateW(void* callback, void* context) {
  try {
    auto f = RealEntry<HRESULT(WINAPI*)(void*, void*)>("DirectPlayEnumerateW");
    return f ? f(callback, context) : kNoTarget;
  } catch (...) {
    return kNoTarget;
  }
}

HRESULT WINAPI DirectPlayEnumerate(void* callback, void* context) {
  try {
    auto f = RealEntry<HRESULT(WINAPI*)(void*, void*)>("DirectPlayEnumerate");
    return f ? f(callback, context) : kNoTarget;
  } catch (...) {
    return kNoTarget;
  }
}

// The wide lobby is the real one: the game never uses it.
HRESULT WINAPI DirectPlayLobbyCreateW(void* sp, void** out, void* outer, void* data, DWORD size) {
  try {
    auto f = RealEntry<HRESULT(WINAPI*)(void*, void**, void*, void*, DWORD)>("DirectPlayLobbyCreateW");
    return f ? f(sp, out, outer, data, size) : kNoTarget;
  } catch (...) {
    return kNoTarget;
  }
}

HRESULT WINAPI DllCanUnloadNow() { return 0; }

// The library serves no classes.
HRESULT WINAPI DllGetClassObject(REFCLSID, REFIID, LPVOID* out) {
  if (out != nullptr) *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    gSelf = instance;
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    try {
      // Only when an export made the frame. A process that ends gets its files flushed and
      // closed; everything else is left to the system.
      if (gFrame != nullptr) {
        const bool processEnding = reserved != nullptr;
        gFrame->Library->Unload(processEnding);
        if (!processEnding) gFrame->Real.Reset();
      }
    } catch (...) {
    }
  }
  return TRUE;
}
