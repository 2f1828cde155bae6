// The engine's settings are a part of the window's settings record, read by the same rules.
#include "replayer/taserver_settings.h"

#include "replayer/settings_options.h"

namespace kvx {

TServerSettings ReadServerSettings(TSettingsStore& store) { return ServerSettingsOf(LoadOptions(store)); }

}  // namespace kvx
