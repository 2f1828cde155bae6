// The engine's one timer: the window runs Tick at every timer event (every Interval
// milliseconds while Enabled); tests and the scenario runner call Tick themselves.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>

namespace kvx {

class TServerTimer {
 public:
  using THandler = std::function<void()>;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled) {
    FEnabled = enabled;
    Changed();
  }
  std::uint32_t Interval() const { return FInterval; }
  void SetInterval(std::uint32_t milliseconds) {
    FInterval = milliseconds;
    Changed();
  }
  void SetHandler(THandler handler) { FHandler = std::move(handler); }
  // The window re-arms its system timer when Enabled or Interval change.
  void SetOnChange(std::function<void()> onChange) { FOnChange = std::move(onChange); }

  // Runs the handler once when enabled. A handler that throws stops the timer before the
  // error travels on to whoever shows it, so the box is not shown again at every tick.
  void Tick() {
    if (!FEnabled || !FHandler) return;
    try {
      THandler handler = FHandler;  // the handler may replace itself
      handler();
    } catch (...) {
      SetEnabled(false);
      throw;
    }
  }

 private:
  void Changed() {
    if (FOnChange) FOnChange();
  }

  bool FEnabled = false;
  std::uint32_t FInterval = 100;
  THandler FHandler;
  std::function<void()> FOnChange;
};

}  // namespace kvx
