#include "demo/savefile.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "demo/demo_format.h"
#include "wire/logging.h"
#include "wire/packet.h"
#include "demo/record_reader.h"
#include "wire/textdata.h"

namespace kvx {

namespace {

// Offset of the player id within the game's 0x20 status sub-packet.
constexpr std::size_t kStatusPlayerIdOffset = 145;
// Offset of the first sub-packet within a decoded packet.
constexpr std::size_t kFirstSubPacketOffset = 7;

constexpr char kCommentSeparator[] = "\r\n*\r\n";

// Bytes of a record from `from` to its end; empty when the record is shorter.
std::string Tail(std::string_view record, std::size_t from) {
  return record.size() > from ? std::string(record.substr(from)) : std::string();
}

std::uint8_t ByteAt(std::string_view record, std::size_t at) {
  return at < record.size() ? static_cast<std::uint8_t>(record[at]) : 0;
}

std::uint32_t U32At(std::string_view record, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(ByteAt(record, at + i)) << (8 * i);
  return value;
}

}  // namespace

std::vector<std::string> TSaveFile::Comments() const {
  std::vector<std::string> comments;
  if (CommentText.empty()) return comments;
  for (std::size_t at = 0;;) {
    const std::size_t sep = CommentText.find(kCommentSeparator, at);
    comments.push_back(CommentText.substr(at, sep == std::string::npos ? sep : sep - at));
    if (sep == std::string::npos) return comments;
    at = sep + sizeof kCommentSeparator - 1;
  }
}

std::string SaveFileStatusText(std::uint8_t status) {
  switch (status) {
    case kStatusValid: return std::string();
    case kStatusTooOld: return demo::kTooOldText;
    case kStatusBadMagic: return "The header is incorrect";
    case kStatusTooNew: return demo::kTooNewText;
    default: return "Unknown error";
  }
}

std::string FileSizeText(std::uint64_t size) {
  if (size < 1000000) return std::to_string(size / 1000) + " kb";
  const std::string tenths = std::to_string(size / 100000);  // at least two digits here
  std::string text(tenths, 0, tenths.size() - 1);
  text += '.';
  text += tenths.back();
  text += " mb";
  return text;
}

namespace {

// Readable records after a damaged one: a run of plausible packet records (a length that
// fits, a sender byte that can name a player, a stored packet kind 3 or 4). Random bytes,
// such as the body of a cut record, almost never hold such a run; real records always do.
constexpr std::size_t kResumeRecords = 4;        // a run this long is taken as records
constexpr std::size_t kResumeRecordsAtEnd = 2;   // or this many ending exactly at the end of the file
constexpr std::size_t kMinPacketRecord = demo::kPacketFixedSize + demo::kMinStoredPacket;

bool PlausibleRunAt(const std::string& bytes, std::size_t at, std::uint64_t tailBytes) {
  std::size_t records = 0;
  while (records < kResumeRecords) {
    if (at == tailBytes) return records >= kResumeRecordsAtEnd;
    if (at + demo::kRecordLengthSize > bytes.size()) return false;
    const std::size_t length = GetU16(bytes, at);
    if (length < kMinPacketRecord || at + length > bytes.size()) return false;
    const std::uint8_t sender = GetU8(bytes, at + demo::kPacketSenderOffset);
    const std::uint8_t kind = GetU8(bytes, at + demo::kPacketStoredOffset);
    if (sender > TSaveFile::kMaxSenders || (kind != demo::kStoredPlain && kind != demo::kStoredCompressed)) return false;
    at += length;
    ++records;
  }
  return true;
}

}  // namespace

std::string TailKindText(TTailKind kind) {
  switch (kind) {
    case TTailKind::None: return "none";
    case TTailKind::CutRecord: return "cut last record";
    case TTailKind::ZeroFilled: return "zero-filled";
    case TTailKind::Damaged: return "damaged";
  }
  return "unknown";
}

TUnreadTail ClassifyUnreadTail(const std::string& fileName, std::uint64_t scanEnd) {
  TFileStream stream(fileName, TFileMode::OpenRead);
  const std::int64_t size = stream.Size();
  TUnreadTail tail;
  if (size <= 0 || scanEnd >= static_cast<std::uint64_t>(size)) return tail;
  tail.Offset = scanEnd;
  tail.Bytes = static_cast<std::uint64_t>(size) - scanEnd;
  // The damaged record's true end lies within 65535 bytes; then room for a run of records.
  constexpr std::uint64_t kWindow = (1 + kResumeRecords + 1) * 65536ull;
  std::string bytes(static_cast<std::size_t>(std::min(tail.Bytes, kWindow)), '\0');
  if (stream.Seek(static_cast<std::int64_t>(scanEnd), SEEK_SET) != static_cast<std::int64_t>(scanEnd) ||
      stream.Read(bytes.data(), bytes.size()) != bytes.size()) {
    tail.Kind = TTailKind::CutRecord;  // the file shrank meanwhile: what is left is unread
    return tail;
  }
  if (tail.Bytes < demo::kRecordLengthSize) {
    tail.Kind = TTailKind::CutRecord;
    return tail;
  }
  const std::size_t length = GetU16(bytes, 0);
  if (length < demo::kMinRecordLength) {
    // Zeros to the very end are space reserved for a recording that stopped.
    bool zeros = bytes.find_first_not_of('\0') == std::string::npos;
    std::string chunk;
    for (std::uint64_t done = bytes.size(); zeros && done < tail.Bytes;) {
      chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(tail.Bytes - done, 1u << 20)));
      const std::size_t got = stream.Read(chunk.data(), chunk.size());
      if (got == 0) break;
      zeros = chunk.find_first_not_of('\0', 0) >= got;
      done += got;
    }
    if (zeros) {
      tail.Kind = TTailKind::ZeroFilled;
      return tail;
    }
  }
  const std::size_t lastStart = std::min<std::size_t>(bytes.size(), demo::kMaxRecordLength);
  for (std::size_t at = demo::kMinRecordLength; at <= lastStart; ++at) {
    if (PlausibleRunAt(bytes, at, tail.Bytes)) {
      tail.Kind = TTailKind::Damaged;
      tail.ResumesAt = scanEnd + at;
      return tail;
    }
  }
  // Bad length bytes with data after them are damage even when no records follow.
  tail.Kind = length < demo::kMinRecordLength ? TTailKind::Damaged : TTailKind::CutRecord;
  return tail;
}

