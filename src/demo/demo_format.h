// The demo file's byte layout, shared by the writer (recorder) and the reader (replayer).
// A demo file is a sequence of length-prefixed records with no file header and no end
// marker. Offsets below count from the start of a record, its own 2-byte length included.
// All numbers are little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx::demo {

// ---- Every record -------------------------------------------------------------------
inline constexpr std::size_t kRecordLengthOffset = 0;  // u16: whole record incl. these 2 bytes
inline constexpr std::size_t kRecordLengthSize = 2;
inline constexpr std::size_t kMinRecordLength = 2;
inline constexpr std::size_t kMaxRecordLength = 65535;

// ---- Versions ----------------------------------------------------------------------
inline constexpr std::uint16_t kWrittenVersion = 5;     // the version the recorder writes
inline constexpr std::uint16_t kOldestReadVersion = 3;  // 0..2 are refused
inline constexpr std::uint16_t kNewestReadVersion = 5;  // 6.. are refused
inline constexpr std::uint16_t kFirstVersionWithExtraHeaders = 5;
inline constexpr std::uint16_t kVersionWithPacketPrefix = 3;  // stored packets carry 4 extra bytes
inline constexpr std::size_t kVersion3PacketPrefixSize = 4;   // skipped after the kind byte

// Version texts shown by readers (0xDF is the single byte "ß" in code page 1252).
inline constexpr char kVersion3Text[] = "0.80\xDF";
inline constexpr char kVersion4Text[] = "0.81a";
inline constexpr char kVersion5Text[] = "0.90\xDF";  // replaced by a kind-3 record's text
// The text the recorder writes into its own kind-3 record.
inline constexpr char kRecorderVersionText[] = "0.98\xDF" "5";

inline constexpr char kTooOldText[] =
    "We are sorry, but old versions of the file format are not supported since they contain "
    "corrupted packets";
inline constexpr char kTooNewText[] = "This file is too new. Please upgrade your replayer";

// ---- Main header record ------------------------------------------------------------
inline constexpr char kMagic[] = "Kelvrix";                // 7 letters, then one zero byte
inline constexpr std::size_t kMagicLetters = 7;            // readers test only these
inline constexpr std::size_t kMagicOffset = 2;             // 8 bytes: "Kelvrix" + 0x00
inline constexpr std::size_t kMagicFieldSize = 8;
inline constexpr std::size_t kHeaderVersionOffset = 10;    // u16
inline constexpr std::size_t kHeaderPlayerCountOffset = 12;  // u8, N = 1..10
inline constexpr std::size_t kHeaderMaxUnitsOffset = 13;   // u16
inline constexpr std::size_t kHeaderMapNameOffset = 15;    // text to the end of the record
inline constexpr std::size_t kMainHeaderFixedSize = 15;
inline constexpr unsigned kMinPlayers = 1;
inline constexpr unsigned kMaxPlayers = 10;

// ---- Extra-header count record (version 5 only) -----------------------------------
inline constexpr std::size_t kExtraCountRecordLength = 6;
inline constexpr std::size_t kExtraCountOffset = 2;  // u32; the recorder writes N + 4
inline constexpr std::uint32_t kExtraCountBase = 4;   // count = N + kExtraCountBase

// ---- Extra header record -----------------------------------------------------------
inline constexpr std::size_t kExtraKindOffset = 2;  // u32
inline constexpr std::size_t kExtraDataOffset = 6;  // data to the end of the record
inline constexpr std::size_t kExtraFixedSize = 6;

enum ExtraKind : std::uint32_t {
  kExtraComment = 1,     // comment text (CR LF line breaks), added by the replayer
  kExtraLobbyChat = 2,   // battle-room chat lines, each ended by one CR
  kExtraVersion = 3,     // recorder version text
  kExtraDate = 4,        // short date + long time of the recording's start
  kExtraCreateMode = 5,  // "DirectPlayCreate" or "TLobby.Connect"
  kExtraAddress = 6,     // one player's raw address, XorText'ed; N of them in player order
};

inline constexpr char kCreateModeDirect[] = "DirectPlayCreate";
inline constexpr char kCreateModeLobby[] = "TLobby.Connect";

// ---- Player record (N of them) -----------------------------------------------------
inline constexpr std::size_t kPlayerNumberOffset = 2;    // u8: recorder's player-table number
inline constexpr std::size_t kPlayerSideOffset = 3;      // u8: side byte (2 = watcher)
inline constexpr std::size_t kPlayerPositionOffset = 4;  // u8: 1..N
inline constexpr std::size_t kPlayerNameOffset = 5;      // text to the end of the record
inline constexpr std::size_t kPlayerFixedSize = 5;
inline constexpr std::uint8_t kWatcherSide = 2;

