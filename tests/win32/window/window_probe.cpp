// Test probe of the replayer window: finds it by its class and caption and dumps or drives
// its child controls by their names in the control table (child controls have no X window
// of their own under Wine, so a desktop tool cannot see them), and reads or answers the
// message boxes the replayer shows.
// Usage: window_probe <command> [arguments] [+ <command> ...] | window_probe serve;
// exit 0 done, 1 not found / failed, 2 usage.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "reader_fixtures.h"
#include "platform/win32/services.h"
#include "recorder/core/recorder_settings.h"
#include "replayer/window/window_controls.h"
#include "scenario/recorded_match.h"

namespace {

using namespace kvx;

HWND MainWindow() { return FindWindowA(kWindowClass, kWindowCaption); }

std::string Text(HWND hwnd) {
  char buffer[70000];
  const LRESULT got = SendMessageA(hwnd, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
  return std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
}

std::string ClassOf(HWND hwnd) {
  char name[64] = {};
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '|') out += "\\|";
    else out += c;
  }
  return out;
}

std::vector<std::string> Items(HWND hwnd, bool combo) {
  std::vector<std::string> items;
  const LRESULT count = SendMessageA(hwnd, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    // The wide form: Wine hands the ANSI one across processes as wide text.
    wchar_t wide[4096] = {};
    SendMessageW(hwnd, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(wide));
    char buffer[8192] = {};
    WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, sizeof buffer - 1, nullptr, nullptr);
    items.emplace_back(buffer);
  }
  return items;
}

HWND Named(HWND main, const std::string& name) {
  const TControlSpec* spec = FindControl(name);
  return spec ? GetDlgItem(main, spec->Id) : nullptr;
}

// One line per control: name, class, id, enabled, then what the kind holds.
void DumpControl(HWND hwnd, const char* name) {
  const std::string cls = ClassOf(hwnd);
  const int id = GetDlgCtrlID(hwnd);
  std::printf("%s\tclass=%s\tid=%d\tenabled=%d", name, cls.c_str(), id, IsWindowEnabled(hwnd) ? 1 : 0);
  RECT r;
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
  std::printf("\trect=%ld,%ld,%ld,%ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
  if (_stricmp(cls.c_str(), "ListBox") == 0 || _stricmp(cls.c_str(), "ComboBox") == 0) {
    const bool combo = _stricmp(cls.c_str(), "ComboBox") == 0;
    std::printf("\tsel=%ld\titems=", static_cast<long>(SendMessageA(hwnd, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0)));
    bool first = true;
    for (const std::string& item : Items(hwnd, combo)) {
      std::printf("%s%s", first ? "" : "|", Escaped(item).c_str());
      first = false;
    }
  } else if (_stricmp(cls.c_str(), TRACKBAR_CLASSA) == 0) {
    std::printf("\tpos=%ld\tmin=%ld\tmax=%ld", static_cast<long>(SendMessageA(hwnd, TBM_GETPOS, 0, 0)),
                static_cast<long>(SendMessageA(hwnd, TBM_GETRANGEMIN, 0, 0)),
                static_cast<long>(SendMessageA(hwnd, TBM_GETRANGEMAX, 0, 0)));
  } else if (_stricmp(cls.c_str(), PROGRESS_CLASSA) == 0) {
    std::printf("\tpos=%ld\tmax=%ld", static_cast<long>(SendMessageA(hwnd, PBM_GETPOS, 0, 0)),
                static_cast<long>(SendMessageA(hwnd, PBM_GETRANGE, FALSE, 0)));
  } else {
    if (_stricmp(cls.c_str(), "Button") == 0) {
      const LONG style = GetWindowLongA(hwnd, GWL_STYLE) & BS_TYPEMASK;
      if (style == BS_AUTOCHECKBOX || style == BS_CHECKBOX || style == BS_AUTORADIOBUTTON || style == BS_RADIOBUTTON)
        std::printf("\tchecked=%ld", static_cast<long>(SendMessageA(hwnd, BM_GETCHECK, 0, 0)));
    }
    std::printf("\ttext=%s", Escaped(Text(hwnd)).c_str());
  }
  std::printf("\n");
}

BOOL CALLBACK DumpOne(HWND hwnd, LPARAM) {
  if (!IsWindowVisible(hwnd)) return TRUE;
  const TControlSpec* spec = FindControl(GetDlgCtrlID(hwnd));
  DumpControl(hwnd, spec ? spec->Name : (ClassOf(hwnd) == STATUSCLASSNAMEA ? "sbMain" : "?"));
  return TRUE;
}

// Top-level windows of the replayer's process other than the main window: message boxes
// and the address dialog.
struct TBoxes {
  DWORD Process;
  HWND Main;
  std::vector<HWND> Found;
};
BOOL CALLBACK FindBox(HWND hwnd, LPARAM lp) {
  auto& boxes = *reinterpret_cast<TBoxes*>(lp);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process == boxes.Process && hwnd != boxes.Main && IsWindowVisible(hwnd)) boxes.Found.push_back(hwnd);
  return TRUE;
}
std::vector<HWND> Boxes(HWND main) {
  TBoxes boxes{0, main, {}};
  GetWindowThreadProcessId(main, &boxes.Process);
  EnumWindows(FindBox, reinterpret_cast<LPARAM>(&boxes));
  return boxes.Found;
}

