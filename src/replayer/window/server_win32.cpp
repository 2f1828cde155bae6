// The replayer program's start: common controls, the main window with the command line's
// arguments, the message loop.
#include <windows.h>

#include <commctrl.h>

#include <cstdlib>

#include "replayer/window/main_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  std::vector<std::string> arguments;
  for (int i = 1; i < __argc; ++i) arguments.emplace_back(__argv[i]);
  kvx::TMainWindow window(instance, std::move(arguments));
  if (!window.Create()) {
    MessageBoxA(nullptr, "The replayer's window could not be created.", "Error", MB_OK | MB_ICONERROR);
    return 1;
  }
  return window.Run();
}
