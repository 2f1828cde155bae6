// An in-memory TServerView for tests and the scenario runner: keeps every list's lines
// (the newest kMaxListLines), the bars, the check boxes, the error boxes shown and the pages.
#pragma once
#include <array>
#include <deque>
#include <string>
#include <vector>

#include "replayer/engine/server_view.h"

namespace kvx {

class TFakeView : public TServerView {
 public:
  struct TLine {
    std::string Text;
    std::uintptr_t Data = 0;
  };
  struct TBar {
    int Position = 0;
    int Maximum = 100;
    int Frequency = 1;
    bool Enabled = true;
  };

  TFakeView();

  void AddLine(TViewList list, const std::string& line, std::uintptr_t data = 0) override;
  void ClearList(TViewList list) override;
  void SetPosition(TViewBar bar, int position) override;
  int Position(TViewBar bar) const override;
  void SetMaximum(TViewBar bar, int maximum) override;
  int Maximum(TViewBar bar) const override;
  void SetFrequency(TViewBar bar, int frequency) override;
  void SetEnabled(TViewBar bar, bool enabled) override;
  void SetGameTime(const std::string& text) override { GameTime = text; }
  bool Checked(TViewCheck box) const override;
  void SetChecked(TViewCheck box, bool checked) override;
  void ShowError(const std::string& text) override;
  void ShowPage(TServerPage page) override;
  void EndProgram() override { Ended = true; }

  const std::deque<TLine>& Lines(TViewList list) const { return FLists[Index(list)]; }
  std::vector<std::string> Texts(TViewList list) const;
  bool HasLine(TViewList list, const std::string& text) const;
  const TBar& Bar(TViewBar bar) const { return FBars[static_cast<std::size_t>(bar)]; }

  std::vector<std::string> Errors;
  std::string GameTime;            // the text beside the position slider
  std::vector<TServerPage> Pages;  // every page shown, in order
  bool Ended = false;

 private:
  static std::size_t Index(TViewList list) { return static_cast<std::size_t>(list); }

  std::array<std::deque<TLine>, kViewListCount> FLists;
  std::array<TBar, kViewBarCount> FBars;
  std::array<bool, kViewCheckCount> FChecks{};
};

}  // namespace kvx
