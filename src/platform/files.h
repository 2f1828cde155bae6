// What the recorder asks the file system about names (the demo directory's existing files).
// The call log notes every answer and its player gives the same answers back.
#pragma once
#include <string>

namespace kvx {

class TFileSystem {
 public:
  virtual ~TFileSystem() = default;
  // True when a file of this name can be opened for reading (a taken demo name).
  virtual bool Exists(const std::string& name) = 0;
};

// The process's own file system.
TFileSystem& NativeFileSystem();

}  // namespace kvx
