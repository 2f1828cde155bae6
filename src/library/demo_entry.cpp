/*
 * Builds one TDemoEntry for the library from a demo file and supplies the file facts the library
 * compares on later runs. ReadDemoEntry first hashes the header with HeaderHashOf, then opens the
 * file with TSaveFile and decides whether to skip it. For a kept file it copies the header fields,
 * the players, the lobby chat and the comments. When the header is valid it also reads the record
 * figures with stats::ReadDemoFigures and merges them through CopyFigures. The date comes from the
 * recorder's text through IsoDateOf, or from the file's modification time when that text cannot be
 * parsed.
 */
#include "library/demo_entry.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>

#include "demo/demo_format.h"
#include "demo/savefile.h"
#include "units/demo_info.h"
#include "stats/demo_figures.h"

namespace kvx::library {

namespace {

// Hash length used when the header's end cannot be read.
constexpr std::uint64_t kHashFallbackBytes = 64 * 1024;

// Zero-padded to 16 hex digits; the 17th byte holds snprintf's terminating null.
std::string Hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string IsoText(int y, int mo, int d, int h, int mi, int s) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return text;
}

// Drops the fraction of a second and converts to local time. Returns empty when the conversion
// fails, which leaves the entry's Date empty.
std::string FileTimeText(std::int64_t ns) {
  const std::time_t seconds = static_cast<std::time_t>(ns / 1000000000);
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &seconds) != 0) return {};
#else
  if (localtime_r(&seconds, &local) == nullptr) return {};
#endif
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar values.
  return IsoText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// Numbers of a text and the separators before them: "17.12.2026 07:05" gives 17 . 12 . 2026 ...
struct TNumbers {
  // Only the first 8 numbers are kept; the scan stops once 8 are found.
  int Value[8] = {};
  char After[8] = {};  // the character after each number
  int Count = 0;
};

// Skips non-digits and collects each run of digits together with the character that follows it.
// For example, "12/17/2026 7:05:09 AM" gives 12 '/', 17 '/', 2026 ' ', 7 ':', 5 ':', 9 ' '.
TNumbers NumbersOf(const std::string& text) {
  TNumbers n;
  std::size_t i = 0;
  while (i < text.size() && n.Count < 8) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    long value = 0;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Later digits are consumed but ignored, so the value stays within an int. For example,
      // "20261217" gives 202612, which then fails the year range check.
      if (digits < 6) value = value * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
    n.Value[n.Count] = static_cast<int>(value);
    // '\0' when the number ends the text.
    n.After[n.Count] = i < text.size() ? text[i] : '\0';
    ++n.Count;
  }
  return n;
}

// Whether the file begins as a demo does: the magic letters, as far as the file holds them.
bool DemoMagic(const std::string& path) {
  char start[demo::kMagicOffset + demo::kMagicLetters] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(start, sizeof start);
  const auto got = static_cast<std::size_t>(in.gcount());
  // Only the bytes actually read past the magic offset are compared. A file no longer than the
  // offset has zero letters and fails.
  const std::size_t letters = got > demo::kMagicOffset ? got - demo::kMagicOffset : 0;
  return letters > 0 && std::memcmp(start + demo::kMagicOffset, demo::kMagic, letters) == 0;
}

// A file that is no demo (or one no reader knows) is skipped; one whose header is cut or
// damaged is kept with what was read.
bool NotADemo(const TSaveFile& demo, const std::string& path) {
  // A file is skipped for any of these reasons: the reader rejects the magic or the version, the
  // file is empty, or its first bytes do not match the magic.
  return demo.Status == kStatusBadMagic || demo.Status == kStatusTooOld || demo.Status == kStatusTooNew ||
         demo.FileBytes == 0 || !DemoMagic(path);
}