struct TChildren {
  std::vector<HWND> Found;
};
BOOL CALLBACK AddChild(HWND hwnd, LPARAM lp) {
  reinterpret_cast<TChildren*>(lp)->Found.push_back(hwnd);
  return TRUE;
}
std::vector<HWND> Children(HWND parent) {
  TChildren c;
  EnumChildWindows(parent, AddChild, reinterpret_cast<LPARAM>(&c));
  return c.Found;
}

// How many times longer than on a plain machine every wait may take: an emulated machine sets
// KELVRIX_TIME_SCALE (1 to 20); waits end as soon as what they wait for is there.
int TimeScale() {
  const char* text = std::getenv("KELVRIX_TIME_SCALE");
  const int scale = text ? std::atoi(text) : 1;
  return scale >= 1 && scale <= 20 ? scale : 1;
}

bool HasCaption(TControlKind kind) {
  switch (kind) {
    case TControlKind::Label:
    case TControlKind::BoldLabel:
    case TControlKind::Link:
    case TControlKind::Button:
    case TControlKind::DefaultButton:
    case TControlKind::Check:
    case TControlKind::Radio:
    case TControlKind::Group:
      return true;
    default:
      return false;
  }
}

std::optional<TServerPage> PageNamed(const std::string& name) {
  static const std::pair<const char*, TServerPage> kPages[] = {
      {"Provider", TServerPage::Provider}, {"Lobby", TServerPage::Lobby},       {"Loading", TServerPage::Loading},
      {"Play", TServerPage::Play},         {"LoadFile", TServerPage::LoadFile}, {"Comments", TServerPage::Comments},
      {"Options", TServerPage::Options}};
  for (const auto& [text, page] : kPages)
    if (name == text) return page;
  return std::nullopt;
}

// The page shown holds exactly the table's controls of that page, each with its caption.
int CheckPage(HWND main, TServerPage page) {
  int wrong = 0;
  for (const TControlSpec& c : WindowControls()) {
    HWND hwnd = GetDlgItem(main, c.Id);
    const bool expected = c.Page == page && !c.Hidden;
    if (!hwnd || (IsWindowVisible(hwnd) != FALSE) != expected) {
      std::printf("%s: %s\n", c.Name, expected ? "not shown" : "shown on another page");
      ++wrong;
    } else if (expected && HasCaption(c.Kind) && Text(hwnd) != c.Caption) {
      std::printf("%s: caption [%s], the table has [%s]\n", c.Name, Text(hwnd).c_str(), c.Caption);
      ++wrong;
    }
  }
  return wrong == 0 ? 0 : 1;
}

std::string StatusText(HWND main) {
  for (HWND child : Children(main))
    if (ClassOf(child) == STATUSCLASSNAMEA) return Text(child);
  return {};
}

