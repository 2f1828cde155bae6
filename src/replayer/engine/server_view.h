// What the replayer engine needs of its window: the lists, bars and sliders, the two check
// boxes it reads, message boxes and page changes. The window implements it over its controls;
// tests and the scenario runner use TFakeView.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvx {

// The window's list boxes the engine writes to.
enum class TViewList {
  Providers,  // lbProviders: service providers; item data = index into TAServer::Providers()
  Players,    // lbPlayers: players of the session; item data = the player id
  Com,        // lbCom: what the games are doing
  Chat,       // lbChat: chat lines
  Loading,    // lbLoading: watchers' loading progress
  Events,     // lbEvents: playback events
};
inline constexpr std::size_t kViewListCount = 6;

// A list box keeps only its newest lines, so a long replay cannot fill memory.
inline constexpr std::size_t kMaxListLines = 1000;

// Bars and sliders.
enum class TViewBar {
  Loading,  // pbLoading, 0..100
  Game,     // pbGame, the position slider (its change handler seeks)
  Speed,    // tbSpeed, 0..995 (its change handler sets the speed to 1000 - position)
};
inline constexpr std::size_t kViewBarCount = 3;

// Check boxes the engine reads live (and changes on recorded pauses).
enum class TViewCheck {
  TimeMode,  // timemode: "Use new timer mode"
  Compress,  // cbCompress: "Use compression"
};
inline constexpr std::size_t kViewCheckCount = 2;

// The notebook's pages by index, as the window numbers them.
enum class TServerPage : int { Provider = 0, Lobby = 1, Loading = 2, Play = 3, LoadFile = 4, Comments = 5, Options = 6 };

class TServerView {
 public:
  virtual ~TServerView() = default;

  // Appends a line (dropping the oldest beyond kMaxListLines); `data` is the item's object.
  virtual void AddLine(TViewList list, const std::string& line, std::uintptr_t data = 0) = 0;
  virtual void ClearList(TViewList list) = 0;

  // Setting a position never runs the control's change handler from the engine's side:
  // the engine guards its own slider moves (the playback's position flag).
  virtual void SetPosition(TViewBar bar, int position) = 0;
  virtual int Position(TViewBar bar) const = 0;
  virtual void SetMaximum(TViewBar bar, int maximum) = 0;
  virtual int Maximum(TViewBar bar) const = 0;
  virtual void SetFrequency(TViewBar bar, int frequency) = 0;
  virtual void SetEnabled(TViewBar bar, bool enabled) = 0;
  // The game time beside the position slider.
  virtual void SetGameTime(const std::string& text) = 0;

  virtual bool Checked(TViewCheck box) const = 0;
  virtual void SetChecked(TViewCheck box, bool checked) = 0;

  // A modal error box (error icon, OK button).
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowPage(TServerPage page) = 0;
  // The program ends once the current handler returns.
  virtual void EndProgram() = 0;
};

}  // namespace kvx