// A player's figures go to entry.Players[Position - 1]. Position 0, or a position past the list,
// is dropped. Pause and speed-change counts include those the figures did not keep, but PausedMs
// sums only the kept pauses.
void CopyFigures(const stats::TDemoFigures& figures, TDemoEntry& entry) {
  entry.GameTicks = figures.GameTicks();
  entry.WallMs = figures.WallMs;
  entry.Records = figures.Records;
  entry.Pauses = static_cast<std::uint32_t>(figures.Pauses.size() + figures.Problems.PausesNotKept);
  for (const auto& pause : figures.Pauses) entry.PausedMs += pause.DurationMs;
  entry.SpeedChanges = static_cast<std::uint32_t>(figures.SpeedChanges.size() + figures.Problems.SpeedChangesNotKept);
  const double seconds = figures.GameSeconds();
  for (const auto& p : figures.Players) {
    if (p.Position == 0 || p.Position > entry.Players.size()) continue;
    TEntryPlayer& player = entry.Players[p.Position - 1];
    player.UnitsCreated = p.UnitsCreated;
    player.UnitsFinished = p.UnitsFinished;
    player.UnitsLost = p.UnitsLost;
    player.Statistics = p.StatisticsCount;
    player.Metal = p.MetalTotal;
    player.Energy = p.EnergyTotal;
    player.MetalGiven = p.MetalGiven;
    player.EnergyGiven = p.EnergyGiven;
    player.MetalReceived = p.MetalReceived;
    player.EnergyReceived = p.EnergyReceived;
    player.SubPackets = p.SubPackets;
    // Zero when the game has no seconds, to avoid dividing by zero. For example, 600 sub-packets
    // over 300 game seconds gives 120 per minute.
    player.SubPacketsPerMinute = seconds > 0 ? p.SubPackets * 60.0 / seconds : 0;
  }
  // Chat time in seconds uses the same 30 ticks per second as TDemoEntry::GameSeconds.
  for (const auto& line : figures.Chat)
    entry.Lines.push_back({TLineKind::Play, line.At.GameTick / 30.0, line.Player, line.Text});
  for (const std::string& note : figures.Problems.Notes()) entry.Notes.push_back(note);
}

}  // namespace

