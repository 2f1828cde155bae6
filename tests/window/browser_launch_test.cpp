// The browser's flow (information text, Play, delete selection, comments), the demo
// directory check and "Start TA" (game directory, arguments, address choice).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "demo/savefile.h"
#include "loopback/loopback_network.h"
#include "loopback_helpers.h"
#include "platform/fake_settings.h"
#include "platform/fake_shell.h"
#include "reader_fixtures.h"
#include "replayer/window/browser_demo.h"
#include "units/demo_info.h"
#include "replayer/window/launch_game.h"
#include "replayer/window/settings_check_directory.h"

namespace kvx {
namespace {

using namespace kvx::testing;
using namespace kvx::reader_test;

// Builds the smallest demo these tests treat as valid: a header of the given version for two
// players, then one packet record. The same bytes serve versions 3, 4 and 5 below.
std::string ValidDemo(std::uint16_t version) { return Header(version, TwoPlayers()) + PacketRec(10, 1, "\x2A\x64"); }

// Three cases are covered. A readable demo's text is exactly DemoInfoLines for the same file. A
// file that exists but is not a demo leads with kInvalidDemoText. A missing file gives the
// unreadable status lines. LoadForReplay returns null for both failures, so it and DemoText must
// agree on what counts as valid.
TEST(Browser, TheTextIsTheInformationTextOrTheInvalidOne) {
  TTempDir dir("browser");
  const std::string good = dir.Write("good.kvx", ValidDemo(5));
  const TDemoText shown = DemoText(good, "good.kvx", nullptr);
  TSaveFile demo(good, true);
  EXPECT_TRUE(shown.Valid);
  EXPECT_EQ(shown.Lines, DemoInfoLines(demo, "good.kvx", nullptr));

  const std::string junk = dir.Write("junk.kvx", "not a demo at all, but long enough to be read as one");
  const TDemoText bad = DemoText(junk, "junk.kvx", nullptr);
  EXPECT_FALSE(bad.Valid);
  EXPECT_EQ(bad.Lines.front(), kInvalidDemoText);
  const TDemoText missing = DemoText(dir.File("gone.kvx"), "gone.kvx", nullptr);
  EXPECT_FALSE(missing.Valid);
  EXPECT_EQ(missing.Lines, InvalidDemoLines(kStatusUnreadable));

  EXPECT_NE(LoadForReplay(good), nullptr);
  EXPECT_EQ(LoadForReplay(junk), nullptr);
  EXPECT_EQ(LoadForReplay(dir.File("gone.kvx")), nullptr);
}

// The second argument is the entry count. Deleting entry 2 selects 1. Deleting entry 0 keeps 0
// instead of going to -1. An index equal to the count selects count - 1. A count of zero leaves
// nothing selected.
TEST(Browser, SelectionAfterDeleteIsTheEntryBefore) {
  EXPECT_EQ(SelectionAfterDelete(0, 0), std::nullopt);
  EXPECT_EQ(SelectionAfterDelete(0, 3), 0);
  EXPECT_EQ(SelectionAfterDelete(2, 3), 1);
  EXPECT_EQ(SelectionAfterDelete(3, 3), 2);  // the last one went
  EXPECT_EQ(DeleteQuestion("a b.kvx"), "Are you sure you want to delete a b.kvx?");
}

// Opening a version 4 demo and adding a comment rewrites the file as version 5 holding that text.
// Reopening shows it as the earlier comments, and Cancel closes the session without touching the
// file.
TEST(Comments, AddAppendsAndVersionFourBecomesFive) {
  TTempDir dir("comments");
  const std::string path = dir.Write("v4.kvx", ValidDemo(4));
  TCommentSession session;
  ASSERT_EQ(session.Open(path), TCommentSession::TOpenResult::Opened);
  EXPECT_EQ(session.EarlierComments(), "");
  // An empty result means the comment was written and the session closed; a returned string is the
  // reason for a refusal.
  EXPECT_EQ(session.Add("first line\r\nsecond"), std::nullopt);
  EXPECT_FALSE(session.IsOpen());
  TSaveFile after(path, true);
  EXPECT_EQ(after.Version, 5u);
  EXPECT_EQ(after.CommentText, "first line\r\nsecond");

  ASSERT_EQ(session.Open(path), TCommentSession::TOpenResult::Opened);
  EXPECT_EQ(session.EarlierComments(), "first line\r\nsecond");
  session.Cancel();
  EXPECT_FALSE(session.IsOpen());
  EXPECT_EQ(TSaveFile(path, true).CommentText, "first line\r\nsecond");
}

// Version 3 is TooOld and leaves no session open. Garbage and a missing file both report Invalid.
// Once a session is open, each refused Add returns a message and keeps the session open, whether
// the comment is too long or the file has since become unreadable.
TEST(Comments, RefusalsKeepTheSessionAndSayWhy) {
  TTempDir dir("refusals");
  TCommentSession session;
  EXPECT_EQ(session.Open(dir.Write("v3.kvx", ValidDemo(3))), TCommentSession::TOpenResult::TooOld);
  EXPECT_FALSE(session.IsOpen());
  EXPECT_EQ(session.Open(dir.Write("bad.kvx", "garbage garbage garbage garbage")),
            TCommentSession::TOpenResult::Invalid);
  EXPECT_EQ(session.Open(dir.File("none.kvx")), TCommentSession::TOpenResult::Invalid);

  const std::string path = dir.Write("long.kvx", ValidDemo(5));
  const std::string before = ReadFile(path);
  ASSERT_EQ(session.Open(path), TCommentSession::TOpenResult::Opened);
  const std::optional<std::string> tooLong = session.Add(std::string(kMaxCommentLength + 1, 'x'));
  ASSERT_TRUE(tooLong.has_value());
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // the prefix.
  EXPECT_EQ(tooLong->rfind("The comment could not be added: ", 0), 0u) << *tooLong;
  EXPECT_TRUE(session.IsOpen());  // the page stays, with its text
  // The file changed under the page into something the reader refuses.
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "now garbage now garbage now garbage";
  }
  const std::optional<std::string> refused = session.Add("hi");
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(session.IsOpen());
  (void)before;
}

// Models the probe's file system in memory. CreateNew fails in any directory listed in Refusing
// and reports Exists for a name already present. Remove records every attempt, including ones for
// absent names. A successful CreateDirectories drops the directory from Refusing, so a later
// CreateNew there succeeds.
class TFakeProbeFiles : public TProbeFileSystem {
 public:
  std::set<std::string> Files;        // existing files (full names)
  std::set<std::string> Refusing;     // directories where nothing can be created
  bool CanCreateDirectories = true;
  std::vector<std::string> Removed, Created, DirectoriesMade;

