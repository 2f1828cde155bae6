// kvx verify: does the demo play to its end? Every record must be readable; then the
// replayer engine plays it on an in-process network and a simulated clock to scripted
// watchers' games, and what they received is compared with the demo sub-packet by sub-packet.
#include "cmd_verify.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "demo/contload.h"
#include "demo/savefile.h"
#include "record_walk.h"
#include "scenario/replay_check.h"
#include "tool_support.h"
#include "wire/textdata.h"

namespace kvx::tool {

namespace {

// Options that CLI11 fills from the "verify" command line. They are held through a shared_ptr that
// the callback captures, so they outlive AddVerifyCommand. The option check keeps Watchers between
// 1 and 5.
struct TVerifyOptions {
  std::string File;
  int Watchers = 1;
  bool Json = false;
};

// What the game's sub-packet types are, for the per-kind counts.
const char* KindName(std::uint8_t type) {
  // Gives labels only for the per-kind counts in the text output. Any type not listed here is
  // shown as "other". Three recorder message types share one label.
  switch (type) {
    case 0x05: return "chat";
    case 0x09: return "unit made";
    case 0x0B: return "damage";
    case 0x0C: return "unit killed";
    case 0x12: return "unit finished";
    case 0x16: return "share";
    case 0x19: return "speed or pause";
    case 0x1B: return "rejection";
    case 0x23: return "alliance";
    case 0x28: return "statistics";
    case 0x2C: return "unit state";
    case 0xF9: case 0xFB: case 0xFC: return "recorders' message";
    default: return "other";
  }
}

// Renders milliseconds as minutes:seconds and drops the part below a second. Seconds are padded to
// two digits, so 125400 ms is 125 s and prints "2:05". Minutes never roll over into hours: 3600000
// ms prints "60:00".
std::string GameTime(std::uint64_t ms) {
  const std::uint64_t s = ms / 1000;
  const std::string seconds = std::to_string(s % 60);
  return std::to_string(s / 60) + ":" + (seconds.size() < 2 ? "0" : "") + seconds;
}

// The first record that makes the demo unplayable: its file position and what is wrong.
struct TBadRecord {
  // File position of the bad record, or of the damaged tail. Reject puts it into the JSON "offset"
  // field.
  std::uint64_t Offset = 0;
  std::string Reason;
};

// Readable records whose stored packet is neither plain nor compressed cannot be expanded
// into game sub-packets; damage ends the readable records before the end of the file.
std::optional<TBadRecord> FirstBadRecord(TSaveFile& demo, const std::string& file) {
  // Checks each readable record's stored kind byte first. The tail of the file is looked at only
  // when every record passes.
  std::optional<TBadRecord> bad;
  if (demo.Loader) {
    const auto& index = demo.Loader->BlockIndex();
    // Record positions are rebuilt from the block index plus the record sizes. Each record takes 5
    // bytes besides its stored bytes. For example, if a block starts at position 1000 with a
    // 12-byte record, the next record is at 1017.
    std::size_t block = 0;
    std::uint64_t offset = 0;
    WalkStoredRecords(demo, [&](const TExpandedRecord& record) {
      while (block < index.size() && index[block].FirstMove <= record.Number) offset = index[block++].FilePosition;
      const std::uint64_t at = offset;
      offset += 5 + record.Move->Bytes.size();
      // The walk cannot be stopped from the callback, so later records are still visited after a
      // bad one. Only the first bad record is kept.
      if (bad) return;
      // An empty stored packet counts as kind 0, so it is reported as bad.
      const auto kind = record.Move->Bytes.empty() ? 0 : static_cast<unsigned char>(record.Move->Bytes[0]);
      if (kind != 3 && kind != 4)
        bad = TBadRecord{at, "record " + std::to_string(record.Number) + " holds a stored packet of kind " +
                                 std::to_string(kind) + ", neither plain (3) nor compressed (4)"};
    });
  }
  if (bad) return bad;
  // Looks at the bytes after the last record the scan read. Only a tail classified as Damaged
  // rejects the demo, at the tail's own offset. Every other tail kind passes.
  const TUnreadTail tail = ClassifyUnreadTail(file, ScanEnd(demo));
  if (tail.Kind == TTailKind::Damaged) return TBadRecord{tail.Offset, UnreadTailText(tail)};
  return std::nullopt;
}

// Uses HexText of the type, without its first six characters, as each key. The std::map keeps the
// keys in type order.
nlohmann::json KindsJson(const std::map<std::uint8_t, std::uint64_t>& kinds) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [type, count] : kinds) out[HexText(type).substr(6)] = count;
  return out;
}

