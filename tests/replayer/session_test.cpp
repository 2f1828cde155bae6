// The hosted session: providers, the session description, recorded players renamed in id
// order, unit bases, the serial rules of sending, chat, closing and hosting failures.
#include "session_fixture.h"
#include "session_faulty_dplay.h"

#include "platform/fake_settings.h"
#include "replayer/engine/result_text.h"
#include "replayer/window/settings_options.h"

namespace kvx::session_test {
namespace {

// One entry of a player enumeration: the DirectPlay id and the short name as text.
struct TPlayerSeen {
  dp::DPID Id;
  std::string Name;
};

// EnumPlayers callback. The context must be the std::vector<TPlayerSeen> that SessionPlayers
// passes. A null short name is stored as empty, and returning 1 lets the enumeration go on.
dp::BOOL KVX_DPCALL CollectPlayers(dp::DPID id, dp::DWORD, const dp::DPNAME* name, dp::DWORD, void* context) {
  static_cast<std::vector<TPlayerSeen>*>(context)->push_back({id, name->lpszShortNameA ? name->lpszShortNameA : ""});
  return 1;
}

// Lists the players of the session the machine is in; a null instance GUID with flags 0 enumerates
// that session's players.
std::vector<TPlayerSeen> SessionPlayers(dp::IDirectPlay3A& machine) {
  std::vector<TPlayerSeen> players;
  machine.EnumPlayers(nullptr, CollectPlayers, &players, 0);
  return players;
}

// One provider line per loopback provider, in the network's order. Each line's data is its index
// into the server's provider list, and every provider carries connection data.
TEST(SessionProviders, ListedWithTheirEntries) {
  TSessionRig rig;
  const auto lines = rig.View.Lines(TViewList::Providers);
  ASSERT_EQ(lines.size(), rig.Server->Providers().size());
  ASSERT_EQ(lines.size(), loopback::TLoopbackNetwork::Providers().size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].Data, i);
    EXPECT_EQ(lines[i].Text, loopback::TLoopbackNetwork::Providers()[i].ShortName);
    EXPECT_TRUE(SameGuid(rig.Server->Providers()[i].SpGuid, loopback::TLoopbackNetwork::Providers()[i].Guid));
    EXPECT_FALSE(rig.Server->Providers()[i].Connection.empty());
  }
}

// A 120-character map name shows the session name is cut: the fixed prefix plus the map, trimmed
// to 99 characters.
TEST(SessionOpen, DescriptionNamesTheMapAndCarriesTheGameFields) {
  TDemoSpec spec;
  spec.Map = std::string(120, 'M');
  TSessionRig rig(spec);
  ASSERT_TRUE(rig.Open());
  EXPECT_TRUE(rig.Server->Active());
  EXPECT_TRUE(SameGuid(rig.Server->ProviderGuid(), dp::DPSPGUID_TCPIP));
  dp::DWORD size = 0;
  // Size query: with no buffer the call fails with DPERR_BUFFERTOOSMALL and writes the size it
  // needs.
  ASSERT_EQ(rig.Host->GetSessionDesc(nullptr, &size), dp::DPERR_BUFFERTOOSMALL);
  // A uint64_t buffer keeps the description aligned, and size/8+1 rounds up. For example, 100
  // bytes gives 13 words, which is 104 bytes.
  std::vector<std::uint64_t> buffer(size / 8 + 1);
  ASSERT_EQ(rig.Host->GetSessionDesc(buffer.data(), &size), dp::DP_OK);
  const auto* desc = reinterpret_cast<const dp::DPSESSIONDESC2*>(buffer.data());
  const std::string name = desc->lpszSessionNameA;
  EXPECT_EQ(name, ("KELVRIX 0.98\xDF    " + std::string(120, 'M')).substr(0, 99));
  EXPECT_EQ(desc->lpszPasswordA, nullptr);
  EXPECT_EQ(desc->dwMaxPlayers, 100u);
  EXPECT_EQ(desc->dwFlags, 0u);
  EXPECT_TRUE(SameGuid(desc->guidApplication, dp::kGameApplicationGuid));
  EXPECT_EQ(desc->dwUser1, 0x68810080u);
  EXPECT_EQ(desc->dwUser2, 4u);
  EXPECT_EQ(desc->dwUser3, 0x000A000Au);
  EXPECT_EQ(desc->dwUser4, 0x010301F4u);
  // Opening also starts the server timer with a 100 ms interval.
  EXPECT_EQ(rig.Server->Timer().Interval(), 100u);
  EXPECT_TRUE(rig.Server->Timer().Enabled());
}

