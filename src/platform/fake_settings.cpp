/*
 * Keeps every section in one state object, a map from a hive-prefixed, lower-cased key and section
 * path to a map of lower-cased value names and their texts. Stores opened through Open and the
 * provider's own Set, Get and Remove all work on that same state, so a value written through one
 * is seen through the others. Stores hold the state by shared pointer and so keep working after
 * the provider is destroyed.
 */
#include "platform/fake_settings.h"

#include "wire/textdata.h"

namespace kvx {

namespace {

// Builds the map key: CurrentUser, key "App" and section "Opts" give hkcu\app\opts, and any hive
// other than CurrentUser gets the hklm prefix.
std::string SectionPath(TRegistryHive hive, const std::string& key, const std::string& section) {
  return (hive == TRegistryHive::CurrentUser ? "hkcu\\" : "hklm\\") + AsciiLowerCase(key) + "\\" + AsciiLowerCase(section);
}

}  // namespace

struct TFakeSettings::TState {
  // section path -> folded value name -> text
  std::map<std::string, std::map<std::string, std::string>> Sections;
  // Checked only by the stores' WriteText; the provider's Set still writes.
  bool WritesFail = false;
};

namespace {

class TFakeSection : public TSettingsStore {
 public:
  TFakeSection(std::shared_ptr<TFakeSettings::TState> state, std::string path)
      : FState(std::move(state)), FPath(std::move(path)) {}

  std::optional<std::string> ReadText(const std::string& name) override {
    auto section = FState->Sections.find(FPath);
    // Reading uses find, never operator[], so a read does not create the section and SectionExists
    // stays false.
    if (section == FState->Sections.end()) return std::nullopt;
    auto value = section->second.find(AsciiLowerCase(name));
    if (value == section->second.end()) return std::nullopt;
    return value->second;
  }

  bool WriteText(const std::string& name, const std::string& text) override {
    if (FState->WritesFail) return false;
    // operator[] creates the section on the first write, as the interface says only a write does.
    FState->Sections[FPath][AsciiLowerCase(name)] = text;
    return true;
  }

 private:
  std::shared_ptr<TFakeSettings::TState> FState;
  std::string FPath;
};

}  // namespace

TFakeSettings::TFakeSettings() : FState(std::make_shared<TState>()) {}
TFakeSettings::~TFakeSettings() = default;

std::unique_ptr<TSettingsStore> TFakeSettings::Open(TRegistryHive hive, const std::string& key,
                                                    const std::string& section) {
  return std::make_unique<TFakeSection>(FState, SectionPath(hive, key, section));
}

void TFakeSettings::Set(TRegistryHive hive, const std::string& key, const std::string& section,
                        const std::string& name, const std::string& text) {
  FState->Sections[SectionPath(hive, key, section)][AsciiLowerCase(name)] = text;
}

std::optional<std::string> TFakeSettings::Get(TRegistryHive hive, const std::string& key,
                                              const std::string& section, const std::string& name) const {
  auto found = FState->Sections.find(SectionPath(hive, key, section));
  if (found == FState->Sections.end()) return std::nullopt;
  auto value = found->second.find(AsciiLowerCase(name));
  if (value == found->second.end()) return std::nullopt;
  return value->second;
}

void TFakeSettings::Remove(TRegistryHive hive, const std::string& key, const std::string& section,
                           const std::string& name) {
  auto found = FState->Sections.find(SectionPath(hive, key, section));
  // Only the value is erased; the section stays, even when empty, so SectionExists still reports
  // it.
  if (found != FState->Sections.end()) found->second.erase(AsciiLowerCase(name));
}

bool TFakeSettings::SectionExists(TRegistryHive hive, const std::string& key, const std::string& section) const {
  return FState->Sections.count(SectionPath(hive, key, section)) != 0;
}

void TFakeSettings::SetWritesFail(bool fail) { FState->WritesFail = fail; }

void TFakeSettings::SetOption(const std::string& name, const std::string& text) {
  Set(TRegistryHive::CurrentUser, SettingsKey, SettingsSection, name, text);
}

std::optional<std::string> TFakeSettings::GetOption(const std::string& name) const {
  return Get(TRegistryHive::CurrentUser, SettingsKey, SettingsSection, name);
}

}  // namespace kvx
