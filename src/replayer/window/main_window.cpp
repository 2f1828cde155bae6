// The main window: controls made from the table, the engine's view over them, the page
// switch, hints in the status bar, the timer and the one catch-all that turns an error
// into an error box.
#include "replayer/window/main_window.h"

#include <commctrl.h>

#include <exception>

#include "replayer/window/launch_game.h"
#include "replayer/engine/result_text.h"
#include "replayer/window/settings_check_directory.h"
#include "wire/textdata.h"

namespace kvx {

namespace {

// Private window messages: the first runs StartUp once the message loop is going, the second
// destroys the window after the handler that asked has returned.
constexpr UINT kStartMessage = WM_APP + 1;
constexpr UINT kEndMessage = WM_APP + 2;
// Id of the one timer that drives the engine; Handle ignores any other timer id.
constexpr UINT_PTR kEngineTimer = 1;
constexpr char kErrorCaption[] = "Error";
constexpr char kConfirmCaption[] = "Confirm";

// Maps the engine's view lists onto control ids; a value not listed falls back to the events list.
int ViewListId(TViewList list) {
  switch (list) {
    case TViewList::Providers: return IdLbProviders;
    case TViewList::Players: return IdLbPlayers;
    case TViewList::Com: return IdLbCom;
    case TViewList::Chat: return IdLbChat;
    case TViewList::Loading: return IdLbLoading;
    case TViewList::Events: return IdLbEvents;
  }
  return IdLbEvents;
}

// Maps the engine's bars onto control ids; a value not listed falls back to the game slider.
int ViewBarId(TViewBar bar) {
  switch (bar) {
    case TViewBar::Loading: return IdPbLoading;
    case TViewBar::Game: return IdPbGame;
    case TViewBar::Speed: return IdTbSpeed;
  }
  return IdPbGame;
}

struct TClassStyle {
  const char* ClassName;
  DWORD Style;
};

// Class and style for each control kind. Labels, readouts and bold labels share one static style;
// the link adds SS_NOTIFY so its clicks reach Command as STN_CLICKED.
TClassStyle StyleOf(TControlKind kind) {
  switch (kind) {
    case TControlKind::Label:
    case TControlKind::Readout:
    case TControlKind::BoldLabel: return {"STATIC", SS_LEFT | SS_NOPREFIX};
    case TControlKind::Link: return {"STATIC", SS_LEFT | SS_NOTIFY | SS_NOPREFIX};
    case TControlKind::Button: return {"BUTTON", BS_PUSHBUTTON | WS_TABSTOP};
    case TControlKind::DefaultButton: return {"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP};
    case TControlKind::Check: return {"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP};
    case TControlKind::Radio: return {"BUTTON", BS_AUTORADIOBUTTON | WS_TABSTOP};
    case TControlKind::Group: return {"BUTTON", BS_GROUPBOX};
    case TControlKind::List:
      return {"LISTBOX", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP};
    case TControlKind::Edit: return {"EDIT", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP};
    case TControlKind::Memo:
      return {"EDIT", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_BORDER | WS_TABSTOP};
    case TControlKind::ReadOnlyMemo:
      return {"EDIT", ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY | WS_VSCROLL | WS_BORDER | WS_TABSTOP};
    case TControlKind::Combo: return {"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP};
    case TControlKind::TrackBarH: return {TRACKBAR_CLASSA, TBS_HORZ | TBS_AUTOTICKS | WS_TABSTOP};
    case TControlKind::TrackBarV: return {TRACKBAR_CLASSA, TBS_VERT | TBS_AUTOTICKS | WS_TABSTOP};
    case TControlKind::Progress: return {PROGRESS_CLASSA, 0};
  }
  return {"STATIC", 0};
}

// The buffer has room for the terminator and is then cut to the count actually copied, which may
// be less than the length first reported; a negative count gives an empty string.
std::string WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthA(hwnd);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int got = GetWindowTextA(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
  return text;
}

// Range first, then ticks, then the position, so the initial value is clamped against the new
// range rather than the control's old one.
void SetSlider(HWND slider, const TSliderRange& range) {
  SendMessageA(slider, TBM_SETRANGEMIN, FALSE, range.Min);
  SendMessageA(slider, TBM_SETRANGEMAX, FALSE, range.Max);
  SendMessageA(slider, TBM_SETTICFREQ, static_cast<WPARAM>(range.Frequency), 0);
  SendMessageA(slider, TBM_SETPOS, TRUE, range.Initial);
}

}  // namespace

TMainWindow::TMainWindow(HINSTANCE instance, std::vector<std::string> arguments)
    : FInstance(instance), FArguments(std::move(arguments)), FRandom(GetTickCount()) {
  FStart = StartRequestOf(FArguments);
}

TMainWindow::~TMainWindow() {
  // The engine first (it holds the DirectPlay object), then the object, then the library.
  FServer.reset();
  if (FDirectPlay != nullptr) FDirectPlay->Release();
  FDirectPlay = nullptr;
  FBinding.reset();
  // The bold font is the one font this window creates; the default GUI font is a stock object and
  // is not deleted.
  if (FBoldFont) DeleteObject(FBoldFont);
}

bool TMainWindow::Create() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = FInstance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassA(&wc)) return false;
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  // The client area has a fixed size; the outer size is derived from it for this style, and the
  // window is centred, pinned to the screen's top-left corner when it is larger than the screen.
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  FWindow = CreateWindowExA(exStyle, kWindowClass, kWindowCaption, style, x < 0 ? 0 : x, y < 0 ? 0 : y, width,
                            height, nullptr, nullptr, FInstance, this);
  if (!FWindow) return false;
  // Some window managers (and none at all) give another client size; force ours.
  RECT client;
  GetClientRect(FWindow, &client);
  if (client.right != kClientWidth || client.bottom != kClientHeight)
    SetWindowPos(FWindow, nullptr, 0, 0, width + kClientWidth - client.right, height + kClientHeight - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER);
  CreateControls();
  ShowWindow(FWindow, SW_SHOWNORMAL);
  UpdateWindow(FWindow);
  // Posting rather than calling lets the window show and the message loop start before settings,
  // files and DirectPlay are set up.
  PostMessageA(FWindow, kStartMessage, 0, 0);
  return true;
}

void TMainWindow::CreateControls() {
  FFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  LOGFONTA bold{};
  GetObjectA(FFont, sizeof bold, &bold);
  bold.lfWeight = FW_BOLD;
  FBoldFont = CreateFontIndirectA(&bold);
  // FControls is indexed by id minus kFirstControlId, one slot per id up to kControlIdEnd.
  FControls.assign(kControlIdEnd - kFirstControlId, nullptr);
  for (const TControlSpec& c : WindowControls()) {
    const TClassStyle cs = StyleOf(c.Kind);
    DWORD style = WS_CHILD | cs.Style;
    // WS_GROUP on the first directory radio button starts its group, so the two directory choices
    // exclude each other.
    if (c.Id == IdRgUseDir0) style |= WS_GROUP;
    HWND hwnd = CreateWindowExA(c.Kind == TControlKind::Edit ? WS_EX_CLIENTEDGE : 0, cs.ClassName, c.Caption, style,
                                c.X, c.Y, c.Width, c.Height, FWindow,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.Id)), FInstance, nullptr);
    // Bold labels and the link get the bold font; every other control gets the default GUI font.
    SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(
                                       c.Kind == TControlKind::BoldLabel || c.Kind == TControlKind::Link ? FBoldFont
                                                                                                       : FFont),
                 FALSE);
    FControls[static_cast<std::size_t>(c.Id - kFirstControlId)] = hwnd;
  }
  SetSlider(Control(IdTbSpeed), kSpeedRange);
  SetSlider(Control(IdTbinterval), kIntervalRange);
  SetSlider(Control(IdTbSmooth), kSmoothRange);
  SetSlider(Control(IdTbSync), kSyncRange);
  SendMessageA(Control(IdPbLoading), PBM_SETRANGE32, kLoadingRange.Min, kLoadingRange.Max);
  // The game slider starts at 0 to 100 with a tick every 10; the engine changes its maximum
  // through SetMaximum.
  SetSlider(Control(IdPbGame), {0, 100, 10, 0});
  // Seeds the remembered speed so the first Scrolled call compares against the slider's initial
  // value.
  FShownSpeedPosition = kSpeedRange.Initial;
  for (const TFileFilter& f : kFileFilters) SendMessageA(Control(IdFilterBox), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.Text));
  SendMessageA(Control(IdFilterBox), CB_SETCURSEL, 0, 0);
  EnableWindow(Control(IdButton6), FALSE);
  EnableWindow(Control(IdButton7), FALSE);

  // The status bar is made outside the table, so it has no slot in FControls; its zero size is
  // replaced when it gets WM_SIZE.
  FStatus = CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, FWindow, nullptr, FInstance,
                            nullptr);
  SendMessageA(FStatus, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
  ShowPage(TServerPage::LoadFile);
}

