// Libraries and their entry points.
#include <windows.h>

#include "platform/win32/services.h"

namespace kvx {

namespace {

HMODULE AsModule(TModuleHandle module) { return reinterpret_cast<HMODULE>(module); }

}  // namespace

// Returns the system directory without a trailing backslash, or an empty string when it cannot be
// read.
std::string TWin32Modules::SystemDirectory() {
  std::string directory(MAX_PATH, '\0');
  UINT length = GetSystemDirectoryA(directory.data(), static_cast<UINT>(directory.size()));
  if (length >= directory.size()) {
    // Too small: the result is the size needed, terminating zero included.
    directory.assign(length, '\0');
    length = GetSystemDirectoryA(directory.data(), static_cast<UINT>(directory.size()));
    // If the second call still does not fit, it gives up with an empty result; if it fails, it
    // returns 0 and the resize below also leaves the result empty.
    if (length >= directory.size()) return {};
  }
  directory.resize(length);
  // Drops a trailing separator; for example, "C:\" becomes "C:", so callers can always append
  // "\name".
  if (!directory.empty() && directory.back() == '\\') directory.pop_back();
  return directory;
}

TModuleHandle TWin32Modules::Load(const std::string& pathOrName) {
  // An empty name yields the null handle 0 without asking the system.
  if (pathOrName.empty()) return 0;
  return reinterpret_cast<TModuleHandle>(LoadLibraryA(pathOrName.c_str()));
}

TEntryPoint TWin32Modules::FindByName(TModuleHandle module, const std::string& name) {
  if (module == 0 || name.empty()) return nullptr;
  return reinterpret_cast<TEntryPoint>(GetProcAddress(AsModule(module), name.c_str()));
}

TEntryPoint TWin32Modules::FindByOrdinal(TModuleHandle module, std::uint16_t ordinal) {
  if (module == 0 || ordinal == 0) return nullptr;
  // MAKEINTRESOURCEA puts the ordinal in the low word of the name pointer, which GetProcAddress
  // reads as an ordinal. Ordinal 0 is refused earlier.
  return reinterpret_cast<TEntryPoint>(GetProcAddress(AsModule(module), MAKEINTRESOURCEA(ordinal)));
}

void TWin32Modules::Free(TModuleHandle module) {
  if (module != 0) FreeLibrary(AsModule(module));
}

// Pins the module that holds the address so that it stays loaded until the process ends, whatever
// Free calls follow.
bool TWin32Modules::PinModuleContaining(std::uintptr_t address) {
  HMODULE module = nullptr;
  return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCSTR>(address), &module) != 0;
}

}  // namespace kvx
