// The platform's DirectPlay library behind the recorder: loaded by its full path in the system
// directory (never ourselves), its entry points looked up at each call.
#pragma once
#include <string>

#include "platform/dplay.h"
#include "platform/modules.h"

namespace kvx::recorder {

inline constexpr char kRealLibraryName[] = "dplayx.dll";

// The system directory's library, or none when it cannot be loaded or the load gave back our
// own module `self` (which would make every call come back to us).
TLoadedModule LoadRealLibrary(TModuleLoader& loader, TModuleHandle self);

// The two creation entry points of `module`, each found by name when called; a missing one
// answers DPERR_GENERIC. The loader and the module must outlive the binding.
dp::TDirectPlayEntryPoints RealEntryPoints(TModuleLoader& loader, TModuleHandle module);

}  // namespace kvx::recorder
