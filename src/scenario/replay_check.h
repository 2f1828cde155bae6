// Plays a demo through the replayer engine to scripted watchers' games on a loopback network
// and a simulated clock, and checks what each watcher received against the demo itself,
// sub-packet by sub-packet per recorded player. What the replayer withholds on purpose (a chat
// line repeated until acknowledged, recorded speed changes, pauses it skips, chat relayed
// between recorders) is counted apart; everything else must arrive byte for byte, in order.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kvx::scenario {

struct TReplayCheckOptions {
  std::string Demo;
  std::vector<std::string> Watchers{"Eye", "Owl"};
  // Simulated milliseconds after which the replay is given up; 0: three times the recorded
  // length plus two minutes.
  std::uint64_t LimitMs = 0;
  // The demo the watchers' traffic is compared with; empty: the one played.
  std::string CompareWith;
  // For showing that losses are caught: the record the replayer sends as this number (from 1)
  // is lost on the network; 0 loses nothing.
  std::uint64_t LoseRecord = 0;
  // The playback speed in percent, set as the speed slider sets it when the playback starts.
  std::int32_t Speed = 100;
  // Called now and then with the records the replayer has sent so far and the demo's count.
  std::function<void(std::uint64_t sent, std::uint64_t records)> Progress;
};

struct TWatcherCheck {
  std::string Name;
  bool Synchronised = false;  // the replayer said the unit sync was complete
  bool Started = false;       // the game was launched and loaded
  bool SawEnd = false;        // "Game over" and the end of the game reached it
  std::uint64_t Records = 0;      // forwarded records (packets in a recorded player's name)
  std::uint64_t SubPackets = 0;   // in them
  std::map<std::uint8_t, std::uint64_t> PerKind;  // sub-packets by type byte
  std::uint64_t OwnPackets = 0;   // the replayer's own packets in the players' names during playback
  std::uint64_t Compared = 0;     // sub-packets compared with the demo
  std::uint64_t Mismatches = 0;   // compared and different
  std::uint64_t Missing = 0;      // in the demo, never received
  std::uint64_t Unexpected = 0;   // received, not in the demo
  std::string FirstMismatch;      // where and what, when there was one
  bool TickSeen = false;          // a unit state with its game tick reached it
  std::uint32_t FirstTick = 0, LastTick = 0;
  std::uint64_t Faults() const { return Mismatches + Missing + Unexpected; }
};

struct TReplayCheck {
  bool Playable = false;  // the engine opened the demo; otherwise Problem says why
  std::string Problem;
  int Players = 0;
  std::vector<std::string> PlayerNames;
  std::uint32_t Records = 0;           // packet records in the demo
  std::uint64_t RecordsSent = 0;       // forwarded by the replayer
  std::uint64_t ExpectedSubPackets = 0;  // the demo's sub-packets the watchers should get
  std::uint64_t Withheld = 0;          // the demo's sub-packets held back on purpose
  std::uint64_t RecordedMs = 0;        // sum of the records' delays: the game's wall time
  std::uint64_t PlaybackMs = 0;        // simulated time from the playback's start to its last record
  std::uint64_t TotalMs = 0;           // simulated time of the whole session
  std::uint32_t TimerTicks = 0;        // the engine's timer events during playback
  std::uint32_t MostRecordsPerTick = 0;
  bool PlayedToEnd = false;            // the playback finished and stopped its timer
  std::vector<std::string> Errors;     // raised by the engine or shown in its error boxes
  std::vector<TWatcherCheck> Watchers;

  std::uint64_t Faults() const;  // over all watchers
  // Played to the end without an error, every watcher saw it and received the demo exactly.
  bool Faithful() const;
};

TReplayCheck CheckReplay(const TReplayCheckOptions& options);

}  // namespace kvx::scenario
