// The watchers' chat commands during playback: one table of chat line -> exact answers and
// effects.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "playback_rig.h"

namespace kvx::playback_test {
namespace {

struct TAnswer {
  int From;
  std::string Text;
  bool operator==(const TAnswer& o) const { return From == o.From && Text == o.Text; }
};
std::ostream& operator<<(std::ostream& os, const TAnswer& a) { return os << a.From << ":" << a.Text; }

std::string Pad(const std::string& name) { return name + std::string(15 - name.size(), ' '); }

TEST(WatcherCommands, ChatLinesGiveTheseAnswersAndEffects) {
  struct Case {
    const char* line;
    std::vector<TAnswer> answers;
    std::function<void(TRig&)> before;
    std::function<void(TRig&)> check;
  } cases[] = {
      {"<Wat> .speed 200", {{1, "Setting speed to 200% of normal"}}, nullptr,
       [](TRig& r) {
         EXPECT_EQ(r.playback.FSpeed, 200);
         EXPECT_EQ(r.host.SpeedSlider, 800);
       }},
      {"<Wat> .SPEED 1000", {{1, "Setting speed to 1000% of normal"}}, nullptr,
       [](TRig& r) { EXPECT_EQ(r.host.SpeedSlider, 0); }},
      {"<Wat> .Speed 6", {{1, "Setting speed to 6% of normal"}}, nullptr, nullptr},
      {"<Wat> .speed 5", {}, nullptr, [](TRig& r) { EXPECT_EQ(r.playback.FSpeed, 100); }},
      {"<Wat> .speed 1001", {}, nullptr, [](TRig& r) { EXPECT_EQ(r.host.SpeedSlider, -1); }},
      {"<Wat> .speed fast", {}, nullptr, nullptr},
      {".speed 200", {}, nullptr, [](TRig& r) { EXPECT_EQ(r.playback.FSpeed, 100); }},  // first character lost
      {"x.speed 200", {{1, "Setting speed to 200% of normal"}}, nullptr, nullptr},
      {"<Wat> .pos 50", {{1, "Setting position to 50% into the game"}}, nullptr,
       [](TRig& r) {
         EXPECT_EQ(r.playback.FCounter, 500);
         EXPECT_EQ(r.host.SliderPosition, 500);
         EXPECT_TRUE(r.playback.FResync[1]);
       }},
      {"<Wat> .pos 0", {{1, "Setting position to 0% into the game"}}, nullptr,
       [](TRig& r) { EXPECT_EQ(r.playback.FCounter, 0); }},
      {"<Wat> .pos 100", {}, nullptr, [](TRig& r) { EXPECT_FALSE(r.playback.FResync[1]); }},
      {"<Wat> .pos", {{1, "You are at position 0 of 1000 (0%)"}}, nullptr, nullptr},
      {"<Wat> .Pos", {{1, "You are at position 250 of 1000 (25%)"}},
       [](TRig& r) { r.playback.FCounter = 250; }, nullptr},
      {"<Wat> .POS   ", {{1, "You are at position 125 of 1000 (12%)"}},  // 12.5 rounds to even
       [](TRig& r) { r.playback.FCounter = 125; }, nullptr},
      {"<Wat> .income",
       {{1, Pad("Ash") + " Metal: 13 Energy: -3 Shared M: 0"}, {1, Pad("Birch") + " Metal: 0 Energy: 0 Shared M: 5"}},
       [](TRig& r) {
         r.playback.FMetalIncome[1] = 12.5f;   // half away from zero
         r.playback.FEnergyIncome[1] = -2.5f;
         r.playback.FMetalSharedLast[1] = -0.4f;  // never "-0"
         r.playback.FMetalSharedLast[2] = 4.5f;
       },
       nullptr},
      {"<Wat> .TOTAL",
       {{1, Pad("Ash") + " Metal: 11K Energy: 3K Shared M: 1K"}, {1, Pad("Birch") + " Metal: 0K Energy: 0K Shared M: 0K"}},
       [](TRig& r) {
         r.playback.FMetalTotal[1] = 12345.6f;
         r.playback.FMetalSharedTotal[1] = 1000;
         r.playback.FEnergyTotal[1] = 2500;
       },
       nullptr},
      {"<Wat> .total",  // a line too long for one chat line is cut at 64 bytes
       {{1, (Pad("Ash") + " Metal: 1152921504606846976K Energy: 0K Shared M: 0K").substr(0, 64)},
        {1, Pad("Birch") + " Metal: 0K Energy: 0K Shared M: 0K"}},
       [](TRig& r) { r.playback.FMetalTotal[1] = std::ldexp(125.0f, 63); }, nullptr},  // 2^60 thousand
      {"<Wat> .usuk 3", {{1, "Sending a string of length 13"}}, nullptr,
       [](TRig& r) {
         ASSERT_FALSE(r.host.Sent.empty());
         const TSent& flood = r.host.Sent.back();
         EXPECT_EQ(flood.Kind, TSendKind::Unguaranteed);
         EXPECT_EQ(flood.Run, "*d*d*d");
       }},
      {"<Wat> .usuk 100000", {{1, "Sending a string of length 10007"}}, nullptr,
       [](TRig& r) { EXPECT_EQ(r.host.Sent.back().Run.size(), 10000u); }},
      {"<Wat> .usuk many", {}, nullptr, nullptr},
      {"<Wat> .cheat 1", {}, nullptr,
       [](TRig& r) {
         ASSERT_EQ(r.host.Sent.size(), 2u);
         for (int k = 1; k <= 2; ++k) {
           const TSent& s = r.host.Sent[static_cast<std::size_t>(k - 1)];
           EXPECT_EQ(s.Kind, TSendKind::Guaranteed);
           EXPECT_EQ(s.From, k);
           EXPECT_EQ(GetU32(s.Run, 145), r.host.Live(k));
           EXPECT_EQ(GetU32(s.Run, 187), r.host.Live(k));
           EXPECT_EQ(GetU8(s.Run, 156) & 0x80, 0x80);
           EXPECT_EQ(GetU8(s.Run, 157), 8);
         }
       }},
      {"<Wat> .cheat", {}, nullptr, [](TRig& r) { EXPECT_TRUE(r.host.Sent.empty()); }},
      {"<Wat> .sonar", {}, nullptr,
       [](TRig& r) {
         // Player 1's units are 1..250: u = 0 + 250 - 1; the extra unit type is entry 2.
         ASSERT_EQ(r.host.Sent.size(), 3u);
         EXPECT_EQ(r.host.Sent[0].Run, SonarCreatePacket(2, 249, 80).Data.substr(7));
         EXPECT_EQ(r.host.Sent[1].Run, SonarFinishPacket(249).Data.substr(7));
         EXPECT_EQ(r.host.Sent[2].Run, UnitGiftPacket(249, 200).Data.substr(7));
         for (const TSent& s : r.host.Sent) EXPECT_EQ(s.Kind, TSendKind::Guaranteed);
         EXPECT_EQ(r.playback.FSonarCount, 1);
       }},
      {"<Wat> hello there", {}, nullptr, [](TRig& r) { EXPECT_TRUE(r.host.Sent.empty()); }},
      {"", {}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TRig rig(Players(2), 250, TickRecords(1001, 0, 2));
    rig.Start();
    rig.playback.FPaused = true;  // commands are read while paused; nothing else goes out
    if (c.before) c.before(rig);
    rig.host.SayChat(200, c.line);
    rig.Tick();
    std::vector<TAnswer> answers;
    for (const TSent& s : rig.host.Sent)
      if (s.Kind == TSendKind::Chat) answers.push_back({s.From, s.Run});
    EXPECT_EQ(answers, c.answers);
    std::erase_if(rig.host.Sent, [](const TSent& s) { return s.Kind == TSendKind::Chat; });
    if (c.check) c.check(rig);
  }
}

TEST(WatcherCommands, SonarCountsOnAndNeedsUnits) {
  TRig rig(Players(1), 250, TickRecords(10, 0));
  rig.Start();
  rig.playback.FPaused = true;
  rig.host.SayChat(200, "<W> .sonar");
  rig.host.SayChat(200, "<W> .sonar");
  rig.Tick();
  ASSERT_EQ(rig.host.Sent.size(), 6u);
  EXPECT_EQ(rig.host.Sent[3].Run, SonarCreatePacket(2, 249, 240).Data.substr(7));

  TRig none(Players(1), 0, TickRecords(10, 0));
  none.Start();
  none.playback.FPaused = true;
  none.host.SayChat(200, "<W> .sonar");
  none.Tick();
  EXPECT_TRUE(none.host.Sent.empty());
}

TEST(WatcherCommands, PositionOnOneRecordDividesByNothing) {
  TRig rig(Players(1), 250, TickRecords(1, 0));
  rig.Start();
  rig.playback.FPaused = true;
  rig.host.SayChat(200, "<W> .pos");
  rig.host.SayChat(200, "<W> .pos 50");
  rig.Tick();
  const auto chats = rig.host.Chats();
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[0], "You are at position 0 of 0 (0%)");
  EXPECT_EQ(chats[1], "Setting position to 50% into the game");
  EXPECT_EQ(rig.playback.FCounter, 0);
}

}  // namespace
}  // namespace kvx::playback_test
