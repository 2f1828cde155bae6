// The replayer window's controls as data: page, kind, name, caption, hint and place in
// pixels of the 631 x 403 client area. The Win32 side creates them from this table, the
// probe of the window tests names them by it, and the page switch shows a page's rows.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

#include "replayer/engine/server_view.h"

namespace kvx {

inline constexpr char kWindowCaption[] = "Kelvrix replayer 0.98\xDF";
inline constexpr char kWindowClass[] = "TfmMain";
inline constexpr int kClientWidth = 631;
inline constexpr int kClientHeight = 403;
// The status bar takes the bottom of the client area; the pages the rest.
inline constexpr int kStatusBarHeight = 20;
inline constexpr int kPageHeight = kClientHeight - kStatusBarHeight;
inline constexpr char kProductWebPage[] = "https://kelvrix.org/";

enum class TControlKind {
  Label,
  Readout,        // a label whose text the program sets as it runs (no caption of its own)
  BoldLabel,
  Link,           // a label that opens the product's web page
  Button,
  DefaultButton,  // Enter on the page presses it
  Check,
  Radio,
  Group,
  List,
  Edit,
  Memo,
  ReadOnlyMemo,
  Combo,
  TrackBarH,
  TrackBarV,
  Progress,
};

// Control ids: the table's rows in order from kFirstControlId.
enum TControlId : int {
  kFirstControlId = 1000,
  // Provider
  IdProviderLabel = kFirstControlId, IdLbProviders, IdTimemode, IdSkippause, IdButton9, IdButton1,
  // Lobby
  IdBattleRoomLabel, IdLbPlayers, IdLbCom, IdLbChat, IdEdChat, IdButton4, IdButton10, IdButton3, IdButton2,
  // Loading
  IdWatcherProgressLabel, IdLbLoading, IdServerProgressLabel, IdPbLoading, IdButton5,
  // Play
  IdEventsLabel, IdLbEvents, IdSpeedLabel, IdTbSpeed, IdGameProgressLabel, IdPbGame, IdPbGame2, IdButton8,
  // LoadFile
  IdSelectLabel, IdDriveBox, IdDirectoryListBox1, IdFileListBox1, IdFilterBox, IdInfoLabel, IdMeGameInfo,
  IdBtUnits, IdButton6, IdButton7, IdProductLine, IdLabel31,
  // Comments
  IdYourCommentsLabel, IdComments, IdEarlierCommentsLabel, IdTidigare, IdAddcomment, IdNocomment,
  // Options
  IdOptionsTitle, IdTADirLabel, IdEdTADir, IdTADirNote, IdRgUseDir, IdRgUseDir0, IdRgUseDir1, IdDemoDirLabel,
  IdEdDemoDir, IdRecorderGroup, IdCbfixall, IdCbShareMapPos, IdCbautorec, IdCbPlayernames, IdCbCreatetxt,
  IdIntervalLabel, IdTbinterval, IdIntervalMark10, IdIntervalMark100, IdIntervalMark200, IdSmoothLabel, IdTbSmooth,
  IdSmoothMark1, IdSmoothMark10, IdSyncLabel, IdTbSync, IdSyncMark10, IdSyncMark100, IdSyncMark200, IdSyncNote,
  IdServerGroup, IdCbCompress, IdButton11, IdButton12,
  // Play, added later (appended, so the earlier controls keep their ids)
  IdGameTime,
  kControlIdEnd
};

struct TControlSpec {
  int Id;
  TServerPage Page;
  TControlKind Kind;
  const char* Name;
  const char* Caption;
  const char* Hint;  // shown in the status bar while the pointer rests on the control
  int X, Y, Width, Height;
  bool Hidden = false;  // never shown (kept for the engine or later use)
};

std::span<const TControlSpec> WindowControls();
// The row of a control id or name; null when there is none.
const TControlSpec* FindControl(int id);
const TControlSpec* FindControl(std::string_view name);

// Ranges and start positions of the sliders and bars.
struct TSliderRange {
  int Min, Max, Frequency, Initial;
};
inline constexpr TSliderRange kSpeedRange{0, 995, 100, 900};
inline constexpr TSliderRange kLoadingRange{0, 100, 10, 0};
inline constexpr TSliderRange kIntervalRange{0, 200, 10, 90};
inline constexpr TSliderRange kSmoothRange{1, 10, 1, 3};
inline constexpr TSliderRange kSyncRange{1, 20, 1, 10};

// The product's filters of the file list: shown text and mask.
struct TFileFilter {
  const char* Text;
  const char* Mask;
};
inline constexpr TFileFilter kFileFilters[] = {{"Kelvrix files (*.kvx)", "*.kvx"}, {"All files (*.*)", "*.*"}};

}  // namespace kvx