// Live ids are handed out from 1000 in ascending recorded-id order, and each unit base is that
// rank times MaxUnits. In "three out of order", P2 (300) ranks 0, P3 (400) ranks 1 and P1 (500)
// ranks 2, so P1 gets 1002 and base 200.
TEST(SessionOpen, RecordedPlayersGetLiveIdsInRecordedIdOrder) {
  struct Case {
    const char* Name;
    std::vector<TRecordedSpec> Players;
    std::vector<dp::DPID> LiveIds;     // per recorded player, 1-based order
    std::vector<std::int32_t> Bases;   // in units of U
  };
  const Case cases[] = {
      {"three out of order", {{"P1", 500}, {"P2", 300}, {"P3", 400}}, {1002, 1000, 1001}, {2, 0, 1}},
      {"one player", {{"Solo", 77}}, {1000}, {0}},
      {"ten players, reversed",
       {{"A", 10}, {"B", 9}, {"C", 8}, {"D", 7}, {"E", 6}, {"F", 5}, {"G", 4}, {"H", 3}, {"I", 2}, {"J", 1}},
       {1009, 1008, 1007, 1006, 1005, 1004, 1003, 1002, 1001, 1000},
       {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDemoSpec spec;
    spec.Players = c.Players;
    spec.MaxUnits = 100;
    TSessionRig rig(spec);
    ASSERT_TRUE(rig.Open());
    ASSERT_EQ(rig.Server->RecordedCount(), static_cast<int>(c.Players.size()));
    // Recorded players are addressed by 1-based index k, matching the case vectors at k-1.
    for (std::size_t k = 1; k <= c.Players.size(); ++k) {
      EXPECT_EQ(rig.Server->LiveId(static_cast<int>(k)), c.LiveIds[k - 1]);
      EXPECT_EQ(rig.Server->UnitBase(static_cast<int>(k)), c.Bases[k - 1] * 100);
      EXPECT_EQ(rig.Server->Recorded(static_cast<int>(k)).Name, c.Players[k - 1].Name);
    }
    // The placeholders beyond n are gone; the rest carry the recorded names.
    const auto players = SessionPlayers(*rig.Host);
    ASSERT_EQ(players.size(), c.Players.size());
    for (const TPlayerSeen& p : players) {
      // An id that belongs to no recorded player gives 0, so 0 here would mean a stray player in
      // the session.
      const int k = rig.Server->RecordedIndexOfLiveId(p.Id);
      ASSERT_NE(k, 0);
      EXPECT_EQ(p.Name, c.Players[static_cast<std::size_t>(k - 1)].Name);
    }
    // lbPlayers: the 20 placeholder lines, then the session's players.
    const auto lines = rig.View.Texts(TViewList::Players);
    ASSERT_EQ(lines.size(), c.Players.size());
    // Each player line reads "name - live id", for example "P1 - 1002" in the first case.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.Players[0].Name + " - " + std::to_string(c.LiveIds[0])),
              lines.end());
  }
}

TEST(SessionOpen, RoundWhoseIdsWrapIsDiscarded) {
  TDemoSpec spec;
  spec.Players = {{"P1", 500}, {"P2", 300}, {"P3", 400}};
  // With 0xFFFFFFF0 as the rig's third argument the ids wrap. The checks require ids that still
  // follow recorded order P2 < P3 < P1, with P1 below 0x100, and only three players in the
  // session.
  TSessionRig rig(spec, {}, 0xFFFFFFF0u);
  ASSERT_TRUE(rig.Open());
  const dp::DPID p1 = rig.Server->LiveId(1), p2 = rig.Server->LiveId(2), p3 = rig.Server->LiveId(3);
  EXPECT_LT(p2, p3);
  EXPECT_LT(p3, p1);
  EXPECT_LT(p1, 0x100u);  // from the second round, after the wrap
  EXPECT_EQ(SessionPlayers(*rig.Host).size(), 3u);
}

// A unit limit of 501 must be refused with a message naming 500 and leave the server inactive,
// while exactly 500 still opens.
TEST(SessionOpen, UnitLimitAbove500IsRefusedBeforeAnythingOpens) {
  TDemoSpec spec;
  spec.MaxUnits = 501;
  TSessionRig rig(spec);
  rig.DemoPath = WriteDemo(rig.Dir, spec);
  auto demo = LoadDemo(rig.DemoPath);
  try {
    rig.Server->OpenSession(rig.TcpProvider(), demo);
    FAIL() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("500"), std::string::npos) << e.what();
  }
  // A failed open leaves the demo with the caller: the handle is still set.
  EXPECT_TRUE(demo != nullptr);  // still the caller's
  EXPECT_FALSE(rig.Server->Active());
  spec.MaxUnits = 500;
  TSessionRig ok(spec);
  EXPECT_TRUE(ok.Open());
}

