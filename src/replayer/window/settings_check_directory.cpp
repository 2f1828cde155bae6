// The demo directory check of the Options page.
#include "replayer/window/settings_check_directory.h"

namespace kvx {

namespace {

// Probe names tried before the directory counts as one that refuses files.
constexpr int kProbeNames = 16;

// Creates a probe file and removes it again. Failed when the directory refuses files.
TProbeFileSystem::TCreateResult Probe(const std::string& directory, TProbeFileSystem& files,
                                      const std::string& token) {
  for (int n = 0; n < kProbeNames; ++n) {
    const std::string path = directory + "__kvxprobe_" + token + "_" + std::to_string(n) + ".tmp";
    const TProbeFileSystem::TCreateResult result = files.CreateNew(path);
    if (result == TProbeFileSystem::TCreateResult::Exists) continue;  // somebody else's: leave it alone
    if (result == TProbeFileSystem::TCreateResult::Created) files.Remove(path);
    return result;
  }
  return TProbeFileSystem::TCreateResult::Exists;
}

}  // namespace

std::string CreateDirectoryQuestion(const std::string& directory) {
  return "The directory \"" + directory + "\" does not exist. Do you want to create it?";
}

std::string DirectoryNotCreatedText(const std::string& directory) {
  return "The directory \"" + directory + "\" could not be created.";
}

bool CheckDirectory(const std::string& directory, TProbeFileSystem& files, const TCheckDirectoryUi& ui,
                    const std::string& uniqueToken) {
  // Every name taken means files can be made there: the directory exists.
  if (Probe(directory, files, uniqueToken) != TProbeFileSystem::TCreateResult::Failed) return true;
  if (!ui.Confirm(CreateDirectoryQuestion(directory))) return false;
  if (!files.CreateDirectories(directory)) {
    ui.ShowError(DirectoryNotCreatedText(directory));
    return false;
  }
  return true;
}

}  // namespace kvx
