// The recorder's settings, read from the shared settings section whenever a session is set up.
#pragma once
#include <string>

#include "platform/settings.h"

namespace kvx::recorder {

struct TRecorderSettings {
  bool FixAll = true;             // "fixall": both game fixes
  bool ShareMapPos = false;       // "sharepos"
  bool CreateTxt = false;         // "createtxt": a text summary beside each demo
  bool AutoRecord = false;        // "autorec"
  bool UseCompression = true;     // "usecomp": changed packets go out compressed
  bool PlayerNamesInFile = false; // "playernames": automatic names list the players
  std::string ServerDir;          // "serverdir", with a final separator
  std::string DemoDir;            // "defdir", with a final separator; empty: the game's directory
  bool CallLog = false;           // "calllog": every DirectPlay call the game makes is logged beside the demos
};

// A missing key or value yields the default; reading never fails.
TRecorderSettings ReadRecorderSettings(TSettingsProvider& provider);

// A directory with a final separator (a backslash unless it already ends in "/" or "\");
// blanks around are dropped and an empty text stays empty.
std::string DirectoryWithSeparator(const std::string& directory);

}  // namespace kvx::recorder
