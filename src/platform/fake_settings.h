// An in-memory settings store for tests: sections live as long as the provider and are
// shared by every store opened on them, so one test can write as the replayer and read
// as the recorder. Key, section and value names compare without regard to letter case,
// as the registry's do.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/settings.h"

namespace kvx {

class TFakeSettings : public TSettingsProvider {
 public:
  TFakeSettings();
  ~TFakeSettings() override;

  std::unique_ptr<TSettingsStore> Open(TRegistryHive hive, const std::string& key,
                                       const std::string& section) override;

  // Direct access for test set-up and checks.
  void Set(TRegistryHive hive, const std::string& key, const std::string& section, const std::string& name,
           const std::string& text);
  std::optional<std::string> Get(TRegistryHive hive, const std::string& key, const std::string& section,
                                 const std::string& name) const;
  void Remove(TRegistryHive hive, const std::string& key, const std::string& section, const std::string& name);
  bool SectionExists(TRegistryHive hive, const std::string& key, const std::string& section) const;
  // Every later write fails (as a registry without write access would).
  void SetWritesFail(bool fail);

  // Shortcuts for the shared settings section of the current user.
  void SetOption(const std::string& name, const std::string& text);
  std::optional<std::string> GetOption(const std::string& name) const;

  struct TState;

 private:
  std::shared_ptr<TState> FState;
};

}  // namespace kvx
