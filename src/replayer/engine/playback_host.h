// What the playback engine needs from the session that hosts it: sending in the recorded
// players' names, the received messages, the watcher list, the window's controls, the clock
// and the settings. The host session implements it; tests use an in-memory one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "wire/packet.h"

namespace kvx {

class TClock;
class TUnitSync;
struct TDemoPlayer;

// The settings playback reads, already checked against their controls' ranges (a value
// outside its range reads as missing, so the default applies).
struct TPlaybackSettings {
  std::int32_t Interval = 90;  // "interval", 0..200 ms (the timer runs every Interval + 10 ms)
  std::int32_t Smooth = 3;     // "smooth", 1..10: divides the tick allowance
  bool SkipPause = true;       // "skippause": recorded pauses are dropped in the new timer mode
};

// One message taken from the session's receive queue.
struct TPlaybackMessage {
  std::uint32_t From = 0;  // sender's player id; 0 for a system message
  std::uint32_t To = 0;    // addressee (one of the recorded players' live ids)
  std::string Data;        // the wire bytes as received
};

class TPlaybackHost {
 public:
  virtual ~TPlaybackHost() = default;

  // --- the recorded players (k = 1..RecordedCount) ---
  virtual int RecordedCount() = 0;                   // n, 1..10
  virtual std::uint32_t LiveId(int k) = 0;           // the DirectPlay id speaking for player k
  virtual std::int32_t UnitBase(int k) = 0;          // first unit number of player k, minus one
  virtual const TDemoPlayer& Recorded(int k) = 0;    // name, status packet and recorded id

  // --- sending, in the name of recorded player k; `to` 0 means every player ---
  // Unguaranteed; serial 0; compressed and scrambled (ToWire).
  virtual void SendFrom(int k, std::uint32_t to, TPacket packet) = 0;
  // Guaranteed; the broadcast serial when `to` is 0, the packet's own serial otherwise.
  virtual void SendGuaranteedFrom(int k, std::uint32_t to, TPacket packet) = 0;
  // A chat line (cut at 64 bytes) to every player, unguaranteed, from player k.
  virtual void SendChat(int k, const std::string& text) = 0;
  // Wire bytes exactly as given (already compressed or not, scrambled, serial untouched),
  // unguaranteed: the forwarded recorded traffic.
  virtual void SendWireFrom(int k, std::uint32_t to, const std::string& wire) = 0;

  // --- receiving ---
  // The next queued message; false when none is left. A message too long for a game
  // packet is taken off the queue and never handed out, so one bad message cannot stall
  // the receive loop.
  virtual bool ReceiveMessage(TPlaybackMessage& message) = 0;
  // A player's short name, or nothing when DirectPlay cannot give it.
  virtual std::optional<std::string> PlayerShortName(std::uint32_t id) = 0;

  // --- the watchers, in list order (positions 0..WatcherCount()-1) ---
  virtual int WatcherCount() = 0;                     // entries in the watcher list
  virtual int WatcherCounter() = 0;                   // the session's count of joins minus leaves
  virtual std::uint32_t WatcherId(int position) = 0;
  virtual int FindWatcher(std::uint32_t id) = 0;      // its position, or -1 for no watcher
  virtual bool WatcherHasTaken(int position) = 0;
  virtual void SetWatcherHasTaken(int position) = 0;
  virtual void SortWatchersById() = 0;                // ascending, ids compared unsigned
  // A watcher that left during loading or playback keeps its list position but is sent nothing.
  virtual bool WatcherLeft(int /*position*/) { return false; }

  // --- the battle room's results ---
  virtual const TUnitSync& UnitList() = 0;            // the synchronised unit list
  virtual bool NoCheat() = 0;                         // the ".NOCHEAT" switch

  // --- the window ---
  virtual void ShowPlayPage() = 0;
  virtual void AddEvent(const std::string& line) = 0;  // lbEvents
  // The position slider pbGame. Moving it makes the window's change handler call SeekTo,
  // which ignores the call while the playback's FPositionUpdating is set.
  virtual void SetupPositionSlider(int maximum, int frequency) = 0;
  virtual void SetPositionSlider(int position) = 0;
  virtual void EnablePositionSlider(bool enabled) = 0;
  // Where the playback is in game time, beside the position slider ("12:34 of 45:00"); empty
  // when the demo holds no game ticks.
  virtual void ShowGameTime(const std::string& text) = 0;
  // The speed slider tbSpeed (0..995); its change handler sets the speed to 1000 - position.
  virtual void SetSpeedSlider(int position) = 0;
  virtual bool TimeModeChecked() = 0;                 // timemode, "Use new timer mode"
  virtual void SetTimeModeChecked(bool checked) = 0;
  virtual bool CompressionChecked() = 0;              // cbCompress, "Use compression"
  // An error the user must see once; playback carries on (it must not re-enter playback).
  virtual void ReportError(const std::string& text) = 0;

  // --- the timer ---
  // Handler := PlaybackTick, interval := Interval + 10 ms, enabled.
  virtual void StartPlaybackTimer() = 0;
  virtual void StopTimer() = 0;

  // --- services ---
  virtual TClock& Clock() = 0;
  virtual TPlaybackSettings Settings() = 0;
};

}  // namespace kvx
