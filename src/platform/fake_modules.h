// A table of pretend libraries for tests: a library is loadable under the exact path or
// plain name it was added with (letter case ignored, as the file system does), and its
// entry points are found by name or ordinal. Loads are counted per library.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/modules.h"

namespace kvx {

class TFakeModules : public TModuleLoader {
 public:
  TFakeModules() = default;

  std::string SystemDirectory() override { return FSystemDirectory; }
  TModuleHandle Load(const std::string& pathOrName) override;
  TEntryPoint FindByName(TModuleHandle module, const std::string& name) override;
  TEntryPoint FindByOrdinal(TModuleHandle module, std::uint16_t ordinal) override;
  void Free(TModuleHandle module) override;
  // Records the address; succeeds unless SetPinFails(true).
  bool PinModuleContaining(std::uintptr_t address) override;

  void SetSystemDirectory(const std::string& directory) { FSystemDirectory = directory; }
  // Makes a library loadable; adding the same path again returns the same handle.
  TModuleHandle AddModule(const std::string& pathOrName);
  // An entry point of a library added before; an empty name exports by ordinal only,
  // ordinal 0 by name only.
  void AddEntryPoint(const std::string& pathOrName, const std::string& name, std::uint16_t ordinal,
                     TEntryPoint entry);
  // How many loads of the library are not yet freed.
  int LoadCount(const std::string& pathOrName) const;
  // Every Load call in order, as the caller spelled the path.
  const std::vector<std::string>& LoadRequests() const { return FLoadRequests; }
  const std::vector<std::uintptr_t>& Pinned() const { return FPinned; }
  void SetPinFails(bool fail) { FPinFails = fail; }

 private:
  struct TModule {
    TModuleHandle Handle = 0;
    int Loads = 0;
    std::map<std::string, TEntryPoint> ByName;
    std::map<std::uint16_t, TEntryPoint> ByOrdinal;
  };
  TModule* Find(TModuleHandle handle);

  std::string FSystemDirectory = "C:\\windows\\system32";
  std::map<std::string, TModule> FModules;  // by folded path or name
  std::vector<std::string> FLoadRequests;
  std::vector<std::uintptr_t> FPinned;
  bool FPinFails = false;
};

}  // namespace kvx
