// Finding demos in the library: filters that combine (all must hold), answered by SQL with every
// value bound as a parameter.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvx::library {

class TDatabase;

enum class TSortOrder { Date, Duration, Map };

// Texts are code page 1252 (as the demos store them); names and texts are compared without
// regard to case, the way the game shows them.
struct TFindQuery {
  std::vector<std::string> Players;  // every one of them took part (the whole name)
  // Took part on another side (0 or 1; watchers have none) than every player of Players, or
  // than the recording player when Players is empty.
  std::vector<std::string> Opponents;
  std::string Map;       // part of the map's name
  std::string Since;     // "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS]", inclusive
  std::string Until;     // inclusive (a date alone: its whole day)
  std::optional<double> MinSeconds, MaxSeconds;  // game time
  std::optional<int> PlayerCount;  // players other than watchers
  std::string Chat;      // words in lobby chat, play chat or comments, in this order
  TSortOrder Sort = TSortOrder::Date;
};

struct TFoundPlayer {
  std::uint8_t Position = 0;
  std::string Name;  // UTF-8
  std::uint8_t Side = 0;
  bool Recorder = false;
  std::int64_t UnitsCreated = 0, UnitsFinished = 0, UnitsLost = 0, Statistics = 0, SubPackets = 0;
  double Metal = 0, Energy = 0, SubPacketsPerMinute = 0;
};

struct TFoundDemo {
  std::int64_t Id = 0;
  std::string Path;
  std::uint64_t Size = 0;
  std::int64_t ModifiedNs = 0;
  std::string HeaderHash;
  std::string Date;  // "YYYY-MM-DD HH:MM:SS"
  bool DateFromFile = false;
  std::string RecordedAt, Map, VersionText;  // UTF-8
  std::uint16_t MaxUnits = 0;
  std::vector<std::string> UnitSets;
  double GameSeconds = 0;
  std::int64_t WallMs = 0, Pauses = 0, PausedMs = 0, SpeedChanges = 0;
  int Status = 0;
  std::vector<std::string> Notes;
  std::vector<TFoundPlayer> Players;
};

// Parses "YYYY-MM-DD" with an optional " HH:MM" or " HH:MM:SS" (or "T" between); false when it
// is not a date. `endOfDay` makes a date alone its last second.
bool ParseQueryDate(const std::string& text, bool endOfDay, std::string& iso);
// Parses a length of game time: "25" (minutes), "90s", "20m", "1h30m", "12:34", "1:02:03".
bool ParseDuration(const std::string& text, double& seconds);
// A stored text for a terminal or a page: control characters written as \xHH, so no byte of
// a demo steers what shows it.
std::string ShownText(const std::string& utf8);
// "12:34" or "1:02:03".
std::string DurationText(double seconds);

// The demos the query selects, sorted; ties by date, then path.
std::vector<TFoundDemo> FindDemos(TDatabase& db, const TFindQuery& query);
// Every demo of the library (for the page), in date order.
std::vector<TFoundDemo> AllDemos(TDatabase& db);
// The chat lines and comments of a demo, UTF-8, lobby first, then play, then comments.
std::vector<std::string> DemoLines(TDatabase& db, std::int64_t id);

}  // namespace kvx::library
