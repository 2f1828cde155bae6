// The Win32 implementations of the platform services (Windows build only). This header
// does not include windows.h; the program's and the library's start code create these
// and hand them to the logic.
#pragma once
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/game_memory.h"
#include "platform/modules.h"
#include "platform/settings.h"
#include "platform/shared_memory.h"
#include "platform/shell.h"

namespace kvx {

// Registry sections under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, values as REG_SZ.
class TWin32Settings : public TSettingsProvider {
 public:
  std::unique_ptr<TSettingsStore> Open(TRegistryHive hive, const std::string& key,
                                       const std::string& section) override;
};

class TWin32Clock : public TClock {
 public:
  std::uint32_t TickCount() override;
};

class TWin32DateTime : public TDateTimeSource {
 public:
  TLocalTime Now() override;
  std::string DateTimeText() override;
  std::string TimeText() override;
  std::string ShortDateFormat() override;
  std::string LongTimeFormat() override;
};

// Page-file-backed named file mappings.
class TWin32SharedMemory : public TSharedMemoryProvider {
 public:
  std::unique_ptr<TSharedMemory> CreateOrOpen(const std::string& name, std::size_t size) override;
  bool NameInUse(const std::string& name, std::size_t size) override;
};

class TWin32Modules : public TModuleLoader {
 public:
  std::string SystemDirectory() override;
  TModuleHandle Load(const std::string& pathOrName) override;
  TEntryPoint FindByName(TModuleHandle module, const std::string& name) override;
  TEntryPoint FindByOrdinal(TModuleHandle module, std::uint16_t ordinal) override;
  void Free(TModuleHandle module) override;
  bool PinModuleContaining(std::uintptr_t address) override;
};

// The memory of the current process.
class TWin32GameMemory : public TGameMemory {
 public:
  std::optional<std::string> Read(std::uintptr_t address, std::size_t count) override;
  std::size_t Write(std::uintptr_t address, const std::string& bytes) override;
};

class TWin32Shell : public TShell {
 public:
  bool Open(const std::string& file, const std::string& arguments, const std::string& directory = {}) override;
};

}  // namespace kvx