// Reports a demo that does not play, either as a JSON object (plays false, offset or null) or as
// one line with the base name. It always returns kExitInvalid.
int Reject(const TVerifyOptions& options, const std::string& reason, std::optional<std::uint64_t> offset) {
  if (options.Json) {
    nlohmann::json out{{"file", options.File}, {"plays", false}, {"reason", reason}};
    out["offset"] = offset ? nlohmann::json(*offset) : nlohmann::json(nullptr);
    std::cout << out.dump(2) << "\n";
  } else {
    std::cout << BaseName(options.File) << ": rejected: " << reason << "\n";
  }
  return kExitInvalid;
}

// The order matters: the record and tail problems found in the loaded file are reported before any
// replay is tried.
int RunVerify(const TVerifyOptions& options) {
  std::unique_ptr<TSaveFile> demo = ReadDemo(options.File, false);
  if (demo->Status != kStatusValid) {
    std::string reason = SaveFileStatusText(demo->Status);
    if (!demo->StatusDetail.empty()) reason += ": " + demo->StatusDetail;
    return Reject(options, reason, std::nullopt);
  }
  if (const auto bad = FirstBadRecord(*demo, options.File))
    return Reject(options, "first bad record at byte " + std::to_string(bad->Offset) + ": " + bad->Reason, bad->Offset);
  // A header checksum problem never rejects the demo. It only shows up as a warning, or in
  // "header_checksum".
  const std::string checksum = HeaderChecksumProblem(*demo);
  // Frees the loaded demo before the replay. The replay is given only the file name and reads the
  // file on its own.
  demo.reset();

  scenario::TReplayCheckOptions replay;
  replay.Demo = options.File;
  // Clearing first means only the generated names Watcher1 to WatcherN take part, whatever the
  // options held before.
  replay.Watchers.clear();
  for (int i = 1; i <= options.Watchers; ++i) replay.Watchers.push_back("Watcher" + std::to_string(i));
  const scenario::TReplayCheck check = scenario::CheckReplay(replay);
  // Rejection without an offset is only for a demo that cannot be played at all. A playable but
  // unfaithful replay still gets the full report and exit status kExitInvalid.
  if (!check.Playable) return Reject(options, check.Problem, std::nullopt);
  const bool plays = check.Faithful();
  // Relies on at least one watcher, which the --watchers range of 1 to 5 enforces.
  const scenario::TWatcherCheck& first = check.Watchers.front();
  // Game time comes from the first watcher's tick span at 30 ticks per second. For example, ticks
  // 30 to 3630 give 3600 * 1000 / 30 = 120000 ms, shown as "2:00". With no tick seen, it is 0.
  const std::uint64_t gameMs = first.TickSeen ? (first.LastTick - first.FirstTick) * 1000ull / 30 : 0;

  // JSON mode prints everything as one object and returns the same status as the text mode. A JSON
  // null stands for a missing first mismatch or tick.
  if (options.Json) {
    nlohmann::json watchers = nlohmann::json::array();
    for (const auto& w : check.Watchers) {
      watchers.push_back({{"name", w.Name},
                          {"unit_sync_complete", w.Synchronised},
                          {"started", w.Started},
                          {"game_ended", w.SawEnd},
                          {"records", w.Records},
                          {"subpackets", w.SubPackets},
                          {"subpackets_by_type", KindsJson(w.PerKind)},
                          {"replayer_packets", w.OwnPackets},
                          {"compared", w.Compared},
                          {"mismatches", w.Mismatches},
                          {"missing", w.Missing},
                          {"unexpected", w.Unexpected},
                          {"first_mismatch", w.FirstMismatch.empty() ? nlohmann::json(nullptr) : nlohmann::json(w.FirstMismatch)},
                          {"first_tick", w.TickSeen ? nlohmann::json(w.FirstTick) : nlohmann::json(nullptr)},
                          {"last_tick", w.TickSeen ? nlohmann::json(w.LastTick) : nlohmann::json(nullptr)}});
    }
    nlohmann::json players = nlohmann::json::array();
    // Names are stored as code page 1252 bytes. They are converted because nlohmann::json refuses
    // invalid UTF-8 when dumping.
    for (const auto& name : check.PlayerNames) players.push_back(Cp1252ToUtf8(name));
    nlohmann::json out{{"file", options.File},
                       {"plays", plays},
                       {"played_to_end", check.PlayedToEnd},
                       {"players", players},
                       {"records", check.Records},
                       {"records_sent", check.RecordsSent},
                       {"expected_subpackets", check.ExpectedSubPackets},
                       {"withheld_subpackets", check.Withheld},
                       {"game_time_ms", gameMs},
                       {"recorded_wall_ms", check.RecordedMs},
                       {"playback_ms", check.PlaybackMs},
                       {"errors", check.Errors},
                       {"header_checksum", checksum.empty() ? nlohmann::json(nullptr) : nlohmann::json(checksum)},
                       {"watchers", watchers}};
    std::cout << out.dump(2) << "\n";
    return plays ? kExitOk : kExitInvalid;
  }

  const std::string name = BaseName(options.File);
  std::cout << name << ": " << (plays ? "plays to the end" : "does NOT play faithfully to the end") << "\n";
  std::string players;
  for (const auto& p : check.PlayerNames) players += (players.empty() ? "" : ", ") + Cp1252ToUtf8(p);
  std::cout << "  players: " << check.Players << " (" << players << ")\n";
  std::cout << "  records: " << check.Records << " in the demo, " << check.RecordsSent << " sent by the replayer\n";
  std::cout << "  duration: " << GameTime(gameMs) << " of game time";
  if (first.TickSeen) std::cout << " (ticks " << first.FirstTick << " to " << first.LastTick << ")";
  std::cout << ", " << GameTime(check.RecordedMs) << " of wall time recorded\n";
  for (const auto& w : check.Watchers) {
    std::cout << "  " << w.Name << ": unit sync " << (w.Synchronised ? "complete" : "NOT complete") << ", game "
              << (w.Started ? "started" : "NOT started") << ", " << (w.SawEnd ? "end reached" : "end NOT reached")
              << "; " << w.Records << " records, " << w.SubPackets << " sub-packets\n";
    std::cout << "    by type:";
    for (const auto& [type, count] : w.PerKind)
      std::cout << " " << HexText(type).substr(6) << " " << KindName(type) << " " << count << ";";
    std::cout << "\n    compared with the demo: " << w.Compared << ", different " << w.Mismatches << ", missing "
              << w.Missing << ", not in the demo " << w.Unexpected << "\n";
    if (!w.FirstMismatch.empty()) std::cout << "    first: " << w.FirstMismatch << "\n";
  }
  // This line is printed only when the replayer held sub-packets back, so those sub-packets are
  // not counted as missing.
  if (check.Withheld != 0)
    std::cout << "  " << check.Withheld
              << " sub-packets held back on purpose (repeated chat lines, speed changes, pauses, relayed chat)\n";
  for (const auto& e : check.Errors) std::cout << "  replayer error: " << e << "\n";
  if (!checksum.empty()) std::cout << "  warning: " << checksum << "\n";
  return plays ? kExitOk : kExitInvalid;
}

}  // namespace

// The callback runs inside app.parse when "verify" is given and writes its exit status through the
// reference. So `status` must live until parsing is over.
void AddVerifyCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<TVerifyOptions>();
  auto* verify = app.add_subcommand(
      "verify",
      "Replay a demo through the replayer engine to scripted watchers (in-process, simulated clock) and report whether "
      "it plays to the end and what they received. Exit status 0 it plays and every watcher received the demo "
      "exactly, 1 it does not (a damaged record is named with its offset)");
  verify->add_option("FILE", options->File, "Demo file")->required();
  // CLI::Range rejects counts outside 1 to 5 at parse time. capture_default_str shows the default
  // of 1 in the help text.
  verify->add_option("--watchers", options->Watchers, "Number of scripted watchers")
      ->check(CLI::Range(1, 5))
      ->capture_default_str();
  verify->add_flag("--json", options->Json, "Print the result as JSON");
  verify->callback([options, &status] { status = RunVerify(*options); });
}

}  // namespace kvx::tool
