// Reading a player's name out of the block the platform's GetPlayerName returns.
#pragma once
#include <string>

#include "platform/dplay.h"

namespace kvx::recorder {

// The long name of the name record at the start of the block (the short name when there is no
// long one). A text is taken only where the record's pointer lies inside the block, behind the
// record, and only up to the block's end; anything else gives an empty name.
std::string NameFromRecord(const void* block, dp::DWORD size);

}  // namespace kvx::recorder
