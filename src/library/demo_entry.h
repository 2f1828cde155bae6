// What the library keeps of one demo file: the header as the browser shows it, the durations,
// the chat and the per-player figures, read in one pass (header, then the records' figures).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvx {
class TUnitIds;
}

namespace kvx::library {

struct TFileStamp {
  std::uint64_t Size = 0;
  std::int64_t ModifiedNs = 0;  // modification time, nanoseconds since 1970
};

enum class TLineKind : std::uint8_t { Lobby = 0, Play = 1, Comment = 2 };

// A chat line or a comment; texts stay code page 1252 until they are stored.
struct TEntryLine {
  TLineKind Kind = TLineKind::Play;
  double GameSeconds = -1;  // play chat only
  std::uint8_t Player = 0;  // play chat: sender position (0: not in the list)
  std::string Text;
};

struct TEntryPlayer {
  std::uint8_t Position = 0;
  std::string Name;  // code page 1252
  std::uint8_t Side = 0;  // 2 = watcher
  bool Recorder = false;  // the player whose recorder wrote the demo
  std::uint32_t RecordedId = 0;
  std::uint64_t UnitsCreated = 0, UnitsFinished = 0, UnitsLost = 0;
  std::uint64_t Statistics = 0;  // statistics sub-packets; 0: no resource figures
  double Metal = 0, Energy = 0;  // cumulative production
  double MetalGiven = 0, EnergyGiven = 0, MetalReceived = 0, EnergyReceived = 0;
  std::uint64_t SubPackets = 0;
  double SubPacketsPerMinute = 0;
};

struct TDemoEntry {
  std::string Path;
  TFileStamp Stamp;
  std::string HeaderHash;  // 16 hex digits
  // Not a demo at all (wrong magic, empty, a version no reader knows): skipped with Reason.
  bool Skipped = false;
  std::string Reason;

  std::uint8_t Status = 0;   // the reader's status; not 0: the header could not be read whole
  std::vector<std::string> Notes;  // what could not be read
  std::uint32_t Version = 0;
  std::string VersionText;
  std::string RecordedAt;  // the recorder's own text (the user's locale)
  std::string Date;        // "YYYY-MM-DD HH:MM:SS": the recorded date, or the file's time
  bool DateFromFile = false;
  std::string MapName;
  std::uint16_t MaxUnits = 0;
  std::vector<std::string> UnitSets;
  std::vector<TEntryPlayer> Players;
  std::vector<TEntryLine> Lines;  // lobby chat, play chat, comments

  std::uint64_t GameTicks = 0;
  std::uint64_t WallMs = 0;
  std::uint32_t Pauses = 0;
  std::uint64_t PausedMs = 0;
  std::uint32_t SpeedChanges = 0;
  std::uint64_t Records = 0;
  double GameSeconds() const { return GameTicks / 30.0; }
};

// Size and modification time of a regular file; false when it is not one or cannot be read.
bool StampOf(const std::string& path, TFileStamp& stamp);
// FNV-1a (64 bits) of the header records (the first 64 KB of a file without a readable header).
std::string HeaderHashOf(const std::string& path);
// "YYYY-MM-DD HH:MM:SS" from a recorder's date text in the usual short-date forms ("17.12.2026
// 07:05:09", "12/17/2026 7:05:09 AM", "2026-12-17 07:05:09"; a slash date is month first unless
// its first number cannot be a month); empty when it is none of them.
std::string IsoDateOf(const std::string& recordedAt);
// Reads everything the library keeps of a file. Never throws for the file's content: damage
// becomes notes, a file that is no demo comes back Skipped with the reason.
TDemoEntry ReadDemoEntry(const std::string& path, const TFileStamp& stamp, const TUnitIds* unitIds);

}  // namespace kvx::library
