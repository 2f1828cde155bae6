// The table of the replayer window's controls.
#include "replayer/window/window_controls.h"

#include <array>

namespace kvx {

namespace {

using K = TControlKind;
using P = TServerPage;

// clang-format off
const std::array kControls = {
  // Provider
  TControlSpec{IdProviderLabel, P::Provider, K::Label, "Label1", "Choose a service provider in the list below:", "", 16, 16, 400, 16},
  TControlSpec{IdLbProviders, P::Provider, K::List, "lbProviders", "", "Select the service provider that you want to use when replaying the demo", 16, 36, 400, 200},
  TControlSpec{IdTimemode, P::Provider, K::Check, "timemode", "Use new timer mode", "Server sync speed after watcher instead of original speed", 16, 246, 300, 20},
  TControlSpec{IdSkippause, P::Provider, K::Check, "Skippause", "Skip pauses", "Skip over pauses in new timer mode", 16, 270, 300, 20},
  TControlSpec{IdButton9, P::Provider, K::Button, "Button9", "&Back", "Return to the file selection screen", 16, 340, 90, 26},
  TControlSpec{IdButton1, P::Provider, K::DefaultButton, "Button1", "&Ok", "Proceeds to the battle room", 525, 340, 90, 26},
  // Lobby
  TControlSpec{IdBattleRoomLabel, P::Lobby, K::BoldLabel, "Label2", "Battle room", "", 16, 8, 200, 16},
  TControlSpec{IdLbPlayers, P::Lobby, K::List, "lbPlayers", "", "Shows a list of players currently in the battle room", 16, 30, 200, 150},
  TControlSpec{IdLbCom, P::Lobby, K::List, "lbCom", "", "Shows what TA is doing", 226, 30, 90, 150},
  TControlSpec{IdLbChat, P::Lobby, K::List, "lbChat", "", "Shows chat messages", 326, 30, 289, 280},
  TControlSpec{IdEdChat, P::Lobby, K::Edit, "edChat", "", "Write your chat messages here to send them to the other players", 16, 320, 499, 22},
  TControlSpec{IdButton4, P::Lobby, K::DefaultButton, "Button4", "Send", "Send the current message", 525, 318, 90, 26},
  TControlSpec{IdButton10, P::Lobby, K::Button, "Button10", "Start TA", "Tries to launch Total Annihilation", 16, 190, 100, 26},
  TControlSpec{IdButton3, P::Lobby, K::Button, "Button3", "Previous", "Return to the protocol selection screen", 16, 350, 90, 26},
  TControlSpec{IdButton2, P::Lobby, K::Button, "Button2", "Launch", "Starts playback with the players currently in the battleroom", 126, 190, 100, 26, true},
  // Loading
  TControlSpec{IdWatcherProgressLabel, P::Loading, K::Label, "Label3", "Watcher progress", "", 16, 10, 200, 16},
  TControlSpec{IdLbLoading, P::Loading, K::List, "lbLoading", "", "", 16, 30, 599, 240},
  TControlSpec{IdServerProgressLabel, P::Loading, K::Label, "Label4", "Server progress", "", 16, 280, 200, 16},
  TControlSpec{IdPbLoading, P::Loading, K::Progress, "pbLoading", "", "", 16, 300, 599, 20},
  TControlSpec{IdButton5, P::Loading, K::Button, "Button5", "Quit", "", 525, 340, 90, 26},
  // Play
  TControlSpec{IdEventsLabel, P::Play, K::Label, "Label5", "Events", "", 16, 10, 200, 16},
  TControlSpec{IdLbEvents, P::Play, K::List, "lbEvents", "", "", 16, 30, 520, 240},
  TControlSpec{IdSpeedLabel, P::Play, K::Label, "Label6", "Speed", "", 556, 10, 60, 16},
  TControlSpec{IdTbSpeed, P::Play, K::TrackBarV, "tbSpeed", "", "", 556, 30, 50, 240},
  TControlSpec{IdGameProgressLabel, P::Play, K::Label, "Label7", "Game progress", "", 16, 280, 200, 16},
  TControlSpec{IdPbGame, P::Play, K::TrackBarH, "pbGame", "", "", 16, 300, 599, 30},
  TControlSpec{IdPbGame2, P::Play, K::Progress, "pbGame2", "", "", 16, 334, 599, 10, true},
  TControlSpec{IdButton8, P::Play, K::Button, "Button8", "Quit", "", 525, 350, 90, 26},
  // LoadFile
  TControlSpec{IdSelectLabel, P::LoadFile, K::Label, "Label8", "Select a demo file to play", "", 16, 8, 260, 16},
  TControlSpec{IdDriveBox, P::LoadFile, K::Combo, "DriveComboBox1", "", "", 16, 28, 260, 200},
  TControlSpec{IdDirectoryListBox1, P::LoadFile, K::List, "DirectoryListBox1", "", "", 16, 56, 125, 222},
  TControlSpec{IdFileListBox1, P::LoadFile, K::List, "FileListBox1", "", "", 151, 56, 125, 222},
  TControlSpec{IdFilterBox, P::LoadFile, K::Combo, "FilterComboBox1", "", "", 16, 286, 260, 120},
  TControlSpec{IdInfoLabel, P::LoadFile, K::Label, "Label9", "Information about the game", "", 290, 8, 325, 16},
  TControlSpec{IdMeGameInfo, P::LoadFile, K::ReadOnlyMemo, "meGameInfo", "", "Shows information about the currently selected game", 290, 28, 325, 280},
  TControlSpec{IdBtUnits, P::LoadFile, K::Button, "btUnits", "&Options", "Enter the Kelvrix Control Panel, where you can select your preferences", 16, 318, 90, 26},
  TControlSpec{IdButton6, P::LoadFile, K::Button, "Button6", "&Comments", "Add comments to current file", 116, 318, 90, 26},
  TControlSpec{IdButton7, P::LoadFile, K::DefaultButton, "Button7", "&Play", "Load the selected demo file and proceed to the DirectPlay protocol selection", 525, 318, 90, 26},
  TControlSpec{IdProductLine, P::LoadFile, K::BoldLabel, "Label30", "Kelvrix records your Total Annihilation games and plays them back", "", 16, 352, 460, 16},
  TControlSpec{IdLabel31, P::LoadFile, K::Link, "Label31", kProductWebPage, "Open our site in your current browser window", 480, 352, 135, 16},
  // Comments
  TControlSpec{IdYourCommentsLabel, P::Comments, K::Label, "Label10", "Your comments", "", 16, 8, 200, 16},
  TControlSpec{IdComments, P::Comments, K::Memo, "Comments", "", "", 16, 28, 599, 140},
  TControlSpec{IdEarlierCommentsLabel, P::Comments, K::Label, "Label11", "Earlier comments", "", 16, 176, 200, 16},
  TControlSpec{IdTidigare, P::Comments, K::ReadOnlyMemo, "tidigare", "", "", 16, 196, 599, 134},
  TControlSpec{IdAddcomment, P::Comments, K::Button, "addcomment", "&Add", "", 425, 340, 90, 26},
  TControlSpec{IdNocomment, P::Comments, K::Button, "Nocomment", "Cancel", "", 525, 340, 90, 26},
  // Options
  TControlSpec{IdOptionsTitle, P::Options, K::BoldLabel, "Label12", "Kelvrix Control Panel", "", 16, 4, 300, 16},
  TControlSpec{IdTADirLabel, P::Options, K::Label, "Label13", "Your TA Directory", "", 16, 24, 300, 16},
  TControlSpec{IdEdTADir, P::Options, K::Edit, "edTADir", "", "", 16, 42, 325, 22},
  TControlSpec{IdTADirNote, P::Options, K::Label, "Label14", "You should only enter something here if the \"Launch TA\" button doesn't work.", "", 16, 66, 325, 30},
  TControlSpec{IdRgUseDir, P::Options, K::Group, "rgUseDir", "Default demo directory", "", 16, 98, 325, 62},
  TControlSpec{IdRgUseDir0, P::Options, K::Radio, "rgUseDir0", "Remember last visited", "", 28, 116, 290, 18},
  TControlSpec{IdRgUseDir1, P::Options, K::Radio, "rgUseDir1", "Use preset", "", 28, 136, 290, 18},
  TControlSpec{IdDemoDirLabel, P::Options, K::Label, "Label15", "Default Kelvrix directory - Recorded files are stored here!", "", 16, 164, 325, 30},
  TControlSpec{IdEdDemoDir, P::Options, K::Edit, "edDemoDir", "", "", 16, 196, 325, 22},
  TControlSpec{IdRecorderGroup, P::Options, K::Group, "GroupBox1", "Recorder settings", "", 16, 224, 325, 122},
  TControlSpec{IdCbfixall, P::Options, K::Check, "cbfixall", "Use .fixall as default", "", 22, 242, 318, 18},
  TControlSpec{IdCbShareMapPos, P::Options, K::Check, "cbShareMapPos", "Share map pos as default", "", 22, 262, 318, 18},
  TControlSpec{IdCbautorec, P::Options, K::Check, "cbautorec", "Record automatically with an appropriate filename", "", 22, 282, 318, 18},
  TControlSpec{IdCbPlayernames, P::Options, K::Check, "cbPlayernames", "Include player names in the auto-recorded filename", "", 22, 302, 318, 18},
  TControlSpec{IdCbCreatetxt, P::Options, K::Check, "cbCreatetxt", "Create txt file acompanying .kvx file", "", 22, 322, 318, 18},
  TControlSpec{IdIntervalLabel, P::Options, K::Label, "Label16", "Uppdate interval for server in ms", "", 350, 24, 265, 16},
  TControlSpec{IdTbinterval, P::Options, K::TrackBarH, "tbinterval", "", "A lower value give faster response but require more CPU", 350, 42, 265, 28},
  TControlSpec{IdIntervalMark10, P::Options, K::Label, "Label17", "10", "", 356, 70, 30, 14},
  TControlSpec{IdIntervalMark100, P::Options, K::Label, "Label18", "100", "", 476, 70, 30, 14},
  TControlSpec{IdIntervalMark200, P::Options, K::Label, "Label19", "200", "", 590, 70, 25, 14},
  TControlSpec{IdSmoothLabel, P::Options, K::Label, "Label20", "Smoothing factor in newtimemode", "", 350, 88, 265, 16},
  TControlSpec{IdTbSmooth, P::Options, K::TrackBarH, "tbSmooth", "", "Higher number gives smoother playback but slower responses, dont use a high smooth factor with a large interval", 350, 106, 265, 28},
  TControlSpec{IdSmoothMark1, P::Options, K::Label, "Label21", "1", "", 356, 134, 30, 14},
  TControlSpec{IdSmoothMark10, P::Options, K::Label, "Label22", "10", "", 602, 134, 13, 14},
  TControlSpec{IdSyncLabel, P::Options, K::Label, "Label23", "Sync speed (100 recommended)", "", 350, 152, 265, 16},
  TControlSpec{IdTbSync, P::Options, K::TrackBarH, "tbSync", "", "", 350, 170, 265, 28},
  TControlSpec{IdSyncMark10, P::Options, K::Label, "Label24", "10", "", 356, 198, 30, 14},
  TControlSpec{IdSyncMark100, P::Options, K::Label, "Label25", "100", "", 476, 198, 30, 14},
  TControlSpec{IdSyncMark200, P::Options, K::Label, "Label26", "200", "", 590, 198, 25, 14},
  TControlSpec{IdSyncNote, P::Options, K::Label, "Label27", "Lower the sync speed if you receive \"Current ack status xx of xx\" when you try to play back a demo. Speed 10 should work for everyone.", "", 350, 216, 265, 58},
  TControlSpec{IdServerGroup, P::Options, K::Group, "GroupBox2", "Recorder and server settings", "", 350, 278, 265, 44},
  TControlSpec{IdCbCompress, P::Options, K::Check, "cbCompress", "Use compression", "You can try and uncheck this if you experience crashes.", 358, 296, 252, 18},
  TControlSpec{IdButton11, P::Options, K::DefaultButton, "Button11", "Ok", "", 435, 350, 80, 26},
  TControlSpec{IdButton12, P::Options, K::Button, "Button12", "Cancel", "", 535, 350, 80, 26},
  // Play: where the playback is in game time, beside "Game progress"
  TControlSpec{IdGameTime, P::Play, K::Readout, "lblGameTime", "", "", 216, 280, 200, 16},
};
// clang-format on

static_assert(kControls.size() == kControlIdEnd - kFirstControlId, "one row per control id");

}  // namespace

// The span views the static table, so it stays valid for the whole run; the rows are grouped by
// page in TControlId order, and IdGameTime's Play row comes last, after the Options rows, matching
// its place in the enum.
std::span<const TControlSpec> WindowControls() { return kControls; }

const TControlSpec* FindControl(int id) {
  // Ids below kFirstControlId, or at or past kControlIdEnd, are turned away before indexing, so
  // the array is never read out of bounds; the static_assert guarantees one row for each id in
  // between.
  if (id < kFirstControlId || id >= kControlIdEnd) return nullptr;
  // The row sits at id - kFirstControlId: IdLbProviders is 1001, so it is index 1, the
  // "lbProviders" row.
  const TControlSpec& row = kControls[static_cast<std::size_t>(id - kFirstControlId)];
  // The static_assert checks only the row count, not the order; comparing the row's Id makes a
  // table that no longer follows the enum return null instead of another control's row.
  return row.Id == id ? &row : nullptr;
}

// Scans the rows in order, comparing the whole name through string_view's `==`, so the match is
// exact and case-sensitive, and the first row with that name is returned.
const TControlSpec* FindControl(std::string_view name) {
  for (const TControlSpec& row : kControls)
    if (name == row.Name) return &row;
  // For example, "lbproviders" in lower case matches nothing and gives null.
  return nullptr;
}

}  // namespace kvx
