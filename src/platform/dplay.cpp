/*
 * Defines IsNullGuid, treating a null pointer and GUID_NULL alike.
 */
#include "platform/dplay.h"

namespace kvx::dp {

bool IsNullGuid(const GUID* guid) { return guid == nullptr || *guid == GUID_NULL; }

}  // namespace kvx::dp