// Rests the system's pointer (a real mouse move, as the user's hand) on each shown control
// that has a hint and reads the status bar.
int CheckHints(HWND main) {
  int wrong = 0, checked = 0;
  for (const TControlSpec& c : WindowControls()) {
    HWND hwnd = GetDlgItem(main, c.Id);
    if (*c.Hint == '\0' || !hwnd || !IsWindowVisible(hwnd)) continue;
    RECT r;
    GetWindowRect(hwnd, &r);
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    // A loaded machine may take seconds to deliver the move and repaint the status bar, and may
    // drop a move: it is made again every second, for up to ten.
    std::string shown;
    for (int i = 0; i < 200 * TimeScale() && (shown = StatusText(main)) != c.Hint; ++i) {
      if (i % 20 == 0) {
        SetCursorPos(x - 1, y);
        INPUT move{};
        move.type = INPUT_MOUSE;
        move.mi.dx = 1;
        move.mi.dwFlags = MOUSEEVENTF_MOVE;
        SendInput(1, &move, sizeof move);
      }
      Sleep(50);
    }
    ++checked;
    if (shown != c.Hint) {
      std::printf("%s: hint [%s], the table has [%s]\n", c.Name, shown.c_str(), c.Hint);
      ++wrong;
    }
  }
  std::printf("%d hints checked\n", checked);
  return wrong == 0 ? 0 : 1;
}

std::string WithoutAmpersand(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '&') out += c;
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "window_probe find | dump | text NAME | click NAME | select NAME INDEX | dblclick NAME INDEX |\n"
               "  settext NAME TEXT | check NAME 0|1 | slider NAME POS | key NAME VK | center NAME | status |\n"
               "  boxes | answer BUTTON | pick INDEX | close | waitshown NAME SECONDS |\n"
               "  waititem NAME TEXT SECONDS | checkpage PAGE | hints | demo VERSION FILE | match DIR SECONDS |\n"
               "  recordersettings\n");
  return 2;
}

}  // namespace

