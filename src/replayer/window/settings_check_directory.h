// The Options page's check that the demo directory can take files: a probe file that
// cannot already exist is created and removed again; a directory that refuses it is
// offered for creation. The file system and the question reach it through small seams.
#pragma once
#include <functional>
#include <string>

namespace kvx {

// The file calls the check needs; the window passes the Win32 ones, tests a fake.
class TProbeFileSystem {
 public:
  enum class TCreateResult { Created, Exists, Failed };
  virtual ~TProbeFileSystem() = default;
  // Creates `path` only when no file of that name exists (and closes it again).
  virtual TCreateResult CreateNew(const std::string& path) = 0;
  virtual bool Remove(const std::string& path) = 0;
  // Creates the directory with every missing parent; true when it exists afterwards.
  virtual bool CreateDirectories(const std::string& directory) = 0;
};

struct TCheckDirectoryUi {
  // A Yes/No question; true for Yes.
  std::function<bool(const std::string& question)> Confirm;
  std::function<void(const std::string& text)> ShowError;
};

// "The directory "<dir>" does not exist. Do you want to create it?"
std::string CreateDirectoryQuestion(const std::string& directory);
// Shown when the directory could not be made after Yes.
std::string DirectoryNotCreatedText(const std::string& directory);

// `directory` ends in a backslash or is empty (then the probe goes to the current
// directory). `uniqueToken` (for example the process id and the tick count) makes the probe's
// name one nobody else uses; a name that exists anyway is skipped, never opened or removed.
// Returns true when the directory takes files (or was created on Yes).
bool CheckDirectory(const std::string& directory, TProbeFileSystem& files, const TCheckDirectoryUi& ui,
                    const std::string& uniqueToken);

}  // namespace kvx
