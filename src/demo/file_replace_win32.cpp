#include <windows.h>

#include "demo/file_replace.h"

namespace kvx {

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  // A plain rename refuses an existing target on Windows; this replaces it in one step
  // and returns only once the move has reached the disk.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace kvx
