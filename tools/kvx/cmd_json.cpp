// kvx json: what a demo holds, as JSON. Texts are converted from code page 1252 to UTF-8.
#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "record_walk.h"
#include "units/demo_info.h"
#include "units/unitsync.h"
#include "demo/contload.h"
#include "demo/savefile.h"
#include "stats/demo_figures.h"
#include "wire/textdata.h"
#include "tool_support.h"

namespace kvx::tool {

namespace {

using nlohmann::ordered_json;

// Used only for game_time.seconds further down; Seconds and the figures divide by
// stats::kTicksPerSecond instead, so changing this value alters game_time.seconds alone.
constexpr double kTicksPerSecond = 30.0;

// Starts from an explicit array so an empty input is written as [] rather than null; each line is
// converted from code page 1252 on the way in.
ordered_json Utf8List(const std::vector<std::string>& lines) {
  ordered_json list = ordered_json::array();
  for (const auto& line : lines) list.push_back(Cp1252ToUtf8(line));
  return list;
}

// Divides in double so odd tick counts keep their fraction: 45 ticks at 30 a second give 1.5,
// where integer division would give 1.
double Seconds(std::uint32_t ticks) { return ticks / static_cast<double>(stats::kTicksPerSecond); }

// Each event time appears in three forms: the restored game tick, that tick in game seconds, and
// the wall clock in milliseconds from the records' delays.
ordered_json MomentJson(const stats::TMoment& at) {
  return {{"game_tick", at.GameTick}, {"game_seconds", Seconds(at.GameTick)}, {"wall_ms", at.WallMs}};
}

// What the match report shows: durations, pauses, speed changes, the play chat, and per player
// units, resources (from the statistics sub-packets) and activity over game time.
void AddFigures(ordered_json& doc, const stats::TDemoFigures& figures) {
  ordered_json durations;
  durations["game_ticks"] = figures.GameTicks();
  durations["game_seconds"] = figures.GameSeconds();
  durations["wall_ms"] = figures.WallMs;  // the records' delays, each stored modulo 65536 ms
  durations["wall_seconds"] = figures.WallMs / 1000.0;
  ordered_json pauses = ordered_json::array();
  // One object per pause: when it started, who paused, the unpaused flag and its wall-clock
  // length.
  for (const auto& p : figures.Pauses)
    pauses.push_back({{"at", MomentJson(p.At)}, {"by", p.By}, {"unpaused", p.Unpaused}, {"wall_ms", p.DurationMs}});
  durations["pauses"] = pauses;
  ordered_json speeds = ordered_json::array();
  for (const auto& c : figures.SpeedChanges)
    speeds.push_back({{"at", MomentJson(c.At)}, {"by", c.By}, {"speed", c.Speed}, {"text", stats::SpeedText(c.Speed)}});
  durations["speed_changes"] = speeds;
  doc["durations"] = durations;

  // Computed once and shared by every per-second and per-minute rate below; the per-minute rate
  // checks it for zero, while the per-second rates pass it to the player methods as is.
  const double seconds = figures.GameSeconds();
  doc["statistics_recorded"] = figures.HasStatistics();
  // This is the array RunJson has already filled, so figures.Players[i] is paired with the demo's
  // i-th listed player by position; the loop stops at the shorter list, so unmatched entries on
  // either side get no figures.
  ordered_json& players = doc["players"];
  for (std::size_t i = 0; i < figures.Players.size() && i < players.size(); ++i) {
    const stats::TPlayerFigures& p = figures.Players[i];
    // The player's span of unit numbers. With UnitBase 500 and MaxUnits 500 it runs from 501 to
    // 1000.
    ordered_json units = {{"created", p.UnitsCreated}, {"finished", p.UnitsFinished}, {"lost", p.UnitsLost},
                          {"first_unit", p.UnitBase + 1}, {"last_unit", p.UnitBase + figures.MaxUnits}};
    // Stays null when the player has no statistics sub-packets, so readers can tell "not recorded"
    // apart from zero resources.
    ordered_json resources = nullptr;
    if (p.StatisticsCount > 0) {
      ordered_json points = ordered_json::array();
      for (const auto& point : p.Resources) points.push_back({Seconds(point.GameTick), point.Metal, point.Energy});
      resources = {{"statistics", p.StatisticsCount},
                   {"metal_total", p.MetalTotal},
                   {"energy_total", p.EnergyTotal},
                   {"metal_per_second", p.MetalPerSecond(seconds)},
                   {"energy_per_second", p.EnergyPerSecond(seconds)},
                   {"points", points}};  // [game seconds, cumulative metal, cumulative energy]
    }
    ordered_json shared = {{"metal_given", p.MetalGiven}, {"metal_received", p.MetalReceived},
                           {"energy_given", p.EnergyGiven}, {"energy_received", p.EnergyReceived}};
    ordered_json buckets = ordered_json::array();
    // Each bucket is written as a bare array in the order the trailing comment of activity gives.
    for (const auto& b : p.Activity) buckets.push_back({b.Created, b.Finished, b.Lost, b.SubPackets});
    // Sub-packets per minute: 600 sub-packets over 300 game seconds give 600 * 60 / 300 = 120. A
    // zero-length game gives 0 rather than dividing by zero.
    ordered_json activity = {
        {"sub_packets", p.SubPackets},
        {"sub_packets_per_minute", seconds > 0 ? p.SubPackets * 60.0 / seconds : 0.0},  // other than unit states
        {"bucket_start_seconds", Seconds(figures.BucketStart)},
        {"bucket_seconds", Seconds(figures.BucketTicks)},
        {"buckets", buckets}};  // [units created, finished, lost, sub-packets] per bucket of game time
    // These keys are added to the player objects RunJson built, after the header fields already
    // there.
    players[i]["units"] = units;
    players[i]["resources"] = resources;
    players[i]["shared"] = shared;
    players[i]["activity"] = activity;
  }
  ordered_json chat = ordered_json::array();
  for (const auto& line : figures.Chat)
    chat.push_back({{"at", MomentJson(line.At)}, {"player", line.Player}, {"text", Cp1252ToUtf8(line.Text)}});
  doc["play_chat"] = chat;
  ordered_json shares = ordered_json::array();
  for (const auto& share : figures.Shares)
    shares.push_back({{"at", MomentJson(share.At)}, {"from", share.From}, {"to", share.To},
                      {"resource", share.Metal ? "metal" : "energy"}, {"amount", share.Amount}});
  doc["shares"] = shares;
  // The reader's notes on what it could not read, passed through unconverted.
  doc["not_read"] = figures.Problems.Notes();
}

}  // namespace

// Writes one JSON document for the demo through TOutput. An invalid demo gets only file, valid,
// status, status_text and status_detail, and still exits with kExitOk, so callers must read the
// outcome from "valid". A valid demo gets the header, players, unit list, texts, record counts,
// the unread tail, game time and then the figures.
int RunJson(const std::string& file) {
  std::unique_ptr<TSaveFile> demo = ReadDemo(file, false);
  ordered_json doc;
  doc["file"] = FileNameUtf8(BaseName(file));
  doc["valid"] = demo->Status == kStatusValid;
  // The raw status number; its text is added only for invalid demos.
  doc["status"] = demo->Status;
  if (demo->Status != kStatusValid) {
    doc["status_text"] = SaveFileStatusText(demo->Status);
    doc["status_detail"] = demo->StatusDetail;
    TOutput out;
    out.Line(doc.dump(2));
    return kExitOk;
  }

  ordered_json header;
  header["format_version"] = demo->Version;
  header["version_text"] = Cp1252ToUtf8(demo->VersionText);
  header["recorded_at"] = Cp1252ToUtf8(demo->RecordedAt);
  header["map"] = Cp1252ToUtf8(demo->MapName);
  header["max_units"] = demo->MaxUnits;
  header["player_count"] = demo->PlayerCount;
  header["file_size"] = demo->FileSize;
  std::error_code error;
  // The size on disk, set beside the size the reader recorded. The error_code form keeps a failing
  // stat from throwing; failure is written as 0.
  const auto bytes = std::filesystem::file_size(file, error);
  header["file_bytes"] = error ? 0 : static_cast<std::uint64_t>(bytes);
  ordered_json checksum;
  // A header without a stored checksum gets null here, while the computed checksum is always
  // present.
  checksum["stored"] = demo->HasHeaderChecksum ? ordered_json(HexText(demo->StoredHeaderChecksum)) : ordered_json(nullptr);
  checksum["computed"] = HexText(demo->ComputedHeaderChecksum);
  checksum["matches"] = demo->HeaderChecksumMatches;
  const std::string checksumProblem = HeaderChecksumProblem(*demo);
  // An empty problem text from HeaderChecksumProblem becomes null.
  checksum["problem"] = checksumProblem.empty() ? ordered_json(nullptr) : ordered_json(checksumProblem);
  header["header_checksum"] = checksum;
  doc["header"] = header;

  // Records per sender byte and the span of restored game ticks.
  std::map<unsigned, std::uint64_t> perSender;
  // Counts records whose sender byte is above the header's player count; sender 0 is not counted
  // here.
  std::uint64_t strangers = 0;
  bool anyTick = false;
  std::uint32_t firstTick = 0, lastTick = 0;
  std::uint64_t recordedMs = 0;
  // One pass over all records. The tick span is the minimum and maximum of every unit-state tick,
  // so ticks that arrive out of order do not shift it.
  WalkRecords(*demo, TExpandMode::TickOnly, [&](const TExpandedRecord& record) {
    ++perSender[record.Move->Sender];
    if (record.Move->Sender > demo->PlayerCount) ++strangers;
    recordedMs += record.Move->Delta;
    ForEachSubPacket(record.Run, [&](std::uint8_t, const std::string& sub, bool) {
      std::uint32_t tick = 0;
      if (!UnitStateTick(sub, tick)) return;
      // The first tick found seeds both ends. Ticks 100, 90 and 300 give first 90 and last 300.
      firstTick = anyTick ? std::min(firstTick, tick) : tick;
      lastTick = anyTick ? std::max(lastTick, tick) : tick;
      anyTick = true;
    });
  });

  ordered_json players = ordered_json::array();
  // Players are indexed from 1, and the loop is capped at kMaxPlayers as well as the header's
  // count, so an oversized count cannot index past the array.
  for (unsigned k = 1; k <= demo->PlayerCount && k <= TSaveFile::kMaxPlayers; ++k) {
    const TDemoPlayer& p = demo->Players[k];
    ordered_json player;
    player["position"] = p.Position;
    player["number"] = p.Number;
    player["side"] = p.Side;
    player["name"] = Cp1252ToUtf8(p.Name);
    player["recorded_id"] = p.RecordedId;
    // count is checked first because perSender[k] alone would insert a zero entry, which would
    // then show up in records_by_sender.
    player["records"] = perSender.count(k) ? perSender[k] : 0;
    players.push_back(player);
  }
  doc["players"] = players;

  ordered_json units = ordered_json::array();
  // TUnitSync parses the demo's stored unit list; each entry becomes one object.
  const TUnitSync unitList(demo->UnitList);
  for (const UnitEntry& u : unitList.Units()) {
    ordered_json unit;
    unit["unit_id"] = HexDigits(u.UnitId, 8);  // as unitid.txt writes them
    // Written in the same eight hex digits as the unit id.
    unit["crc"] = HexDigits(u.Crc, 8);
    unit["value"] = u.Value;
    unit["enabled"] = u.Enabled;
    units.push_back(unit);
  }
  doc["unit_list"] = units;
  std::vector<std::string> comments = demo->Comments();
  for (std::string& comment : comments) comment = Cp1252ToUtf8(comment);
  doc["comments"] = comments;
  doc["lobby_chat"] = Utf8List(LobbyChatLines(demo->LobbyChat));

  std::uint64_t records = 0;
  ordered_json bySender = ordered_json::array();
  // perSender is a std::map, so records_by_sender comes out in ascending sender order; the total
  // is the sum over all senders.
  for (const auto& [sender, count] : perSender) {
    bySender.push_back({{"sender", sender}, {"records", count}});
    records += count;
  }
  doc["records"] = records;
  doc["records_by_sender"] = bySender;
  doc["records_with_unlisted_sender"] = strangers;  // sender bytes above the player count

  // What follows the last complete record: nothing, a cut record, zeros, or damage.
  const TUnreadTail tail = ClassifyUnreadTail(file, ScanEnd(*demo));
  // A clean end of file becomes null rather than an object.
  if (tail.Kind == TTailKind::None) {
    doc["unread_tail"] = nullptr;
  } else {
    ordered_json unread;
    unread["offset"] = tail.Offset;
    unread["bytes"] = tail.Bytes;
    unread["kind"] = TailKindText(tail.Kind);
    // A ResumesAt of 0 is taken to mean there is no resume point and is written as null.
    unread["resumes_at"] = tail.ResumesAt != 0 ? ordered_json(tail.ResumesAt) : ordered_json(nullptr);
    doc["unread_tail"] = unread;
  }

  ordered_json time;
  time["recorded_ms"] = recordedMs;  // sum of the records' delays (each modulo 65536)
  // Without any unit-state tick the span is unknown: the ticks are null and the length is zero.
  if (anyTick) {
    time["first_tick"] = firstTick;
    time["last_tick"] = lastTick;
    // lastTick is never below firstTick, so the unsigned subtraction cannot wrap. Ticks 30 to 930
    // give 900 ticks, which is 30 seconds.
    time["ticks"] = lastTick - firstTick;
    time["seconds"] = (lastTick - firstTick) / kTicksPerSecond;
  } else {
    time["first_tick"] = nullptr;
    time["last_tick"] = nullptr;
    time["ticks"] = 0;
    time["seconds"] = 0.0;
  }
  doc["game_time"] = time;
  // Reads the file a second time for the figures. It must come after doc["players"] is filled,
  // because AddFigures writes into those entries by index.
  AddFigures(doc, stats::ReadDemoFigures(file));

  TOutput out;
  out.Line(doc.dump(2));
  return kExitOk;
}

}  // namespace kvx::tool
