// The replayer's settings record against the settings section, the command line, and the
// window's control table.
#include <gtest/gtest.h>

#include <set>

#include "platform/fake_settings.h"
#include "recorder/core/recorder_settings.h"
#include "replayer/window/settings_options.h"
#include "replayer/window/window_controls.h"
#include "replayer/window/window_start.h"

namespace kvx {
namespace {

// Opens the fake store's current-user section anew on each call, so every LoadOptions and
// SaveOptions below gets a fresh handle over the same TFakeSettings values.
std::unique_ptr<TSettingsStore> Options(TFakeSettings& settings) {
  return settings.Open(TRegistryHive::CurrentUser, SettingsKey, SettingsSection);
}

// An empty store must give these values; UseComp, NewTime and SkipPause are the only flags that
// start true.
TEST(Options, MissingValuesGiveTheReplayerDefaults) {
  TFakeSettings settings;
  const TOptions o = LoadOptions(*Options(settings));
  EXPECT_EQ(o.TADir, "");
  EXPECT_EQ(o.UseDir, 0);
  EXPECT_EQ(o.Sync, 10);
  EXPECT_EQ(o.Interval, 90);
  EXPECT_EQ(o.Smooth, 3);
  EXPECT_EQ(o.LastProt, -1);
  EXPECT_TRUE(o.UseComp);
  EXPECT_TRUE(o.NewTime);
  EXPECT_FALSE(o.FixAll);
  EXPECT_FALSE(o.AutoRec);
  EXPECT_FALSE(o.PlayerNames);
  EXPECT_TRUE(o.SkipPause);
  EXPECT_FALSE(o.CreateTxt);
  EXPECT_FALSE(o.SharePos);
}

// Each row puts one out-of-range or unparsable text under one name and expects every field to keep
// its default. From the rows, sync rejects 0 and 21, interval rejects -1 and 201, smooth rejects
// 11 and hex text, and flags reject "yes", "no", "1.0" and empty text.
TEST(Options, BadStoredValuesReadAsDefaults) {
  const struct {
    const char* name;
    const char* text;
  } rows[] = {{"sync", "0"},       {"sync", "21"},     {"sync", "ten"},   {"interval", "-1"}, {"interval", "201"},
              {"smooth", "11"},    {"smooth", "0x3"},  {"usedir", "2"},   {"usedir", "x"},    {"lastprot", "abc"},
              {"usecomp", "yes"},  {"newtime", ""},    {"fixall", "1.0"}, {"skippause", "no"}};
  // Expected values come from TOptions' own member defaults; the first test pins their actual
  // numbers.
  const TOptions defaults;
  for (const auto& row : rows) {
    // A fresh store per row keeps one bad value from hiding another.
    TFakeSettings settings;
    settings.SetOption(row.name, row.text);
    const TOptions o = LoadOptions(*Options(settings));
    SCOPED_TRACE(std::string(row.name) + "=" + row.text);
    EXPECT_EQ(o.Sync, defaults.Sync);
    EXPECT_EQ(o.Interval, defaults.Interval);
    EXPECT_EQ(o.Smooth, defaults.Smooth);
    EXPECT_EQ(o.UseDir, defaults.UseDir);
    EXPECT_EQ(o.LastProt, defaults.LastProt);
    EXPECT_EQ(o.UseComp, defaults.UseComp);
    EXPECT_EQ(o.NewTime, defaults.NewTime);
    EXPECT_EQ(o.FixAll, defaults.FixAll);
    EXPECT_EQ(o.SkipPause, defaults.SkipPause);
  }
}

// Stored newtimer=0 alone leaves NewTime at its default true, and newtime=0 turns it off even with
// newtimer=1, so only newtime is read.
TEST(Options, NewtimeDecidesAndItsDefaultWinsOverNewtimer) {
  TFakeSettings settings;
  settings.SetOption("newtimer", "0");
  EXPECT_TRUE(LoadOptions(*Options(settings)).NewTime);
  settings.SetOption("newtime", "0");
  settings.SetOption("newtimer", "1");
  EXPECT_FALSE(LoadOptions(*Options(settings)).NewTime);
}

// Each stored text is read back as it was written: flags as "0" or "1", "TADir" in mixed case and
// the other names in lower case, and newtimer written with newtime's value.
TEST(Options, SaveWritesEveryValueAndLoadReadsItBack) {
  TFakeSettings settings;
  TOptions o;
  o.TADir = "C:\\Games\\TA\\";
  o.UseDir = 1;
  o.DefDir = "D:\\demos\\";
  // Set only to show it is ignored: lastdir takes the third SaveOptions argument, "E:\\shown\\".
  o.LastDir = "not written";
  o.Sync = 20;
  // Values next to the rejected ones round-trip: interval -1 fails but 0 survives, smooth 11 fails
  // but 10 survives, sync 21 fails but 20 survives.
  o.Interval = 0;
  o.Smooth = 10;
  o.LastProt = 2;
  o.UseComp = false;
  o.NewTime = false;
  o.FixAll = true;
  o.AutoRec = true;
  o.PlayerNames = true;
  o.SkipPause = false;
  o.CreateTxt = true;
  o.SharePos = true;
  ASSERT_TRUE(SaveOptions(*Options(settings), o, "E:\\shown\\"));
  const std::pair<const char*, const char*> stored[] = {
      {"TADir", "C:\\Games\\TA\\"}, {"usedir", "1"},   {"defdir", "D:\\demos\\"}, {"lastdir", "E:\\shown\\"},
      {"sync", "20"},               {"interval", "0"}, {"smooth", "10"},          {"lastprot", "2"},
      {"usecomp", "0"},             {"newtime", "0"},  {"newtimer", "0"},         {"fixall", "1"},
      {"autorec", "1"},             {"playernames", "1"}, {"skippause", "0"},     {"createtxt", "1"},
      {"sharepos", "1"}};
  // Comparing optionals makes a missing entry fail as well as wrong text.
  for (const auto& [name, text] : stored) EXPECT_EQ(settings.GetOption(name), std::optional<std::string>(text)) << name;
  const TOptions back = LoadOptions(*Options(settings));
  EXPECT_EQ(back.LastDir, "E:\\shown\\");
  EXPECT_EQ(back.TADir, o.TADir);
  EXPECT_EQ(back.Sync, 20);
  EXPECT_EQ(back.Interval, 0);
  EXPECT_EQ(back.LastProt, 2);
  EXPECT_FALSE(back.NewTime);
  EXPECT_TRUE(back.SharePos);

  // A failed write must come back as false from SaveOptions.
  settings.SetWritesFail(true);
  EXPECT_FALSE(SaveOptions(*Options(settings), o, ""));
}

// The replayer's fields reach the recorder under other names: AutoRec as AutoRecord, SharePos as
// ShareMapPos, PlayerNames as PlayerNamesInFile, UseComp as UseCompression.
TEST(Options, TheRecorderReadsWhatTheReplayerWrote) {
  TFakeSettings settings;
  // Never saved: the recorder runs with its own defaults (its fixes on).
  EXPECT_TRUE(recorder::ReadRecorderSettings(settings).FixAll);
  TOptions o;
  o.DefDir = "D:\\demos";  // stored as typed; the recorder adds the separator
  o.FixAll = false;
  o.AutoRec = true;
  o.CreateTxt = true;
  o.SharePos = true;
  o.PlayerNames = true;
  o.UseComp = false;
  ASSERT_TRUE(SaveOptions(*Options(settings), o, ""));
  ASSERT_TRUE(WriteServerDir(*Options(settings), "C:\\Kelvrix"));
  // WriteServerDir stores the folder with a trailing backslash: "C:\\Kelvrix" becomes
  // "C:\\Kelvrix\\".
  EXPECT_EQ(settings.GetOption("serverdir"), std::optional<std::string>("C:\\Kelvrix\\"));
  const recorder::TRecorderSettings r = recorder::ReadRecorderSettings(settings);
  EXPECT_FALSE(r.FixAll);
  EXPECT_TRUE(r.AutoRecord);
  EXPECT_TRUE(r.CreateTxt);
  EXPECT_TRUE(r.ShareMapPos);
  EXPECT_TRUE(r.PlayerNamesInFile);
  EXPECT_FALSE(r.UseCompression);
  EXPECT_EQ(r.ServerDir, "C:\\Kelvrix\\");
  EXPECT_EQ(r.DemoDir, "D:\\demos\\");
}

// The arguments are joined with spaces before anything is decided. Blank text gives Browser, and
// only "---cp" alone after trimming gives ControlPanel, so "---cp x" is a demo with that name.
// "C:\\my" "demos\\final" "game.kvx" joins to "C:\\my demos\\final game.kvx" and splits after the
// last backslash into "C:\\my demos\\" and "final game.kvx".
TEST(CommandLine, JoinedArgumentsDecideTheStart) {
  const struct {
    std::vector<std::string> args;
    TStartMode mode;
    std::string dir, name;
  } rows[] = {
      {{}, TStartMode::Browser, "", ""},
      {{"  "}, TStartMode::Browser, "", ""},
      {{"---cp"}, TStartMode::ControlPanel, "", ""},
      {{" ---cp "}, TStartMode::ControlPanel, "", ""},
      {{"---cp", "x"}, TStartMode::Demo, "", "---cp x"},
      {{"C:\\demos\\a.kvx"}, TStartMode::Demo, "C:\\demos\\", "a.kvx"},
      {{"C:\\my", "demos\\final", "game.kvx"}, TStartMode::Demo, "C:\\my demos\\", "final game.kvx"},
      {{"game.kvx"}, TStartMode::Demo, "", "game.kvx"},
  };
  for (const auto& row : rows) {
    const TStartRequest r = StartRequestOf(row.args);
    // The joined text names the failing row.
    EXPECT_EQ(r.Mode, row.mode) << JoinArguments(row.args);
    EXPECT_EQ(r.DemoDirectory, row.dir);
    EXPECT_EQ(r.DemoName, row.name);
  }
}

TEST(WindowControls, EveryControlHasOneIdOneNameAndFitsItsPage) {
  std::set<int> ids;
  std::set<std::string> names;
  for (const TControlSpec& c : WindowControls()) {
    EXPECT_TRUE(ids.insert(c.Id).second) << c.Name;
    EXPECT_TRUE(names.insert(c.Name).second) << c.Name;
    // Pointer equality: both lookups must return the table entry itself.
    EXPECT_EQ(FindControl(c.Id), &c);
    EXPECT_EQ(FindControl(c.Name), &c);
    EXPECT_GE(c.X, 0) << c.Name;
    EXPECT_GE(c.Y, 0) << c.Name;
    // Each control must fit the client width and, except combo boxes, the page height.
    EXPECT_LE(c.X + c.Width, kClientWidth) << c.Name;
    // A combo box's height includes its drop-down list.
    if (c.Kind != TControlKind::Combo) {
      EXPECT_LE(c.Y + c.Height, kPageHeight) << c.Name;
    }
  }
  EXPECT_EQ(FindControl("nothing"), nullptr);
  // kControlIdEnd belongs to no control.
  EXPECT_EQ(FindControl(kControlIdEnd), nullptr);
  // The names the engine and the handlers reach, on their pages.
  const std::pair<const char*, TServerPage> named[] = {
      {"lbProviders", TServerPage::Provider}, {"lbPlayers", TServerPage::Lobby}, {"lbCom", TServerPage::Lobby},
      {"lbChat", TServerPage::Lobby},         {"lbLoading", TServerPage::Loading}, {"pbLoading", TServerPage::Loading},
      {"lbEvents", TServerPage::Play},        {"tbSpeed", TServerPage::Play},     {"pbGame", TServerPage::Play},
      {"FileListBox1", TServerPage::LoadFile}, {"meGameInfo", TServerPage::LoadFile}, {"tidigare", TServerPage::Comments},
      {"cbCompress", TServerPage::Options},   {"timemode", TServerPage::Provider}};
  for (const auto& [name, page] : named) {
    const TControlSpec* c = FindControl(name);
    // ASSERT ends the test here, so a missing name is never dereferenced.
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->Page, page) << name;
  }
}

}  // namespace
}  // namespace kvx