HWND TMainWindow::Control(int id) const {
  // Ids outside the table's range give null.
  if (id < kFirstControlId || id >= kControlIdEnd) return nullptr;
  return FControls[static_cast<std::size_t>(id - kFirstControlId)];
}

int TMainWindow::Run() {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    // The form sees keys first: Delete on the file browser deletes the selected demo.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_DELETE && FWindow && IsChild(FWindow, msg.hwnd) &&
        FPage == TServerPage::LoadFile) {
      // This runs outside WindowProc and its catch, so errors need their own catch here to reach
      // an error box.
      try {
        DeleteKey();
      } catch (const std::exception& e) {
        ShowError(e.what());
      }
      continue;
    }
    // IsDialogMessage gives Tab, the arrows and Enter (as IDOK) to the controls, as in a dialog.
    if (FWindow && IsDialogMessageA(FWindow, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}

LRESULT CALLBACK TMainWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages that come before WM_NCCREATE find no stored pointer and go to the default procedure.
  TMainWindow* self = reinterpret_cast<TMainWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (msg == WM_NCCREATE) {
    self = static_cast<TMainWindow*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    // FWindow is set here, before CreateWindowExA returns, so handlers run during creation already
    // see it.
    self->FWindow = hwnd;
  }
  if (self == nullptr) return DefWindowProcA(hwnd, msg, wp, lp);
  // The one catch-all: whatever a handler raises is shown in an error box.
  try {
    return self->Handle(msg, wp, lp);
  } catch (const std::exception& e) {
    self->ShowError(e.what());
  } catch (...) {
    self->ShowError("An unexpected error occurred.");
  }
  // After an error box the message counts as handled with 0, whatever the default would have
  // returned.
  return 0;
}