int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "demo") {
    // A small demo of the given version (3, 4 or 5) for the browser's tests; no window needed.
    if (argc < 4) return Usage();
    using namespace kvx::reader_test;
    const auto version = static_cast<std::uint16_t>(std::atoi(argv[2]));
    std::vector<std::string> extras;
    if (version >= 5) extras.push_back(Extra(2, "hi\rgg\r"));
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << Header(version, TwoPlayers(), extras) << PacketRec(10, 1, "\x2A\x64");
    return out.good() ? 0 : 1;
  }
  if (command == "match") {
    // A short scripted match of two players, each with a recorder: their demos go to DIR/<name>/.
    if (argc < 4) return Usage();
    kvx::sim::TMatchOptions match;
    match.Names = {"Ash", "Birch"};
    match.Ticks = static_cast<std::uint32_t>(std::atoi(argv[3])) * 30;
    match.OutDir = argv[2];
    const kvx::sim::TMatchResult result = kvx::sim::PlayRecordedMatch(match);
    if (!result.Ok) std::fprintf(stderr, "window_probe: the match failed: %s\n", result.Problem.c_str());
    for (const auto& demo : result.Demos) std::printf("%s\n", demo.Demo.string().c_str());
    return result.Ok ? 0 : 1;
  }
  if (command == "recordersettings") {
    // What the recorder in a game would read from the registry now.
    TWin32Settings registry;
    const recorder::TRecorderSettings r = recorder::ReadRecorderSettings(registry);
    std::printf("fixall=%d sharepos=%d createtxt=%d autorec=%d usecomp=%d playernames=%d calllog=%d\n", r.FixAll,
                r.ShareMapPos, r.CreateTxt, r.AutoRecord, r.UseCompression, r.PlayerNamesInFile, r.CallLog);
    std::printf("serverdir=%s\ndefdir=%s\n", r.ServerDir.c_str(), r.DemoDir.c_str());
    return 0;
  }
  if (command == "wait") {  // a settling pause, as long as the machine's pace needs
    if (argc < 3) return Usage();
    Sleep(static_cast<DWORD>(std::atoi(argv[2]) * TimeScale()));
    return 0;
  }
  HWND main = MainWindow();
  if (command == "waitwindow") {
    for (int i = 0; i < 100 * TimeScale() && !main; ++i) {
      Sleep(100);
      main = MainWindow();
    }
    return main ? 0 : 1;
  }
  if (!main) {
    std::fprintf(stderr, "window_probe: no replayer window\n");
    return 1;
  }
  auto control = [&](int index) -> HWND {
    if (argc <= index) return nullptr;
    HWND hwnd = Named(main, argv[index]);
    if (!hwnd) std::fprintf(stderr, "window_probe: no control %s\n", argv[index]);
    return hwnd;
  };
  int rc = 0;
  if (command == "find") {
    char caption[256] = {};
    GetWindowTextA(main, caption, sizeof caption);
    RECT client;
    GetClientRect(main, &client);
    std::printf("caption=%s\nclient=%ldx%ld\n", caption, client.right, client.bottom);
  } else if (command == "dump") {
    EnumChildWindows(main, DumpOne, 0);
  } else if (command == "text") {
    HWND hwnd = control(2);
    if (!hwnd) return 1;
    const std::string text = Text(hwnd);
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else if (command == "click") {
    HWND hwnd = control(2);
    if (!hwnd) return 1;
    if (ClassOf(hwnd) == "Static" || _stricmp(ClassOf(hwnd).c_str(), "STATIC") == 0)
      PostMessageA(main, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), STN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
    else
      PostMessageA(main, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
  } else if (command == "select" || command == "dblclick") {
    HWND hwnd = control(2);
    if (!hwnd || argc < 4) return Usage();
    const bool combo = _stricmp(ClassOf(hwnd).c_str(), "ComboBox") == 0;
    SendMessageA(hwnd, combo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(std::atoi(argv[3])), 0);
    const WORD code = combo ? CBN_SELCHANGE : (command == "select" ? LBN_SELCHANGE : LBN_DBLCLK);
    PostMessageA(main, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
  } else if (command == "settext") {
    HWND hwnd = control(2);
    if (!hwnd || argc < 4) return Usage();
    SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[3]));
  } else if (command == "check") {
    HWND hwnd = control(2);
    if (!hwnd || argc < 4) return Usage();
    SendMessageA(hwnd, BM_SETCHECK, std::atoi(argv[3]) ? BST_CHECKED : BST_UNCHECKED, 0);
  } else if (command == "slider") {
    HWND hwnd = control(2);
    if (!hwnd || argc < 4) return Usage();
    SendMessageA(hwnd, TBM_SETPOS, TRUE, std::atoi(argv[3]));
    const bool vertical = GetWindowLongA(hwnd, GWL_STYLE) & TBS_VERT;
    PostMessageA(main, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, std::atoi(argv[3])),
                 reinterpret_cast<LPARAM>(hwnd));
  } else if (command == "key") {
    HWND hwnd = control(2);
    if (!hwnd || argc < 4) return Usage();
    PostMessageA(hwnd, WM_KEYDOWN, static_cast<WPARAM>(std::strtol(argv[3], nullptr, 0)), 1);
  } else if (command == "center") {
    // The control's centre relative to the main window's client area (its X window).
    HWND hwnd = control(2);
    if (!hwnd) return 1;
    RECT r;
    GetWindowRect(hwnd, &r);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
    std::printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  } else if (command == "status") {
    std::printf("%s\n", StatusText(main).c_str());
  } else if (command == "boxes" || command == "waitbox") {
    // waitbox: up to ten seconds for a box to come up.
    for (int i = 0; command == "waitbox" && i < 100 * TimeScale() && Boxes(main).empty(); ++i) Sleep(100);
    for (HWND box : Boxes(main)) {
      std::printf("box\tcaption=%s\n", Text(box).c_str());
      for (HWND child : Children(box)) {
        const std::string cls = ClassOf(child);
        if (!IsWindowVisible(child)) continue;
        if (_stricmp(cls.c_str(), "ListBox") == 0) {
          std::printf("list\tsel=%ld\titems=", static_cast<long>(SendMessageA(child, LB_GETCURSEL, 0, 0)));
          bool first = true;
          for (const std::string& item : Items(child, false)) {
            std::printf("%s%s", first ? "" : "|", item.c_str());
            first = false;
          }
          std::printf("\n");
        } else if (!Text(child).empty()) {
          std::printf("%s\t%s\n", cls.c_str(), Escaped(Text(child)).c_str());
        }
      }
    }
  } else if (command == "answer") {
    if (argc < 3) return Usage();
    rc = 1;
    for (HWND box : Boxes(main))
      for (HWND child : Children(box))
        if (_stricmp(ClassOf(child).c_str(), "Button") == 0 && WithoutAmpersand(Text(child)) == argv[2]) {
          PostMessageA(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(child), BN_CLICKED), reinterpret_cast<LPARAM>(child));
          rc = 0;
        }
  } else if (command == "pick") {
    if (argc < 3) return Usage();
    rc = 1;
    for (HWND box : Boxes(main))
      for (HWND child : Children(box))
        if (_stricmp(ClassOf(child).c_str(), "ListBox") == 0) {
          SendMessageA(child, LB_SETCURSEL, static_cast<WPARAM>(std::atoi(argv[2])), 0);
          rc = 0;
        }
  } else if (command == "waitshown" || command == "waititem") {
    // Up to SECONDS for the control to be shown (its page up) or its list to hold a line with TEXT.
    HWND hwnd = control(2);
    const int seconds = std::atoi(argv[argc - 1]) * TimeScale();
    if (!hwnd || argc < (command == "waititem" ? 5 : 4)) return Usage();
    auto done = [&] {
      if (!IsWindowVisible(hwnd)) return false;
      if (command == "waitshown") return true;
      for (const std::string& item : Items(hwnd, false))
        if (item.find(argv[3]) != std::string::npos) return true;
      return false;
    };
    rc = 1;
    for (int i = 0; i <= seconds * 10 && rc != 0; ++i) {
      if (done()) rc = 0;
      else Sleep(100);
    }
  } else if (command == "checkpage") {
    const auto page = argc >= 3 ? PageNamed(argv[2]) : std::nullopt;
    if (!page) return Usage();
    rc = CheckPage(main, *page);
  } else if (command == "hints") {
    rc = CheckHints(main);
  } else if (command == "close") {
    PostMessageA(main, WM_CLOSE, 0, 0);
  } else {
    return Usage();
  }
  std::fflush(stdout);
  // Posted commands: give the replayer a moment to handle them before the next look.
  if (command == "click" || command == "select" || command == "dblclick" || command == "slider" || command == "key" ||
      command == "answer")
    Sleep(static_cast<DWORD>(250 * TimeScale()));
  return rc;
}

// Several commands in one run, separated by "+" ("select FileListBox1 0 + wait 300 + dump"):
// one Wine start instead of many.
int RunGroups(std::vector<char*> args) {
  int rc = 0;
  std::vector<char*> group{args[0]};
  for (std::size_t i = 1; i <= args.size(); ++i) {
    if (i == args.size() || std::string(args[i]) == "+") {
      rc = Run(static_cast<int>(group.size()), group.data());
      if (rc != 0) return rc;
      group.resize(1);
    } else {
      group.push_back(args[i]);
    }
  }
  return rc;
}

// "serve": one probe process for a whole scene, since every Wine start costs seconds on an
// emulated machine. Each line of standard input is one run's arguments separated by tabs; its
// output is followed by a line break and the line "\x1e<status>" (so the end of an output that
// has no line break of its own stays readable). Ends at the end of input or an empty line.
int Serve(char* program) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    std::vector<std::string> words;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      words.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    std::vector<char*> args{program};
    for (std::string& word : words) args.push_back(word.data());
    const int rc = RunGroups(args);
    std::printf("\n\x1e%d\n", rc);
    std::fflush(stdout);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "serve") return Serve(argv[0]);
  return RunGroups(std::vector<char*>(argv, argv + argc));
}
