// Settings kept as texts in the registry, read and written one section at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kvx {

// The key and section that hold the settings shared by the recorder and the replayer.
inline constexpr char SettingsKey[] = "Software\\Marrowbeck\\Kelvrix";
inline constexpr char SettingsSection[] = "Options";

enum class TRegistryHive { CurrentUser, LocalMachine };

// One section (a registry key) of settings. Every value is a text; integers and booleans
// are stored as decimal digits, booleans as "1" or "0". A missing or unreadable value, or
// one that is not a number where a number is wanted, yields the caller's default.
class TSettingsStore {
 public:
  virtual ~TSettingsStore() = default;

  // The stored text, or nothing when the value (or its key) is missing.
  virtual std::optional<std::string> ReadText(const std::string& name) = 0;
  // Creates the section when needed; false when the value could not be stored.
  virtual bool WriteText(const std::string& name, const std::string& text) = 0;

  std::string ReadString(const std::string& name, const std::string& fallback);
  std::int32_t ReadInteger(const std::string& name, std::int32_t fallback);
  // Any number other than 0 is true.
  bool ReadBool(const std::string& name, bool fallback);

  bool WriteString(const std::string& name, const std::string& text);
  bool WriteInteger(const std::string& name, std::int32_t value);
  bool WriteBool(const std::string& name, bool value);
};

// Opens a section: hive\key\section. Opening never creates anything; only a write does.
class TSettingsProvider {
 public:
  virtual ~TSettingsProvider() = default;
  virtual std::unique_ptr<TSettingsStore> Open(TRegistryHive hive, const std::string& key,
                                               const std::string& section) = 0;
};

// A stored text as a 32-bit signed decimal number: optional blanks around, an optional
// sign, at least one digit, nothing else, within range. Anything else is not a number.
std::optional<std::int32_t> ParseSettingInteger(std::string_view text);

}  // namespace kvx