  TCreateResult CreateNew(const std::string& path) override {
    // The directory keeps its trailing backslash, which is why Refusing entries are written with
    // one.
    const std::string dir = path.substr(0, path.find_last_of('\\') + 1);
    if (Refusing.count(dir)) return TCreateResult::Failed;
    if (!Files.insert(path).second) return TCreateResult::Exists;
    Created.push_back(path);
    return TCreateResult::Created;
  }
  bool Remove(const std::string& path) override {
    Removed.push_back(path);
    return Files.erase(path) == 1;
  }
  bool CreateDirectories(const std::string& directory) override {
    DirectoriesMade.push_back(directory);
    if (CanCreateDirectories) Refusing.erase(directory);
    return CanCreateDirectories;
  }
};

// The first probe name is taken, so CheckDirectory must move on to another name. It creates
// exactly one file and removes only that file. An existing directory raises no question.
TEST(CheckDirectory, ProbesWithANewFileAndRemovesOnlyThatOne) {
  TFakeProbeFiles files;
  std::vector<std::string> questions, errors;
  TCheckDirectoryUi ui{[&](const std::string& q) { questions.push_back(q); return true; },
                       [&](const std::string& e) { errors.push_back(e); }};
  // Somebody's file already has the first probe name: it is left alone.
  const std::string theirs = "D:\\demos\\__kvxprobe_7_0.tmp";
  files.Files.insert(theirs);
  EXPECT_TRUE(CheckDirectory("D:\\demos\\", files, ui, "7"));
  EXPECT_TRUE(files.Files.count(theirs));
  ASSERT_EQ(files.Created.size(), 1u);
  // Equality means one removal, of the probe's own file and nothing else.
  EXPECT_EQ(files.Removed, files.Created);
  EXPECT_TRUE(questions.empty());
}

// A directory in Refusing stands for a missing one, since the first create fails there. Each row
// has its own outcome. If the user agrees and creation works, the result is true with one
// directory made. If the user declines, the result is false and nothing is made. If the user
// agrees but creation fails, there is one attempt and one error.
TEST(CheckDirectory, AMissingDirectoryIsOfferedAndAFailureReported) {
  const struct {
    bool yes, canCreate, result;
    std::size_t made, errors;
  } rows[] = {{true, true, true, 1, 0}, {false, true, false, 0, 0}, {true, false, false, 1, 1}};
  for (const auto& row : rows) {
    TFakeProbeFiles files;
    files.Refusing.insert("X:\\new\\dir\\");
    files.CanCreateDirectories = row.canCreate;
    std::vector<std::string> questions, errors;
    TCheckDirectoryUi ui{[&](const std::string& q) { questions.push_back(q); return row.yes; },
                         [&](const std::string& e) { errors.push_back(e); }};
    EXPECT_EQ(CheckDirectory("X:\\new\\dir\\", files, ui, "1"), row.result);
    // In every row the question is asked exactly once, and no probe file is ever removed because
    // none was created.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "The directory \"X:\\new\\dir\\\" does not exist. Do you want to create it?");
    EXPECT_EQ(files.DirectoriesMade.size(), row.made);
    EXPECT_EQ(errors.size(), row.errors);
    EXPECT_TRUE(files.Removed.empty());
  }
}

TEST(StartGame, DirectoryFromTheSettingOrTheUninstallEntry) {
  TFakeSettings settings;
  // Surrounding spaces are trimmed from the setting, and a blank setting with no uninstall entry
  // yields an empty directory.
  EXPECT_EQ(FindGameDirectory("  C:\\TA\\  ", settings), "C:\\TA\\");
  EXPECT_EQ(FindGameDirectory(" ", settings), "");
  settings.Set(TRegistryHive::LocalMachine, kGameUninstallKey, kGameUninstallSection, "Dir", "C:\\Cavedog\\TA");
  // With an empty setting, the Dir value of the uninstall entry under LocalMachine is used as it
  // stands.
  EXPECT_EQ(FindGameDirectory("", settings), "C:\\Cavedog\\TA");
  // The program name is joined with a backslash whatever the directory ends with, so a trailing
  // backslash gives a doubled one.
  EXPECT_EQ(GameProgram("C:\\TA\\"), "C:\\TA\\\\totala.exe");
  // Reading the entry never creates it.
  TFakeSettings empty;
  EXPECT_EQ(FindGameDirectory("", empty), "");
  EXPECT_FALSE(empty.SectionExists(TRegistryHive::LocalMachine, kGameUninstallKey, kGameUninstallSection));
}

// Rows cover the arguments passed to the game. With no active session there are none. IPX, modem
// and serial give /n2, /n3 and /n4. An unknown provider gives none. TCP/IP with one address uses
// it with no dialog. With no address, TCP/IP falls back to localhost and shows kNoAddressText
// once. With two addresses the choice dialog opens once; picking 1 gives the second address, and
// cancelling starts nothing.
TEST(StartGame, ArgumentsByProviderAndAddressChoice) {
  const struct {
    const char* name;
    bool active;
    dp::GUID provider;
    std::vector<std::string> addresses;
    std::optional<int> pick;
    bool started;
    std::string arguments;
    int dialogs;
    int errors;
  } rows[] = {
      {"no session", false, dp::DPSPGUID_TCPIP, {}, {}, true, "", 0, 0},
      {"ipx", true, dp::DPSPGUID_IPX, {}, {}, true, "/n2", 0, 0},
      {"modem", true, dp::DPSPGUID_MODEM, {}, {}, true, "/n3", 0, 0},
      {"serial", true, dp::DPSPGUID_SERIAL, {}, {}, true, "/n4", 0, 0},
      {"other", true, dp::GUID{}, {}, {}, true, "", 0, 0},
      {"tcp one address", true, dp::DPSPGUID_TCPIP, {"10.0.0.5"}, {}, true, "/n1:10.0.0.5", 0, 0},
      {"tcp none", true, dp::DPSPGUID_TCPIP, {}, {}, true, "/n1:localhost", 0, 1},
      {"tcp two, second", true, dp::DPSPGUID_TCPIP, {"10.0.0.5", "192.168.1.2"}, 1, true, "/n1:192.168.1.2", 1, 0},
      {"tcp two, cancel", true, dp::DPSPGUID_TCPIP, {"10.0.0.5", "192.168.1.2"}, std::nullopt, false, "", 1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TFakeSettings settings;
    TFakeShell shell;
    int dialogs = 0;
    std::vector<std::string> errors;
    // The directory here has no trailing backslash; the program path expected below shows a single
    // backslash being added.
    TStartGameContext c{"C:\\TA", settings, shell, row.active, row.provider, [&] { return row.addresses; },
                        TAddressUi{[&](const std::vector<std::string>& a) {
                                     ++dialogs;
                                     EXPECT_EQ(a, row.addresses);
                                     return row.pick;
                                   },
                                   [&](const std::string& e) { errors.push_back(e); }}};
    EXPECT_EQ(StartGame(c), row.started);
    EXPECT_EQ(dialogs, row.dialogs);
    EXPECT_EQ(static_cast<int>(errors.size()), row.errors);
    if (row.errors) {
      EXPECT_EQ(errors[0], kNoAddressText);
    }
    // A shell request is the only sign the game was started, so a cancelled choice must leave
    // none.
    ASSERT_EQ(shell.Requests().size(), row.started ? 1u : 0u);
    if (row.started) {
      EXPECT_EQ(shell.Requests()[0].File, "C:\\TA\\totala.exe");
      EXPECT_EQ(shell.Requests()[0].Arguments, row.arguments);
    }
  }
}

// A missing directory is reported before the shell is asked. With a directory set, a shell refusal
// reports the full program path instead.
TEST(StartGame, NoDirectoryOrAShellFailureIsShown) {
  TFakeSettings settings;
  TFakeShell shell;
  std::vector<std::string> errors;
  TStartGameContext c{"", settings, shell, false, {}, [] { return std::vector<std::string>{}; },
                      TAddressUi{[](const std::vector<std::string>&) { return std::optional<int>(0); },
                                 [&](const std::string& e) { errors.push_back(e); }}};
  EXPECT_FALSE(StartGame(c));
  EXPECT_EQ(errors, std::vector<std::string>{kNoGameDirectoryText});
  EXPECT_TRUE(shell.Requests().empty());
  c.TADir = "C:\\TA";
  shell.SetResult(false);
  EXPECT_FALSE(StartGame(c));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], GameNotStartedText("C:\\TA\\totala.exe"));
}