std::uint32_t StatusPacketPlayerId(const std::string& wire) {
  const TPacket packet = TPacket::CreateFromWire(wire);
  if (packet.Data == kChecksumErrorText) return 0;
  const std::size_t at = kFirstSubPacketOffset + kStatusPlayerIdOffset;
  if (packet.Data.size() < at + 4) return 0;
  return GetU32(packet.Data, at);
}

TSaveFile::TSaveFile(const std::string& fileName, bool headerOnly) { Read(fileName, headerOnly); }

TSaveFile::~TSaveFile() = default;

namespace {

constexpr char kNoMagicText[] = "not a demo file: no \"Kelvrix\" magic";
// Header records kept for the checksum beyond this are not the recorder's: it writes a
// few kilobytes of them.
constexpr std::size_t kMaxCheckedExtraBytes = 4u * 1024 * 1024;

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Why a header record could not be read, for StatusDetail.
std::string HeaderReadFailure(const TRecordReader& reader, const std::string& what, std::uint64_t fileBytes) {
  using TStop = TRecordReader::TStop;
  if (reader.LastStop() == TStop::BadLength) {
    return "damaged header: the " + what + " at byte " + std::to_string(reader.Position()) + " has length " +
           std::to_string(reader.LastLength());
  }
  if (reader.LastStop() == TStop::EndOfFile) return "header cut at byte " + std::to_string(fileBytes) + " (no " + what + ")";
  return "header cut at byte " + std::to_string(fileBytes) + " (inside the " + what + ")";
}

// The header checksum entry closing a unit-list record body, if there is one.
bool StoredChecksum(std::string_view body, std::uint32_t& value) {
  if (body.size() < demo::kUnitEntrySize || body.size() % demo::kUnitEntrySize != 0) return false;
  const std::string_view entry = body.substr(body.size() - demo::kUnitEntrySize);
  if (ByteAt(entry, 0) != demo::kUnitListSubPacketType || ByteAt(entry, 1) != demo::kChecksumEntrySubType ||
      U32At(entry, demo::kChecksumEntryMarkerOffset) != demo::kChecksumEntryMarker)
    return false;
  value = U32At(entry, demo::kChecksumEntryValueOffset);
  return true;
}

// The header checksum of the bytes as the recorder wrote them. Adding a comment changes
// the count record and inserts a comment record, and a version-4 file also gets version 5,
// a count record and a version record; the checksum covers none of that. So every way the
// file may have been written is followed at once, and a match with any of them counts.
class TChecksumCandidates {
 public:
  void Start(std::uint32_t value) { Add(value); }
  void Add(std::uint32_t value) {
    if (count_ < values_.size()) values_[count_++] = value;
  }
  void Feed(std::string_view bytes) {
    for (std::size_t i = 0; i < count_; ++i) values_[i] = Crc32Buffer(values_[i], bytes.data(), bytes.size());
  }
  bool Matches(std::uint32_t stored) const {
    for (std::size_t i = 0; i < count_; ++i)
      if (values_[i] == stored) return true;
    return false;
  }
  std::uint32_t First() const { return count_ > 0 ? values_[0] : 0; }

