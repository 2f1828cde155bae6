/*
 * Supplies the clock service with the system's millisecond tick count since startup, which wraps
 * at 32 bits.
 */
#include <windows.h>

#include "platform/win32/services.h"

namespace kvx {

std::uint32_t TWin32Clock::TickCount() { return GetTickCount(); }

}  // namespace kvx