TEST(SessionSend, SerialRules) {
  TSessionRig rig;
  ASSERT_TRUE(rig.Open());
  TWatcher& w = rig.AddWatcher("Watcher");
  w.Receive();
  TAServer& s = *rig.Server;
  // The same packet goes out every step, so only the send path decides the serial the watcher
  // sees.
  const TPacket fresh = TChat("x");  // serial FF FF FF FF as built
  struct Step {
    const char* Name;
    bool Guaranteed;
    bool ToAll;
    std::uint32_t Serial;      // as received
    std::int32_t NextCounter;  // FBroadcastSerial after the send
  };
  // After opening the counter is -2. A guaranteed send to all stamps the counter and then
  // decrements it: -2 goes out as 0xFFFFFFFE and leaves -3. An unguaranteed send to all goes out
  // with 0 but still decrements, from -4 to -5. Sends to one player leave the counter alone: a
  // guaranteed one keeps the built 0xFFFFFFFF and an unguaranteed one goes out as 0. The last step
  // then stamps -5, 0xFFFFFFFB.
  const Step steps[] = {
      {"first guaranteed to all", true, true, 0xFFFFFFFEu, -3},
      {"next guaranteed to all", true, true, 0xFFFFFFFDu, -4},
      {"unguaranteed to all", false, true, 0, -5},
      {"guaranteed to one keeps its serial", true, false, 0xFFFFFFFFu, -5},
      {"unguaranteed to one", false, false, 0, -5},
      {"guaranteed to all after them", true, true, 0xFFFFFFFBu, -6},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.Name);
    // Destination 0 addresses all players; otherwise the packet goes only to the watcher.
    const dp::DPID to = st.ToAll ? 0 : w.Id;
    if (st.Guaranteed)
      s.SendGuaranteedFrom(2, to, fresh);
    else
      s.SendFrom(2, to, fresh);
    const auto got = w.Receive();
    ASSERT_EQ(got.size(), 1u);
    // Sent in the name of recorded player 2, so it arrives from that player's live id.
    EXPECT_EQ(got[0].From, s.LiveId(2));
    EXPECT_EQ(Serial(got[0].Wire), st.Serial);
    EXPECT_EQ(s.BroadcastSerial(), st.NextCounter);
  }
}

TEST(SessionSend, OperatorChatIsGuaranteedAndReplayerChatIsNot) {
  TSessionRig rig;
  ASSERT_TRUE(rig.Open());
  TWatcher& w = rig.AddWatcher("Watcher");
  w.Receive();
  // With unguaranteed traffic dropped, the replayer's chat is lost. Only the operator's guaranteed
  // chat arrives, from recorded player 1's live id, as one 65-byte chat sub-packet, and it also
  // appears in the chat list.
  rig.Network->SetDropUnguaranteed(true);
  rig.Server->SendChat(2, "lost on the way");
  rig.Server->OperatorChat("hello watchers");
  const auto got = w.Receive();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].From, rig.Server->LiveId(1));
  ASSERT_EQ(got[0].Subs.size(), 1u);
  EXPECT_EQ(got[0].Subs[0].size(), 65u);
  EXPECT_EQ(ChatText(got[0].Subs[0]), "hello watchers");
  EXPECT_TRUE(rig.View.HasLine(TViewList::Chat, "hello watchers"));
}

