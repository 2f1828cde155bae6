// Reading the recorder's settings with its defaults.
#include "recorder/core/recorder_settings.h"

#include "wire/textdata.h"

namespace kvx::recorder {

std::string DirectoryWithSeparator(const std::string& directory) {
  std::string trimmed = AddTrailingBackslash(directory);
  if (trimmed.empty()) return trimmed;
  trimmed.pop_back();  // the backslash AddTrailingBackslash may have added, or the directory's own
  const bool forwardOnly = trimmed.find('/') != std::string::npos && trimmed.find('\\') == std::string::npos;
  if (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) return trimmed;
  // A directory written with forward slashes keeps them.
  return trimmed + (forwardOnly ? '/' : '\\');
}

TRecorderSettings ReadRecorderSettings(TSettingsProvider& provider) {
  TRecorderSettings s;
  std::unique_ptr<TSettingsStore> store = provider.Open(TRegistryHive::CurrentUser, SettingsKey, SettingsSection);
  if (!store) return s;
  s.FixAll = store->ReadBool("fixall", true);
  s.ShareMapPos = store->ReadBool("sharepos", false);
  s.CreateTxt = store->ReadBool("createtxt", false);
  s.AutoRecord = store->ReadBool("autorec", false);
  s.UseCompression = store->ReadBool("usecomp", true);
  s.PlayerNamesInFile = store->ReadBool("playernames", false);
  s.ServerDir = DirectoryWithSeparator(store->ReadString("serverdir", ""));
  s.DemoDir = DirectoryWithSeparator(store->ReadString("defdir", ""));
  s.CallLog = store->ReadBool("calllog", false);
  return s;
}

}  // namespace kvx::recorder
