/*
 * Keeps pretend libraries in a map keyed by the lower-cased path or name, each with a fixed
 * handle, a load count and entry points by name and by ordinal. AddModule and AddEntryPoint fill
 * the table, Load and Free move the count, and lookups by handle only see a library whose count is
 * above 0.
 */
#include "platform/fake_modules.h"

#include "wire/textdata.h"

namespace kvx {

TModuleHandle TFakeModules::AddModule(const std::string& pathOrName) {
  TModule& module = FModules[AsciiLowerCase(pathOrName)];
  // Handles look like the base addresses the system hands out: distinct and never 0.
  if (module.Handle == 0) module.Handle = 0x10000000u + 0x10000u * FModules.size();
  return module.Handle;
}

void TFakeModules::AddEntryPoint(const std::string& pathOrName, const std::string& name, std::uint16_t ordinal,
                                 TEntryPoint entry) {
  AddModule(pathOrName);
  // Looked up again by the folded name because AddModule returns only the handle.
  TModule& module = FModules[AsciiLowerCase(pathOrName)];
  if (!name.empty()) module.ByName[name] = entry;
  if (ordinal != 0) module.ByOrdinal[ordinal] = entry;
}

TModuleHandle TFakeModules::Load(const std::string& pathOrName) {
  // Recorded before the lookup, so names that are not in the table also appear in LoadRequests.
  FLoadRequests.push_back(pathOrName);
  auto found = FModules.find(AsciiLowerCase(pathOrName));
  if (found == FModules.end()) return 0;
  ++found->second.Loads;
  return found->second.Handle;
}

TFakeModules::TModule* TFakeModules::Find(TModuleHandle handle) {
  if (handle == 0) return nullptr;
  for (auto& [path, module] : FModules) {
    // A library that is not loaded has no entry points to find.
    if (module.Handle == handle) return module.Loads > 0 ? &module : nullptr;
  }
  return nullptr;
}

TEntryPoint TFakeModules::FindByName(TModuleHandle handle, const std::string& name) {
  TModule* module = Find(handle);
  if (module == nullptr) return nullptr;
  auto entry = module->ByName.find(name);  // entry point names are case-sensitive
  return entry == module->ByName.end() ? nullptr : entry->second;
}

TEntryPoint TFakeModules::FindByOrdinal(TModuleHandle handle, std::uint16_t ordinal) {
  TModule* module = Find(handle);
  if (module == nullptr) return nullptr;
  auto entry = module->ByOrdinal.find(ordinal);
  return entry == module->ByOrdinal.end() ? nullptr : entry->second;
}

void TFakeModules::Free(TModuleHandle handle) {
  TModule* module = Find(handle);
  // Freeing an unknown or unloaded handle changes nothing, because Find returns null for it.
  if (module != nullptr) --module->Loads;
}

bool TFakeModules::PinModuleContaining(std::uintptr_t address) {
  if (FPinFails) return false;
  FPinned.push_back(address);
  return true;
}

int TFakeModules::LoadCount(const std::string& pathOrName) const {
  auto found = FModules.find(AsciiLowerCase(pathOrName));
  return found == FModules.end() ? 0 : found->second.Loads;
}

}  // namespace kvx
