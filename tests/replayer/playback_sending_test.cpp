// What goes out during playback: the recorded sub-packets after the rewriting rules, the end
// of the recording with its kills and game-end packets, keep-alives, and damaged records.
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "playback_rig.h"

namespace kvx::playback_test {
namespace {

struct TChatLine {
  int From;
  std::string Text;
  bool operator==(const TChatLine& o) const { return From == o.From && Text == o.Text; }
};
std::ostream& operator<<(std::ostream& os, const TChatLine& c) { return os << c.From << ":" << c.Text; }

std::vector<TChatLine> ChatLines(const TFakeHost& host) {
  std::vector<TChatLine> out;
  for (const TSent& s : host.Sent)
    if (s.Kind == TSendKind::Chat) out.push_back({s.From, s.Run});
  return out;
}

std::string Id(std::uint32_t id) {
  std::string s;
  AppendU32(s, id);
  return s;
}

// The relayed-chat sub-packet of the players' recorders: F9, the player's id, 4 bytes, text.
std::string RelayedChat(std::uint32_t id, const std::string& text) {
  std::string s = Bytes({0xF9}) + Id(id) + std::string(4, '\0') + text;
  s.resize(73, '\0');
  return s;
}

TEST(PlaybackRewriting, RecordedSubPacketsAreRewrittenAsTheTableSays) {
  const std::uint32_t ash = 0x1000, birch = 0x1100;
  struct Case {
    const char* name;
    bool timeMode;
    bool skipPause;
    std::vector<std::string> runs;       // after each record's unit state
    std::vector<std::string> forwarded;  // what follows the unit state on the wire
    std::vector<TChatLine> chats;
    bool timeModeAfter;
  } cases[] = {
      {"a repeated chat line goes out once",
       false, true,
       {ChatSub("<Ash> hi"), ChatSub("<Ash> hi  "), ChatSub("<Ash> again")},
       {ChatSub("<Ash> hi"), "", ChatSub("<Ash> again")},
       {}, false},
      {"speed changes are told, never sent",
       false, true,
       {Bytes({0x19, 0x01, 0x0C}), Bytes({0x19, 0x01, 0x05}), Bytes({0x19, 0x01, 0x0A})},
       {"", "", ""},
       {{1, "Ash set game speed to +2"}, {1, "Ash set game speed to -5"}, {1, "Ash set game speed to Normal"}},
       false},
      {"pauses are skipped in the new timer mode",
       true, true,
       {Bytes({0x19, 0x00, 0x01}), Bytes({0x19, 0x00, 0x00})},
       {"", ""},
       {{1, "Ash paused the game"}, {1, "Ash unpaused the game"}}, true},
      {"pauses pass in classic pacing",
       false, true,
       {Bytes({0x19, 0x00, 0x01}), Bytes({0x19, 0x00, 0x00})},
       {Bytes({0x19, 0x00, 0x01}), Bytes({0x19, 0x00, 0x00})},
       {{1, "Ash paused the game"}, {1, "Ash unpaused the game"}}, false},
      {"without skipping, a pause switches to classic pacing until the unpause",
       true, false,
       {Bytes({0x19, 0x00, 0x01})},
       {Bytes({0x19, 0x00, 0x01})},
       {{1, "Ash paused the game"}}, false},
      {"a rejection is told once per rejected player",
       false, true,
       {Bytes({0x1B}) + Id(birch) + Bytes({6}), Bytes({0x1B}) + Id(birch) + Bytes({6})},
       {Bytes({0x1B}) + Id(birch) + Bytes({6}), Bytes({0x1B}) + Id(birch) + Bytes({6})},
       {{1, "Ash rejected Birch"}}, false},
      {"a rejection of nobody known is told every time",
       false, true,
       {Bytes({0x1B, 9, 9, 9, 9, 6}), Bytes({0x1B, 9, 9, 9, 9, 6})},
       {Bytes({0x1B, 9, 9, 9, 9, 6}), Bytes({0x1B, 9, 9, 9, 9, 6})},
       {{1, "Ash rejected someone (?" "?)"}, {1, "Ash rejected someone (?" "?)"}}, false},
      {"relayed chat becomes the named player's chat, once",
       false, true,
       {RelayedChat(birch, "<Birch> hello there"), RelayedChat(birch, "<Birch> hello there"),
        RelayedChat(0x4242, "<X> who")},
       {"", "", ""},
       {{2, "[Birch] hello there"}}, false},
      {"other sub-packets go out byte for byte, recorded ids included",
       false, true,
       {Bytes({0x22}) + Id(ash) + Bytes({1}), Bytes({0x0B, 5, 0, 1, 0, 0x3C, 0x70, 0xC1, 1})},
       {Bytes({0x22}) + Id(ash) + Bytes({1}), Bytes({0x0B, 5, 0, 1, 0, 0x3C, 0x70, 0xC1, 1})},
       {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TRecordSpec> records;
    for (std::size_t i = 0; i < c.runs.size(); ++i)
      records.push_back({0, 1, UnitState(static_cast<std::uint32_t>(10 + i)) + c.runs[i]});
    records.push_back({0, 2, UnitState(500)});  // Birch has records too
    TRig rig(Players(2), 250, records, c.timeMode);
    rig.host.SettingsValue.SkipPause = c.skipPause;
    rig.Start();
    rig.playback.FSpeed = 1000;
    for (int i = 0; i < 3; ++i) rig.Tick();
    const auto sent = rig.host.Records();
    ASSERT_EQ(sent.size(), c.forwarded.size() + 1);
    for (std::size_t i = 0; i < c.forwarded.size(); ++i) {
      EXPECT_EQ(sent[i].From, 1);
      EXPECT_EQ(sent[i].To, 0u);
      EXPECT_EQ(sent[i].Serial, 0xFFFFFFFFu);
      EXPECT_EQ(HexDump(sent[i].Run), HexDump(UnitState(static_cast<std::uint32_t>(10 + i)) + c.forwarded[i])) << i;
    }
    auto chats = c.chats;
    chats.push_back({1, "Game over man.. Game over.."});  // the last record was played
    EXPECT_EQ(ChatLines(rig.host), chats);
    EXPECT_EQ(rig.host.TimeMode, c.timeModeAfter);
  }
}

TEST(PlaybackRewriting, UnpauseRestoresTheTimerModeOfTheStart) {
  TRig rig(Players(1), 250,
           {{0, 1, UnitState(1) + Bytes({0x19, 0x00, 0x01})}, {0, 1, UnitState(2)}, {0, 1, UnitState(3) + Bytes({0x19, 0x00, 0x00})}},
           true);
  rig.host.SettingsValue.SkipPause = false;
  rig.Start();
  rig.Tick();
  EXPECT_FALSE(rig.host.TimeMode);
  EXPECT_EQ(rig.host.Records().size(), 1u);  // classic from the pause on: the next waits its turn
  rig.Tick();
  rig.Tick();
  EXPECT_TRUE(rig.host.TimeMode);
}

TEST(PlaybackRewriting, SharesAndStatisticsFeedTheResourceFigures) {
  // Birch (0x1100) is named in Ash's metal share of 50; Ash's statistics show totals.
  std::string share = Bytes({0x16, 0x02}) + std::string(7, '\0') + Id(0x1100);
  const float amount = 50.0f;
  std::uint32_t bits;
  std::memcpy(&bits, &amount, 4);
  share += Id(bits);
  auto stats = [](float energy, float metal) {
    std::string s(58, '\0');
    s[0] = 0x28;
    std::uint32_t e, m;
    std::memcpy(&e, &energy, 4);
    std::memcpy(&m, &metal, 4);
    PutU32(s, 34, e);
    PutU32(s, 46, m);
    return s;
  };
  std::vector<TRecordSpec> records = {
      {0, 1, UnitState(1000) + share},
      {0, 2, UnitState(1000) + stats(100, 200)},
      {0, 2, UnitState(1300) + stats(1000, 1400)},
  };
  TRig rig(Players(2), 250, records);
  rig.Start();
  rig.playback.FSpeed = 1000;
  rig.Tick();
  auto& p = rig.playback;
  // The short-interval rule: a statistics packet under 180 ticks after the last counts 120.
  EXPECT_EQ(p.FPlayerTick[2], 1300u);
  EXPECT_FLOAT_EQ(p.FMetalSharedTotal[2], 50);
  // The first statistics took the share off the growth; the second, 300 ticks later,
  // counts (1400 - 200 - 0) / 300 * 30 with nothing shared in between.
  EXPECT_FLOAT_EQ(p.FMetalTotal[2], 1400);
  EXPECT_FLOAT_EQ(p.FMetalSharedLast[2], 0);
  EXPECT_FLOAT_EQ(p.FMetalIncome[2], 120);
  EXPECT_FLOAT_EQ(p.FEnergyIncome[2], 90);
  EXPECT_EQ(p.FStatsTick[2], 1300u);
}

// Two players with more than 200 records each, so both are finished and killed at the end.
std::vector<TRecordSpec> LongGame(int records, int lastOfSecond = -1, std::uint16_t delay = 0) {
  std::vector<TRecordSpec> out;
  std::uint32_t ticks[3] = {0, 100, 100};
  for (int i = 0; i < records; ++i) {
    std::uint8_t p = static_cast<std::uint8_t>(i % 2 + 1);
    if (lastOfSecond >= 0 && i > lastOfSecond) p = 1;
    out.push_back({delay, p, UnitState(ticks[p]++)});
  }
  return out;
}

TEST(PlaybackEnd, TheEndFinishesEveryPlayerKillsTheRestAndEndsTheGame) {
  TRig rig(Players(2), 3, LongGame(250), false, {201, 200});
  rig.Start();
  rig.RunToEnd();
  ASSERT_TRUE(rig.playback.Complete());
  EXPECT_FALSE(rig.host.TimerEnabled);
  // Everything after the last record, in order.
  std::vector<std::string> tail;
  bool seenLast = false;
  for (const TSent& s : rig.host.Sent) {
    if (s.Kind == TSendKind::Record) continue;
    seenLast = true;
    const char* kind = s.Kind == TSendKind::Chat ? "chat" : s.Kind == TSendKind::Guaranteed ? "g" : "u";
    tail.push_back(std::string(kind) + " " + std::to_string(s.From) + ">" + std::to_string(s.To) + " " +
                   (s.Kind == TSendKind::Chat ? s.Run : HexDump(s.Run)));
  }
  ASSERT_TRUE(seenLast);
  const std::vector<std::string> expected = {
      "chat 1>0 Game over man.. Game over..",
      "u 1>200 $1B$C8$00$00$00$06",  // watchers sorted by id when playback started
      "u 1>201 $1B$C9$00$00$00$06",
      "chat 1>0 Ash sends no more packets in this recording. Killing..",
      "chat 2>0 Birch sends no more packets in this recording. Killing..",
      "g 1>0 $0C$06$00$FF$FF$FF$FF$00$00$64$13",
      "g 1>0 $0C$05$00$FF$FF$FF$FF$00$00$64$13",
      "g 1>0 $0C$04$00$FF$FF$FF$FF$00$00$64$13",
      "g 1>0 $0C$03$00$FF$FF$FF$FF$00$00$64$13",
      "g 1>0 $0C$02$00$FF$FF$FF$FF$00$00$64$13",
      "g 1>0 $0C$01$00$FF$FF$FF$FF$00$00$64$13",
      "u 1>0 $29$01$00",
      "u 1>0 $29$01$01",
      "u 2>0 $29$01$00",
      "u 2>0 $29$01$01",
  };
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(rig.host.Events, (std::vector<std::string>{"Starting playback..", "Killing remaining units.",
                                                        "Playback is complete."}));
  EXPECT_EQ(rig.host.Records().size(), 250u);
  EXPECT_FALSE(rig.host.SliderEnabled);
  EXPECT_EQ(rig.host.SliderMaximum, 249);
}

TEST(PlaybackEnd, APlayerWhoseRecordsRunOutIsKilledDuringTheGame) {
  // Records 20 ms apart: fewer than the budget lets through, so the game lasts eight seconds.
  TRig rig(Players(2), 3, LongGame(400, 210, 20));
  rig.Start();
  while (rig.playback.FCounter <= 212) rig.Tick();
  rig.Tick();
  const auto chats = ChatLines(rig.host);
  ASSERT_FALSE(chats.empty());
  EXPECT_EQ(chats[0], (TChatLine{2, "Birch sends no more packets in this recording. Killing.."}));
  EXPECT_TRUE(rig.playback.FFinished[2]);
  EXPECT_FALSE(rig.playback.FFinished[1]);
  std::vector<std::string> kills;
  for (const TSent& s : rig.host.Sent)
    if (s.Kind == TSendKind::Guaranteed) kills.push_back(HexDump(s.Run.substr(0, 3)));
  EXPECT_EQ(kills, (std::vector<std::string>{"$0C$06$00", "$0C$05$00", "$0C$04$00"}));
}

TEST(PlaybackEnd, ShortRecordingsAndEmptyOnes) {
  {
    SCOPED_TRACE("no records: the first tick ends the recording");
    TRig rig(Players(1), 250, {});
    rig.Start();
    EXPECT_EQ(rig.host.SliderMaximum, 0);
    EXPECT_EQ(rig.host.SliderFrequency, 1);
    rig.Tick();
    EXPECT_TRUE(rig.playback.FPhaseDone);
    rig.Tick();
    EXPECT_TRUE(rig.playback.Complete());
  }
  {
    SCOPED_TRACE("players with fewer than 200 records are never killed");
    TRig rig(Players(2), 250, LongGame(50));
    rig.Start();
    rig.RunToEnd();
    EXPECT_TRUE(rig.playback.Complete());
    for (const TSent& s : rig.host.Sent) EXPECT_NE(s.Kind, TSendKind::Guaranteed);
  }
}

TEST(PlaybackEnd, SilentPlayersAreKeptAlive) {
  // Birch's records end at 209; Ash goes on with one record a second.
  std::vector<TRecordSpec> records = LongGame(210);
  for (int i = 0; i < 30; ++i) records.push_back({1000, 1, UnitState(1000 + i)});
  TRig rig(Players(2), 3, records);
  rig.Start();
  rig.RunToEnd();
  std::vector<std::uint32_t> keepAlive[3];
  for (const TSent& s : rig.host.Sent)
    if (s.Kind == TSendKind::Unguaranteed && s.Run == Bytes({0x06, 0x06})) keepAlive[s.From].push_back(s.Time);
  EXPECT_TRUE(keepAlive[1].empty());
  ASSERT_GE(keepAlive[2].size(), 4u);
  for (std::size_t i = 1; i < keepAlive[2].size(); ++i) EXPECT_EQ(keepAlive[2][i] - keepAlive[2][i - 1], 5100u);
}

TEST(PlaybackFaults, RecordsOfNoRecordedPlayerArePlayedButNotSent) {
  std::vector<TRecordSpec> records = {
      {100, 1, UnitState(1)}, {100, 0, UnitState(7)}, {100, 3, UnitState(8)}, {100, 200, UnitState(9)}, {100, 2, UnitState(2)},
  };
  TRig rig(Players(2), 250, records);
  rig.Start();
  rig.RunToEnd();
  const auto sent = rig.host.Records();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].From, 1);
  EXPECT_EQ(sent[1].From, 2);
  // Their delays still count: the last record is due 500 ms after the start.
  EXPECT_EQ(sent[1].Time - 10000, 600u);
}

TEST(PlaybackFaults, WithNoPlayerRecordsLeftTheRestGoesOutAtTheBudget) {
  // Sixty ticks of Ash (as far as the allowance reaches without the watchers ever reporting
  // a tick), then records that speak for nobody: they still go out to the end.
  std::vector<TRecordSpec> records = TickRecords(60, 0);
  for (int i = 0; i < 40; ++i) records.push_back({0, 0, UnitState(900)});
  TRig rig(Players(1), 250, records, true);
  rig.Start();
  for (int i = 0; i < 300 && !rig.playback.FPhaseDone; ++i) rig.Tick();
  EXPECT_TRUE(rig.playback.FPhaseDone);
  EXPECT_EQ(rig.host.Records().size(), 60u);
}

TEST(PlaybackFaults, ARecordExpandingBeyondAGamePacketIsNotSent) {
  // 1000 stored unit states expand to 11000 bytes.
  std::string stored = Bytes({0x03, 0xFE}) + Id(50) + std::string(1000, '\xFF');
  TRig rig(Players(1), 250, {{0, 1, stored, true}, {0, 1, UnitState(1050)}});
  rig.Start();
  rig.RunToEnd();
  const auto sent = rig.host.Records();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(FirstTick(sent[0].Run), 1050u);
  EXPECT_EQ(rig.playback.FTick[1], 1051u);
}

TEST(PlaybackFaults, AReadErrorIsReportedOnceAndEndsTheRecording) {
  std::vector<TRecordSpec> records;
  for (int i = 0; i < 200; ++i)
    records.push_back({0, 1, Bytes({0x03, 0xFE}) + Id(static_cast<std::uint32_t>(i)) + Bytes({0xFF}) + std::string(400, '\x06'), true});
  TRig rig(Players(1), 250, records);
  rig.Start();
  ASSERT_GT(rig.playback.Loader()->BlockIndex().size(), 2u);
  std::filesystem::resize_file(rig.demo.Path(), 60000);
  rig.RunToEnd();
  EXPECT_TRUE(rig.playback.Complete());
  EXPECT_EQ(rig.host.Errors, std::vector<std::string>{"Error reading from demo file?"});
  EXPECT_LT(rig.host.Records().size(), 200u);
  EXPECT_EQ(ChatLines(rig.host).front(), (TChatLine{1, "Game over man.. Game over.."}));
}

TEST(PlaybackSending, CompressionFollowsTheCheckBox) {
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    TRig rig(Players(1), 250, {{0, 1, UnitState(1) + std::string(40, '\x06')}});
    rig.host.Compress = compress;
    rig.Start();
    rig.Tick();
    const auto sent = rig.host.Records();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Compressed, compress);
    EXPECT_EQ(sent[0].Run, UnitState(1) + std::string(40, '\x06'));
  }
}

}  // namespace
}  // namespace kvx::playback_test
