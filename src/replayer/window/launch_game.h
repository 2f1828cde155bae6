// "Start TA" on the Lobby page: where the game lives, which network argument it gets, and,
// for TCP/IP, which of this machine's addresses the watchers' games should use.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dplay.h"
#include "platform/settings.h"
#include "platform/shell.h"

namespace kvx {

inline constexpr char kGameUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr char kGameUninstallSection[] = "Total Annihilation";
inline constexpr char kGameProgramName[] = "totala.exe";
inline constexpr char kNoGameDirectoryText[] =
    "Unable to find your TA Directory. Enter it manually on the options screen";
inline constexpr char kNoAddressText[] =
    "Your computer does not appear to have an IP address. Please see the readme.txt for further information";
inline constexpr char kSelectAddressCaption[] = "Select IP address..";

// The game's directory: the "TADir" setting without blanks around it, else the "Dir" value
// of the game's uninstall entry (read only; a missing key or value gives nothing).
std::string FindGameDirectory(const std::string& taDir, TSettingsProvider& settings);

// The game's program in `directory` (a final backslash in it is kept: two before the name).
std::string GameProgram(const std::string& directory);

enum class TGameNetwork { Other, Tcp, Ipx, Modem, Serial };
TGameNetwork NetworkOfProvider(const dp::GUID& provider);
// "/n2", "/n3", "/n4"; "/n1:" and the address for TCP/IP; nothing for another provider.
std::string GameArguments(TGameNetwork network, const std::string& address);

// The internet addresses DirectPlay gives for player `id`: the address asked with the size
// protocol (no fixed buffer), then walked by the lobby; each chunk's text read within its
// size. A failing result throws "DPLAY : " + text.
std::vector<std::string> PlayerInternetAddresses(dp::IDirectPlay3A& directPlay, dp::IDirectPlayLobby2A& lobby,
                                                 dp::DPID id);

struct TAddressUi {
  // The modal "Select IP address.." dialog with the first entry selected: the index chosen
  // with Ok, nothing on Cancel.
  std::function<std::optional<int>(const std::vector<std::string>& addresses)> Pick;
  std::function<void(const std::string& text)> ShowError;
};

// None: the no-address box and "localhost"; one: that one without a dialog; several: the
// dialog. Empty when the user cancels.
std::string ChooseAddress(const std::vector<std::string>& addresses, const TAddressUi& ui);

// What "Start TA" needs of the window and the engine.
struct TStartGameContext {
  std::string TADir;               // the setting
  TSettingsProvider& Settings;     // for the uninstall entry
  TShell& Shell;
  bool SessionActive = false;      // a session is hosted
  dp::GUID Provider{};             // its provider
  // The addresses of the replayer's first player (only asked for TCP/IP).
  std::function<std::vector<std::string>()> Addresses;
  TAddressUi Ui;
};

// Starts the game as "Start TA" does; false when nothing was started (no directory, the
// dialog cancelled, the shell refused: each but the cancel told in an error box).
bool StartGame(TStartGameContext& context);

// The error box text when the shell cannot start the game.
std::string GameNotStartedText(const std::string& program);

}  // namespace kvx
