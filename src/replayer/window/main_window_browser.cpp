// The LoadFile and Comments pages: drive, directory and file lists, the information memo,
// Play, comments and the Delete key.
#include "replayer/window/main_window.h"

#include <commctrl.h>

#include <cctype>

namespace kvx {

namespace {

// Asks the list box for the item's length first and allocates one byte more for the terminating
// null that LB_GETTEXT writes, then trims back to the length. A negative length (LB_ERR, for
// example an index out of range) gives an empty string.
std::string ListText(HWND list, LRESULT index) {
  const LRESULT length = SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Puts "\r\n" between lines but not after the last, because edit controls break lines on CR LF.
// For example {"a", "b"} gives "a\r\nb", and an empty vector gives "".
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\r\n";
    text += lines[i];
  }
  return text;
}

}  // namespace

// GetCurrentDirectoryA returns 0 on failure, and the size it needs when the buffer is too small.
// Only 0 < length < buffer size means a complete path; anything else yields an empty string.
std::string TMainWindow::CurrentDirectory() const {
  char dir[MAX_PATH * 2] = {};
  const DWORD length = GetCurrentDirectoryA(sizeof dir, dir);
  return length > 0 && length < sizeof dir ? std::string(dir, length) : std::string();
}

bool TMainWindow::ChangeDirectory(const std::string& directory) {
  return SetCurrentDirectoryA(directory.c_str()) != 0;
}

// DlgDirListComboBoxA lists drives as "[-x-]" with a lowercase letter, so the current directory
// "C:\games" selects "[-c-]". A path without a drive letter at index 0 (such as a UNC path) leaves
// the selection unchanged.
void TMainWindow::FillDrives() {
  HWND box = Control(IdDriveBox);
  char spec[] = "*";
  DlgDirListComboBoxA(FWindow, spec, IdDriveBox, 0, DDL_DRIVES | DDL_EXCLUSIVE);
  const std::string dir = CurrentDirectory();
  if (dir.size() >= 2 && dir[1] == ':') {
    const std::string item = std::string("[-") + static_cast<char>(std::tolower(static_cast<unsigned char>(dir[0]))) + "-]";
    SendMessageA(box, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(item.c_str()));
  }
}

// Both lists show the process's current directory: directories only in the directory box, then
// files matching FMask. The mask is copied because DlgDirListA may write into the spec buffer it
// is given. The drive box is refilled last.
void TMainWindow::FillDirectoryAndFiles() {
  char dirs[] = "*.*";
  DlgDirListA(FWindow, dirs, IdDirectoryListBox1, 0, DDL_DIRECTORY | DDL_EXCLUSIVE);
  std::string mask = FMask;
  DlgDirListA(FWindow, mask.data(), IdFileListBox1, 0, DDL_READWRITE);
  FillDrives();
}

std::string TMainWindow::SelectedFileName() const {
  HWND files = Control(IdFileListBox1);
  const LRESULT index = SendMessageA(files, LB_GETCURSEL, 0, 0);
  return index < 0 ? std::string() : ListText(files, index);
}

// Play and Comment are enabled together, since both need a readable demo selected.
void TMainWindow::SetPlayEnabled(bool enabled) {
  EnableWindow(Control(IdButton7), enabled);
  EnableWindow(Control(IdButton6), enabled);
}

