/*
 * Joins system library paths and implements the wrapper that frees its one held load through its
 * loader.
 */
#include "platform/modules.h"

namespace kvx {

std::string SystemLibraryPath(TModuleLoader& loader, const std::string& fileName) {
  return loader.SystemDirectory() + "\\" + fileName;
}

TLoadedModule& TLoadedModule::operator=(TLoadedModule&& other) noexcept {
  if (this != &other) {
    // Frees this object's own load first, then takes the other's handle through Release so the
    // other no longer frees it.
    Reset();
    FLoader = other.FLoader;
    FHandle = other.Release();
  }
  return *this;
}

TEntryPoint TLoadedModule::FindByName(const std::string& name) const {
  return FHandle != 0 && FLoader != nullptr ? FLoader->FindByName(FHandle, name) : nullptr;
}

TEntryPoint TLoadedModule::FindByOrdinal(std::uint16_t ordinal) const {
  return FHandle != 0 && FLoader != nullptr ? FLoader->FindByOrdinal(FHandle, ordinal) : nullptr;
}

void TLoadedModule::Reset() {
  if (FHandle != 0 && FLoader != nullptr) FLoader->Free(FHandle);
  // Cleared so a second Reset or the destructor never frees the same load twice.
  FHandle = 0;
}

TModuleHandle TLoadedModule::Release() {
  const TModuleHandle handle = FHandle;
  FHandle = 0;
  return handle;
}

}  // namespace kvx
