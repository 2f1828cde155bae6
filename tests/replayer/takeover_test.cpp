// Taking over recorded players: claims, the hand-over after ".DONETAKE" (kills first, then
// the gifts newest claim first, then the recorded players leave) and the end after it.
#include <gtest/gtest.h>

#include "playback_rig.h"

namespace kvx::playback_test {
namespace {

// A chat the playback sent: From is the recorded player index it went out as, and Text is its
// text.
struct TLine {
  int From;
  std::string Text;
  bool operator==(const TLine& o) const { return From == o.From && Text == o.Text; }
};
std::ostream& operator<<(std::ostream& os, const TLine& a) { return os << a.From << ":" << a.Text; }

// Returns the chats sent so far and removes them from host.Sent, so the next call sees only newer
// ones. Sends of other kinds stay.
std::vector<TLine> TakeChats(TFakeHost& host) {
  std::vector<TLine> out;
  for (const TSent& s : host.Sent)
    if (s.Kind == TSendKind::Chat) out.push_back({s.From, s.Run});
  std::erase_if(host.Sent, [](const TSent& s) { return s.Kind == TSendKind::Chat; });
  return out;
}

// Two recorded players (Ash, Birch) with three units each; watchers 200 and 201. A record every
// 20 ms: the game lasts 12 s.
struct TTakeRig : TRig {
  // Starts playback, runs one tick, then clears what was sent, so each test begins with an empty
  // send log.
  TTakeRig() : TRig(Players(2), 3, TickRecords(600, 0, 2, 20), false, {201, 200}) {
    Start();
    Tick();
    host.ClearSent();
  }
  // Says the text as watcher "<Wn> ", runs one tick and returns the chats that tick produced.
  std::vector<TLine> Type(std::uint32_t watcher, const std::string& text) {
    host.SayChat(watcher, "<W" + std::to_string(watcher) + "> " + text);
    Tick();
    return TakeChats(host);
  }
};

TEST(TakeOver, ClaimsAreAnsweredInTheNameOfTheClaimedPlayer) {
  TTakeRig rig;
  struct Step {
    std::uint32_t watcher;
    const char* text;
    std::vector<TLine> answers;
  } steps[] = {
      {200, ".take ash",
       {{1, "Giving Ash to W200"}, {1, "Issue a .donetake when everyone is done with .take"}}},
      {201, ".TAKE Ash", {{1, "Player Ash is already claimed"}}},
      {200, ".take birch", {{2, "You can only take control of one player"}}},
      {201, ".take nobody", {{1, "Use like this: \".take playername\""}}},
      {300, ".take birch", {}},  // not a watcher
      {201, ".take Birch", {{2, "Giving Birch to W201"}}},
  };
  rig.host.NameOverride.reset();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    // The name the host reports for the speaker, which appears in replies such as "Giving Ash to
    // W200".
    rig.host.NameOverride = "W" + std::to_string(s.watcher);
    // Replies go out in the name of the player asked for, so Birch's replies come from 2. A second
    // claim by the same watcher, an already claimed player and an unknown name are refused. A
    // sender that is not a watcher gets no reply.
    EXPECT_EQ(rig.Type(s.watcher, s.text), s.answers);
  }
  EXPECT_TRUE(rig.playback.FClaimed[1] && rig.playback.FClaimed[2]);
  // Three take entries per successful claim, as the single-claim test also finds.
  EXPECT_EQ(rig.playback.FTakes.size(), 6u);
  EXPECT_TRUE(rig.host.Watchers[0].HasTaken && rig.host.Watchers[1].HasTaken);
}

TEST(TakeOver, AClaimEndsTheTickAndAnUnknownNameDoesNot) {
  TTakeRig rig;
  rig.host.SayChat(200, "<W> .take ash");
  rig.Tick();
  // A successful claim ends the tick before any record is sent; an unknown name leaves the tick
  // running, so records go out.
  EXPECT_TRUE(rig.host.Records().empty());
  rig.host.ClearSent();
  rig.host.SayChat(200, "<W> .take nobody");
  rig.Tick();
  EXPECT_FALSE(rig.host.Records().empty());
}

TEST(TakeOver, TheWatchersIdStandsInForANameDirectPlayCannotGive) {
  TTakeRig rig;
  rig.host.NameFails = true;
  // With no name from DirectPlay, the watcher's id stands in the reply.
  EXPECT_EQ(rig.Type(201, ".take birch").front(), (TLine{2, "Giving Birch to 201"}));
  EXPECT_EQ(rig.playback.FTakes.size(), 3u);
}

TEST(TakeOver, DoneTakeKillsThenGivesThenLetsThePlayersLeaveThenEnds) {
  TTakeRig rig;
  rig.host.NoCheatOn = true;
  rig.playback.FUnitValues[1][2] = 0x1234;  // the value unit 2 of Ash carries
  rig.Type(200, ".take ash");
  rig.Type(201, ".take birch");
  EXPECT_EQ(rig.Type(200, ".donetake"), (std::vector<TLine>{{1, "Handing out stuff. Good luck all. :)"}}));
  EXPECT_TRUE(rig.playback.FDoneTake);
  rig.RunToEnd(100);
  ASSERT_TRUE(rig.playback.Complete());
  EXPECT_FALSE(rig.host.TimerEnabled);

  std::vector<std::string> sent;
  for (const TSent& s : rig.host.Sent) {
    EXPECT_NE(s.Kind, TSendKind::Record);  // the recording stopped for good
    sent.push_back(std::to_string(s.From) + ">" + std::to_string(s.To) + " " + HexDump(s.Run));
  }
  auto gift = [](int from, int unit, std::uint32_t to, std::uint16_t value) {
    return std::to_string(from) + ">" + std::to_string(to) + " " +
           HexDump(UnitGiftPacket(static_cast<std::uint16_t>(unit), to, value).Data.substr(7));
  };
  auto hit = [](int unit) { return "1>0 " + HexDump(UnitHitPacket(static_cast<std::uint16_t>(unit)).Data.substr(7)); };
  auto out = [&](int k) { return std::to_string(k) + ">0 " + HexDump(PlayerOutPacket(rig.host.Live(k)).Data.substr(7)); };
  // Watchers 200 and 201 rank 2 and 3 (units 7..9 and 10..12); each keeps its first unit.
  const std::vector<std::string> expected = {
      hit(12), hit(11), hit(9), hit(8),
      gift(2, 6, 201, 42), gift(2, 5, 201, 42), gift(2, 4, 201, 42),
      gift(1, 3, 200, 42), gift(1, 2, 200, 0x1234), gift(1, 1, 200, 42),
      out(1), out(1), out(2), out(2),
  };
  // Kills come first, from the highest unit down, skipping each watcher's first unit (7 and 10).
  // Then Birch's units 6 to 4 go to 201 before Ash's 3 to 1 go to 200. Unit 2 carries its stored
  // 0x1234 and the others 42. Last, each recorded player's leave packet goes out twice.
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(rig.host.Events.back(), "Playback is complete.");
}

TEST(TakeOver, DoneTakeActsOnceAndClosesTheClaims) {
  TTakeRig rig;
  rig.host.SayChat(200, "<W> .donetake");
  rig.host.SayChat(201, "<W> .donetake");
  rig.host.SayChat(201, "<W> .take ash");
  rig.host.Clock_.Advance(100);
  // A kill list of 100 entries holds the hand-over back, so this tick shows only the answers to
  // the chats. Two .donetake lines bring one hand-over message, and the claim made after them is
  // refused.
  rig.playback.FKillList.assign(100, 1);  // hold the hand-over back for this check
  rig.playback.PlaybackTick();
  EXPECT_EQ(TakeChats(rig.host), (std::vector<TLine>{{1, "Handing out stuff. Good luck all. :)"}}));
  EXPECT_EQ(rig.playback.FTakes.size(), 2u);  // the two leaving entries only
  EXPECT_FALSE(rig.playback.FClaimed[1]);
}

TEST(TakeOver, AHandOverAfterTheEndOfTheRecordingStillGivesEverything) {
  TRig rig(Players(1), 30, TickRecords(20, 0), false, {200});
  rig.Start();
  rig.host.SayChat(200, "<W> .take ash");
  while (!rig.playback.FPhaseDone) rig.Tick();
  rig.host.SayChat(200, "<W> .donetake");
  rig.RunToEnd(20);
  ASSERT_TRUE(rig.playback.Complete());
  int gifts = 0, outs = 0;
  for (const TSent& s : rig.host.Sent) {
    if (s.Kind != TSendKind::Guaranteed) continue;
    gifts += GetU8(s.Run, 0) == 0x14;
    outs += GetU8(s.Run, 0) == 0x1B;
  }
  // One gift per unit for all 30 units and two leave packets, counted by the lead bytes 0x14 and
  // 0x1B.
  EXPECT_EQ(gifts, 30);
  EXPECT_EQ(outs, 2);
  // The recorded player left, so no game-end packet goes out in its name.
  for (const TSent& s : rig.host.Sent) EXPECT_NE(GetU8(s.Run, 0), 0x29);
}

TEST(TakeOver, WithoutUnitsNothingIsGivenButThePlayersStillLeave) {
  TRig rig(Players(1), 0, TickRecords(50, 0), false, {200});
  rig.Start();
  rig.host.SayChat(200, "<W> .take ash");
  rig.Tick();
  rig.host.SayChat(200, "<W> .donetake");
  rig.RunToEnd(20);
  EXPECT_TRUE(rig.playback.Complete());
  int outs = 0;
  for (const TSent& s : rig.host.Sent) {
    // With 0 units no packet with lead byte 0x14 is sent, yet the two leave packets still go out.
    EXPECT_NE(GetU8(s.Run, 0), 0x14);
    if (s.Kind == TSendKind::Guaranteed && GetU8(s.Run, 0) == 0x1B) ++outs;
  }
  EXPECT_EQ(outs, 2);
}

}  // namespace
}  // namespace kvx::playback_test
