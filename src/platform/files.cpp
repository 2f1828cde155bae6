#include "platform/files.h"

#include <cstdio>

namespace kvx {

namespace {

class TNativeFileSystem final : public TFileSystem {
 public:
  bool Exists(const std::string& name) override {
    if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
      std::fclose(f);
      return true;
    }
    return false;
  }
};

}  // namespace

TFileSystem& NativeFileSystem() {
  static TNativeFileSystem files;
  return files;
}

}  // namespace kvx
