// The replayer's main window (Windows build only): the seven pages of controls made from
// the control table, the engine's view over them, and the handlers that hand each user
// action to the browser, settings, launch or engine code. It decides nothing of the game.
#pragma once
#include <windows.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/dplay.h"
#include "platform/win32/services.h"
#include "replayer/window/browser_demo.h"
#include "replayer/engine/dplay_binding.h"
#include "replayer/engine/server_view.h"
#include "replayer/window/settings_options.h"
#include "replayer/engine/taserver.h"
#include "units/unitid.h"
#include "replayer/window/window_controls.h"
#include "replayer/window/window_start.h"

namespace kvx {

class TMainWindow final : public TServerView {
 public:
  TMainWindow(HINSTANCE instance, std::vector<std::string> arguments);
  ~TMainWindow() override;
  TMainWindow(const TMainWindow&) = delete;
  TMainWindow& operator=(const TMainWindow&) = delete;

  bool Create();
  // The message loop; returns the program's exit code.
  int Run();

  // ---- TServerView ----
  void AddLine(TViewList list, const std::string& line, std::uintptr_t data = 0) override;
  void ClearList(TViewList list) override;
  void SetPosition(TViewBar bar, int position) override;
  int Position(TViewBar bar) const override;
  void SetMaximum(TViewBar bar, int maximum) override;
  int Maximum(TViewBar bar) const override;
  void SetFrequency(TViewBar bar, int frequency) override;
  void SetEnabled(TViewBar bar, bool enabled) override;
  void SetGameTime(const std::string& text) override;
  bool Checked(TViewCheck box) const override;
  void SetChecked(TViewCheck box, bool checked) override;
  void ShowError(const std::string& text) override;
  void ShowPage(TServerPage page) override;
  void EndProgram() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void CreateControls();
  HWND Control(int id) const;
  bool Confirm(const std::string& question);
  void ShowHintAt();
  void Command(int id, int code);
  void Scrolled(HWND control);
  void TimerTick();
  void ArmTimer();
  void StartUp();
  void EnterPage(TServerPage page);

  // settings
  void LoadSettings();
  void SaveSettings();
  void Button11Click();
  void Button12Click();
  // browser (main_window_browser.cpp)
  void FillDrives();
  void FillDirectoryAndFiles();
  bool ChangeDirectory(const std::string& directory);
  std::string CurrentDirectory() const;
  std::string SelectedFileName() const;
  void ShowDemoInfo(const std::string& name);
  void SetPlayEnabled(bool enabled);
  void FileListBox1Click();
  void Button7Click();
  void Button6Click();
  void addcommentClick();
  void NocommentClick();
  void DeleteKey();
  void DirectoryDoubleClick();
  void DriveChanged();
  void FilterChanged();
  // session
  void Button1Click();
  void Button9Click();
  void Button3Click();
  void Button4Click();
  void Button10Click();

  HINSTANCE FInstance;
  std::vector<std::string> FArguments;
  TStartRequest FStart;
  HWND FWindow = nullptr;
  HWND FStatus = nullptr;
  std::vector<HWND> FControls;  // by id - kFirstControlId
  HFONT FFont = nullptr;
  HFONT FBoldFont = nullptr;
  TServerPage FPage = TServerPage::LoadFile;
  bool FStarted = false;
  bool FInTick = false;
  bool FEnding = false;
  int FShownGamePosition = 0;
  int FShownSpeedPosition = 0;
  std::string FProgramDirectory;
  std::string FMask = "*.kvx";

  TWin32Settings FSettingsProvider;
  std::unique_ptr<TSettingsStore> FStore;
  TOptions FOptions;
  TWin32Modules FModules;
  TWin32Clock FClock;
  TWin32Shell FShell;
  std::mt19937 FRandom;
  std::unique_ptr<TUnitIds> FUnitIds;
  std::unique_ptr<TDirectPlayBinding> FBinding;
  dp::IDirectPlay3A* FDirectPlay = nullptr;
  std::unique_ptr<TAServer> FServer;
  // Owned from Play until the session takes it; reloaded from FDemoPath when a session was
  // closed, so the engine and the window never both free it.
  std::unique_ptr<TSaveFile> FDemo;
  std::string FDemoPath;
  TCommentSession FComments;
};

// The modal "Select IP address.." dialog: the index chosen with Ok, nothing on Cancel.
std::optional<int> PickAddress(HINSTANCE instance, HWND owner, const std::vector<std::string>& addresses);

// The demo directory check's file calls.
class TProbeFileSystem;
TProbeFileSystem& Win32ProbeFiles();

}  // namespace kvx
