// The library's exports. Until the proxy lands, every entry point forwards straight to
// the platform's DirectPlay library, loaded by full path from the system directory.
#include <windows.h>

namespace {
// Handle of the real library: loaded on the first export call, then reused, and freed at process
// detach.
HMODULE g_real = nullptr;

FARPROC RealProc(const char* name) {
  if (!g_real) {
    char dir[MAX_PATH];
    UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    // The bound leaves room for "\dplayx.dll": 11 characters plus the terminator make 12. With
    // MAX_PATH 260, a directory of at most 247 characters is accepted.
    if (n == 0 || n >= MAX_PATH - 12) return nullptr;
    lstrcatA(dir, "\\dplayx.dll");
    HMODULE h = LoadLibraryA(dir);
    HMODULE self = nullptr;
    // Finds this module's own handle from the address of one of its functions, without changing
    // its reference count.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&RealProc), &self);
    // A failed load (null) never equals `self`, but it also leaves g_real null. In both cases
    // every later call tries the load again.
    if (h == self) {  // never forward to ourselves
      if (h) FreeLibrary(h);
      return nullptr;
    }
    g_real = h;
  }
  return g_real ? GetProcAddress(g_real, name) : nullptr;
}

// Entry points are looked up untyped; the casts go through void* to say so.
template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(RealProc(name)));
}

// The platform's generic failure code, equal to E_FAIL. It is returned when the real entry point
// cannot be found.
constexpr HRESULT kDpErrGeneric = static_cast<HRESULT>(0x80004005L);
}  // namespace

extern "C" {
// Exported as data under the name the real library uses; nothing here changes it.
__declspec(dllexport) DWORD gdwDPlaySPRefCount = 0;

HRESULT WINAPI DirectPlayCreate(void* guid, void** out, void* outer) {
  auto f = Real<HRESULT(WINAPI*)(void*, void**, void*)>("DirectPlayCreate");
  return f ? f(guid, out, outer) : kDpErrGeneric;
}
HRESULT WINAPI DirectPlayEnumerateA(void* cb, void* ctx) {
  auto f = Real<HRESULT(WINAPI*)(void*, void*)>("DirectPlayEnumerateA");
  return f ? f(cb, ctx) : kDpErrGeneric;
}
HRESULT WINAPI DirectPlayEnumerateW(void* cb, void* ctx) {
  auto f = Real<HRESULT(WINAPI*)(void*, void*)>("DirectPlayEnumerateW");
  return f ? f(cb, ctx) : kDpErrGeneric;
}
HRESULT WINAPI DirectPlayEnumerate(void* cb, void* ctx) {
  auto f = Real<HRESULT(WINAPI*)(void*, void*)>("DirectPlayEnumerate");
  return f ? f(cb, ctx) : kDpErrGeneric;
}
HRESULT WINAPI DirectPlayLobbyCreateA(void* guid, void** out, void* outer, void* data, DWORD size) {
  auto f = Real<HRESULT(WINAPI*)(void*, void**, void*, void*, DWORD)>("DirectPlayLobbyCreateA");
  return f ? f(guid, out, outer, data, size) : kDpErrGeneric;
}
HRESULT WINAPI DirectPlayLobbyCreateW(void* guid, void** out, void* outer, void* data, DWORD size) {
  auto f = Real<HRESULT(WINAPI*)(void*, void**, void*, void*, DWORD)>("DirectPlayLobbyCreateW");
  return f ? f(guid, out, outer, data, size) : kDpErrGeneric;
}
HRESULT WINAPI DllCanUnloadNow() {
  auto f = Real<HRESULT(WINAPI*)()>("DllCanUnloadNow");
  // Without the real library the answer is S_FALSE, so the library is reported as not ready to
  // unload.
  return f ? f() : S_FALSE;
}
HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  auto f = Real<HRESULT(WINAPI*)(REFCLSID, REFIID, LPVOID*)>("DllGetClassObject");
  return f ? f(clsid, iid, out) : kDpErrGeneric;
}
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Drops the reference taken by LoadLibraryA.
  if (reason == DLL_PROCESS_DETACH && g_real) FreeLibrary(g_real);
  return TRUE;
}