// ---- Player status record (N of them) ----------------------------------------------
inline constexpr std::size_t kStatusPositionOffset = 2;  // u8: 1..N
inline constexpr std::size_t kStatusPacketOffset = 3;    // complete wire packet to the end
inline constexpr std::size_t kStatusFixedSize = 3;
inline constexpr std::uint8_t kStatusSubPacketType = 0x20;
inline constexpr std::size_t kStatusSubPacketLength = 192;

// ---- Unit-list record ----------------------------------------------------------------
inline constexpr std::size_t kUnitListEntriesOffset = 2;  // 14-byte 0x1A entries, then checksum entry
inline constexpr std::size_t kUnitEntrySize = 14;
inline constexpr std::uint8_t kUnitListSubPacketType = 0x1A;
// The checksum entry: 1A 09 <u32 checksum> FF FF FF FF <u32 1>.
inline constexpr std::uint8_t kChecksumEntrySubType = 0x09;
inline constexpr std::size_t kChecksumEntryValueOffset = 2;   // u32 within the entry
inline constexpr std::size_t kChecksumEntryMarkerOffset = 6;  // FF FF FF FF within the entry
inline constexpr std::uint32_t kChecksumEntryMarker = 0xFFFFFFFFu;
inline constexpr std::size_t kChecksumEntryOneOffset = 10;    // u32 value 1 within the entry
inline constexpr std::uint32_t kChecksumEntryOne = 1;
// The header checksum: Crc32Buffer started from 0, not inverted, over every byte of every
// record from the main header up to and including the last player status record.
inline constexpr std::uint32_t kChecksumStart = 0;

// ---- Packet record -------------------------------------------------------------------
inline constexpr std::size_t kPacketDelayOffset = 2;   // u16: ms since the previous record, mod 65536
inline constexpr std::size_t kPacketSenderOffset = 4;  // u8: position 1..N, 0 = not in the list
inline constexpr std::size_t kPacketStoredOffset = 5;  // stored packet to the end (>= 2 bytes)
inline constexpr std::size_t kPacketFixedSize = 5;
inline constexpr std::size_t kMinStoredPacket = 2;
inline constexpr std::uint8_t kSenderUnknown = 0;
inline constexpr std::uint8_t kSenderRecorder = 1;

// ---- Stored packet ---------------------------------------------------------------------
inline constexpr std::uint8_t kStoredPlain = 3;       // kind byte: plain run follows
inline constexpr std::uint8_t kStoredCompressed = 4;  // kind byte: compressed run follows

// Unit-state sub-packet of the game, with its game tick at offsets 3..6.
inline constexpr std::uint8_t kUnitStateType = 0x2C;
inline constexpr std::size_t kUnitStateLengthOffset = 1;  // u16: full sub-packet length
inline constexpr std::size_t kUnitStateTickOffset = 3;    // u32 game tick
inline constexpr std::size_t kUnitStateTickSize = 4;
inline constexpr std::size_t kUnitStateAfterTick = 7;     // bytes from here on are kept by 0xFD
inline constexpr std::size_t kUnitStateShortLength = 11;  // tick + FF FF 01 00 only
// The tail of the 11-byte form at offsets 7..10.
inline constexpr std::uint8_t kUnitStateShortTail[4] = {0xFF, 0xFF, 0x01, 0x00};

// Stored forms inside the run.
inline constexpr std::uint8_t kTickEntry = 0xFE;       // 0xFE + u32 tick (5 bytes)
inline constexpr std::size_t kTickEntrySize = 5;
inline constexpr std::uint8_t kCutUnitState = 0xFD;    // 0xFD, length word, bytes 7.. (length - 4)
inline constexpr std::size_t kCutUnitStateSaved = 4;   // the cut form is this much shorter
inline constexpr std::uint8_t kShortUnitState = 0xFF;  // one byte for the 11-byte form

// Recorder's own sub-packets that may stand in a stored run.
inline constexpr std::uint8_t kExtensionMessageType = 0xFB;
inline constexpr std::uint8_t kMapPositionType = 0xFC;  // 0xFC + two u16 coordinates (5 bytes)

// ---- Text summary file ---------------------------------------------------------------
inline constexpr char kDemoExtension[] = ".kvx";     // compared exactly, case included
inline constexpr char kSummaryExtension[] = ".txt";

}  // namespace kvx::demo
