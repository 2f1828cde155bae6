// Putting a finished file in another file's place in one step, so the target is at every
// moment either its old self or the complete new file.
#pragma once
#include <string>

namespace kvx {

// Moves `from` onto `to`, replacing `to` when it exists. Returns false on failure; both
// files are then left as they were.
bool ReplaceFileAtomically(const std::string& from, const std::string& to);

}  // namespace kvx
