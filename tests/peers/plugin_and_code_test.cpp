// The statistics plug-in (where it is loaded from, the five calls and their arguments), the
// game-hook tool's mapping, and the check of the game's code.
#include <gtest/gtest.h>

#include "recorder/peers/game_code.h"
#include "recorder/peers/peer_messages.h"
#include "recorder/recorder_rig.h"
#include "recorder/peers/stats_plugin.h"

namespace kvx::recorder::test {
namespace {

// What the pretend plug-in was told, one line per call.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}
// Joins the values in decimal with commas and no leading comma, so {1, 2, 3} gives "1,2,3" and an
// empty list gives "".
std::string Args(std::initializer_list<std::uint32_t> values) {
  std::string text;
  for (std::uint32_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}
void KVX_STDCALL NewUnit(std::uint32_t a, std::uint32_t b, std::uint32_t c) { Calls().push_back("NewUnit " + Args({a, b, c})); }
void KVX_STDCALL UnitFinishedCall(std::uint32_t a, std::uint32_t b) { Calls().push_back("UnitFinished " + Args({a, b})); }
void KVX_STDCALL DamageCall(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  Calls().push_back("Damage " + Args({a, b, c, d}));
}
void KVX_STDCALL Kill(std::uint32_t a, std::uint32_t b, std::uint32_t c) { Calls().push_back("Kill " + Args({a, b, c})); }
// The floats go through std::to_string, which prints six decimals; that is why the expected line
// reads "1.500000 2.500000".
void KVX_STDCALL Income(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e, float m,
                        float en, std::uint32_t t) {
  Calls().push_back("Income " + Args({a, b, c, d, e}) + " " + std::to_string(m) + " " + std::to_string(en) + " " +
                    std::to_string(t));
}

template <class F>
TEntryPoint Entry(F f) {
  return reinterpret_cast<TEntryPoint>(f);
}

struct PluginTable : ::testing::Test {
  TRig rig;
  std::unique_ptr<TTable> table;
  std::string pluginPath;

  void SetUp() override {
    // Calls() is static and keeps entries across tests; without this, one test's calls would show
    // up in the next.
    Calls().clear();
    // This exact path is what the loader is expected to request, and the only path the plug-in
    // entries are registered under.
    pluginPath = rig.DirText() + "netstat.dll";  // the recorder's directory ends with its separator
    table = std::make_unique<TTable>(rig, std::vector<std::string>{"Bob", "Alice"});
  }
  void AddPlugin(bool withIncome = true) {
    // Entries are registered under the full path with ordinal 0, so they can only be found by
    // name.
    rig.Modules.AddEntryPoint(pluginPath, "NewUnit", 0, Entry(&NewUnit));
    rig.Modules.AddEntryPoint(pluginPath, "UnitFinished", 0, Entry(&UnitFinishedCall));
    rig.Modules.AddEntryPoint(pluginPath, "Damage", 0, Entry(&DamageCall));
    rig.Modules.AddEntryPoint(pluginPath, "Kill", 0, Entry(&Kill));
    // withIncome false leaves Income out, which the missing-entry test relies on.
    if (withIncome) rig.Modules.AddEntryPoint(pluginPath, "Income", 0, Entry(&Income));
  }
  // Feeds one run of sub-packets through the proxy as if `sender` sent it. The recipient and the
  // output text are not checked.
  void Analyse(const std::string& run, dp::DPID sender) {
    std::string out;
    dp::DPID recipient = 0;
    rig.Proxy().AnalysePacket(Wire(run), sender, recipient, out);
  }
  bool EveryoneToldOk() {
    bool seen = false;
    // Returns true if any drained message carries the acknowledgement chat. The || keeps the
    // result true once it has been seen.
    for (const auto& got : table->DrainOther(0)) seen = seen || RunOf(got.Data) == Chat("Ok, recording statistics");
    return seen;
  }
};

TEST_F(PluginTable, TheFiveCallsCarryTheirArgumentsDuringPlay) {
  AddPlugin();
  table->StartPlay();
  LoadStatsPlugin(rig.Proxy());
  EXPECT_TRUE(EveryoneToldOk());
  // Loaded from the recorder's own directory only, never by a plain name.
  EXPECT_EQ(rig.Modules.LoadRequests(), std::vector<std::string>{pluginPath});

  // The tick given to Analyse becomes the last argument of NewUnit, UnitFinished, Damage and Kill.
  Analyse(UnitStateFull(900, 1), table->Me);  // the local player's latest tick: 900
  Analyse(UnitStateFull(400, 1), table->OtherIds[0]);
  Calls().clear();
  std::string created = UnitCreated(0x1234);
  // Patches fields so that each argument has a distinct value. This lets the expectation show
  // which field fed which argument, for example 0x46 as the second NewUnit argument.
  PutU16(created, 1, 0x0046);
  std::string damage = Damage(0x0102);
  PutU16(damage, 3, 0x0304);
  PutU16(damage, 5, 0x0506);
  std::string death = UnitDeath(0x0708);
  PutU16(death, 7, 0x0910);
  std::string stats = Statistics(0, 0);
  // Each of these fields holds its own offset (22, 26, 30), so the Income line shows its source
  // offsets directly.
  PutU32(stats, 22, 22);
  PutU32(stats, 26, 26);
  PutU32(stats, 30, 30);
  Analyse(created + UnitFinished(0x1234) + damage + death, table->OtherIds[0]);
  // The rates set here for this player slot come out as the two float arguments of Income.
  rig.State().Game[2].MetalRate = 1.5f;
  rig.State().Game[2].EnergyRate = 2.5f;
  Analyse(stats, table->OtherIds[0]);
  // The calls follow the order of the sub-packets in the run. Income carries 400, the sender's
  // tick, where the others carry 900.
  const std::vector<std::string> expected = {
      "NewUnit " + Args({0x1234, 0x46, 900}),
      "UnitFinished " + Args({0x1234, 900}),
      "Damage " + Args({0x0102, 0x0304, 0x0506, 900}),
      "Kill " + Args({0x0708, 0x0910, 900}),
      "Income 2,111,22,26,30 1.500000 2.500000 400",
  };
  EXPECT_EQ(Calls(), expected);

  // A sender missing from the table calls nothing; nor does a new session before ".staton".
  Calls().clear();
  Analyse(created, 0x7777);
  EXPECT_TRUE(Calls().empty());
  // A new session turns statistics off again, so nothing is sent to the plug-in until it is
  // switched on.
  rig.Proxy().SetupProxy();
  EXPECT_FALSE(rig.State().Peers.StatsOn);
}

TEST_F(PluginTable, WithoutThePluginTheReplyIsTheSameAndNothingIsCalled) {
  // The only entry is under the bare file name, so a load from the recorder's directory finds
  // nothing.
  rig.Modules.AddEntryPoint("netstat.dll", "NewUnit", 0, Entry(&NewUnit));  // only by its plain name
  table->StartPlay();
  LoadStatsPlugin(rig.Proxy());
  EXPECT_TRUE(EveryoneToldOk());
  // Statistics still count as on and the reply is unchanged; only the calls are missing.
  EXPECT_TRUE(rig.State().Peers.StatsOn);
  Analyse(UnitCreated(5), table->OtherIds[0]);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(rig.Modules.LoadCount("netstat.dll"), 0);
}

TEST_F(PluginTable, AMissingEntryPointIsNotCalledAndTheOthersAre) {
  AddPlugin(false);
  table->StartPlay();
  LoadStatsPlugin(rig.Proxy());
  // No unit state has been analysed in this test, so the tick argument is 0. Income is absent, so
  // Statistics produces no call.
  Analyse(Statistics(0, 0) + UnitFinished(3), table->OtherIds[0]);
  EXPECT_EQ(Calls(), std::vector<std::string>{"UnitFinished " + Args({3, 0})});
}

TEST(StatsPluginLoad, AnEmptyDirectoryLoadsNothing) {
  TFakeModules modules;
  modules.AddModule("netstat.dll");
  TStatsPlugin plugin;
  // An empty directory makes Load fail before any request, even though a module exists under the
  // bare name.
  EXPECT_FALSE(plugin.Load(modules, ""));
  EXPECT_TRUE(modules.LoadRequests().empty());
  modules.AddModule("C:\\Games\\TA\\netstat.dll");
  // A directory without a trailing separator gets one added before the file name.
  EXPECT_TRUE(plugin.Load(modules, "C:\\Games\\TA"));
  EXPECT_EQ(modules.LoadRequests(), std::vector<std::string>{"C:\\Games\\TA\\netstat.dll"});
}

TEST(HookTool, SeenOnlyWhileAnotherProgramHoldsTheMappingAndNothingIsLeftBehind) {
  TFakeSharedMemory machine;
  EXPECT_FALSE(TAHookRunning(machine));
  EXPECT_FALSE(machine.Exists(kHookMappingName));
  {
    auto held = machine.CreateOrOpen(kHookMappingName, kHookMappingSize);
    ASSERT_TRUE(held);
    // Reports true only while some other handle keeps the mapping open.
    EXPECT_TRUE(TAHookRunning(machine));
  }
  EXPECT_FALSE(TAHookRunning(machine));
  // The check leaves no mapping of its own behind, and a failed create reads as not running.
  EXPECT_FALSE(machine.Exists(kHookMappingName));
  machine.SetCreatesFail(true);
  EXPECT_FALSE(TAHookRunning(machine));
}

TEST(GameCode, EveryDifferingCheckOrsItsBit) {
  TFakeGameMemory memory;
  memory.Map(0x1000, std::string("\x01\x02\x03\x04\x05\x06\x07", 7));
  const std::vector<TGameCodeCheck> checks = {
      {0x1000, std::string("\x01\x02\x03", 3), 0},              // as expected
      {0x1003, std::string("\x04\x05\xFF", 3), 3},              // one byte differs
      {0x1000, std::string("\x01\x02\x03\x04\x05\x06\x07", 7), 7},  // seven bytes, as expected
      {0x2000, std::string("\x00", 1), 10},                     // cannot be read
  };
  // Each check's third field is the bit it sets. The differing check sets bit 3 and the unreadable
  // one sets bit 10, giving 0x408; matching checks add nothing.
  EXPECT_EQ(GameCodeDifferences(memory, checks), (1u << 3) | (1u << 10));
}

TEST(GameCode, TheKnownBuildPassesItsOwnChecksAndBitsAreNeverCleared) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice"});
  rig.GameMemory.Map(0x4AD494, std::string("\x00\x55\xE8", 3));
  CheckGameCode(rig.Proxy());
  EXPECT_EQ(rig.Block().Word(block::kGameMemory), 0u);
  // Presets a bit so the test can show that CheckGameCode ORs into the word instead of overwriting
  // it.
  rig.Block().SetWord(block::kGameMemory, 0x100);
  rig.GameMemory.Write(0x4AD495, "\x56");
  CheckGameCode(rig.Proxy());
  // 0x100 | 0x1 = 0x101.
  EXPECT_EQ(rig.Block().Word(block::kGameMemory), 0x101u);
  rig.GameMemory.Write(0x4AD495, "\x55");
  CheckGameCode(rig.Proxy());
  // Restoring the byte does not clear the bit set earlier.
  EXPECT_EQ(rig.Block().Word(block::kGameMemory), 0x101u);
}

}  // namespace
}  // namespace kvx::recorder::test
