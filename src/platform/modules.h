// Loading libraries and looking up their entry points.
#pragma once
#include <cstdint>
#include <string>

namespace kvx {

// A loaded library; 0 is none. The Win32 side uses the module's base address.
using TModuleHandle = std::uintptr_t;
// An entry point as found; callers cast it to the function type they know it has.
using TEntryPoint = void (*)();

class TModuleLoader {
 public:
  virtual ~TModuleLoader() = default;
  // The system directory without a final backslash, e.g. "C:\windows\system32"; empty
  // when the system cannot say.
  virtual std::string SystemDirectory() = 0;
  // A full path loads exactly that file; a plain name goes through the normal library
  // search (the program's directory first). Each successful load must be paired with a
  // Free. 0 when the library cannot be loaded.
  virtual TModuleHandle Load(const std::string& pathOrName) = 0;
  // Null when the module is none or lacks the entry point.
  virtual TEntryPoint FindByName(TModuleHandle module, const std::string& name) = 0;
  virtual TEntryPoint FindByOrdinal(TModuleHandle module, std::uint16_t ordinal) = 0;
  // Undoes one Load; ignores none.
  virtual void Free(TModuleHandle module) = 0;
  // Keeps the loaded library holding `address` in memory until the process ends, whatever
  // frees it later (for code the program is made to jump into). False when that cannot be done.
  virtual bool PinModuleContaining(std::uintptr_t /*address*/) { return false; }
};

// The full path of a library in the system directory: the directory, "\", the file name.
std::string SystemLibraryPath(TModuleLoader& loader, const std::string& fileName);

// Owns one load of a library and frees it when destroyed, unless released.
class TLoadedModule {
 public:
  TLoadedModule() = default;
  TLoadedModule(TModuleLoader& loader, TModuleHandle handle) : FLoader(&loader), FHandle(handle) {}
  ~TLoadedModule() { Reset(); }
  TLoadedModule(TLoadedModule&& other) noexcept : FLoader(other.FLoader), FHandle(other.Release()) {}
  TLoadedModule& operator=(TLoadedModule&& other) noexcept;
  TLoadedModule(const TLoadedModule&) = delete;
  TLoadedModule& operator=(const TLoadedModule&) = delete;

  TModuleHandle Handle() const { return FHandle; }
  explicit operator bool() const { return FHandle != 0; }
  TEntryPoint FindByName(const std::string& name) const;
  TEntryPoint FindByOrdinal(std::uint16_t ordinal) const;
  // Frees the library now.
  void Reset();
  // Keeps the library loaded for good; returns its handle.
  TModuleHandle Release();

 private:
  TModuleLoader* FLoader = nullptr;
  TModuleHandle FHandle = 0;
};

}  // namespace kvx