TEST(SessionClose, DestroysPlayersAndAnotherSessionCanOpen) {
  TSessionRig rig;
  ASSERT_TRUE(rig.Open());
  TWatcher& w = rig.AddWatcher("Watcher");
  w.Receive();
  rig.Server->CloseSession();
  EXPECT_FALSE(rig.Server->Active());
  EXPECT_FALSE(rig.Server->Timer().Enabled());
  int destroyed = 0;
  // System messages come from id 0; counting the destroy messages checks that players were removed
  // when the session closed.
  for (const TSeen& s : w.Receive())
    if (s.From == 0 && GetU32(s.Wire, 0) == dp::DPSYS_DESTROYPLAYERORGROUP) ++destroyed;
  EXPECT_GE(destroyed, 2);
  rig.Server->CloseSession();  // a second close does nothing

  // The object refuses a second initialisation, so a fresh one is made.
  dp::IDirectPlay3A* before = rig.Server->DirectPlay();
  ASSERT_TRUE(rig.Open());
  EXPECT_NE(rig.Server->DirectPlay(), before);
  EXPECT_TRUE(rig.Server->Active());
  // The broadcast counter starts again at -2 in the new session.
  EXPECT_EQ(rig.Server->BroadcastSerial(), -2);
}

// A wrapper around a real loopback machine makes Open or the n-th CreatePlayer fail. Each failure
// must raise EDirectPlayError with "DPLAY : " and the DirectPlay text, and leave no player, no
// session and no running timer.
TEST(SessionHosting, FailuresRaiseTheDirectPlayTextAndLeaveNothingOpen) {
  struct Case {
    const char* Name;
    dp::HRESULT Open;
    dp::HRESULT Create;
    int CreateAfter;
    const char* Message;
  };
  const Case cases[] = {
      {"Open refused (as under Wine)", dp::DPERR_UNAVAILABLE, dp::DP_OK, 0,
       "DPLAY : The requested function is not available at this time."},
      {"first CreatePlayer refused", dp::DP_OK, dp::DPERR_CANTCREATEPLAYER, 0,
       "DPLAY : A new player cannot be created."},
      {"seventh CreatePlayer refused", dp::DP_OK, dp::DPERR_CANTADDPLAYER, 6,
       "DPLAY : The player cannot be added to the session."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto network = loopback::TLoopbackNetwork::Create(1000);
    auto inner = testing::NewMachine(*network, dp::GUID_NULL);
    // The wrapper is made with new and given up with Release only after the inner block closes, so
    // the server is destroyed before that release.
    auto* faulty = new TFaultyDirectPlay(inner.get());
    faulty->FailOpen = c.Open;
    faulty->FailCreatePlayer = c.Create;
    // CreateAfter counts the creations allowed before the refusal: 0 fails the first, 6 the
    // seventh.
    faulty->FailCreatePlayerAfter = c.CreateAfter;
    TFakeView view;
    TFakeClock clock;
    reader_test::TTempDir dir("hostfail");
    {
      TAServer server(faulty, {view, clock, network->EntryPoints(), nullptr});
      auto demo = LoadDemo(WriteDemo(dir, TDemoSpec{}));
      const TProviderEntry provider = server.Providers().front();
      try {
        server.OpenSession(provider, demo);
        FAIL() << "opened";
      } catch (const EDirectPlayError& e) {
        EXPECT_STREQ(e.what(), c.Message);
      }
      EXPECT_FALSE(server.Active());
      EXPECT_TRUE(demo != nullptr);
      EXPECT_FALSE(server.Timer().Enabled());
      // Nothing made stays: no player, and the machine is in no session.
      EXPECT_TRUE(SessionPlayers(*inner).empty());
      auto probe = testing::NewMachine(*network);
      // A fresh machine on the same network must fail to join, which shows nothing is being
      // hosted.
      EXPECT_NE(testing::Join(*probe), dp::DP_OK);
    }
    faulty->Release();
  }
}

// With ids that keep falling, OpenSession returns false instead of throwing. It shows exactly one
// error, asks the program to end and leaves no players.
TEST(SessionHosting, IdsThatKeepWrappingEndTheProgram) {
  auto network = loopback::TLoopbackNetwork::Create(1000);
  auto inner = testing::NewMachine(*network, dp::GUID_NULL);
  auto* faulty = new TFaultyDirectPlay(inner.get());
  faulty->FallingIds = true;
  TFakeView view;
  TFakeClock clock;
  reader_test::TTempDir dir("wrap");
  {
    TAServer server(faulty, {view, clock, network->EntryPoints(), nullptr});
    auto demo = LoadDemo(WriteDemo(dir, TDemoSpec{}));
    const TProviderEntry provider = server.Providers().front();
    EXPECT_FALSE(server.OpenSession(provider, demo));
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(view.Errors, (std::vector<std::string>{"Whee, you have to restart the replayer.."}));
    EXPECT_TRUE(view.Ended);
    EXPECT_TRUE(SessionPlayers(*inner).empty());
  }
  faulty->Release();
}

TEST(SessionHosting, FreshObjectThatCannotBeMadeIsReported) {
  TSessionRig rig;
  ASSERT_TRUE(rig.Open());
  rig.Server->CloseSession();
  // The next session needs a fresh DirectPlay object; its creation fails.
  TServerServices broken{rig.View, rig.Clock, {}, nullptr};
  // Only DirectPlayCreate is set, and it fails with DPERR_OUTOFMEMORY, handing back no object.
  broken.EntryPoints.DirectPlayCreate = [](dp::GUID*, dp::IDirectPlay** out, dp::IUnknown*) {
    *out = nullptr;
    return dp::DPERR_OUTOFMEMORY;
  };
  // The second server gets the already closed object, so opening needs a fresh one, and the failed
  // creation must come out as the out-of-memory text.
  TAServer second(rig.Server->DirectPlay(), broken);
  auto demo = LoadDemo(rig.DemoPath);
  try {
    second.OpenSession(second.Providers().front(), demo);
    FAIL() << "opened";
  } catch (const EDirectPlayError& e) {
    EXPECT_STREQ(e.what(), "DPLAY : There is insufficient memory to perform the requested operation.");
  }
  EXPECT_FALSE(second.Active());
  EXPECT_TRUE(demo != nullptr);
}

// A throwing handler disables the timer before the exception leaves Tick, so a later Tick runs
// nothing and the handler has run once.
TEST(SessionTimer, HandlerThatFailsStopsTheTimerFirst) {
  TServerTimer timer;
  int runs = 0;
  timer.SetHandler([&] {
    ++runs;
    throw std::runtime_error("boom");
  });
  timer.SetEnabled(true);
  EXPECT_THROW(timer.Tick(), std::runtime_error);
  EXPECT_FALSE(timer.Enabled());
  timer.Tick();  // stopped: the handler does not run again
  EXPECT_EQ(runs, 1);
}

// Of 1500 lines the oldest 500 are dropped: "500" comes first and "1499" last.
TEST(SessionView, ListsKeepTheirNewest1000Lines) {
  TFakeView view;
  for (int i = 0; i < 1500; ++i) view.AddLine(TViewList::Events, std::to_string(i));
  const auto lines = view.Texts(TViewList::Events);
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front(), "500");
  EXPECT_EQ(lines.back(), "1499");
}

