// Packet-loss figures from the game's serials: arrived and missing packets, the window of the
// last 100, its peak, the bands and the texts ".plfrom" shows; and the sampling in the proxy
// during play, with the anomaly line paced per player.
#include <gtest/gtest.h>

#include "recorder/peers/packet_loss.h"
#include "recorder_rig.h"

namespace kvx::recorder::test {
namespace {

struct TSerialCase {
  const char* name;
  std::vector<std::uint32_t> serials;
  std::int32_t good, lost, current, peak;
  std::vector<std::int32_t> ranges;  // the first bands; the rest are 0
  int anomalies;
  const char* summary;
  const char* rangesText;
};

TEST(PacketLoss, SerialsGiveTheFiguresAndTexts) {
  const std::vector<TSerialCase> cases{
      {"in sequence: the first only sets the start", {1000, 999, 998}, 2, 0, 0, 0, {2}, 0,
       "Good 2 Lost 0 Average/Current/Peak PL 0% 0% 0% ", "Ranges 100%0%0%0%0%0%0%0%0%0%0%"},
      {"a gap of 3: two lost", {1000, 997}, 1, 2, 2, 2, {1, 2}, 0,
       "Good 1 Lost 2 Average/Current/Peak PL 66% 2% 2% ", "Ranges 33%66%0%0%0%0%0%0%0%0%0%"},
      {"a jump of 150 counts as 100", {1000, 850}, 1, 99, 99, 99, {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 81}, 1,
       "Good 1 Lost 99 Average/Current/Peak PL 99% 99% 99% ", "Ranges 1%2%2%2%2%2%2%2%2%2%81%"},
      {"repeated and late serials are not counted", {1000, 1001, 1000, 999, 999}, 1, 0, 0, 0, {1}, 0,
       "Good 1 Lost 0 Average/Current/Peak PL 0% 0% 0% ", "Ranges 100%0%0%0%0%0%0%0%0%0%0%"},
      {"a locally built packet is skipped", {0xFFFFFFFFu, 1000, 0xFFFFFFFFu, 999}, 1, 0, 0, 0, {1}, 0,
       "Good 1 Lost 0 Average/Current/Peak PL 0% 0% 0% ", "Ranges 100%0%0%0%0%0%0%0%0%0%0%"},
      {"nothing counted shows 0%", {1000}, 0, 0, 0, 0, {}, 0,
       "Good 0 Lost 0 Average/Current/Peak PL 0% 0% 0% ", "Ranges 0%0%0%0%0%0%0%0%0%0%0%"},
  };
  for (const TSerialCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPacketLoss loss;
    std::uint32_t last = 0;
    int anomalies = 0;
    for (std::uint32_t serial : c.serials)
      anomalies += loss.Sample(serial, 3, last, 0) == TPacketLoss::TSample::Anomaly ? 1 : 0;
    const TPlayerLoss& p = *loss.Player(3);
    EXPECT_EQ(p.Good, c.good);
    EXPECT_EQ(p.Lost, c.lost);
    EXPECT_EQ(p.InWindow, c.current);
    EXPECT_EQ(p.Peak, c.peak);
    for (std::size_t k = 0; k < p.Ranges.size(); ++k)
      EXPECT_EQ(p.Ranges[k], k < c.ranges.size() ? c.ranges[k] : 0) << "band " << k;
    EXPECT_EQ(anomalies, c.anomalies);
    EXPECT_EQ(loss.Summary(3), c.summary);
    EXPECT_EQ(loss.RangesText(3), c.rangesText);
    // The other entries stay untouched.
    EXPECT_EQ(loss.Counted(2) + loss.Counted(4), 0);
  }
}

TEST(PacketLoss, AfterABurstTheWindowEmptiesWhileThePeakStays) {
  TPacketLoss loss;
  std::uint32_t last = 0;
  std::uint32_t serial = 100000;
  loss.Sample(serial, 1, last, 0);
  serial -= 31;  // 30 lost
  loss.Sample(serial, 1, last, 0);
  EXPECT_EQ(loss.Player(1)->InWindow, 30);
  // The arrival after the burst and 98 more: the window still holds the last lost mark.
  for (int i = 0; i < 98; ++i) loss.Sample(--serial, 1, last, 0);
  EXPECT_EQ(loss.Player(1)->InWindow, 1);
  loss.Sample(--serial, 1, last, 0);  // the 100th arrived packet
  EXPECT_EQ(loss.Player(1)->InWindow, 0);
  EXPECT_EQ(loss.Player(1)->Peak, 30);
  EXPECT_EQ(loss.Summary(1), "Good 100 Lost 30 Average/Current/Peak PL 23% 0% 30% ");
}

TEST(PacketLoss, PercentagesAreFormedIn64Bits) {
  // 220000 jumps of 100: 21.78 million lost, more than a 32-bit product of 100 can take.
  TPacketLoss loss;
  std::uint32_t last = 0;
  std::uint32_t serial = 0xF0000000u;
  loss.Sample(serial, 10, last, 0);
  for (int i = 0; i < 220000; ++i) {
    serial -= 100;
    ASSERT_EQ(loss.Sample(serial, 10, last, 0), TPacketLoss::TSample::Counted);
  }
  EXPECT_EQ(loss.Counted(10), 22000000);
  EXPECT_EQ(loss.Summary(10), "Good 220000 Lost 21780000 Average/Current/Peak PL 99% 99% 99% ");
  // The first jump's losses 1..19 lie in bands 0 to 9; every other packet in band 10.
  EXPECT_EQ(loss.RangesText(10), "Ranges 0%0%0%0%0%0%0%0%0%0%99%");
}

TEST(PacketLoss, NoEntryOutsideOneToTen) {
  TPacketLoss loss;
  for (int i : {0, -1, 11}) {
    std::uint32_t last = 0;
    EXPECT_EQ(loss.Sample(1000, i, last, 0), TPacketLoss::TSample::Ignored);
    EXPECT_EQ(loss.Sample(800, i, last, 0), TPacketLoss::TSample::Ignored);
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(loss.Player(i), nullptr);
    EXPECT_EQ(loss.Summary(i), "Good 0 Lost 0 Average/Current/Peak PL 0% 0% 0% ");
    EXPECT_EQ(loss.RangesText(i), "Ranges 0%0%0%0%0%0%0%0%0%0%0%");
  }
}

TEST(PacketLoss, PingResultsText) {
  std::array<std::uint32_t, 101> times{};
  EXPECT_EQ(PingResultsText(times, 5000), "Its all PL man");
  for (std::size_t n = 1; n <= 100; ++n) times[n] = 5000 + 10;
  EXPECT_EQ(PingResultsText(times, 5000), "PL: 0% Ping: 10 ms");
  times[1] = 0;
  times[2] = 5000 + 109;  // (98 * 10 + 109) / 99 = 11
  times[3] = 5000 + 11;   // the mean is 11.0101...
  EXPECT_EQ(PingResultsText(times, 5000).substr(0, 18), "PL: 1% Ping: 11.01");
}

// The lines the recorded game's players were shown, in order.
std::vector<std::string> ChatTexts(const std::vector<testing::TReceived>& received) {
  std::vector<std::string> texts;
  for (const testing::TReceived& r : received) {
    if (r.From == 0 || r.Data.size() < 7) continue;
    const std::string run = RunOf(r.Data);
    for (std::size_t at = 0; at + 65 <= run.size(); at += 65) {
      if (run[at] != '\x05') break;
      const std::string text = run.substr(at + 1, 64);
      texts.push_back(text.substr(0, text.find('\0')));
    }
  }
  return texts;
}

int Count(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

TEST(PacketLoss, DuringPlayTheProxySamplesEveryPlayerAndPacesTheAnomalyLine) {
  TRig rig;
  TTable table(rig, {"Bob", "Alice", "Carol"});
  rig.State().LogPacketLoss = true;
  // Nothing is sampled before play.
  table.FromOther(0, Chat("<Alice> hi"), 0, 9000);
  table.FromOther(0, Chat("<Alice> hi"), 0, 8000);
  table.Drain();
  table.StartPlay();
  const int alice = rig.Proxy().IndexOfPlayer(table.OtherIds[0]);
  const int carol = rig.Proxy().IndexOfPlayer(table.OtherIds[1]);
  const TPacketLoss& loss = rig.State().PacketLoss;
  EXPECT_EQ(loss.Counted(alice), 0);  // the start serial only

  struct Step {
    std::size_t from;        // 0 Alice, 1 Carol
    std::uint32_t serial;
    std::uint32_t advanceMs;  // the clock moves first
    int lines;               // anomaly lines the game is shown
  };
  // StartPlay's packets carried the default serial; whether the first unit state was already
  // sampled or not, Alice's count starts from it.
  const std::uint32_t b = 0x01020304;
  const std::vector<Step> steps{
      {0, b, 0, 0},           // Alice: repeated, or her start
      {1, 7000, 0, 0},        // Carol's start
      {0, b - 200, 0, 1},     // Alice jumps 200: announced
      {0, b - 400, 5000, 0},  // again 5 s later: counted, not announced
      {1, 6800, 0, 1},        // Carol's own jump is announced
      {0, b - 600, 5000, 1},  // 10 s after Alice's first: announced again
      {0, b - 603, 0, 0},     // a gap of 3 is no anomaly
  };
  for (const Step& step : steps) {
    rig.Clock.Advance(step.advanceMs);
    table.FromOther(step.from, ShortUnitState(5), 0, step.serial);
    EXPECT_EQ(Count(ChatTexts(table.Drain()), kPlAnomalyText), step.lines) << step.serial;
  }
  EXPECT_EQ(loss.Player(alice)->Lost, 99 * 3 + 2);
  EXPECT_EQ(loss.Player(alice)->Good, 4);
  EXPECT_EQ(loss.Player(carol)->Lost, 99);

  // A sender missing from the table is sampled nowhere and announces nothing.
  TDirectPlayRef stranger = testing::NewMachine(*rig.Network);
  ASSERT_EQ(testing::Join(*stranger), dp::DP_OK);
  const dp::DPID strangerId = testing::NewPlayer(*stranger, "Stranger");
  ASSERT_EQ(rig.Proxy().IndexOfPlayer(strangerId), 0);
  std::vector<std::int64_t> before;
  for (int i = 1; i <= 10; ++i) before.push_back(loss.Counted(i));
  for (std::uint32_t serial : {9000u, 8000u, 7000u})
    EXPECT_EQ(testing::SendText(*stranger, strangerId, 0, Wire(ShortUnitState(6), serial)), dp::DP_OK);
  EXPECT_EQ(Count(ChatTexts(table.Drain()), kPlAnomalyText), 0);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(loss.Counted(i), before[static_cast<std::size_t>(i - 1)]) << i;

  // Switched off, the figures stay as they were.
  rig.State().LogPacketLoss = false;
  table.FromOther(0, ShortUnitState(7), 0, 100);
  table.Drain();
  EXPECT_EQ(loss.Player(alice)->Lost, 99 * 3 + 2);
}

}  // namespace
}  // namespace kvx::recorder::test