// The address of a hosting player as DirectPlay gives it, walked by the lobby.
std::vector<std::string> HostAddresses(const std::vector<std::string>& addresses) {
  // Each call uses a fresh network, so no machine from an earlier call can answer. The first lobby
  // reference is released after the query because TLobbyRef holds the queried interface.
  auto net = loopback::TLoopbackNetwork::Create();
  auto& network = *net;
  loopback::TLoopbackMachineOptions options;
  options.Addresses = addresses;
  TDirectPlayRef host = NewMachine(network, dp::DPSPGUID_TCPIP, options);
  EXPECT_EQ(Host(*host), dp::DP_OK);
  const dp::DPID id = NewPlayer(*host, "Ash");
  dp::GUID none{};
  dp::IDirectPlayLobbyA* first = nullptr;
  EXPECT_EQ(network.CreateLobby(&none, &first, nullptr, nullptr, 0), dp::DP_OK);
  void* lobby2 = nullptr;
  EXPECT_EQ(first->QueryInterface(dp::IID_IDirectPlayLobby2A, &lobby2), dp::DP_OK);
  first->Release();
  TLobbyRef lobby(static_cast<dp::IDirectPlayLobby2A*>(lobby2));
  return PlayerInternetAddresses(*host, *lobby, id);
}

TEST(StartGame, AddressesAreReadWithTheSizeProtocol) {
  EXPECT_EQ(HostAddresses({"10.0.0.5"}), std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(HostAddresses({}), std::vector<std::string>{});
  // Far more than a 1000-byte buffer holds.
  std::vector<std::string> many;
  for (int i = 0; i < 120; ++i) many.push_back("192.168." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  // The equality checks that the whole list comes back in order, not just as much as a first read
  // holds.
  EXPECT_EQ(HostAddresses(many), many);
}

TEST(StartGame, AFailingAddressLookupRaisesTheDirectPlayText) {
  auto net = loopback::TLoopbackNetwork::Create();
  auto& network = *net;
  TDirectPlayRef host = NewMachine(network);
  ASSERT_EQ(Host(*host), dp::DP_OK);
  dp::GUID none{};
  dp::IDirectPlayLobbyA* first = nullptr;
  ASSERT_EQ(network.CreateLobby(&none, &first, nullptr, nullptr, 0), dp::DP_OK);
  void* lobby2 = nullptr;
  ASSERT_EQ(first->QueryInterface(dp::IID_IDirectPlayLobby2A, &lobby2), dp::DP_OK);
  first->Release();
  TLobbyRef lobby(static_cast<dp::IDirectPlayLobby2A*>(lobby2));
  try {
    // No player has this id on the host, so the lookup throws. The caught text must begin with
    // "DPLAY : ".
    PlayerInternetAddresses(*host, *lobby, 0x12345);
    FAIL() << "an unknown player has no address";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("DPLAY : ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace kvx
