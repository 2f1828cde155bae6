// ".randmap": the map list's sections, the weighted draw and the announcement.
#include "recorder/chat/random_map.h"

#include <limits>
#include <optional>

#include "recorder/chat/quick_base.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/recorder_text.h"
#include "recorder/core/tdplay.h"

namespace kvx::recorder {

namespace {

constexpr std::size_t kMaxMapListBytes = 1 << 20;
constexpr std::size_t kMaxMapName = 500;

bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::optional<std::int64_t> Weight(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;  // not a whole number of 32 bits
  }
  return negative ? -value : value;
}

// "weight name": the entry, or none when the first word is not a number or there is no name part.
std::optional<TMapChoice> Entry(const std::string& line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return std::nullopt;
  const auto weight = Weight(line.substr(0, blank));
  if (!weight) return std::nullopt;
  return TMapChoice{*weight, line.substr(blank + 1, kMaxMapName)};
}

}  // namespace

std::vector<TMapChoice> ParseMapList(const std::string& text) {
  std::vector<TMapChoice> maps;
  bool inSection = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t b = start, e = end;
    start = end + 1;
    while (b < e && Blank(text[b])) ++b;
    while (e > b && Blank(text[e - 1])) --e;
    const std::string line = text.substr(b, e - b);
    if (line.empty() || line[0] == ';') continue;
    std::optional<TMapChoice> entry;
    if (line[0] == '+') {
      // A "+" line opens a section; inside one it may itself be an entry ("+5 name").
      if (inSection) entry = Entry(line);
      inSection = true;
      if (!entry) continue;
    } else {
      if (!inSection) continue;
      entry = Entry(line);
      if (!entry) {
        inSection = false;  // reading resumes after the next "+" line
        continue;
      }
    }
    if (entry->Weight > 0) maps.push_back(std::move(*entry));
  }
  return maps;
}

std::int64_t TotalWeight(const std::vector<TMapChoice>& maps) {
  std::int64_t total = 0;
  for (const TMapChoice& m : maps) total += m.Weight;
  return total;
}

const TMapChoice* PickMap(const std::vector<TMapChoice>& maps, std::int64_t draw) {
  std::int64_t sum = 0;
  for (const TMapChoice& m : maps) {
    sum += m.Weight;
    if (sum > draw) return &m;
  }
  return nullptr;
}

void RandomMap(TDPlay& proxy, const std::string& path) {
  const std::optional<std::string> text = ReadSmallTextFile(path, kMaxMapListBytes);
  if (!text) {
    proxy.SayToAll("Unable to open file " + ForeignText(path));
    return;
  }
  const std::vector<TMapChoice> maps = ParseMapList(*text);
  const std::int64_t total = TotalWeight(maps);
  if (total <= 0) {
    proxy.SayToAll("Could not find any map names to pick from");
    proxy.SayToAll("Used filename: " + ForeignText(path));
    return;
  }
  // Two draws of 32 bits make one of 64, so a total beyond 32 bits is drawn from evenly enough.
  TRecorderLibrary& library = proxy.Library();
  const std::uint64_t wide = (std::uint64_t{library.Random(0xFFFFFFFFu)} << 32) | library.Random(0xFFFFFFFFu);
  const TMapChoice* chosen = PickMap(maps, static_cast<std::int64_t>(wide % static_cast<std::uint64_t>(total)));
  if (chosen == nullptr) return;
  proxy.SayToAll("The randomly selected map is:");
  proxy.SayToAll(ForeignText(chosen->Name) + " (Odds: " + std::to_string(chosen->Weight) + " out of " +
                 std::to_string(total) + ")");
}

}  // namespace kvx::recorder
