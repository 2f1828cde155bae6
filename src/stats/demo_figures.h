// Figures of one demo, read in a single streaming pass: how long the game lasted in game time
// (unit-state ticks, 30 a second) and in wall time (the records' delays), pauses and speed
// changes, per player resources, units and activity over game time, the play chat, and what
// could not be read. Memory stays bounded whatever the size of the file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "demo/savefile.h"

namespace kvx::stats {

inline constexpr std::uint32_t kTicksPerSecond = 30;

// A moment of the game: game ticks since the demo's first unit-state tick (game time stops
// while the game is paused) and milliseconds of wall time since the first record.
struct TMoment {
  std::uint32_t GameTick = 0;
  std::uint64_t WallMs = 0;
};

struct TPause {
  TMoment At;
  std::uint8_t By = 0;            // position of the player who paused (0: not in the list)
  bool Unpaused = false;          // false: still paused when the recording ends
  std::uint64_t DurationMs = 0;   // wall time until the unpause (or the end of the recording)
};

struct TSpeedChange {
  TMoment At;
  std::uint8_t By = 0;
  std::uint8_t Speed = 10;  // the game's speed byte: 10 is normal speed
};

// "Normal" for 10, "-n" below, "+n" above, as the replayer announces a speed change.
std::string SpeedText(std::uint8_t speed);

struct TChatLine {
  TMoment At;
  std::uint8_t Player = 0;  // position of the sender (0: not in the list)
  std::string Text;         // code page 1252, as the game carries it ("<Name> text")
};

struct TShare {
  TMoment At;
  std::uint8_t From = 0;  // positions; 0 when the id names no recorded player
  std::uint8_t To = 0;
  bool Metal = true;      // otherwise energy
  float Amount = 0;
};

// A player's cumulative production as its last statistics sub-packet before `GameTick` gave it.
struct TResourcePoint {
  std::uint32_t GameTick = 0;
  float Metal = 0;
  float Energy = 0;
};

// Counts within one bucket of game time (TDemoFigures::BucketTicks wide).
struct TActivityBucket {
  std::uint32_t Created = 0;     // unit creation sub-packets for the player's units
  std::uint32_t Finished = 0;    // unit finished
  std::uint32_t Lost = 0;        // unit death
  std::uint32_t SubPackets = 0;  // the player's sub-packets other than unit states
};

struct TPlayerFigures {
  std::uint8_t Position = 0;  // 1..N
  std::string Name;           // code page 1252
  std::uint8_t Side = 0;      // side byte (2 = watcher)
  std::uint32_t RecordedId = 0;
  // The player's unit numbers are UnitBase + 1 .. UnitBase + MaxUnits (the block the game gives
  // the player by the rank of its id, as the replayer assigns them).
  std::uint32_t UnitBase = 0;
  std::uint64_t Records = 0;  // packet records sent by the player

  // Statistics sub-packets: none recorded when StatisticsCount is 0.
  std::uint64_t StatisticsCount = 0;
  float MetalTotal = 0;   // last cumulative figures
  float EnergyTotal = 0;
  // Cumulative production over game time, thinned to at most TFigureLimits::ResourcePoints
  // (the first and the last kept). Income between two points is their difference over their
  // distance in game time, so thinning keeps it an exact average.
  std::vector<TResourcePoint> Resources;

  // Resource shares named by the player (given) or to it (received).
  float MetalGiven = 0, EnergyGiven = 0, MetalReceived = 0, EnergyReceived = 0;

  std::uint64_t UnitsCreated = 0, UnitsFinished = 0, UnitsLost = 0;
  std::uint64_t SubPackets = 0;  // sub-packets other than unit states (activity)
  // Per bucket of game time; every player has DemoFigures::Buckets() entries.
  std::vector<TActivityBucket> Activity;

  // Average income per second of game time over the whole game (0 without statistics).
  double MetalPerSecond(double gameSeconds) const;
  double EnergyPerSecond(double gameSeconds) const;
};

// What could not be read, and how much of the rest was read anyway.
struct TReadProblems {
  TUnreadTail Tail;                    // bytes after the last record read (cut, zero-filled, damaged)
  std::uint64_t SkippedBytes = 0;      // damaged bytes jumped over to read the records after them
  std::uint32_t DamagedRanges = 0;     // how many times that happened
  std::uint64_t UnexpandedRecords = 0; // records whose stored packet could not be unpacked
  std::uint64_t UnlistedSenderRecords = 0;  // sender byte 0 or above the player count
  std::uint64_t UnreadSubPacketBytes = 0;   // runs cut short by a sub-packet type the game does not have
  std::uint64_t OutOfLineTicks = 0;    // unit-state ticks far outside the game's clock, ignored
  std::uint64_t BadFigures = 0;        // statistics or shares holding no usable number, ignored
  // Beyond the limits: counted, not kept.
  std::uint64_t ChatLinesNotKept = 0, SharesNotKept = 0, PausesNotKept = 0, SpeedChangesNotKept = 0;

  bool Any() const;
  // One plain sentence per problem, for the tools and the page.
  std::vector<std::string> Notes() const;
};

struct TDemoFigures {
  // The header as the reader found it; when it is not valid nothing else was read.
  std::uint8_t Status = kStatusValid;
  std::string StatusText;    // the browser's text for the status; empty when valid
  std::string StatusDetail;  // the reader's plain words
  std::string MapName;
  std::uint16_t MaxUnits = 0;
  std::uint32_t Version = 0;
  std::uint64_t FileBytes = 0;

  std::uint64_t Records = 0;  // packet records read
  // Game time: the span of unit-state ticks.
  bool HasTicks = false;
  std::uint32_t FirstTick = 0, LastTick = 0;
  std::uint32_t GameTicks() const { return HasTicks ? LastTick - FirstTick : 0; }
  double GameSeconds() const { return GameTicks() / static_cast<double>(kTicksPerSecond); }
  // Wall time: the sum of the records' delays. Each delay is stored modulo 65536 ms, so a
  // single gap longer than that (a long pause) counts short.
  std::uint64_t WallMs = 0;

  std::vector<TPause> Pauses;
  std::vector<TSpeedChange> SpeedChanges;
  std::vector<TChatLine> Chat;  // the play chat; the lobby chat is in the header
  std::vector<TShare> Shares;

  std::vector<TPlayerFigures> Players;  // in demo order: Players[k - 1] is position k
  std::uint32_t BucketTicks = kTicksPerSecond;  // width of one activity bucket
  std::uint32_t BucketStart = 0;  // game tick (counted from FirstTick) where bucket 0 begins
  std::size_t Buckets() const { return Players.empty() ? 0 : Players.front().Activity.size(); }

  TReadProblems Problems;

  bool Valid() const { return Status == kStatusValid; }
  bool HasStatistics() const;  // any player's statistics
};

// Bounds that keep memory flat; the defaults suit any game, tests lower them.
struct TFigureLimits {
  std::size_t ResourcePoints = 2048;  // per player; halved (every other point dropped) when full
  std::size_t ActivityBuckets = 4096; // buckets double their width when full
  std::size_t ChatLines = 20000;
  std::size_t Shares = 5000;
  std::size_t Pauses = 2000;
  std::size_t SpeedChanges = 2000;
};

// Reads the figures of a demo file. An invalid header gives figures with its Status and
// nothing else; damage is read around where records go on after it. Throws the file
// stream's EFOpenError when the file cannot be opened.
TDemoFigures ReadDemoFigures(const std::string& fileName, const TFigureLimits& limits = {});

}  // namespace kvx::stats
