// The replayer's reader of demo files: the header (for the browser) and, for a replay,
// one scan over the packet records that builds the streaming loader's block index.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "demo/add_comment.h"
#include "demo/contload.h"
#include "demo/expand_record.h"

namespace kvx {

// One recorded player.
struct TDemoPlayer {
  std::uint8_t Number = 0;    // the recorder's player-table number
  std::uint8_t Side = 0;      // side byte (2 = watcher)
  std::uint8_t Position = 0;  // 1..N
  std::string Name;
  std::string StatusPacket;      // wire bytes of a packet holding the 0x20 status sub-packet
  std::uint32_t RecordedId = 0;  // player id in that sub-packet; 0 when it cannot be decoded
};

// Values of TSaveFile::Status.
enum TSaveStatus : std::uint8_t {
  kStatusValid = 0,
  kStatusUnreadable = 1,  // the header cannot be read (short, damaged or more than 10 players)
  kStatusTooOld = 2,      // version below 3 (below 4 when adding a comment)
  kStatusBadMagic = 3,
  kStatusTooNew = 4,      // version above 5
};

// The text shown for a status value (empty for kStatusValid).
std::string SaveFileStatusText(std::uint8_t status);

// "123 kb" below 1000000 bytes, else megabytes with one decimal ("2.3 mb").
std::string FileSizeText(std::uint64_t size);

// What lies after the last complete packet record of a demo.
enum class TTailKind : std::uint8_t {
  None,        // the records end exactly at the end of the file
  CutRecord,   // the last record is incomplete: a recording that ended abruptly
  ZeroFilled,  // only zero bytes follow (space the system reserved before a crash)
  Damaged,     // a record that cannot be read, with more data after it
};

struct TUnreadTail {
  TTailKind Kind = TTailKind::None;
  std::uint64_t Offset = 0;     // file position of the first byte not read as a record
  std::uint64_t Bytes = 0;      // bytes from there to the end of the file
  std::uint64_t ResumesAt = 0;  // Damaged: where readable records seem to go on (0 = not found)
};

// Looks at a demo from `scanEnd` (the end of its last complete record) to the end of the
// file and tells a cut last record or a zero-filled end (a crash while recording) from a
// record that cannot be read followed by further records (damage). Throws EFOpenError
// when the file cannot be opened.
TUnreadTail ClassifyUnreadTail(const std::string& fileName, std::uint64_t scanEnd);

// A short name for a tail kind ("cut last record", "zero-filled", "damaged").
std::string TailKindText(TTailKind kind);

// Player id of the 0x20 status sub-packet held by a demo's status packet (wire bytes);
// 0 when the packet fails its checksum or is too short to hold the id.
std::uint32_t StatusPacketPlayerId(const std::string& wire);

class TSaveFile {
 public:
  static constexpr int kMaxPlayers = 10;
  static constexpr int kMaxSenders = 13;  // sender bytes tracked in LastMove

  // Reads the file: the header up to and including the unit-list record, and without
  // headerOnly also the scan (Loader, IdOrder, LastMove). Status tells whether it is
  // valid; the other fields are filled as far as the reading got. The file is closed on
  // return. A file that cannot be opened throws the file stream's EFOpenError.
  TSaveFile(const std::string& fileName, bool headerOnly);
  ~TSaveFile();
  TSaveFile(const TSaveFile&) = delete;
  TSaveFile& operator=(const TSaveFile&) = delete;

  // Appends a comment to fileName (see add_comment.h). Returns true when written; on a
  // format problem sets Status as the constructor does and returns false. Throws as the
  // free AddComment does (too long a text, files that cannot be opened or replaced).
  bool AddComment(const std::string& text, const std::string& fileName);

  // The record expander, as a class operation.
  static std::string ExpandRecord(const std::string& bytes, std::uint32_t version, TExpandMode mode,
                                  std::uint32_t& tick, TUnitValueTable& table) {
    return kvx::ExpandRecord(bytes, version, mode, tick, table);
  }

  std::uint8_t PlayerCount = 0;  // N; never above 10 (a header naming more is refused)
  std::string MapName;
  std::uint16_t MaxUnits = 0;  // units per player
  // 1-based: Players[k] is the player at position k (entry 0 unused).
  std::array<TDemoPlayer, kMaxPlayers + 1> Players{};
  // 1-based, after a full load: IdOrder[r] is the position of the player with the r-th
  // smallest RecordedId (unsigned; equal ids keep file order). Unused entries are 0.
  std::array<std::uint32_t, kMaxPlayers + 1> IdOrder{};
  std::uint32_t Version = 0;
  std::string CommentText;  // kind-1 records joined by CR LF "*" CR LF
  // The comments one by one, as the kind-1 records held them (none when CommentText is empty).
  std::vector<std::string> Comments() const;
  std::string LobbyChat;    // kind-2 record
  std::string UnitList;     // unit-list record from offset 2
  std::string VersionText;  // by version, replaced by a kind-3 record
  std::string RecordedAt;   // kind-4 record; empty when absent
  std::string FileSize;     // FileSizeText of the file's size
  std::uint8_t Status = kStatusValid;
  // Why the file was refused, in plain words for tools and logs ("empty file", "header
  // cut at byte 57", ...); empty when Status is valid.
  std::string StatusDetail;
  // The header checksum the recorder keeps in the last unit-list entry. Present when that
  // entry is there; Matches when the header records, as the recorder wrote them (comments
  // added later do not count), give the same value.
  bool HasHeaderChecksum = false;
  bool HeaderChecksumMatches = false;
  std::uint32_t StoredHeaderChecksum = 0;
  std::uint32_t ComputedHeaderChecksum = 0;
  std::uint64_t FileBytes = 0;  // size of the file
  std::uint64_t HeaderEnd = 0;  // file position of the first packet record
  // Made by a full load. Whoever plays the demo takes it over (std::move); if nobody
  // does, it is freed with this object.
  std::unique_ptr<TContLoad> Loader;
  // 1-based, after a full load: LastMove[s] is the number of the last packet record whose
  // sender byte is s (0 when there is none).
  std::array<std::uint32_t, kMaxSenders + 1> LastMove{};

 private:
  void Read(const std::string& fileName, bool headerOnly);
  void Refuse(std::uint8_t status, std::string detail);
};

}  // namespace kvx
