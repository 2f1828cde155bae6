// Packet-loss figures per player, learnt from the serial each game counts down by one per packet:
// arrived and missing packets, a window over the last 100 packets, its peak, and how many packets
// were counted while the window's loss lay in each 2-percent band. The texts ".plfrom" shows.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace kvx::recorder {

inline constexpr int kPlWindowSize = 100;  // packets in the sliding window (so a count is a percentage)
inline constexpr int kPlBandCount = 11;    // bands 0..9 of 2 percent each, band 10 is 20 percent or more
inline constexpr std::uint32_t kPlMaxGap = 100;           // a larger jump is an anomaly, counted as 100
inline constexpr std::uint32_t kPlAnomalyInterval = 10000;  // ms between two anomaly lines of one player
inline constexpr char kPlAnomalyText[] = "PL anomaly detected";

// The figures of one player-table entry. They stay with the entry when an earlier player leaves
// the battle room (only the last serial, kept in the player table, moves with the player).
struct TPlayerLoss {
  std::int32_t Good = 0;  // packets counted as arrived
  std::int32_t Lost = 0;  // packets counted as missing
  std::array<std::uint8_t, kPlWindowSize + 1> Window{};  // slots 1..100: 1 lost, 0 arrived
  std::int32_t WindowPos = 1;                             // next slot, 1..100
  std::int32_t InWindow = 0;                              // lost marks in the window = current loss %
  std::int32_t Peak = 0;                                  // highest InWindow reached
  std::array<std::int32_t, kPlBandCount> Ranges{};        // packets counted per band of InWindow
  bool AnomalyShown = false;                              // LastAnomaly is meaningful
  std::uint32_t LastAnomaly = 0;                          // tick count of the last anomaly line
};

// Packet-loss statistics of one session, entries 1 to 10 of the player table. A fresh object
// is part of every new session state.
class TPacketLoss {
 public:
  // What one sample asks of the caller.
  enum class TSample {
    Ignored,       // not counted: a built packet (FF FF FF FF), a repeated or late serial, the first serial, or no entry
    Counted,       // the packet (and any missing before it) was counted
    Anomaly,       // counted, after a jump of more than 100; say kPlAnomalyText to all now
    AnomalyQuiet,  // counted after such a jump, but this player's anomaly was announced under 10 s ago
  };

  // One analysed packet of player-table entry `i` (1..10; anything else touches nothing) with
  // `serial`. `lastSerial` is the entry's last serial (0 = none yet), which moves with the
  // player in the player table; it is updated here. `now` is the tick count (for the anomaly pace).
  TSample Sample(std::uint32_t serial, int i, std::uint32_t& lastSerial, std::uint32_t now);

  // Entry i's figures; nullptr outside 1..10.
  const TPlayerLoss* Player(int i) const;
  // Packets counted for entry i (arrived + lost), formed in 64 bits; 0 outside 1..10.
  std::int64_t Counted(int i) const;

  // "Good <g> Lost <l> Average/Current/Peak PL <a>% <current>% <peak>% " (trailing blank), with
  // a = lost * 100 / (good + lost) in 64 bits; a player with nothing counted shows 0%.
  std::string Summary(int i) const;
  // "Ranges " then for each band k = 0..10 (ranges[k] * 100 / counted) and "%", in 64 bits;
  // with nothing counted every band shows 0%.
  std::string RangesText(int i) const;

 private:
  std::array<TPlayerLoss, 11> FPlayers{};  // 1..10; entry 0 is never used
};

// ".plresults": R answered pings of 1..100 (a ping time of 0 = unanswered), T the sum of their
// times since `pingStart` (unsigned tick differences). "Its all PL man" when none was answered,
// otherwise "PL: " + (100 - R) + "% Ping: " + T / R as a general real number + " ms".
std::string PingResultsText(const std::array<std::uint32_t, 101>& pingTime, std::uint32_t pingStart);

}  // namespace kvx::recorder
