/*
 * Keeps in memory everything a server view is told, so tests can read it back. Lists, bars and
 * check boxes live in arrays indexed by the enum value. The constructor presets the speed bar and
 * two check boxes. Each list holds at most kMaxListLines lines, dropping the oldest first.
 */
#include "replayer/engine/fake_view.h"

#include <algorithm>

namespace kvx {

TFakeView::TFakeView() {
  // The speed bar starts at 900 of 995 with frequency 100 and enabled. The other bars keep the
  // TBar defaults of 0, 100, 1 and enabled.
  FBars[static_cast<std::size_t>(TViewBar::Speed)] = TBar{900, 995, 100, true};
  // TimeMode and Compress start checked; every other box starts false from FChecks'
  // value-initialisation.
  FChecks[static_cast<std::size_t>(TViewCheck::TimeMode)] = true;
  FChecks[static_cast<std::size_t>(TViewCheck::Compress)] = true;
}

void TFakeView::AddLine(TViewList list, const std::string& line, std::uintptr_t data) {
  auto& lines = FLists[Index(list)];
  lines.push_back(TLine{line, data});
  while (lines.size() > kMaxListLines) lines.pop_front();
}

void TFakeView::ClearList(TViewList list) { FLists[Index(list)].clear(); }

void TFakeView::SetPosition(TViewBar bar, int position) { FBars[static_cast<std::size_t>(bar)].Position = position; }
int TFakeView::Position(TViewBar bar) const { return FBars[static_cast<std::size_t>(bar)].Position; }
void TFakeView::SetMaximum(TViewBar bar, int maximum) { FBars[static_cast<std::size_t>(bar)].Maximum = maximum; }
int TFakeView::Maximum(TViewBar bar) const { return FBars[static_cast<std::size_t>(bar)].Maximum; }
void TFakeView::SetFrequency(TViewBar bar, int frequency) {
  FBars[static_cast<std::size_t>(bar)].Frequency = frequency;
}
void TFakeView::SetEnabled(TViewBar bar, bool enabled) { FBars[static_cast<std::size_t>(bar)].Enabled = enabled; }

bool TFakeView::Checked(TViewCheck box) const { return FChecks[static_cast<std::size_t>(box)]; }
void TFakeView::SetChecked(TViewCheck box, bool checked) { FChecks[static_cast<std::size_t>(box)] = checked; }

// Errors and pages only accumulate in call order; nothing here clears them.
void TFakeView::ShowError(const std::string& text) { Errors.push_back(text); }
void TFakeView::ShowPage(TServerPage page) { Pages.push_back(page); }

std::vector<std::string> TFakeView::Texts(TViewList list) const {
  std::vector<std::string> texts;
  for (const TLine& line : FLists[Index(list)]) texts.push_back(line.Text);
  return texts;
}

// Needs an exact match of the whole text; the line's Data value is ignored.
bool TFakeView::HasLine(TViewList list, const std::string& text) const {
  const auto& lines = FLists[Index(list)];
  return std::any_of(lines.begin(), lines.end(), [&](const TLine& line) { return line.Text == text; });
}

}  // namespace kvx
