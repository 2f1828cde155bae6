// The recorder's surroundings played back from a call log; see call_log_environment_replay.h.
#include "calllog/player/call_log_environment_replay.h"

#include <iterator>
#include <set>

#include "calllog/player/call_log_player.h"
#include "calllog/player/log_fields.h"
#include "sim/call_log.h"

namespace kvx::sim {

using nlohmann::json;

namespace {

// The file's own name: logs name paths of the player's machine, the replay those of its folder.
std::string OwnName(const std::string& path) {
  // The folder part ends at the last backslash or slash, so "C:\games\x.kvx" gives "x.kvx"; a name
  // with neither comes back whole, and one ending in a separator gives an empty name.
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The settings the recorder reads; any other in a log is one this player does not know.
const std::set<std::string> kKnownSettings{"fixall", "sharepos",  "createtxt", "autorec", "usecomp",
                                           "playernames", "serverdir", "defdir", "calllog"};

// Hands out the answers in logged order, one per ask, but never removes the last one, so a replay
// that asks more often than the game did keeps getting the final answer. An unknown key or an
// empty queue gives nullopt, which every caller treats as a question the game never asked.
template <class K, class V>
std::optional<V> Take(std::map<K, std::deque<V>>& answers, const K& key) {
  auto it = answers.find(key);
  if (it == answers.end() || it->second.empty()) return std::nullopt;
  V answer = it->second.front();
  if (it->second.size() > 1) it->second.pop_front();  // the last answer stays for further asks
  return answer;
}

}  // namespace

// exact_ needs all three: version 2 or later, an environment that is an object, and a "block"
// entry in it. Only then are the recorder's unanswered questions counted as differences.
TReplayEnvironment::TReplayEnvironment(const TCallLogLines& log, TFakeSettings& settings, TFakeDateTime& dateTime,
                                       TFakeSharedMemory& sharedMemory, TClock& lineClock)
    : exact_(log.Version >= 2 && log.Environment.is_object() && log.Environment.contains("block")),
      lineClock_(lineClock) {
  // Version 0 is what ReadCallLog leaves when no line carried "format", so no header was seen.
  if (log.Version == 0) {
    Missing.push_back("the log has no first line: no settings and nothing of the recorder's surroundings; defaults stand in");
  } else if (log.Version == 1) {
    Missing.push_back(
        "a version 1 log: the date and time formats, the shared block, the names the recorder asked about and the "
        "game memory it read are not in it; defaults stand in (dd/MM/yyyy HH:mm:ss, an empty block, no existing "
        "files, no game memory)");
  } else if (log.Version > recorder::kCallLogVersion) {
    Missing.push_back("a version " + std::to_string(log.Version) + " log, newer than this player (version " +
                      std::to_string(recorder::kCallLogVersion) + "): what is new in it is left out");
  }
  // Settings are read for every version; ReadSettings ignores anything that is not an object, so a
  // log without settings leaves the fake settings as they were.
  ReadSettings(Sub(log.Header, "settings"), settings);
  if (log.Version >= 2) {
    ReadDateTime(Sub(log.Environment, "dateTime"), dateTime);
    ReadLayout(Sub(log.Environment, "layout"));
    if (exact_) {
      // The block is written before the recorder is made, so the recorder's first open finds the
      // bytes as they were logged.
      ReadBlock(log.Environment["block"], sharedMemory);
    } else {
      Missing.push_back(
          "the log was written by a logging object of its own, not by the recorder: the shared block, the names the "
          "recorder asked about and the game memory it read are not in it; defaults stand in");
    }
  }
  // Lines are scanned last and only those of the "env" layer are kept, filling the answer queues
  // the overrides below draw on.
  ReadLines(log.Lines);
}

void TReplayEnvironment::ReadSettings(const json& settings, TFakeSettings& into) {
  if (!settings.is_object()) return;
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    const std::optional<std::string> text = JsonText(it.value());
    // An unknown setting is reported even when its value can be read; a known one whose value
    // JsonText cannot read is skipped without a note.
    if (!kKnownSettings.count(it.key())) {
      Missing.push_back("the setting \"" + it.key() + "\" is not known to this player: the replay goes without it");
    } else if (text) {
      into.SetOption(it.key(), *text);
    }
  }
}

void TReplayEnvironment::ReadDateTime(const json& dateTime, TFakeDateTime& into) {
  const std::optional<std::string> shortDate = JsonText(Sub(dateTime, "shortDate"));
  const std::optional<std::string> longTime = JsonText(Sub(dateTime, "longTime"));
  // Both formats must be present and non-empty, or the fake keeps its defaults and nothing below
  // runs.
  if (!shortDate || !longTime || shortDate->empty() || longTime->empty()) {
    Missing.push_back("the log does not say the player's date and time formats: dd/MM/yyyy HH:mm:ss stand in");
    return;
  }
  into.SetFormats(*shortDate, *longTime);
  // The texts the game's machine gave at the log's start must come out the same here.
  const json& date = Sub(dateTime, "date");
  const std::optional<std::string> text = JsonText(Sub(dateTime, "text"));
  // The check needs a seven-number date and the logged text; without them the formats stay set but
  // unchecked.
  if (!date.is_array() || date.size() != 7 || !text) return;
  TFakeDateTime check({date[0].get<int>(), date[1].get<int>(), date[2].get<int>(), date[3].get<int>(),
                       date[4].get<int>(), date[5].get<int>(), date[6].get<int>()});
  // A separate fake set to the logged date, so the check does not move the replay's own date.
  check.SetFormats(*shortDate, *longTime);
  if (check.DateTimeText() != *text)
    Missing.push_back("the date and time formats \"" + *shortDate + "\" and \"" + *longTime + "\" give \"" +
                      check.DateTimeText() + "\" here where the player's machine gave \"" + *text + "\"");
}

void TReplayEnvironment::ReadLayout(const json& layout) {
  // Without a "pointer" entry this build's pointer size is assumed, and the defaults below then
  // match its own records.
  const auto pointer = Get<std::size_t>(layout, "pointer", sizeof(void*));
  if (pointer != 4 && pointer != 8) {
    Missing.push_back("records laid out with " + std::to_string(pointer) + "-byte pointers: read as this build's");
    return;
  }
  // A 32-bit game's name record is 16 bytes and its session description 80; a 64-bit one's 24 and 88.
  loggedName_ = Get<std::size_t>(layout, "DPNAME", pointer == 4 ? 16 : 24);
  loggedSession_ = Get<std::size_t>(layout, "DPSESSIONDESC2", pointer == 4 ? 80 : 88);
}

void TReplayEnvironment::ReadBlock(const json& block, TFakeSharedMemory& memory) {
  // Only a block that is not an object gives nullopt; an object without "bytes" reads as an empty
  // hex text and writes nothing.
  const std::optional<std::string> hex = block.is_object() ? std::optional<std::string>(Get<std::string>(block, "bytes", ""))
                                                           : std::nullopt;
  if (!hex) {
    Missing.push_back("the shared block could not be read when the log was written: an empty block stands in");
    return;
  }
  // block_ keeps the memory open; if CreateOrOpen gives nothing, the recorder later finds no
  // seeded bytes.
  block_ = memory.CreateOrOpen(recorder::block::kName, recorder::block::kSize);
  if (block_) block_->WriteBytes(0, FromHex(*hex));
}

void TReplayEnvironment::ReadLines(const std::vector<json>& lines) {
  for (const json& line : lines) {
    if (Get<std::string>(line, "layer", "") != "env") continue;
    const std::string call = Get<std::string>(line, "call", "");
    const json& args = Sub(line, "args");
    const json& out = Sub(line, "out");
    if (call == "SharedBlock") {
      // Keyed by the number of the recorder read that found the change; the line's seq is kept
      // only for Finish's message.
      changes_[Get<std::uint64_t>(args, "read", 0)].push_back(
          {Get<std::uint64_t>(line, "seq", 0), Get<std::size_t>(args, "offset", 0), FromHex(Get<std::string>(out, "bytes", ""))});
    } else if (call == "FileExists") {
      // Keyed by the file's own name so a path of the logging machine matches the same file in the
      // replay folder.
      if (const auto name = JsonText(Sub(args, "name"))) names_[OwnName(*name)].push_back(Get<bool>(out, "exists", false));
    } else if (call == "GameMemoryRead") {
      const auto key = std::make_pair(Get<std::uintptr_t>(args, "address", 0), Get<std::size_t>(args, "count", 0));
      // A logged read without "bytes" is stored as nullopt, so Read hands the same failure back.
      reads_[key].push_back(out.contains("bytes") ? std::optional<std::string>(FromHex(Get<std::string>(out, "bytes", "")))
                                                  : std::nullopt);
    } else if (call == "Clock") {
      // When a read number repeats, the later line wins.
      ticks_[Get<std::uint64_t>(args, "read", 0)] = Get<std::uint32_t>(out, "tick", 0);
    } else if (call == "GameMemoryWrite") {
      writes_[Get<std::uintptr_t>(args, "address", 0)].push_back(Get<std::size_t>(out, "written", 0));
    }
  }
}

// Example: a 32-bit log's GetSessionDesc size of 100 with an 80-byte record, in a build whose
// record is 88, becomes 100 - 80 + 88 = 108, keeping the trailing text the same length.
dp::DWORD TReplayEnvironment::NativeSize(const std::string& call, dp::DWORD logged) const {
  std::size_t record = 0, native = 0;
  // Other calls leave record at 0 and get their logged size back unchanged.
  if (call == "GetPlayerName") record = loggedName_, native = sizeof(dp::DPNAME);
  if (call == "GetSessionDesc") record = loggedSession_, native = sizeof(dp::DPSESSIONDESC2);
  // A size below the record is a size query (or a buffer too small either way): it stays.
  if (record == 0 || logged < record) return logged;
  return static_cast<dp::DWORD>(logged - record + native);
}

std::uint32_t TReplayEnvironment::TickCount() {
  // A log without clock lines (older ones, and logs not written by the recorder) has only the
  // ticks of its call lines.
  if (!countingClock_ || ticks_.empty()) return lineClock_.TickCount();
  // Reads are numbered from 1. With ticks logged at reads 1 and 5, reads 1 to 4 get read 1's tick
  // and every read from 5 on gets read 5's; a read before the first logged one falls back to the
  // line clock.
  const auto after = ticks_.upper_bound(++clockReads_);
  return after == ticks_.begin() ? lineClock_.TickCount() : std::prev(after)->second;
}

// Each batch is applied once and then erased; what is left over is reported by Finish.
void TReplayEnvironment::BeforeRead(std::uint64_t read, TSharedMemory& memory) {
  auto it = changes_.find(read);
  if (it == changes_.end()) return;
  for (const TBlockChange& change : it->second) memory.WriteBytes(change.Offset, change.Bytes);
  changes_.erase(it);
}

bool TReplayEnvironment::Exists(const std::string& name) {
  // Without a logged answer the real file system answers, and an exact log notes the extra
  // question first.
  if (const std::optional<bool> answer = Take(names_, OwnName(name))) return *answer;
  if (exact_) Differences.push_back("the recorder asked whether \"" + OwnName(name) + "\" exists, which the game's never did");
  return PlatformFiles().Exists(name);
}

// Address and count form one key: the same address read with another count is a separate question.
std::optional<std::string> TReplayEnvironment::Read(std::uintptr_t address, std::size_t count) {
  if (auto answer = Take(reads_, std::make_pair(address, count))) return *answer;
  if (exact_)
    Differences.push_back("the recorder read " + std::to_string(count) + " bytes of game memory at " +
                          std::to_string(address) + ", which the game's never did");
  return std::nullopt;
}

std::size_t TReplayEnvironment::Write(std::uintptr_t address, const std::string&) {
  if (const std::optional<std::size_t> written = Take(writes_, address)) return *written;
  if (exact_)
    Differences.push_back("the recorder wrote game memory at " + std::to_string(address) + ", which the game's never did");
  // An unlogged write reports 0 bytes written.
  return 0;
}

// Any change still queued was planned for a read the replayed recorder never made; each is
// reported by its seq and then dropped.
void TReplayEnvironment::Finish() {
  for (const auto& [read, changes] : changes_)
    for (const TBlockChange& change : changes)
      Differences.push_back("seq " + std::to_string(change.Seq) + " SharedBlock: the recorder never came to read " +
                            std::to_string(read) + ", where it found an outside program's change");
  changes_.clear();
}

}  // namespace kvx::sim
