// Reading a demo's figures in one pass over its records: each stored packet is unpacked into a
// reused buffer and its sub-packets are looked at in place, so the pass allocates nothing per
// record beyond the decompression of compressed ones.
#include "stats/demo_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "demo/demo_format.h"
#include "demo/record_reader.h"
#include "wire/logging.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx::stats {

namespace {

// A unit-state tick this far from the game's clock is not the game's (five minutes of game).
constexpr std::uint32_t kMaxTickJump = 5 * 60 * kTicksPerSecond;

// Sub-packet types and offsets the figures read.
constexpr std::uint8_t kChat = 0x05;
constexpr std::size_t kChatTextOffset = 1;
constexpr std::uint8_t kUnitCreated = 0x09;
constexpr std::size_t kCreatedUnitOffset = 3;
constexpr std::uint8_t kUnitDeath = 0x0C;
constexpr std::uint8_t kUnitFinished = 0x12;
constexpr std::size_t kUnitOffset = 1;  // death and finished
constexpr std::uint8_t kShare = 0x16;
constexpr std::uint8_t kShareMetal = 2;  // byte 1; anything else is energy
constexpr std::size_t kShareReceiverOffset = 5, kShareGiverOffset = 9, kShareAmountOffset = 13;
constexpr std::uint8_t kSpeedOrPause = 0x19;
constexpr std::uint8_t kStatistics = 0x28;
constexpr std::size_t kStatsEnergyOffset = 34, kStatsMetalOffset = 46;
constexpr std::uint8_t kRelayedChat = 0xF9;
constexpr std::size_t kRelayedChatMinLength = 71, kRelayedChatIdOffset = 1, kRelayedChatTextOffset = 9;
constexpr std::size_t kRelayedChatMaxText = 100;

// Kinds the recorders and the replayer add: not the player's own game's sub-packets.
bool RecorderKind(std::uint8_t type) { return type >= 0xF9 && type <= 0xFC; }

std::uint32_t U32At(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return 0;
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
std::uint16_t U16At(std::string_view s, std::size_t at) {
  if (at + 2 > s.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
float FloatAt(std::string_view s, std::size_t at) {
  const std::uint32_t bits = U32At(s, at);
  float value;
  static_assert(sizeof value == sizeof bits);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
// No game reaches a cumulative production or a share of a million millions; a figure beyond it
// (9.4e21 metal, say) comes from a broken or hostile peer, as do negative ones and non-numbers.
constexpr float kMostReachable = 1e12f;
bool UsableAmount(float value) { return std::isfinite(value) && value >= 0 && value <= kMostReachable; }

// The game's chat text: up to its first zero byte, blanks and control bytes trimmed at both
// ends (the replayer compares lines trimmed so).
std::string ChatText(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::size_t begin = 0, end = bytes.size();
  while (begin < end && static_cast<unsigned char>(bytes[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(bytes[end - 1]) <= ' ') --end;
  return std::string(bytes.substr(begin, end - begin));
}

// Length of the sub-packet at `at` by the game's table, from the bytes inside the run.
std::size_t TableLength(std::string_view run, std::size_t at) {
  const std::string head(run.substr(at, 3));
  const int length = TPacket::SplitLength(head, 0);
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

class TFigureReader {
 public:
  TFigureReader(TDemoFigures& figures, const TSaveFile& demo, const TFigureLimits& limits)
      : f_(figures), limits_(limits), version_(demo.Version) {
    n_ = std::min<int>(demo.PlayerCount, TSaveFile::kMaxPlayers);
    // The game gives the player whose id ranks r (from 0, ascending) units r * U + 1 .. (r + 1) * U.
    std::vector<int> order;
    for (int k = 1; k <= n_; ++k) order.push_back(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return demo.Players[a].RecordedId < demo.Players[b].RecordedId; });
    for (int k = 1; k <= n_; ++k) {
      const TDemoPlayer& p = demo.Players[k];
      TPlayerFigures player;
      player.Position = static_cast<std::uint8_t>(k);
      player.Name = p.Name;
      player.Side = p.Side;
      player.RecordedId = p.RecordedId;
      f_.Players.push_back(std::move(player));
    }
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
      ownerByRank_.push_back(order[rank]);
      f_.Players[static_cast<std::size_t>(order[rank] - 1)].UnitBase = static_cast<std::uint32_t>(rank) * demo.MaxUnits;
    }
    maxUnits_ = demo.MaxUnits;
  }

  void Record(std::string_view record) {
    ++f_.Records;
    if (record.size() < demo::kPacketFixedSize + demo::kMinStoredPacket) {
      ++f_.Problems.UnexpandedRecords;
      return;
    }
    const std::uint16_t delay = U16At(record, demo::kPacketDelayOffset);
    f_.WallMs += delay;
    const std::uint8_t sender = static_cast<std::uint8_t>(record[demo::kPacketSenderOffset]);
    const bool listed = sender >= 1 && sender <= n_;
    if (listed) ++Player(sender).Records;
    else ++f_.Problems.UnlistedSenderRecords;

    std::string_view run;
    const std::string_view stored = record.substr(demo::kPacketStoredOffset);
    if (static_cast<std::uint8_t>(stored[0]) == demo::kStoredCompressed) {
      // The codec expects a packet: kind byte, two checksum bytes, then the stream.
      packet_.assign(1, stored[0]);
      packet_.append(2, '\0');
      packet_.append(stored.substr(1));
      unpacked_ = TPacket::Decompress(packet_);
      if (unpacked_.size() <= 3) {
        ++f_.Problems.UnexpandedRecords;
        return;
      }
      run = std::string_view(unpacked_).substr(3);
    } else {
      run = stored.substr(1);
    }
    run = run.substr(0, kMaxBody);
    if (version_ == demo::kVersionWithPacketPrefix) run = run.substr(std::min(run.size(), demo::kVersion3PacketPrefixSize));
    Run(run, sender, listed);
  }

  void Finish() {
    if (paused_) {
      TPause& pause = f_.Pauses[pauseIndex_];
      pause.DurationMs = f_.WallMs - pause.At.WallMs;
    }
    // Moments count from the first tick of the game.
    auto relative = [&](TMoment& m) { m.GameTick = m.GameTick >= f_.FirstTick ? m.GameTick - f_.FirstTick : 0; };
    for (auto& p : f_.Pauses) relative(p.At);
    for (auto& s : f_.SpeedChanges) relative(s.At);
    for (auto& c : f_.Chat) relative(c.At);
    for (auto& s : f_.Shares) relative(s.At);
    for (auto& player : f_.Players)
      for (auto& point : player.Resources) point.GameTick = point.GameTick >= f_.FirstTick ? point.GameTick - f_.FirstTick : 0;
    // Every player's activity covers the whole game, within the same bound as while reading
    // (ticks may go on long after the last counted sub-packet).
    std::size_t buckets = f_.HasTicks ? FitBuckets(f_.LastTick) + 1 : 1;
    for (auto& player : f_.Players) buckets = std::max(buckets, player.Activity.size());
    for (auto& player : f_.Players) player.Activity.resize(buckets);
    f_.BucketStart = f_.HasTicks ? origin_ - f_.FirstTick : 0;
  }

 private:
  TPlayerFigures& Player(int position) { return f_.Players[static_cast<std::size_t>(position - 1)]; }

  int PositionOfId(std::uint32_t id) const {
    for (const auto& p : f_.Players)
      if (p.RecordedId == id) return p.Position;
    return 0;
  }
  // Owner of a unit number by the unit blocks; 0 for units outside the recorded players' blocks.
  int OwnerOfUnit(std::uint32_t unit) const {
    if (maxUnits_ == 0 || unit == 0) return 0;
    const std::size_t rank = (unit - 1) / maxUnits_;
    return rank < ownerByRank_.size() ? ownerByRank_[rank] : 0;
  }

  TMoment Now() const { return {clock_, f_.WallMs}; }

  void Tick(std::uint32_t tick) {
    if (!f_.HasTicks) {
      f_.HasTicks = true;
      f_.FirstTick = f_.LastTick = clock_ = origin_ = tick;
      return;
    }
    const std::uint32_t distance = tick > clock_ ? tick - clock_ : clock_ - tick;
    if (distance > kMaxTickJump) {
      ++f_.Problems.OutOfLineTicks;
      return;
    }
    if (tick > clock_) clock_ = f_.LastTick = tick;
    if (tick < f_.FirstTick) f_.FirstTick = tick;
  }

  TActivityBucket& Bucket(int position) {
    std::vector<TActivityBucket>& activity = Player(position).Activity;
    const std::size_t index = FitBuckets(clock_);
    if (activity.size() <= index) activity.resize(index + 1);
    return activity[index];
  }

  // The bucket of `tick`, after widening the buckets (every player's pairs merge, the width
  // doubles) until it is within the limit.
  std::size_t FitBuckets(std::uint32_t tick) {
    std::size_t index = tick >= origin_ ? (tick - origin_) / f_.BucketTicks : 0;
    while (index >= limits_.ActivityBuckets && limits_.ActivityBuckets > 1) {
      // Too many buckets: every player's pairs merge and the width doubles.
      for (auto& player : f_.Players) {
        auto& a = player.Activity;
        for (std::size_t i = 0; i < a.size(); ++i) {
          TActivityBucket merged = a[i];
          if (i % 2 == 0 && i + 1 < a.size()) {
            merged.Created += a[i + 1].Created;
            merged.Finished += a[i + 1].Finished;
            merged.Lost += a[i + 1].Lost;
            merged.SubPackets += a[i + 1].SubPackets;
          }
          if (i % 2 == 0) a[i / 2] = merged;
        }
        a.resize((a.size() + 1) / 2);
      }
      f_.BucketTicks *= 2;
      index = (tick - origin_) / f_.BucketTicks;
    }
    return index;
  }

  void Run(std::string_view run, std::uint8_t sender, bool listed) {
    std::uint32_t& tick = senderTick_[sender];
    std::size_t at = 0;
    while (at < run.size()) {
      const auto type = static_cast<std::uint8_t>(run[at]);
      const std::size_t length = TableLength(run, at);
      if (length == 0 || length > run.size() - at) {
        // A type the game does not have, or cut short: the rest of the run cannot be cut.
        f_.Problems.UnreadSubPacketBytes += run.size() - at;
        return;
      }
      const std::string_view sub = run.substr(at, length);
      at += length;
      switch (type) {
        case demo::kTickEntry:
          tick = U32At(sub, 1);
          continue;
        case demo::kShortUnitState:
        case demo::kCutUnitState:
          Tick(tick++);
          continue;
        case demo::kUnitStateType:
          tick = U32At(sub, demo::kUnitStateTickOffset);
          Tick(tick++);
          continue;
        default:
          break;
      }
      if (listed && !RecorderKind(type)) {
        ++Player(sender).SubPackets;
        ++Bucket(sender).SubPackets;
      }
      SubPacket(type, sub, sender, listed);
    }
  }

  void SubPacket(std::uint8_t type, std::string_view sub, std::uint8_t sender, bool listed) {
    switch (type) {
      case kChat:
        Chat(listed ? sender : 0, ChatText(sub.substr(kChatTextOffset)));
        break;
      case kRelayedChat: {
        if (sub.size() < kRelayedChatMinLength) break;
        const int from = PositionOfId(U32At(sub, kRelayedChatIdOffset));
        if (from != 0) Chat(from, ChatText(sub.substr(kRelayedChatTextOffset, kRelayedChatMaxText)));
        break;
      }
      case kUnitCreated:
        if (const int owner = OwnerOfUnit(U16At(sub, kCreatedUnitOffset))) {
          ++Player(owner).UnitsCreated;
          ++Bucket(owner).Created;
        }
        break;
      case kUnitFinished:
        if (const int owner = OwnerOfUnit(U16At(sub, kUnitOffset))) {
          ++Player(owner).UnitsFinished;
          ++Bucket(owner).Finished;
        }
        break;
      case kUnitDeath:
        if (const int owner = OwnerOfUnit(U16At(sub, kUnitOffset))) {
          ++Player(owner).UnitsLost;
          ++Bucket(owner).Lost;
        }
        break;
      case kShare:
        Share(sub);
        break;
      case kSpeedOrPause:
        SpeedOrPause(sub, listed ? sender : 0);
        break;
      case kStatistics:
        if (listed) Statistics(sub, Player(sender));
        break;
      default:
        break;
    }
  }

  void Chat(int from, std::string text) {
    if (text.empty()) return;
    // A line the same player repeats is shown once, as the replayer shows it.
    std::string& last = lastChat_[static_cast<std::size_t>(from)];
    if (text == last) return;
    last = text;
    if (f_.Chat.size() >= limits_.ChatLines) {
      ++f_.Problems.ChatLinesNotKept;
      return;
    }
    f_.Chat.push_back({Now(), static_cast<std::uint8_t>(from), std::move(text)});
  }

  void Share(std::string_view sub) {
    const float amount = FloatAt(sub, kShareAmountOffset);
    if (!UsableAmount(amount)) {
      ++f_.Problems.BadFigures;
      return;
    }
    const bool metal = static_cast<std::uint8_t>(sub[1]) == kShareMetal;
    const int from = PositionOfId(U32At(sub, kShareGiverOffset));
    const int to = PositionOfId(U32At(sub, kShareReceiverOffset));
    if (from != 0) (metal ? Player(from).MetalGiven : Player(from).EnergyGiven) += amount;
    if (to != 0) (metal ? Player(to).MetalReceived : Player(to).EnergyReceived) += amount;
    if (f_.Shares.size() >= limits_.Shares) {
      ++f_.Problems.SharesNotKept;
      return;
    }
    f_.Shares.push_back({Now(), static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), metal, amount});
  }

  void SpeedOrPause(std::string_view sub, std::uint8_t by) {
    const auto kind = static_cast<std::uint8_t>(sub[1]);
    const auto value = static_cast<std::uint8_t>(sub[2]);
    if (kind != 0) {
      if (f_.SpeedChanges.size() >= limits_.SpeedChanges) {
        ++f_.Problems.SpeedChangesNotKept;
        return;
      }
      f_.SpeedChanges.push_back({Now(), by, value});
    } else if (value == 1) {
      if (paused_) return;  // already paused: the game stays paused
      paused_ = true;
      if (f_.Pauses.size() >= limits_.Pauses) {
        ++f_.Problems.PausesNotKept;
        pausedUnkept_ = true;
        return;
      }
      pausedUnkept_ = false;
      pauseIndex_ = f_.Pauses.size();
      f_.Pauses.push_back({Now(), by, false, 0});
    } else if (paused_) {
      paused_ = false;
      if (pausedUnkept_) return;
      TPause& pause = f_.Pauses[pauseIndex_];
      pause.Unpaused = true;
      pause.DurationMs = f_.WallMs - pause.At.WallMs;
    }
  }

  // Cumulative metal and energy as the recorder and the replayer read them: the floats at
  // 46 and 34, taken only when they grew.
  void Statistics(std::string_view sub, TPlayerFigures& player) {
    const float metal = FloatAt(sub, kStatsMetalOffset);
    const float energy = FloatAt(sub, kStatsEnergyOffset);
    if (!UsableAmount(metal) || !UsableAmount(energy)) {
      ++f_.Problems.BadFigures;
      return;
    }
    ++player.StatisticsCount;
    player.MetalTotal = std::max(player.MetalTotal, metal);
    player.EnergyTotal = std::max(player.EnergyTotal, energy);
    auto& points = player.Resources;
    const TResourcePoint point{clock_, player.MetalTotal, player.EnergyTotal};
    if (!points.empty() && points.back().GameTick == point.GameTick) {
      points.back() = point;
      return;
    }
    points.push_back(point);
    if (points.size() > limits_.ResourcePoints && limits_.ResourcePoints >= 2) {
      // Keep every other point, and the last: averages between kept points stay exact.
      std::size_t kept = 0;
      for (std::size_t i = 0; i + 1 < points.size(); i += 2) points[kept++] = points[i];
      points[kept++] = points.back();
      points.resize(kept);
    }
  }

  TDemoFigures& f_;
  const TFigureLimits& limits_;
  std::uint32_t version_;
  int n_ = 0;
  std::uint16_t maxUnits_ = 0;
  std::vector<int> ownerByRank_;
  std::uint32_t senderTick_[256] = {};
  std::uint32_t clock_ = 0;   // the game's clock: the highest unit-state tick so far
  std::uint32_t origin_ = 0;  // the tick where activity bucket 0 starts
  std::string lastChat_[256];
  bool paused_ = false, pausedUnkept_ = false;
  std::size_t pauseIndex_ = 0;
  std::string packet_, unpacked_;
};

// Whether the stored packet splits into whole sub-packets of the game's table, to its last byte.
bool WholeRun(std::string_view stored, std::uint32_t version, std::string& scratch) {
  if (stored.empty()) return false;
  std::string_view run;
  const auto kind = static_cast<std::uint8_t>(stored[0]);
  if (kind == demo::kStoredCompressed) {
    std::string packet(1, stored[0]);
    packet.append(2, '\0');
    packet.append(stored.substr(1));
    scratch = TPacket::Decompress(packet);
    if (scratch.size() <= 3) return false;
    run = std::string_view(scratch).substr(3);
  } else if (kind == demo::kStoredPlain) {
    run = stored.substr(1);
  } else {
    return false;
  }
  if (version == demo::kVersionWithPacketPrefix) {
    if (run.size() < demo::kVersion3PacketPrefixSize) return false;
    run = run.substr(demo::kVersion3PacketPrefixSize);
  }
  std::size_t at = 0;
  while (at < run.size()) {
    const std::size_t length = TableLength(run, at);
    if (length == 0 || length > run.size() - at) return false;
    at += length;
  }
  return !run.empty();
}

// Where whole records go on after damage at `from`: the first place within reach of the
// longest record from which a run of records holds only senders of the list and stored
// packets that cut into whole sub-packets (or reach the end of the file exactly). 0 when none.
std::uint64_t FindResume(const std::string& fileName, std::uint64_t from, int players, std::uint32_t version) {
  constexpr std::size_t kRun = 8;
  constexpr std::uint64_t kWindow = (1 + kRun + 1) * 65536ull;
  TFileStream stream(fileName, TFileMode::OpenRead);
  const std::int64_t size = stream.Size();
  if (size <= 0 || from >= static_cast<std::uint64_t>(size)) return 0;
  const std::uint64_t rest = static_cast<std::uint64_t>(size) - from;
  std::string bytes(static_cast<std::size_t>(std::min(rest, kWindow)), '\0');
  if (stream.Seek(static_cast<std::int64_t>(from), SEEK_SET) != static_cast<std::int64_t>(from) ||
      stream.Read(bytes.data(), bytes.size()) != bytes.size())
    return 0;
  std::string scratch;
  const std::string_view view(bytes);
  for (std::size_t start = demo::kMinRecordLength; start <= std::min<std::size_t>(bytes.size(), 65535); ++start) {
    std::size_t at = start, records = 0;
    bool whole = true;
    while (records < kRun && at != rest) {
      if (at + demo::kPacketFixedSize > bytes.size()) {
        whole = false;
        break;
      }
      const std::size_t length = U16At(view, at);
      const auto sender = static_cast<std::uint8_t>(view[at + demo::kPacketSenderOffset]);
      if (length < demo::kPacketFixedSize + demo::kMinStoredPacket || at + length > bytes.size() || sender > players ||
          !WholeRun(view.substr(at + demo::kPacketStoredOffset, length - demo::kPacketStoredOffset), version, scratch)) {
        whole = false;
        break;
      }
      at += length;
      ++records;
    }
    if (whole && records > 0) return from + start;
  }
  return 0;
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string SpeedText(std::uint8_t speed) {
  if (speed < 10) return "-" + std::to_string(10 - speed);
  if (speed == 10) return "Normal";
  return "+" + std::to_string(speed - 10);
}

double TPlayerFigures::MetalPerSecond(double gameSeconds) const {
  return gameSeconds > 0 && StatisticsCount > 0 ? MetalTotal / gameSeconds : 0;
}
double TPlayerFigures::EnergyPerSecond(double gameSeconds) const {
  return gameSeconds > 0 && StatisticsCount > 0 ? EnergyTotal / gameSeconds : 0;
}

bool TReadProblems::Any() const { return !Notes().empty(); }

std::vector<std::string> TReadProblems::Notes() const {
  std::vector<std::string> notes;
  switch (Tail.Kind) {
    case TTailKind::None:
      break;
    case TTailKind::CutRecord:
      notes.push_back("The demo ends inside a record (the recording stopped abruptly): the last " +
                      Plural(Tail.Bytes, "byte was", "bytes were") + " not read, from offset " +
                      std::to_string(Tail.Offset) + ".");
      break;
    case TTailKind::ZeroFilled:
      notes.push_back("The demo ends in " + Plural(Tail.Bytes, "zero byte", "zero bytes") + " from offset " +
                      std::to_string(Tail.Offset) + " (space left by a recording that stopped): not read.");
      break;
    case TTailKind::Damaged:
      notes.push_back("The demo is damaged at offset " + std::to_string(Tail.Offset) + ": the last " +
                      Plural(Tail.Bytes, "byte", "bytes") + " could not be read.");
      break;
  }
  if (DamagedRanges != 0)
    notes.push_back("The demo is damaged in " + Plural(DamagedRanges, "place", "places") + ": " +
                    Plural(SkippedBytes, "byte was", "bytes were") + " skipped and the records after them read.");
  if (UnexpandedRecords != 0)
    notes.push_back(Plural(UnexpandedRecords, "record", "records") + " could not be unpacked.");
  if (UnlistedSenderRecords != 0)
    notes.push_back(Plural(UnlistedSenderRecords, "record names a sender", "records name a sender") +
                    " that is not in the player list; their figures count for no player.");
  if (UnreadSubPacketBytes != 0)
    notes.push_back(Plural(UnreadSubPacketBytes, "byte", "bytes") +
                    " of packets hold sub-packets of unknown kind and were not read.");
  if (OutOfLineTicks != 0)
    notes.push_back(Plural(OutOfLineTicks, "unit-state tick lies", "unit-state ticks lie") +
                    " far outside the game's clock and were ignored.");
  if (BadFigures != 0)
    notes.push_back(Plural(BadFigures, "statistics or share sub-packet holds", "statistics or share sub-packets hold") +
                    " no usable number (not a number, infinite, negative or beyond any reachable amount) and were "
                    "not read.");
  auto notKept = [&](std::uint64_t count, const char* what) {
    if (count != 0) notes.push_back(std::to_string(count) + " further " + what + " were counted but not kept.");
  };
  notKept(ChatLinesNotKept, "chat lines");
  notKept(SharesNotKept, "resource shares");
  notKept(PausesNotKept, "pauses");
  notKept(SpeedChangesNotKept, "speed changes");
  return notes;
}

bool TDemoFigures::HasStatistics() const {
  return std::any_of(Players.begin(), Players.end(), [](const TPlayerFigures& p) { return p.StatisticsCount > 0; });
}

TDemoFigures ReadDemoFigures(const std::string& fileName, const TFigureLimits& limits) {
  TDemoFigures figures;
  const TSaveFile demo(fileName, true);
  figures.Status = demo.Status;
  figures.FileBytes = demo.FileBytes;
  if (demo.Status != kStatusValid) {
    figures.StatusText = SaveFileStatusText(demo.Status);
    figures.StatusDetail = demo.StatusDetail;
    return figures;
  }
  figures.MapName = demo.MapName;
  figures.MaxUnits = demo.MaxUnits;
  figures.Version = demo.Version;

  TFigureReader reader(figures, demo, limits);
  TFileStream stream(fileName, TFileMode::OpenRead);
  std::uint64_t start = demo.HeaderEnd;
  for (;;) {
    if (stream.Seek(static_cast<std::int64_t>(start), SEEK_SET) != static_cast<std::int64_t>(start)) break;
    TRecordReader records(stream, start);
    std::string_view record;
    while (records.Next(record)) reader.Record(record);
    const std::uint64_t end = records.Position();
    TUnreadTail tail = ClassifyUnreadTail(fileName, end);
    if (tail.Kind == TTailKind::Damaged) {
      // Records go on after the damage: read them too, and say what was skipped. The search
      // here asks more of a place to resume than the classification does, so that it never
      // takes the inside of the damaged record for records.
      const std::uint64_t resume = FindResume(fileName, end, demo.PlayerCount, demo.Version);
      if (resume > end) {
        figures.Problems.SkippedBytes += resume - end;
        ++figures.Problems.DamagedRanges;
        start = resume;
        continue;
      }
      tail.ResumesAt = 0;
    }
    figures.Problems.Tail = tail;
    break;
  }
  reader.Finish();
  return figures;
}

}  // namespace kvx::stats