// Each case sets one option. An out-of-range or non-numeric value leaves every field at its
// default, as TServerSettings{} shows. The edges accepted here are interval 0, sync 20 and smooth
// 10; rejected are interval 201 and -5, sync 0 and 21, and smooth 0 and "x3".
TEST(SessionSettings, OutOfRangeValuesReadAsMissing) {
  struct Case {
    const char* Name;
    const char* Value;
    const char* Text;
    TServerSettings Expected;
  };
  // Builds the defaults with one field changed, so each case states only what its value alters.
  auto with = [](auto change) {
    TServerSettings s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"interval in range", "interval", "0", with([](TServerSettings& s) { s.Interval = 0; })},
      {"interval too big", "interval", "201", TServerSettings{}},
      {"interval negative", "interval", "-5", TServerSettings{}},
      {"sync 0 would never send", "sync", "0", TServerSettings{}},
      {"sync 20", "sync", "20", with([](TServerSettings& s) { s.Sync = 20; })},
      {"sync 21", "sync", "21", TServerSettings{}},
      {"smooth 0 would divide by zero", "smooth", "0", TServerSettings{}},
      {"smooth 10", "smooth", "10", with([](TServerSettings& s) { s.Smooth = 10; })},
      {"smooth not a number", "smooth", "x3", TServerSettings{}},
      {"skippause off", "skippause", "0", with([](TServerSettings& s) { s.SkipPause = false; })},
      {"newtimer alone does not decide", "newtimer", "0", TServerSettings{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSettings settings;
    settings.SetOption(c.Value, c.Text);
    auto store = settings.Open(TRegistryHive::CurrentUser, SettingsKey, SettingsSection);
    const TServerSettings got = ReadServerSettings(*store);
    EXPECT_EQ(got.Interval, c.Expected.Interval);
    EXPECT_EQ(got.Sync, c.Expected.Sync);
    EXPECT_EQ(got.Smooth, c.Expected.Smooth);
    EXPECT_EQ(got.SkipPause, c.Expected.SkipPause);
    EXPECT_EQ(got.NewTime, c.Expected.NewTime);
  }
}

}  // namespace
}  // namespace kvx::session_test