// The memo is cleared first, so an empty name leaves it blank with both buttons off. Redraw is
// suspended while the text is set. Scrolling by minus the line count returns the view to the first
// line. The buttons are enabled only when DemoText reports the file valid.
void TMainWindow::ShowDemoInfo(const std::string& name) {
  HWND memo = Control(IdMeGameInfo);
  SetWindowTextA(memo, "");
  if (name.empty()) {
    SetPlayEnabled(false);
    return;
  }
  const TDemoText text = DemoText(name, name, FUnitIds.get());
  SendMessageA(memo, WM_SETREDRAW, FALSE, 0);
  SetWindowTextA(memo, JoinLines(text.Lines).c_str());
  SendMessageA(memo, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(memo, nullptr, TRUE);
  SendMessageA(memo, EM_LINESCROLL, 0, -static_cast<LPARAM>(SendMessageA(memo, EM_GETLINECOUNT, 0, 0)));
  SetPlayEnabled(text.Valid);
}

void TMainWindow::FileListBox1Click() { ShowDemoInfo(SelectedFileName()); }

// DlgDirSelectExA returns nonzero only when the selected item is a directory or drive. If
// SetCurrentDirectoryA fails, the lists stay as they were.
void TMainWindow::DirectoryDoubleClick() {
  char picked[MAX_PATH * 2] = {};
  if (!DlgDirSelectExA(FWindow, picked, sizeof picked, IdDirectoryListBox1)) return;
  if (ChangeDirectory(picked)) FillDirectoryAndFiles();
}

// The combo box entry "[-c-]" comes back as a drive spec, for example "c:". The refill happens
// only if changing to that drive succeeds.
void TMainWindow::DriveChanged() {
  char picked[16] = {};
  DlgDirSelectComboBoxExA(FWindow, picked, sizeof picked, IdDriveBox);
  if (ChangeDirectory(picked)) FillDirectoryAndFiles();
}

// No selection (CB_ERR) or an index past the filter table keeps the old mask, but the lists are
// still refilled.
void TMainWindow::FilterChanged() {
  const LRESULT index = SendMessageA(Control(IdFilterBox), CB_GETCURSEL, 0, 0);
  if (index >= 0 && static_cast<std::size_t>(index) < std::size(kFileFilters)) FMask = kFileFilters[index].Mask;
  FillDirectoryAndFiles();
}

// The "processing" text is appended at the end of the memo by collapsing the selection there and
// replacing it. Settings are saved and the window repainted before LoadForReplay, which runs
// without pumping messages. The full path is kept so the demo can be reloaded after a session
// closes.
void TMainWindow::Button7Click() {
  const std::string name = SelectedFileName();
  if (name.empty()) return;
  HWND memo = Control(IdMeGameInfo);
  const std::string text = std::string("\r\n") + kProcessingDemoText;
  SendMessageA(memo, EM_SETSEL, static_cast<WPARAM>(GetWindowTextLengthA(memo)), GetWindowTextLengthA(memo));
  SendMessageA(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  SaveSettings();
  UpdateWindow(FWindow);
  FDemo = LoadForReplay(name);
  if (!FDemo) {
    ShowError(kInvalidFileSelectedText);
    return;
  }
  FDemoPath = CurrentDirectory() + "\\" + name;
  ShowPage(TServerPage::Provider);
}

// FComments gets the full path. Invalid and TooOld show an error and leave the LoadFile page
// showing. Only Opened switches to the Comments page, with an empty entry box and the earlier
// comments below it.
void TMainWindow::Button6Click() {
  const std::string name = SelectedFileName();
  if (name.empty()) return;
  switch (FComments.Open(CurrentDirectory() + "\\" + name)) {
    case TCommentSession::TOpenResult::Invalid: return ShowError(kInvalidFileSelectedText);
    case TCommentSession::TOpenResult::TooOld: return ShowError(kCommentsTooOldText);
    case TCommentSession::TOpenResult::Opened: break;
  }
  ShowPage(TServerPage::Comments);
  SetWindowTextA(Control(IdComments), "");
  SetWindowTextA(Control(IdTidigare), FComments.EarlierComments().c_str());
}

// The buffer holds length + 1 characters for the null, then is cut to the count GetWindowTextA
// actually copied. After an accepted comment, FileListBox1Click re-reads the file so the memo
// reflects the change.
void TMainWindow::addcommentClick() {
  HWND memo = Control(IdComments);
  const int length = GetWindowTextLengthA(memo);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(memo, text.data(), length + 1)));
  // A refused comment keeps the page and its text.
  if (const std::optional<std::string> problem = FComments.Add(text)) return ShowError(*problem);
  FileListBox1Click();
  ShowPage(TServerPage::LoadFile);
}

void TMainWindow::NocommentClick() {
  FComments.Cancel();
  ShowPage(TServerPage::LoadFile);
}

// The name is relative to the current directory, which is the directory being listed. After the
// refill, the old index and the new item count go to SelectionAfterDelete. No result clears the
// memo and turns Play off; otherwise that item is selected and its information shown.
void TMainWindow::DeleteKey() {
  HWND files = Control(IdFileListBox1);
  const LRESULT index = SendMessageA(files, LB_GETCURSEL, 0, 0);
  if (index < 0) return;
  const std::string name = ListText(files, index);
  if (!Confirm(DeleteQuestion(name))) return;
  if (!DeleteFileA(name.c_str())) {
    ShowError(name + " could not be deleted.");
    return;
  }
  FillDirectoryAndFiles();
  const LRESULT count = SendMessageA(files, LB_GETCOUNT, 0, 0);
  const std::optional<int> next = SelectionAfterDelete(static_cast<int>(index), static_cast<int>(count));
  if (!next) {
    SetWindowTextA(Control(IdMeGameInfo), "");
    SetPlayEnabled(false);
    return;
  }
  SendMessageA(files, LB_SETCURSEL, static_cast<WPARAM>(*next), 0);
  FileListBox1Click();
}

}  // namespace kvx