// On Windows only whole seconds are available, so ModifiedNs is a multiple of 1e9 there; elsewhere
// it includes nanoseconds. Add compares stamps for exact equality. Directories and other
// non-regular files return false.
bool StampOf(const std::string& path, TFileStamp& stamp) {
#ifdef _WIN32
  struct _stat64 info {};
  if (_stat64(path.c_str(), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return false;
  stamp.ModifiedNs = static_cast<std::int64_t>(info.st_mtime) * 1000000000;
#else
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  stamp.ModifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#endif
  stamp.Size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

// Hashes the first HeaderEnd bytes when the header reads as valid, else the first 64 KB. If
// opening the file throws, it returns empty, and an empty hash never matches a stored one in Add.
std::string HeaderHashOf(const std::string& path) {
  std::uint64_t length = kHashFallbackBytes;
  try {
    const TSaveFile demo(path, true);
    if (demo.Status == kStatusValid && demo.HeaderEnd > 0) length = demo.HeaderEnd;
  } catch (const std::exception&) {
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // FNV-1a: the offset basis, then each byte is XORed in and the result multiplied by the 64-bit
  // FNV prime.
  std::uint64_t hash = 14695981039346656037ull;
  char buffer[8192];
  while (length > 0 && in) {
    // Reads at most 8192 bytes at a time. A file shorter than the length ends the loop when a read
    // returns nothing.
    in.read(buffer, static_cast<std::streamsize>(std::min<std::uint64_t>(length, sizeof buffer)));
    const auto got = static_cast<std::uint64_t>(in.gcount());
    if (got == 0) break;
    for (std::uint64_t i = 0; i < got; ++i) {
      hash ^= static_cast<unsigned char>(buffer[i]);
      hash *= 1099511628211ull;
    }
    length -= got;
  }
  return Hex64(hash);
}

// Example "12/17/2026 7:05:09 AM": the first number is below 1000, so the year is 2026; the
// separator is '/' and 12 can be a month, so month 12, day 17; the hour stays 7 under AM. The
// result is "2026-12-17 07:05:09".
std::string IsoDateOf(const std::string& recordedAt) {
  const TNumbers n = NumbersOf(recordedAt);
  if (n.Count < 3) return {};
  int y, mo, d;
  const char sep = n.After[0];
  if (n.Value[0] >= 1000) {  // 2026-12-17
    y = n.Value[0], mo = n.Value[1], d = n.Value[2];
  } else {
    y = n.Value[2];
    // Two-digit years below 70 become 20xx, the rest 19xx. For example, 99 becomes 1999, which
    // passes the 1990 bound.
    if (y < 100) y += y < 70 ? 2000 : 1900;
    if (sep == '/' && n.Value[0] <= 12) {
      mo = n.Value[0], d = n.Value[1];
    } else {
      d = n.Value[0], mo = n.Value[1];
    }
  }
  // An out-of-range date returns empty, so ReadDemoEntry falls back to the file time.
  if (y < 1990 || y > 2200 || mo < 1 || mo > 12 || d < 1 || d > 31) return {};
  int h = n.Count > 3 ? n.Value[3] : 0, mi = n.Count > 4 ? n.Value[4] : 0, s = n.Count > 5 ? n.Value[5] : 0;
  // A 12-hour clock: "PM" after the time.
  const bool pm = recordedAt.find("PM") != std::string::npos || recordedAt.find("pm") != std::string::npos;
  const bool am = recordedAt.find("AM") != std::string::npos || recordedAt.find("am") != std::string::npos;
  // 12 PM stays 12, and 12 AM becomes 0.
  if (pm && h < 12) h += 12;
  if (am && h == 12) h = 0;
  // A time out of range becomes midnight but keeps the date; a seconds value of 60 is allowed.
  if (h > 23 || mi > 59 || s > 60) h = mi = s = 0;
  return IsoText(y, mo, d, h, mi, s);
}

// The hash is taken before reading, so skipped files also store one; Add uses it to recognise a
// file whose time alone changed.
TDemoEntry ReadDemoEntry(const std::string& path, const TFileStamp& stamp, const TUnitIds* unitIds) {
  TDemoEntry entry;
  entry.Path = path;
  entry.Stamp = stamp;
  entry.HeaderHash = HeaderHashOf(path);
  try {
    const TSaveFile demo(path, true);
    if (NotADemo(demo, path)) {
      entry.Skipped = true;
      // An empty file is reported first, then a known-but-unsupported version with the reader's
      // detail, and otherwise a missing magic.
      entry.Reason = demo.FileBytes == 0 ? std::string("empty file")
                     : demo.Status == kStatusTooOld || demo.Status == kStatusTooNew
                         ? SaveFileStatusText(demo.Status) + " (" + demo.StatusDetail + ")"
                         : std::string("not a demo (it does not begin as one)");
      return entry;
    }
    entry.Status = demo.Status;
    // A partly read header is still stored with a note. Unit sets and figures are read only for a
    // valid status.
    if (demo.Status != kStatusValid)
      entry.Notes.push_back("The header could not be read whole" +
                            (demo.StatusDetail.empty() ? std::string(".") : ": " + demo.StatusDetail + "."));
    entry.Version = demo.Version;
    entry.VersionText = demo.VersionText;
    entry.RecordedAt = demo.RecordedAt;
    entry.MapName = demo.MapName;
    entry.MaxUnits = demo.MaxUnits;
    // Slots are numbered from 1 and capped at both PlayerCount and kMaxPlayers.
    for (int k = 1; k <= demo.PlayerCount && k <= TSaveFile::kMaxPlayers; ++k) {
      const TDemoPlayer& p = demo.Players[k];
      // A slot with no name and position 0 is taken as empty.
      if (p.Name.empty() && p.Position == 0) continue;
      TEntryPlayer player;
      player.Position = static_cast<std::uint8_t>(k);
      player.Name = p.Name;
      player.Side = p.Side;
      player.Recorder = k == 1;
      player.RecordedId = p.RecordedId;
      entry.Players.push_back(player);
    }
    if (demo.Status == kStatusValid) entry.UnitSets = UnitSetNames(demo.UnitList, unitIds);
    // Lobby lines and comments carry GameSeconds -1 and player 0; Store writes that time as NULL.
    for (const std::string& line : LobbyChatLines(demo.LobbyChat)) entry.Lines.push_back({TLineKind::Lobby, -1, 0, line});
    for (const std::string& comment : demo.Comments())
      entry.Lines.push_back({TLineKind::Comment, -1, 0, comment});
    if (demo.Status == kStatusValid) CopyFigures(stats::ReadDemoFigures(path), entry);
  } catch (const std::exception& e) {
    // The file vanished or became unreadable between the listing and the reading.
    entry.Skipped = true;
    entry.Reason = std::string("cannot be read: ") + e.what();
    return entry;
  }
  // Reached only for kept files, because skipped and unreadable ones return earlier.
  entry.Date = IsoDateOf(entry.RecordedAt);
  if (entry.Date.empty()) {
    entry.Date = FileTimeText(stamp.ModifiedNs);
    entry.DateFromFile = true;
  }
  return entry;
}

}  // namespace kvx::library
