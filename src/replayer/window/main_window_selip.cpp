// The modal "Select IP address.." dialog of Start TA, and the file calls of the demo
// directory check.
#include <windows.h>

#include "replayer/window/launch_game.h"
#include "replayer/window/main_window.h"
#include "replayer/window/settings_check_directory.h"

namespace kvx {

namespace {

// The window class name that PickAddress registers, and the child id of its address list.
constexpr char kSelectClass[] = "TfmSelIP";
constexpr int kAddressList = 100;

// Lives on PickAddress's stack and is reached through GWLP_USERDATA. Done ends the modal loop;
// Result stays empty unless Ok is pressed with an item selected.
struct TSelectState {
  bool Done = false;
  std::optional<int> Result;
};

// Messages that arrive during creation, before the state pointer is stored, see null, so
// WM_COMMAND then goes to DefWindowProcA. Ok with no selection ends the dialog with an empty
// result, the same as Cancel. WM_CLOSE is not passed on, so the window is not destroyed here;
// PickAddress destroys it.
LRESULT CALLBACK SelectProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* state = reinterpret_cast<TSelectState*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE) SetFocus(GetDlgItem(hwnd, kAddressList));
      return 0;
    case WM_COMMAND:
      if (!state) break;
      if (LOWORD(wp) == IDOK) {
        const LRESULT index = SendDlgItemMessageA(hwnd, kAddressList, LB_GETCURSEL, 0, 0);
        if (index >= 0) state->Result = static_cast<int>(index);
        state->Done = true;
      } else if (LOWORD(wp) == IDCANCEL) {
        state->Done = true;
      }
      return 0;
    case WM_CLOSE:
      if (state) state->Done = true;
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// The id is passed as the menu handle, which is how child windows carry a control id. Each child
// gets the stock GUI font.
HWND Child(HWND parent, HINSTANCE instance, const char* cls, const char* text, DWORD style, int x, int y, int w, int h,
           int id) {
  HWND hwnd = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return hwnd;
}

// CREATE_NEW fails if the file already exists, so Exists is told apart from other failures. The
// handle is closed at once, and removal is a separate call.
class TWin32ProbeFiles final : public TProbeFileSystem {
 public:
  TCreateResult CreateNew(const std::string& path) override {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? TCreateResult::Exists
                                                                         : TCreateResult::Failed;
    }
    CloseHandle(file);
    return TCreateResult::Created;
  }
  bool Remove(const std::string& path) override { return DeleteFileA(path.c_str()) != 0; }
  // Each separator, and the end of the string, marks one level. For "C:\a\b" the levels are "C:"
  // (skipped), "C:\a" and "C:\a\b". Failures of CreateDirectoryA are ignored because existing
  // levels fail too; the final attribute check decides the result.
  bool CreateDirectories(const std::string& directory) override {
    // Each missing level in turn, from the top.
    for (std::size_t at = 0; at <= directory.size(); ++at) {
      if (at < directory.size() && directory[at] != '\\' && directory[at] != '/') continue;
      const std::string level = directory.substr(0, at);
      if (level.empty() || level.back() == ':' || level == "\\" || level == "\\\\") continue;
      CreateDirectoryA(level.c_str(), nullptr);
    }
    const DWORD attributes = GetFileAttributesA(directory.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
};

}  // namespace

// A function-local static: one instance, built on the first call and shared by all callers.
TProbeFileSystem& Win32ProbeFiles() {
  static TWin32ProbeFiles files;
  return files;
}

// The static flag registers the class only on the first call. The 400x300 client area is converted
// to an outer window size and centred on the screen. The first address starts selected. The state
// pointer is stored only after the children exist.
std::optional<int> PickAddress(HINSTANCE instance, HWND owner, const std::vector<std::string>& addresses) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = SelectProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kSelectClass;
    RegisterClassA(&wc);
    registered = true;
  }
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT frame{0, 0, 400, 300};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  HWND dialog = CreateWindowExA(exStyle, kSelectClass, kSelectAddressCaption, style,
                                (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                                (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, owner, nullptr, instance,
                                nullptr);
  if (!dialog) return std::nullopt;
  TSelectState state;
  Child(dialog, instance, "BUTTON", "", BS_GROUPBOX, 8, 4, 384, 130, -1);
  Child(dialog, instance, "STATIC",
        "If you want to be able to watch the game together with other people, it is REQUIRED that you pick the "
        "same IP address as the one they will use when connecting to your server.",
        SS_LEFT, 16, 20, 368, 46, -1);
  Child(dialog, instance, "STATIC",
        "If you select a different address anyone that joins will show up as N/A in TA. But if you are only going "
        "to watch the game yourself, it does not matter which of the addresses you select.",
        SS_LEFT, 16, 70, 368, 58, -1);
  Child(dialog, instance, "STATIC", "Available addresses:", SS_LEFT, 8, 142, 200, 16, -1);
  HWND list = Child(dialog, instance, "LISTBOX", "", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER |
                                                         WS_TABSTOP, 8, 160, 384, 96, kAddressList);
  Child(dialog, instance, "BUTTON", "&Ok", BS_DEFPUSHBUTTON | WS_TABSTOP, 212, 264, 86, 26, IDOK);
  Child(dialog, instance, "BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 306, 264, 86, 26, IDCANCEL);
  for (const std::string& a : addresses) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(a.c_str()));
  SendMessageA(list, LB_SETCURSEL, 0, 0);
  SendMessageA(list, LB_SETCARETINDEX, 0, FALSE);
  SetWindowLongPtrA(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));

  // Disabling the owner makes the dialog modal. IsDialogMessageA handles Tab, Enter (the default
  // Ok button) and Esc.
  EnableWindow(owner, FALSE);
  ShowWindow(dialog, SW_SHOWNORMAL);
  SetFocus(list);
  MSG msg;
  // GetMessageA returns 0 on WM_QUIT and -1 on error; either ends the loop before Done is set.
  while (!state.Done && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageA(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (!state.Done) PostQuitMessage(0);  // the quit message that ended the loop is handed on
  // The owner is enabled again before the dialog is destroyed, so activation can return to it. The
  // user data is cleared so no message can reach the dead stack state.
  EnableWindow(owner, TRUE);
  SetWindowLongPtrA(dialog, GWLP_USERDATA, 0);
  DestroyWindow(dialog);
  SetActiveWindow(owner);
  return state.Result;
}

}  // namespace kvx
