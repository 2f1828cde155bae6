// Registry sections as settings: HKCU or HKLM, key\section, every value a REG_SZ text.
#include <windows.h>

#include <algorithm>

#include "platform/win32/services.h"

namespace kvx {

namespace {

class TRegistrySection : public TSettingsStore {
 public:
  TRegistrySection(HKEY root, std::string path) : FRoot(root), FPath(std::move(path)) {}

  std::optional<std::string> ReadText(const std::string& name) override {
    HKEY key = nullptr;
    if (RegOpenKeyExA(FRoot, FPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::string> text = QueryText(key, name);
    RegCloseKey(key);
    return text;
  }

  bool WriteText(const std::string& name, const std::string& text) override {
    HKEY key = nullptr;
    if (RegCreateKeyExA(FRoot, FPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    // A registry text ends at its first zero byte; store exactly what will be read back.
    const std::string stored = text.substr(0, text.find('\0'));
    const LONG result = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.c_str()),
                                       static_cast<DWORD>(stored.size() + 1));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
  }

 private:
  static std::optional<std::string> QueryText(HKEY key, const std::string& name) {
    // The value may grow between asking its size and reading it; try again then.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD type = 0;
      DWORD size = 0;
      if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
      std::string buffer(size, '\0');
      DWORD got = size;
      const LONG result = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), &got);
      if (result == ERROR_MORE_DATA) continue;
      if (result != ERROR_SUCCESS) return std::nullopt;
      buffer.resize(std::min<DWORD>(got, size));
      switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
          return buffer.substr(0, buffer.find('\0'));
        case REG_DWORD:
          // Written by hand as a number: read it as the text it stands for.
          if (buffer.size() == 4) {
            const std::uint32_t value = static_cast<std::uint8_t>(buffer[0]) |
                                        static_cast<std::uint8_t>(buffer[1]) << 8 |
                                        static_cast<std::uint8_t>(buffer[2]) << 16 |
                                        static_cast<std::uint32_t>(static_cast<std::uint8_t>(buffer[3])) << 24;
            return std::to_string(static_cast<std::int32_t>(value));
          }
          return std::nullopt;
        default:
          return std::nullopt;  // not a text: as if missing, so the default applies
      }
    }
    return std::nullopt;
  }

  HKEY FRoot;
  std::string FPath;
};

}  // namespace

std::unique_ptr<TSettingsStore> TWin32Settings::Open(TRegistryHive hive, const std::string& key,
                                                     const std::string& section) {
  HKEY root = hive == TRegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  std::string path = key;
  if (!section.empty()) path += (path.empty() ? "" : "\\") + section;
  return std::make_unique<TRegistrySection>(root, std::move(path));
}

}  // namespace kvx