 private:
  std::array<std::uint32_t, 2> values_{};
  std::size_t count_ = 0;
};

std::uint32_t Crc(std::uint32_t start, std::string_view bytes) { return Crc32Buffer(start, bytes.data(), bytes.size()); }

}  // namespace

void TSaveFile::Refuse(std::uint8_t status, std::string detail) {
  Status = status;
  StatusDetail = std::move(detail);
}

void TSaveFile::Read(const std::string& fileName, bool headerOnly) {
  Status = kStatusValid;
  StatusDetail.clear();
  TFileStream stream(fileName, TFileMode::OpenRead);
  const std::int64_t size = stream.Size();
  FileBytes = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  FileSize = FileSizeText(FileBytes);
  TRecordReader reader(stream);
  std::string_view record;

  if (!reader.Next(record)) {
    if (FileBytes == 0) return Refuse(kStatusUnreadable, "empty file");
    // The magic letters as far as the file holds them tell a cut demo from another file.
    char start[demo::kMagicOffset + demo::kMagicLetters] = {};
    stream.Seek(0, SEEK_SET);
    const std::size_t got = stream.Read(start, sizeof start);
    const std::size_t letters = got > demo::kMagicOffset ? got - demo::kMagicOffset : 0;
    if (letters == 0 || std::memcmp(start + demo::kMagicOffset, demo::kMagic, letters) != 0)
      return Refuse(kStatusUnreadable, FileBytes <= demo::kMagicOffset ? "not a demo file: " + Plural(FileBytes, "byte", "bytes")
                                                                         : std::string(kNoMagicText));
    return Refuse(kStatusUnreadable, HeaderReadFailure(reader, "main header record", FileBytes));
  }
  const std::string header(record);
  if (header.size() < demo::kMagicOffset + demo::kMagicLetters ||
      std::memcmp(header.data() + demo::kMagicOffset, demo::kMagic, demo::kMagicLetters) != 0) {
    return Refuse(kStatusBadMagic, kNoMagicText);
  }
  Version = GetU16(header, demo::kHeaderVersionOffset);
  if (Version > demo::kNewestReadVersion || Version < demo::kOldestReadVersion) {
    return Refuse(Version > demo::kNewestReadVersion ? kStatusTooNew : kStatusTooOld,
                  "format version " + std::to_string(Version) + " (this reader takes versions " +
                      std::to_string(demo::kOldestReadVersion) + " to " + std::to_string(demo::kNewestReadVersion) + ")");
  }
  VersionText = Version == 3 ? demo::kVersion3Text : Version == 4 ? demo::kVersion4Text : demo::kVersion5Text;
  CommentText.clear();
  LobbyChat.clear();
  RecordedAt.clear();

  TChecksumCandidates checksum;
  if (Version >= demo::kFirstVersionWithExtraHeaders) {
    if (!reader.Next(record)) return Refuse(kStatusUnreadable, HeaderReadFailure(reader, "extra-header count record", FileBytes));
    std::string countRecord(record);
    // The count is bounded by the file itself: each record must be read in full.
    const std::uint32_t count = U32At(record, demo::kExtraCountOffset);
    std::uint32_t comments = 0;
    std::string kept;  // the records the recorder wrote (all but comments), for the checksum
    bool keptAll = true;
    bool onlyVersionFour = true;  // what a comment added to a version-4 file leaves besides comments
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!reader.Next(record)) {
        return Refuse(kStatusUnreadable, HeaderReadFailure(reader, "extra header record " + std::to_string(i + 1) + " of " +
                                                                       std::to_string(count), FileBytes));
      }
      const std::uint32_t kind = U32At(record, demo::kExtraKindOffset);
      if (kind == demo::kExtraComment) {
        ++comments;
      } else if (kept.size() + record.size() <= kMaxCheckedExtraBytes) {
        kept += record;
        onlyVersionFour = onlyVersionFour && kind == demo::kExtraVersion && Tail(record, demo::kExtraDataOffset) == demo::kVersion4Text;
      } else {
        keptAll = false;
      }
      switch (kind) {
        case demo::kExtraComment:
          if (!CommentText.empty()) CommentText += kCommentSeparator;
          CommentText += Tail(record, demo::kExtraDataOffset);
          break;
        case demo::kExtraLobbyChat: LobbyChat = Tail(record, demo::kExtraDataOffset); break;
        case demo::kExtraVersion: VersionText = Tail(record, demo::kExtraDataOffset); break;
        case demo::kExtraDate: RecordedAt = Tail(record, demo::kExtraDataOffset); break;
        default: break;  // kinds the replayer does not use
      }
    }
    if (keptAll && countRecord.size() >= demo::kExtraCountOffset + 4) {
      // As the recorder wrote it: the count without the comments, then its own records.
      PutU32(countRecord, demo::kExtraCountOffset, count - comments);
      checksum.Start(Crc(Crc(Crc(demo::kChecksumStart, header), countRecord), kept));
      // A version-4 file that got comments: version 4 and nothing between the main header
      // and the player records (at most the version record the comment left).
      const std::size_t versionRecordSize = demo::kExtraFixedSize + std::strlen(demo::kVersion4Text);
      if (comments > 0 && (kept.empty() || (onlyVersionFour && kept.size() == versionRecordSize))) {
        std::string asVersion4 = header;
        PutU16(asVersion4, demo::kHeaderVersionOffset, 4);
        checksum.Add(Crc(demo::kChecksumStart, asVersion4));
      }
    }
  } else {
    checksum.Start(Crc(demo::kChecksumStart, header));
  }

  MaxUnits = GetU16(header, demo::kHeaderMaxUnitsOffset);
  MapName = Tail(header, demo::kHeaderMapNameOffset);
  const std::uint8_t players = GetU8(header, demo::kHeaderPlayerCountOffset);
  if (players < demo::kMinPlayers || players > demo::kMaxPlayers) {
    // The recorder never writes such a header; no player entry is filled.
    return Refuse(kStatusUnreadable, "player count " + std::to_string(players) + " (a demo names " +
                                         std::to_string(demo::kMinPlayers) + " to " + std::to_string(demo::kMaxPlayers) +
                                         " players)");
  }
  PlayerCount = players;

  for (int k = 1; k <= PlayerCount; ++k) {
    if (!reader.Next(record)) return Refuse(kStatusUnreadable, HeaderReadFailure(reader, "player record " + std::to_string(k), FileBytes));
    checksum.Feed(record);
    TDemoPlayer& player = Players[k];
    player.Number = ByteAt(record, demo::kPlayerNumberOffset);
    player.Side = ByteAt(record, demo::kPlayerSideOffset);
    player.Position = ByteAt(record, demo::kPlayerPositionOffset);
    player.Name = Tail(record, demo::kPlayerNameOffset);
  }
  for (int k = 1; k <= PlayerCount; ++k) {
    if (!reader.Next(record)) return Refuse(kStatusUnreadable, HeaderReadFailure(reader, "player status record " + std::to_string(k), FileBytes));
    checksum.Feed(record);
    TDemoPlayer& player = Players[k];
    player.StatusPacket = Tail(record, demo::kStatusPacketOffset);
    player.RecordedId = StatusPacketPlayerId(player.StatusPacket);
  }
  if (!reader.Next(record)) return Refuse(kStatusUnreadable, HeaderReadFailure(reader, "unit-list record", FileBytes));
  UnitList = Tail(record, demo::kUnitListEntriesOffset);
  HasHeaderChecksum = StoredChecksum(UnitList, StoredHeaderChecksum);
  ComputedHeaderChecksum = checksum.First();
  HeaderChecksumMatches = HasHeaderChecksum && checksum.Matches(StoredHeaderChecksum);
  HeaderEnd = reader.Position();

  if (headerOnly) {
    Status = kStatusValid;
    return;
  }
  // The scan: count the packet records, note each sender's last one, and index blocks.
  LastMove.fill(0);
  std::uint64_t position = reader.Position();
  Loader = std::make_unique<TContLoad>(fileName, Version);
  Loader->AddBlock(position, 0);
  std::uint32_t blockBytes = 0;
  std::uint32_t move = 0;
  while (reader.Next(record)) {
    position += record.size();
    blockBytes += static_cast<std::uint32_t>(record.size());
    const std::uint8_t sender = ByteAt(record, demo::kPacketSenderOffset);
    if (sender >= 1 && sender <= kMaxSenders) LastMove[sender] = move;
    ++move;
    if (blockBytes > TContLoad::kBlockBytes) {
      Loader->AddBlock(position, move);
      blockBytes = 0;
    }
  }
  Loader->MoveCount = move;
  Loader->AddBlock(position, move);

  std::array<std::uint32_t, kMaxPlayers> order{};
  std::iota(order.begin(), order.begin() + PlayerCount, 1u);
  std::stable_sort(order.begin(), order.begin() + PlayerCount,
                   [this](std::uint32_t a, std::uint32_t b) { return Players[a].RecordedId < Players[b].RecordedId; });
  IdOrder.fill(0);
  for (int r = 1; r <= PlayerCount; ++r) IdOrder[r] = order[r - 1];
  Status = kStatusValid;
}

bool TSaveFile::AddComment(const std::string& text, const std::string& fileName) {
  const std::uint8_t result = kvx::AddComment(text, fileName);
  if (result != kStatusValid) {
    Status = result;
    return false;
  }
  return true;
}

}  // namespace kvx
