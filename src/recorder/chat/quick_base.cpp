// Quick bases: the standard layout, base files, and the buildings the host's recorder creates.
#include "recorder/chat/quick_base.h"

#include <filesystem>
#include <fstream>
#include <limits>

#include "recorder/core/recorder_library.h"
#include "recorder/core/recorder_text.h"
#include "recorder/core/tdplay.h"
#include "wire/textdata.h"

namespace kvx::recorder {

namespace {

constexpr std::size_t kMaxBaseFileBytes = 1 << 20;

std::function<void(const std::string&)>& FileReadObserver() {
  static std::function<void(const std::string&)> observer;
  return observer;
}

// Any byte up to 0x20 counts as blank, both space and control characters; the unsigned cast keeps
// bytes from 0x80 up from being counted as blank.
bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string Trimmed(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && Blank(text[b])) ++b;
  while (e > b && Blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// A whole decimal number with an optional sign, within 32 bits.
std::optional<std::int32_t> WholeNumber(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  value = negative ? -value : value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Splits on LF only; trimming removes a trailing CR. Empty text gives one empty line, and text
// ending in "\n" gives a final empty line, which callers skip.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(Trimmed(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

struct TStandardRow {
  std::int16_t Type, X, Z, Value;
};
// Thirty rows of type, x offset, z offset and value: the first fifteen are side 0, the next
// fifteen side 1.
constexpr TStandardRow kStandardBase[30] = {
    {132, -100, 140, 2500}, {22, 100, 140, 2500},   {58, 0, 40, 8000},      {87, 0, -60, 1000},
    {10, 0, -120, 4000},    {68, -100, -200, 2500}, {8, 100, -200, 2800},   {64, -220, 160, 2000},
    {64, 220, 160, 2000},   {64, -220, -160, 2000}, {64, 220, -160, 2000},  {52, -190, 160, 1700},
    {52, 190, 160, 1700},   {52, -190, -160, 1700}, {52, 190, -160, 1700},  {274, -100, 140, 2500},
    {155, 100, 140, 2500},  {189, 0, 60, 8000},     {218, 0, -60, 1000},    {205, 0, -120, 4000},
    {202, -100, -200, 2500}, {145, 100, -200, 2800}, {195, -220, 160, 2000}, {195, 220, 160, 2000},
    {195, -220, -160, 2000}, {195, 220, -160, 2000}, {184, -190, 160, 1700}, {184, 190, 160, 1700},
    {184, -190, -160, 1700}, {184, 190, -160, 1700},
};

}  // namespace

// Fills entries 1 to 30. Entries 31 to 200 keep their zero defaults, and entry 0 stays unused.
TBaseTable StandardBase() {
  TBaseTable table;
  table.Count = 15;
  for (std::size_t e = 0; e < 30; ++e) {
    const TStandardRow& r = kStandardBase[e];
    table.Entries[e + 1] = TBaseEntry{r.Type, r.X, r.Z, r.Value};
  }
  return table;
}

// The first line that is neither empty nor a comment is the count; every later one is a single
// entry. An index may be given twice, and the later line wins.
TBaseFileResult ParseBaseFile(const std::string& text) {
  TBaseTable table;
  bool counted = false;
  for (const std::string& line : Lines(text)) {
    if (line.empty() || line[0] == ';') continue;
    if (!counted) {
      const auto count = WholeNumber(line);
      if (!count || *count < 1 || *count > kMaxBaseCount) return {std::nullopt, "Erroneous number of possible buildings"};
      table.Count = *count;
      counted = true;
      continue;
    }
    // Four numbers each ending at the next blank, the fifth at ";".
    std::int32_t numbers[5] = {};
    // Fields are split at single spaces, so two spaces in a row make an empty field and the line
    // is refused. The fifth field needs its ";", otherwise it is empty and gives "Erroneous base
    // file5". For example "3 64 -220 160 2000;" sets entry 3.
    std::size_t at = 0;
    for (int n = 0; n < 5; ++n) {
      std::string field;
      if (n < 4) {
        const std::size_t blank = line.find(' ', at);
        field = line.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        at = blank == std::string::npos ? line.size() : blank + 1;
      } else {
        const std::size_t semicolon = line.find(';', at);
        if (semicolon != std::string::npos) field = line.substr(at, semicolon - at);
      }
      // Only the index, the first field, is range-checked, to 1..200; the error names the field
      // that failed, numbered 1 to 5.
      const auto value = WholeNumber(field);
      if (!value || (n == 0 && (*value < 1 || *value > kBaseTableSize)))
        return {std::nullopt, "Erroneous base file" + std::to_string(n + 1)};
      numbers[n] = *value;
    }
    table.Entries[static_cast<std::size_t>(numbers[0])] =
        TBaseEntry{static_cast<std::int16_t>(numbers[1]), static_cast<std::int16_t>(numbers[2]),
                   static_cast<std::int16_t>(numbers[3]), static_cast<std::int16_t>(numbers[4])};
  }
  // A file holding only blanks and comments has no count and is refused.
  if (!counted) return {std::nullopt, "Erroneous number of possible buildings"};
  return {table, {}};
}

void SetFileReadObserver(std::function<void(const std::string&)> observer) { FileReadObserver() = std::move(observer); }

// The observer sees the path before any check, so missing files are reported too. The error_code
// overloads keep the filesystem calls from throwing.
std::optional<std::string> ReadSmallTextFile(const std::string& path, std::size_t limit) {
  if (FileReadObserver()) FileReadObserver()(path);
  std::error_code error;
  const std::filesystem::path file(path);
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  const auto size = std::filesystem::file_size(file, error);
  if (error || size > limit) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Sized from file_size, then cut back to the bytes actually read, in case the file shrank in
  // between.
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The path is trimmed with the same blank rule; an empty result picks the standard base.
void ChooseQuickBase(TDPlay& proxy, const std::string& path) {
  TSessionState& s = proxy.State();
  const std::string name = [&] {
    std::size_t b = 0, e = path.size();
    while (b < e && Blank(path[b])) ++b;
    while (e > b && Blank(path[e - 1])) --e;
    return path.substr(b, e - b);
  }();
  // Sets QuickBase on every entry of Players, used or not, and only after a base has been
  // accepted.
  auto arm = [&] {
    for (TPlayerEntry& p : s.Players) p.QuickBase = true;
  };
  if (name.empty()) {
    s.Chat.Base = StandardBase();
    arm();
    proxy.SayToAll("Standard base initiated .baseoff to disable");
    return;
  }
  const std::optional<std::string> text = ReadSmallTextFile(name, kMaxBaseFileBytes);
  if (!text) {
    proxy.SayToAll("Unable to open file " + ForeignText(name));
    return;
  }
  // The file takes effect only when it was read whole; a refused one leaves the last base.
  TBaseFileResult result = ParseBaseFile(*text);
  if (!result.Table) {
    proxy.SayToAll(result.Error);
    return;
  }
  s.Chat.Base = *result.Table;
  arm();
  proxy.SayToAll("Fast base initiated from " + ForeignText(name) + " .baseoff to disable");
}

// The sums are made in 32 bits, so a negative result is caught before the cast: startX 100 with
// offset -220 gives -120, and the building is skipped.
std::string BuildingRun(const TBaseEntry& entry, std::uint16_t unit, std::uint16_t startX, std::uint16_t startY,
                        std::uint16_t startZ, dp::DPID owner) {
  const std::int32_t x = std::int32_t{startX} + entry.OffsetX;
  const std::int32_t z = std::int32_t{startZ} + entry.OffsetZ;
  if (x < 1 || x > 0xFFFF || z < 1 || z > 0xFFFF) return {};  // off the map: skipped
  // Byte 0 of each sub-packet is its type: 0x09, 0x11 and 0x14. A run is 23 + 4 + 24 = 51 bytes,
  // and all three parts carry the same unit number.
  std::string create(23, '\0');
  create[0] = '\x09';
  PutU16(create, 1, static_cast<std::uint16_t>(entry.Type));
  PutU16(create, 3, unit);
  PutU16(create, 7, static_cast<std::uint16_t>(x));
  PutU16(create, 11, startY);
  PutU16(create, 15, static_cast<std::uint16_t>(z));
  create.replace(19, 4, std::string("\xE9\x74\x00\x00", 4));
  std::string finish("\x11\x00\x00\x01", 4);
  PutU16(finish, 1, unit);
  std::string value(24, '\0');
  value[0] = '\x14';
  PutU16(value, 1, unit);
  PutU32(value, 3, owner);
  PutU16(value, 11, static_cast<std::uint16_t>(entry.Value));
  value[17] = '\x64';
  value[18] = '\x7E';
  return create + finish + value;
}

// Silent for an id not in the player table. Any side other than 0 or 1 is refused with a message
// to everyone.
void BuildBase(TDPlay& proxy, dp::DPID id) {
  TSessionState& s = proxy.State();
  const int k = proxy.IndexOfPlayer(id);
  if (k < 1) return;  // not in the table: nobody to build for
  const TPlayerEntry& p = s.Players[static_cast<std::size_t>(k)];
  const TPlayerGame& game = s.Game[static_cast<std::size_t>(k)];
  if (p.Side != 0 && p.Side != 1) {
    proxy.SayToAll("not arm/core");
    return;
  }
  proxy.SayToAll(ForeignText(p.Name) + " just built a base");
  const bool own = proxy.IsLocal(id);
  // The last ids of the blocks of table entries 2 and 1.
  const auto unit = static_cast<std::uint16_t>((own ? s.Game[2].UnitBase : s.Game[1].UnitBase) + s.MaxUnits - 1);
  const dp::DPID owner = own ? s.Players[1].Id : id;
  const TBaseTable& base = s.Chat.Base;
  std::string run;
  // Side s uses entries s*Count+1 to (s+1)*Count; with Count 15, side 1 starts at entry 16. The
  // size check stops the loop before the table's end.
  for (int b = 1; b <= base.Count; ++b) {
    const std::size_t e = static_cast<std::size_t>(p.Side * base.Count + b);
    if (e >= base.Entries.size()) break;
    run += BuildingRun(base.Entries[e], unit, static_cast<std::uint16_t>(game.StartX),
                       static_cast<std::uint16_t>(game.StartY), static_cast<std::uint16_t>(game.StartZ), owner);
  }
  // Nothing is sent when every building would fall off the map.
  if (run.empty()) return;
  // The host's own base goes to the other games; another player's only to the host's game.
  if (own) proxy.SendSub(run, dp::DPID_ALLPLAYERS, true, false);
  else proxy.SendSub(run, dp::DPID_ALLPLAYERS, false, true);
}

}  // namespace kvx::recorder
