// The replayer's settings record and how it travels to and from the settings section the
// recorder reads too: every value as text, each read falling back to its default when it is
// missing, not a number or outside the range its control offers.
#pragma once
#include <cstdint>
#include <string>

#include "platform/settings.h"
#include "replayer/engine/taserver_settings.h"

namespace kvx {

struct TOptions {
  std::string TADir;            // "TADir": the game's directory; empty: the game's uninstall entry
  std::int32_t UseDir = 0;      // "usedir": browser start: 0 the last visited, 1 DefDir
  std::string DefDir;           // "defdir": the preset demo directory
  std::string LastDir;          // "lastdir": the directory shown when last saved
  std::int32_t Sync = 10;       // "sync", 1..20
  std::int32_t Interval = 90;   // "interval", 0..200 ms
  std::int32_t Smooth = 3;      // "smooth", 1..10
  std::int32_t LastProt = -1;   // "lastprot": provider index last chosen; -1 none
  std::int32_t TickBase = 0;    // not stored: playback's run-time value
  bool UseComp = true;          // "usecomp"
  bool NewTime = true;          // "newtime" (and "newtimer")
  bool FixAll = false;          // "fixall"
  bool AutoRec = false;         // "autorec"
  bool PlayerNames = false;     // "playernames"
  bool SkipPause = true;        // "skippause"
  bool CreateTxt = false;       // "createtxt"
  bool SharePos = false;        // "sharepos"
};

// Ranges of the numeric settings (the Options page's controls offer no more).
inline constexpr std::int32_t kSyncMin = 1, kSyncMax = 20;
inline constexpr std::int32_t kIntervalMin = 0, kIntervalMax = 200;
inline constexpr std::int32_t kSmoothMin = 1, kSmoothMax = 10;

// Reads every value the replayer uses ("newtimer" first, then "newtime", which decides).
TOptions LoadOptions(TSettingsStore& store);

// "serverdir": the program's own directory with a final backslash, written at every start
// so the recorder finds the files kept beside the replayer. False when it cannot be written.
bool WriteServerDir(TSettingsStore& store, const std::string& programDirectory);

// Writes every field under its value name; "lastdir" gets `lastDir` (the directory the
// browser shows, or in control-panel mode the value as loaded). False when a write failed.
bool SaveOptions(TSettingsStore& store, const TOptions& options, const std::string& lastDir);

// The part of the record the replayer engine reads.
TServerSettings ServerSettingsOf(const TOptions& options);
// The engine's settings read from the settings section by the same rules (out-of-range values
// give the defaults).
TServerSettings ReadServerSettings(TSettingsStore& store);

}  // namespace kvx
