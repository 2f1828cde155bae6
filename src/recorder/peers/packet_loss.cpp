// Packet-loss sampling from the game's packet serials, and the texts that show the figures.
#include "recorder/peers/packet_loss.h"

#include <algorithm>
#include <cstdio>

namespace kvx::recorder {

namespace {

constexpr std::uint32_t kBuiltPacketSerial = 0xFFFFFFFFu;  // a packet built locally, not yet numbered

// Band = InWindow / 2, capped at the last band: 7 lost in the window gives band 3, and 25 gives
// band 10. It is called once for each packet counted, lost or arrived, so the bands add up to Good
// + Lost.
void CountInBand(TPlayerLoss& p) {
  p.Ranges[static_cast<std::size_t>(std::min(p.InWindow / 2, kPlBandCount - 1))] += 1;
}

// Slots run 1..100 and wrap from 100 back to 1, so slot 0 of Window is never touched.
void AdvanceWindow(TPlayerLoss& p) {
  p.WindowPos += 1;
  if (p.WindowPos > kPlWindowSize) p.WindowPos = 1;
}

// part * 100 / whole in 64 bits; 0 when nothing was counted.
std::int64_t Percent(std::int64_t part, std::int64_t whole) { return whole <= 0 ? 0 : part * 100 / whole; }

}  // namespace

TPacketLoss::TSample TPacketLoss::Sample(std::uint32_t serial, int i, std::uint32_t& lastSerial, std::uint32_t now) {
  if (i < 1 || i > 10 || serial == kBuiltPacketSerial) return TSample::Ignored;
  // The first serial only sets lastSerial, then fails the check below, so it is not counted.
  if (lastSerial == 0) lastSerial = serial;
  // Repeated or late packets are not counted, and the last serial stays.
  if (serial >= lastSerial) return TSample::Ignored;

  TPlayerLoss& p = FPlayers[static_cast<std::size_t>(i)];
  TSample result = TSample::Counted;
  // Serials count down: with last 500 and serial 497 the gap is 3, so the loop marks 499 and 498
  // lost, then 497 is marked arrived.
  std::uint32_t gap = lastSerial - serial;
  // A larger jump is capped, so it counts as 99 lost packets.
  if (gap > kPlMaxGap) {
    gap = kPlMaxGap;
    // One jump in a flood of them is announced once per player per interval.
    if (!p.AnomalyShown || now - p.LastAnomaly >= kPlAnomalyInterval) {
      p.AnomalyShown = true;
      p.LastAnomaly = now;
      result = TSample::Anomaly;
    } else {
      result = TSample::AnomalyQuiet;
    }
  }
  for (std::uint32_t missing = 1; missing < gap; ++missing) {
    p.Lost += 1;
    std::uint8_t& mark = p.Window[static_cast<std::size_t>(p.WindowPos)];
    // Only a 0-to-1 change raises InWindow and only the 1-to-0 change below lowers it, so InWindow
    // stays equal to the lost marks in slots 1..100.
    if (mark == 0) p.InWindow += 1;
    mark = 1;
    p.Peak = std::max(p.Peak, p.InWindow);
    CountInBand(p);
    AdvanceWindow(p);
  }
  p.Good += 1;
  std::uint8_t& mark = p.Window[static_cast<std::size_t>(p.WindowPos)];
  if (mark == 1) p.InWindow -= 1;
  mark = 0;
  AdvanceWindow(p);
  CountInBand(p);
  lastSerial = serial;
  return result;
}

const TPlayerLoss* TPacketLoss::Player(int i) const {
  return i >= 1 && i <= 10 ? &FPlayers[static_cast<std::size_t>(i)] : nullptr;
}

std::int64_t TPacketLoss::Counted(int i) const {
  const TPlayerLoss* p = Player(i);
  return p == nullptr ? 0 : static_cast<std::int64_t>(p->Good) + p->Lost;
}

std::string TPacketLoss::Summary(int i) const {
  // Entries outside 1..10 print zeros; Counted gives 0 for them too, so Percent returns 0 instead
  // of dividing.
  static const TPlayerLoss kNone{};
  const TPlayerLoss* p = Player(i);
  if (p == nullptr) p = &kNone;
  return "Good " + std::to_string(p->Good) + " Lost " + std::to_string(p->Lost) + " Average/Current/Peak PL " +
         std::to_string(Percent(p->Lost, Counted(i))) + "% " + std::to_string(p->InWindow) + "% " +
         std::to_string(p->Peak) + "% ";
}

std::string TPacketLoss::RangesText(int i) const {
  const TPlayerLoss* p = Player(i);
  const std::int64_t counted = Counted(i);
  std::string text = "Ranges ";
  for (int k = 0; k < kPlBandCount; ++k)
    text += std::to_string(p == nullptr ? 0 : Percent(p->Ranges[static_cast<std::size_t>(k)], counted)) + "%";
  return text;
}

std::string PingResultsText(const std::array<std::uint32_t, 101>& pingTime, std::uint32_t pingStart) {
  std::int64_t answered = 0;
  std::uint64_t total = 0;
  // Slot 0 is unused; with 100 pings, the unanswered count is also the loss percentage.
  for (std::size_t n = 1; n <= 100; ++n) {
    if (pingTime[n] == 0) continue;
    answered += 1;
    // Each difference is taken unsigned, and the sum is kept in 64 bits so 100 large times cannot
    // overflow it.
    total += pingTime[n] - pingStart;
  }
  if (answered == 0) return "Its all PL man";
  char mean[64];
  std::snprintf(mean, sizeof mean, "%.15g", static_cast<double>(total) / static_cast<double>(answered));
  return "PL: " + std::to_string(100 - answered) + "% Ping: " + mean + " ms";
}

}  // namespace kvx::recorder