LRESULT TMainWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kStartMessage:
      StartUp();
      return 0;
    case kEndMessage:
      // FEnding stops TimerTick and ArmTimer from acting while the window goes.
      FEnding = true;
      DestroyWindow(FWindow);
      return 0;
    case WM_COMMAND:
      Command(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
      // Only control scroll bars, with a non-zero handle in lp, are passed on; the window's own
      // scroll bars are not.
      if (lp != 0) Scrolled(reinterpret_cast<HWND>(lp));
      return 0;
    case WM_TIMER:
      if (wp == kEngineTimer) TimerTick();
      return 0;
    case WM_SETCURSOR:
      // Every cursor message refreshes the status-bar hint; only the link label gets a hand
      // cursor, and TRUE stops the default from setting the arrow again.
      ShowHintAt();
      if (reinterpret_cast<HWND>(wp) == Control(IdLabel31)) {
        SetCursor(LoadCursor(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lp) == Control(IdLabel31)) {
        // The default procedure supplies the background brush; only the text colour is changed, to
        // blue, for the link.
        const LRESULT brush = DefWindowProcA(FWindow, msg, wp, lp);
        SetTextColor(reinterpret_cast<HDC>(wp), RGB(0, 0, 255));
        return brush;
      }
      break;
    case WM_SIZE:
      // The status bar fits itself to the parent when it is sent WM_SIZE.
      if (FStatus) SendMessageA(FStatus, WM_SIZE, 0, 0);
      return 0;
    case WM_CLOSE:
      // Closing the window saves the settings; Quit and control-panel Ok/Cancel end without it.
      SaveSettings();
      // The engine is freed before the window is destroyed.
      FServer.reset();
      FEnding = true;
      DestroyWindow(FWindow);
      return 0;
    case WM_DESTROY:
      // Every path that destroys the window ends here; killing the timer stops ticks on a window
      // that is going.
      KillTimer(FWindow, kEngineTimer);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(FWindow, msg, wp, lp);
}

// The status bar shows the hint of the control under the pointer (no pop-ups).
void TMainWindow::ShowHintAt() {
  POINT p;
  if (!GetCursorPos(&p) || !ScreenToClient(FWindow, &p)) return;
  // Of the visible controls under the pointer the smallest wins, so a control inside a larger one
  // shows its own hint; group boxes are skipped.
  const TControlSpec* best = nullptr;
  for (const TControlSpec& c : WindowControls()) {
    if (c.Kind == TControlKind::Group) continue;
    HWND hwnd = Control(c.Id);
    if (!IsWindowVisible(hwnd)) continue;
    RECT r;
    GetWindowRect(hwnd, &r);
    MapWindowPoints(nullptr, FWindow, reinterpret_cast<POINT*>(&r), 2);
    if (!PtInRect(&r, p)) continue;
    if (!best || c.Width * c.Height < best->Width * best->Height) best = &c;
  }
  const char* hint = best ? best->Hint : "";
  char shown[512] = {};
  SendMessageA(FStatus, WM_GETTEXT, sizeof shown, reinterpret_cast<LPARAM>(shown));
  // The text is set only when it differs, so the frequent cursor messages do not keep rewriting
  // the same hint.
  if (std::string(shown) != hint) SendMessageA(FStatus, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(hint));
}

void TMainWindow::Command(int id, int code) {
  switch (id) {
    case IDOK: {
      // Enter presses the default button of the page shown.
      for (const TControlSpec& c : WindowControls())
        if (c.Page == FPage && c.Kind == TControlKind::DefaultButton && IsWindowEnabled(Control(c.Id)))
          Command(c.Id, BN_CLICKED);
      return;
    }
    case IdButton7: return Button7Click();
    case IdButton6: return Button6Click();
    case IdBtUnits: return ShowPage(TServerPage::Options);
    case IdLabel31:
      // A click on the link opens the product page through the shell, with no arguments.
      if (code == STN_CLICKED) FShell.Open(kProductWebPage, "");
      return;
    case IdFileListBox1:
      if (code == LBN_SELCHANGE) FileListBox1Click();
      return;
    case IdDirectoryListBox1:
      if (code == LBN_DBLCLK) DirectoryDoubleClick();
      return;
    case IdDriveBox:
      if (code == CBN_SELCHANGE) DriveChanged();
      return;
    case IdFilterBox:
      if (code == CBN_SELCHANGE) FilterChanged();
      return;
    case IdButton1: return Button1Click();
    case IdButton9: return Button9Click();
    case IdButton4: return Button4Click();
    case IdButton3: return Button3Click();
    case IdButton10: return Button10Click();
    case IdButton2:
      // Launch is left to the engine; without an engine the button does nothing.
      if (FServer) FServer->LaunchButton();
      return;
    case IdButton5:
    case IdButton8: return EndProgram();
    case IdAddcomment: return addcommentClick();
    case IdNocomment: return NocommentClick();
    case IdButton11: return Button11Click();
    case IdButton12: return Button12Click();
  }
}

// A slider moved by the user (the engine's own moves send no notification).
void TMainWindow::Scrolled(HWND control) {
  const int position = static_cast<int>(SendMessageA(control, TBM_GETPOS, 0, 0));
  // The remembered positions change even when nothing plays, but the engine is told only during
  // playback.
  const bool playing = FServer && FServer->Phase() == TAServer::TPhase::Playback;
  // A position equal to the remembered one is a repeated notification and is ignored.
  if (control == Control(IdPbGame) && position != FShownGamePosition) {
    FShownGamePosition = position;
    if (playing) FServer->PositionSliderChanged(position);
  } else if (control == Control(IdTbSpeed) && position != FShownSpeedPosition) {
    FShownSpeedPosition = position;
    if (playing) FServer->SpeedSliderChanged(position);
  }
}

void TMainWindow::TimerTick() {
  // An error box shown from inside a tick runs its own message loop; no second tick then.
  if (FInTick || !FServer || FEnding) return;
  FInTick = true;
  try {
    FServer->Timer().Tick();
  } catch (...) {
    // The flag is cleared before the error travels on to WindowProc's error box; otherwise every
    // later tick would be skipped.
    FInTick = false;
    throw;
  }
  FInTick = false;
}

void TMainWindow::ArmTimer() {
  if (!FServer || FEnding) return;
  // Runs on each change of the engine's timer, as hooked up in StartUp; SetTimer with the same id
  // replaces the running timer's interval.
  if (FServer->Timer().Enabled())
    SetTimer(FWindow, kEngineTimer, FServer->Timer().Interval(), nullptr);
  else
    KillTimer(FWindow, kEngineTimer);
}

// ---- TServerView ------------------------------------------------------------------------------

void TMainWindow::AddLine(TViewList list, const std::string& line, std::uintptr_t data) {
  HWND box = Control(ViewListId(list));
  // The oldest lines go first until there is room, so the list holds at most kMaxListLines
  // entries.
  while (SendMessageA(box, LB_GETCOUNT, 0, 0) >= static_cast<LRESULT>(kMaxListLines))
    SendMessageA(box, LB_DELETESTRING, 0, 0);
  const LRESULT index = SendMessageA(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  if (index >= 0) {
    SendMessageA(box, LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data));
    // Scrolls the list to the line just added.
    SendMessageA(box, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
  }
}

void TMainWindow::ClearList(TViewList list) { SendMessageA(Control(ViewListId(list)), LB_RESETCONTENT, 0, 0); }

void TMainWindow::SetPosition(TViewBar bar, int position) {
  HWND control = Control(ViewBarId(bar));
  if (bar == TViewBar::Loading) {
    SendMessageA(control, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    return;
  }
  SendMessageA(control, TBM_SETPOS, TRUE, position);
  // The slider clamps to its range, so the value is read back and remembered: 150 on a 0 to 100
  // slider records 100. This keeps Scrolled from taking the engine's own move for the user's.
  const int shown = static_cast<int>(SendMessageA(control, TBM_GETPOS, 0, 0));
  (bar == TViewBar::Game ? FShownGamePosition : FShownSpeedPosition) = shown;
}

int TMainWindow::Position(TViewBar bar) const {
  HWND control = Control(ViewBarId(bar));
  return static_cast<int>(SendMessageA(control, bar == TViewBar::Loading ? PBM_GETPOS : TBM_GETPOS, 0, 0));
}

void TMainWindow::SetMaximum(TViewBar bar, int maximum) {
  HWND control = Control(ViewBarId(bar));
  if (bar == TViewBar::Loading)
    SendMessageA(control, PBM_SETRANGE32, 0, maximum);
  else
    SendMessageA(control, TBM_SETRANGEMAX, TRUE, maximum);
}

int TMainWindow::Maximum(TViewBar bar) const {
  HWND control = Control(ViewBarId(bar));
  // With FALSE the progress bar returns its upper limit.
  if (bar == TViewBar::Loading) return static_cast<int>(SendMessageA(control, PBM_GETRANGE, FALSE, 0));
  return static_cast<int>(SendMessageA(control, TBM_GETRANGEMAX, 0, 0));
}

void TMainWindow::SetFrequency(TViewBar bar, int frequency) {
  if (bar != TViewBar::Loading)
    SendMessageA(Control(ViewBarId(bar)), TBM_SETTICFREQ, static_cast<WPARAM>(frequency < 1 ? 1 : frequency), 0);
}

void TMainWindow::SetEnabled(TViewBar bar, bool enabled) { EnableWindow(Control(ViewBarId(bar)), enabled); }

void TMainWindow::SetGameTime(const std::string& text) { SetWindowTextA(Control(IdGameTime), text.c_str()); }

bool TMainWindow::Checked(TViewCheck box) const {
  // Any box other than TimeMode means the compress box.
  HWND control = Control(box == TViewCheck::TimeMode ? IdTimemode : IdCbCompress);
  return SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TMainWindow::SetChecked(TViewCheck box, bool checked) {
  HWND control = Control(box == TViewCheck::TimeMode ? IdTimemode : IdCbCompress);
  SendMessageA(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TMainWindow::ShowError(const std::string& text) {
  MessageBoxA(FWindow, text.c_str(), kErrorCaption, MB_OK | MB_ICONERROR);
}

bool TMainWindow::Confirm(const std::string& question) {
  return MessageBoxA(FWindow, question.c_str(), kConfirmCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TMainWindow::ShowPage(TServerPage page) {
  FPage = page;
  // The old page's hint is cleared.
  if (FStatus) SendMessageA(FStatus, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(""));
  for (const TControlSpec& c : WindowControls())
    ShowWindow(Control(c.Id), c.Page == page && !c.Hidden ? SW_SHOW : SW_HIDE);
  // EnterPage fills the page from FOptions after the controls are shown and before focus is set.
  EnterPage(page);
  // Focus the page's first control that takes it, so keys reach the page shown.
  for (const TControlSpec& c : WindowControls()) {
    HWND hwnd = Control(c.Id);
    if (c.Page == page && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd) &&
        (GetWindowLongA(hwnd, GWL_STYLE) & WS_TABSTOP)) {
      SetFocus(hwnd);
      break;
    }
  }
}

void TMainWindow::EndProgram() {
  // The handler that asked runs to its end first.
  FEnding = true;
  // The engine's timer is disabled and the window timer killed at once, so no tick runs before the
  // posted end message arrives.
  if (FServer) FServer->Timer().SetEnabled(false);
  KillTimer(FWindow, kEngineTimer);
  PostMessageA(FWindow, kEndMessage, 0, 0);
}

// ---- start-up, pages, settings -----------------------------------------------------------------

void TMainWindow::StartUp() {
  // Guards against a second start message.
  if (FStarted) return;
  FStarted = true;
  char path[MAX_PATH * 2] = {};
  // One byte less than the buffer is given, so the text stays zero-terminated even when it is cut.
  GetModuleFileNameA(nullptr, path, sizeof path - 1);
  FProgramDirectory = DirectoryOfPath(path);
  // LoadSettings writes FProgramDirectory, so the directory has to be known first.
  LoadSettings();
  FUnitIds = std::make_unique<TUnitIds>(FProgramDirectory + kUnitIdFileName,
                                        [this](TUnitIdProblem problem, const std::string& text) {
                                          // A missing unit id file shows an error box; any other
                                          // problem shows an information box.
                                          if (problem == TUnitIdProblem::FileMissing)
                                            ShowError(text);
                                          else
                                            MessageBoxA(FWindow, text.c_str(), "Information", MB_OK);
                                        });
  ShowPage(TServerPage::LoadFile);
  FillDrives();

  const bool controlPanel = FStart.Mode == TStartMode::ControlPanel;
  // Control-panel mode needs no DirectPlay.
  if (!controlPanel) {
    FBinding = std::make_unique<TDirectPlayBinding>(FModules);
    // Without the library or the DirectPlay object the program ends after the error box, and no
    // engine is made.
    if (!FBinding->Loaded()) {
      ShowError("The DirectPlay library " + FBinding->LibraryPath() + " could not be loaded.");
      EndProgram();
      return;
    }
    const dp::HRESULT result = CreateDirectPlay3A(FBinding->EntryPoints(), &FDirectPlay);
    if (result != dp::DP_OK || FDirectPlay == nullptr) {
      ShowError(EDirectPlayError(result).what());
      EndProgram();
      return;
    }
    TServerServices services{*this, FClock, FBinding->EntryPoints(), [this](std::uint32_t below) {
                               // The engine's random service: a number below `below`, and 0 when
                               // `below` is 0, so the modulo never divides by zero.
                               return below == 0 ? 0u : static_cast<std::uint32_t>(FRandom() % below);
                             }};
    FServer = std::make_unique<TAServer>(FDirectPlay, services, ServerSettingsOf(FOptions));
    // From here on every change of the engine's timer reaches ArmTimer.
    FServer->Timer().SetOnChange([this] { ArmTimer(); });
  }

  switch (FStart.Mode) {
    case TStartMode::ControlPanel:
      ShowPage(TServerPage::Options);
      break;
    case TStartMode::Demo: {
      if (!FStart.DemoDirectory.empty()) ChangeDirectory(FStart.DemoDirectory);
      FillDirectoryAndFiles();
      HWND files = Control(IdFileListBox1);
      const LRESULT index =
          SendMessageA(files, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(FStart.DemoName.c_str()));
      SendMessageA(files, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
      // A file the list does not show (another extension) is shown all the same.
      ShowDemoInfo(FStart.DemoName);
      break;
    }
    case TStartMode::Browser:
      // UseDir 0 reopens the last folder, 1 the default folder; an empty folder leaves the current
      // directory.
      if (FOptions.UseDir == 0 && !FOptions.LastDir.empty()) ChangeDirectory(FOptions.LastDir);
      if (FOptions.UseDir == 1 && !FOptions.DefDir.empty()) ChangeDirectory(FOptions.DefDir);
      FillDirectoryAndFiles();
      break;
  }
}

void TMainWindow::EnterPage(TServerPage page) {
  auto check = [this](int id, bool on) { SendMessageA(Control(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); };
  if (page == TServerPage::Provider) {
    HWND list = Control(IdLbProviders);
    const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
    // A saved provider index outside the list's range selects nothing.
    SendMessageA(list, LB_SETCURSEL, FOptions.LastProt >= 0 && FOptions.LastProt < count ? FOptions.LastProt : -1, 0);
    check(IdTimemode, FOptions.NewTime);
    check(IdSkippause, FOptions.SkipPause);
    check(IdCbCompress, FOptions.UseComp);
  } else if (page == TServerPage::Options) {
    SetWindowTextA(Control(IdEdTADir), FOptions.TADir.c_str());
    SetWindowTextA(Control(IdEdDemoDir), FOptions.DefDir.c_str());
    check(IdRgUseDir0, FOptions.UseDir == 0);
    check(IdRgUseDir1, FOptions.UseDir == 1);
    SendMessageA(Control(IdTbinterval), TBM_SETPOS, TRUE, FOptions.Interval);
    SendMessageA(Control(IdTbSmooth), TBM_SETPOS, TRUE, FOptions.Smooth);
    SendMessageA(Control(IdTbSync), TBM_SETPOS, TRUE, FOptions.Sync);
    check(IdCbfixall, FOptions.FixAll);
    check(IdCbShareMapPos, FOptions.SharePos);
    check(IdCbautorec, FOptions.AutoRec);
    check(IdCbPlayernames, FOptions.PlayerNames);
    check(IdCbCreatetxt, FOptions.CreateTxt);
    check(IdCbCompress, FOptions.UseComp);
    check(IdTimemode, FOptions.NewTime);
    check(IdSkippause, FOptions.SkipPause);
  }
}

void TMainWindow::LoadSettings() {
  FStore = FSettingsProvider.Open(TRegistryHive::CurrentUser, SettingsKey, SettingsSection);
  FOptions = LoadOptions(*FStore);
  // The program's own directory is written on each load; a failure only shows a box, and the
  // loaded options stay.
  if (!WriteServerDir(*FStore, FProgramDirectory))
    ShowError("The settings could not be written to the registry (serverdir).");
}

void TMainWindow::SaveSettings() {
  if (!FStore) return;
  // In control-panel mode the browser never showed the user's folder: keep the one loaded.
  const std::string lastDir = FStart.Mode == TStartMode::ControlPanel ? FOptions.LastDir : CurrentDirectory();
  if (!SaveOptions(*FStore, FOptions, lastDir)) ShowError("The settings could not be written to the registry.");
}

void TMainWindow::Button11Click() {
  auto checked = [this](int id) { return SendMessageA(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; };
  auto slider = [this](int id) { return static_cast<std::int32_t>(SendMessageA(Control(id), TBM_GETPOS, 0, 0)); };
  // Both folders are stored with a trailing backslash.
  FOptions.TADir = AddTrailingBackslash(WindowText(Control(IdEdTADir)));
  FOptions.UseDir = checked(IdRgUseDir1) ? 1 : 0;
  FOptions.DefDir = AddTrailingBackslash(WindowText(Control(IdEdDemoDir)));
  FOptions.Interval = slider(IdTbinterval);
  FOptions.Smooth = slider(IdTbSmooth);
  FOptions.Sync = slider(IdTbSync);
  FOptions.FixAll = checked(IdCbfixall);
  FOptions.SharePos = checked(IdCbShareMapPos);
  FOptions.AutoRec = checked(IdCbautorec);
  FOptions.PlayerNames = checked(IdCbPlayernames);
  FOptions.CreateTxt = checked(IdCbCreatetxt);
  FOptions.UseComp = checked(IdCbCompress);
  FOptions.NewTime = checked(IdTimemode);
  FOptions.SkipPause = checked(IdSkippause);
  TCheckDirectoryUi ui{[this](const std::string& q) { return Confirm(q); },
                       [this](const std::string& e) { ShowError(e); }};
  // The last argument, built from the process id and the tick count, differs between runs.
  CheckDirectory(FOptions.DefDir, Win32ProbeFiles(), ui,
                 std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount()));
  SaveSettings();
  // An engine in an active session keeps its settings; the next session gets them through
  // Button1Click.
  if (FServer && !FServer->Active()) FServer->SetSettings(ServerSettingsOf(FOptions));
  if (FStart.Mode == TStartMode::ControlPanel)
    EndProgram();
  else
    ShowPage(TServerPage::LoadFile);
}

void TMainWindow::Button12Click() {
  if (FStart.Mode == TStartMode::ControlPanel)
    EndProgram();
  else
    ShowPage(TServerPage::LoadFile);
}

// ---- session pages -----------------------------------------------------------------------------

void TMainWindow::Button1Click() {
  if (!FServer) return;
  const LRESULT index = SendMessageA(Control(IdLbProviders), LB_GETCURSEL, 0, 0);
  if (index < 0) return;
  // The item data is an index into the engine's provider list; one beyond the list is ignored.
  const auto entry = static_cast<std::size_t>(SendMessageA(Control(IdLbProviders), LB_GETITEMDATA, index, 0));
  if (entry >= FServer->Providers().size()) return;
  if (!FDemo) {
    // The session that had it was closed (Previous): read the file again.
    FDemo = LoadForReplay(FDemoPath);
    if (!FDemo) {
      ShowError(kInvalidFileSelectedText);
      ShowPage(TServerPage::LoadFile);
      return;
    }
  }
  // The provider page's three check boxes override the stored options for this session.
  TServerSettings settings = ServerSettingsOf(FOptions);
  settings.NewTime = Checked(TViewCheck::TimeMode);
  settings.UseComp = Checked(TViewCheck::Compress);
  settings.SkipPause = SendMessageA(Control(IdSkippause), BM_GETCHECK, 0, 0) == BST_CHECKED;
  FServer->SetSettings(settings);
  // The session takes the demo; on failure it stays ours.
  if (!FServer->OpenSession(FServer->Providers()[entry], FDemo)) return;
  ShowPage(TServerPage::Lobby);
  // The choices go into FOptions only when the session opened, and are written when the settings
  // are saved.
  FOptions.LastProt = static_cast<std::int32_t>(index);
  FOptions.UseComp = settings.UseComp;
  FOptions.NewTime = settings.NewTime;
  FOptions.SkipPause = settings.SkipPause;
}

void TMainWindow::Button9Click() {
  // With the demo dropped, Button1Click reads the file again next time.
  FDemo.reset();
  ShowPage(TServerPage::LoadFile);
}

void TMainWindow::Button3Click() {
  if (FServer) FServer->CloseSession();
  ShowPage(TServerPage::Provider);
}

void TMainWindow::Button4Click() {
  // Chat is sent only in an active session; the box is cleared after sending.
  if (!FServer || !FServer->Active()) return;
  const std::string text = WindowText(Control(IdEdChat));
  FServer->OperatorChat(text);
  SetWindowTextA(Control(IdEdChat), "");
}

void TMainWindow::Button10Click() {
  // The addresses are asked for only when StartGame needs them for TCP/IP; the lobby object is
  // released on both the normal and the error path, and an error reaches the box through
  // WindowProc.
  TStartGameContext context{FOptions.TADir, FSettingsProvider, FShell, FServer && FServer->Active(),
                            FServer ? FServer->ProviderGuid() : dp::GUID{},
                            [this] {
                              dp::IDirectPlayLobby2A* lobby = nullptr;
                              CheckResult(CreateLobby2A(FBinding->EntryPoints(), &lobby));
                              try {
                                std::vector<std::string> addresses =
                                    PlayerInternetAddresses(*FServer->DirectPlay(), *lobby, FServer->LiveId(1));
                                lobby->Release();
                                return addresses;
                              } catch (...) {
                                lobby->Release();
                                throw;
                              }
                            },
                            TAddressUi{[this](const std::vector<std::string>& addresses) {
                                         return PickAddress(FInstance, FWindow, addresses);
                                       },
                                       [this](const std::string& text) { ShowError(text); }}};
  StartGame(context);
}

}  // namespace kvx
