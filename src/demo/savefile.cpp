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

std::uint32_t StatusPacketPlayerId(const std::string& wire) {
  const TPacket packet = TPacket::CreateFromWire(wire);
  if (packet.Data == kChecksumErrorText) return 0;
  const std::size_t at = kFirstSubPacketOffset + kStatusPlayerIdOffset;
  if (packet.Data.size() < at + 4) return 0;
  return GetU32(packet.Data, at);
}

TSaveFile::TSaveFile(const std::string& fileName, bool headerOnly) { Read(fileName, headerOnly); }

TSaveFile::~TSaveFile() = default;

void TSaveFile::Read(const std::string& fileName, bool headerOnly) {
  Status = kStatusValid;
  TFileStream stream(fileName, TFileMode::OpenRead);
  const std::int64_t size = stream.Size();
  FileSize = FileSizeText(size > 0 ? static_cast<std::uint64_t>(size) : 0);
  TRecordReader reader(stream);
  std::string_view record;

  if (!reader.Next(record)) {
    Status = kStatusUnreadable;
    return;
  }
  const std::string header(record);
  if (header.size() < demo::kMagicOffset + demo::kMagicLetters ||
      std::memcmp(header.data() + demo::kMagicOffset, demo::kMagic, demo::kMagicLetters) != 0) {
    Status = kStatusBadMagic;
    return;
  }
  Version = GetU16(header, demo::kHeaderVersionOffset);
  if (Version > demo::kNewestReadVersion) {
    Status = kStatusTooNew;
    return;
  }
  if (Version < demo::kOldestReadVersion) {
    Status = kStatusTooOld;
    return;
  }
  VersionText = Version == 3 ? demo::kVersion3Text : Version == 4 ? demo::kVersion4Text : demo::kVersion5Text;
  CommentText.clear();
  LobbyChat.clear();
  RecordedAt.clear();

  if (Version >= demo::kFirstVersionWithExtraHeaders) {
    if (!reader.Next(record)) {
      Status = kStatusUnreadable;
      return;
    }
    // The count is bounded by the file itself: each record must be read in full.
    const std::uint32_t count = U32At(record, demo::kExtraCountOffset);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!reader.Next(record)) {
        Status = kStatusUnreadable;
        return;
      }
      const std::uint32_t kind = U32At(record, demo::kExtraKindOffset);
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
  }

  MaxUnits = GetU16(header, demo::kHeaderMaxUnitsOffset);
  MapName = Tail(header, demo::kHeaderMapNameOffset);
  const std::uint8_t players = GetU8(header, demo::kHeaderPlayerCountOffset);
  if (players < demo::kMinPlayers || players > demo::kMaxPlayers) {
    // The recorder never writes such a header; no player entry is filled.
    Status = kStatusUnreadable;
    return;
  }
  PlayerCount = players;

  for (int k = 1; k <= PlayerCount; ++k) {
    if (!reader.Next(record)) {
      Status = kStatusUnreadable;
      return;
    }
    TDemoPlayer& player = Players[k];
    player.Number = ByteAt(record, demo::kPlayerNumberOffset);
    player.Side = ByteAt(record, demo::kPlayerSideOffset);
    player.Position = ByteAt(record, demo::kPlayerPositionOffset);
    player.Name = Tail(record, demo::kPlayerNameOffset);
  }
  for (int k = 1; k <= PlayerCount; ++k) {
    if (!reader.Next(record)) {
      Status = kStatusUnreadable;
      return;
    }
    TDemoPlayer& player = Players[k];
    player.StatusPacket = Tail(record, demo::kStatusPacketOffset);
    player.RecordedId = StatusPacketPlayerId(player.StatusPacket);
  }
  if (!reader.Next(record)) {
    Status = kStatusUnreadable;
    return;
  }
  UnitList = Tail(record, demo::kUnitListEntriesOffset);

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
