// The recorder's demo-file writer: appends records through a buffered stream and keeps the
// running checksum of the header records.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/demo_format.h"
#include "wire/logging.h"

namespace kvx {

// One recorded player as the header stores it.
struct TDemoPlayerInfo {
  std::uint8_t Number = 0;   // position in the recorder's player table when the player joined
  std::uint8_t Side = 0;     // side byte of the status sub-packet; 2 for a watcher
  std::string Name;
  std::string Address;       // raw address bytes as DirectPlay returned them (stored XorText'ed)
  std::string StatusPacket;  // last battle-room status sub-packet as a complete wire packet
};

// Everything the header records hold, gathered by the recorder when the recording starts.
struct TDemoHeaderInfo {
  std::string MapName;
  std::uint16_t MaxUnits = 0;
  std::vector<TDemoPlayerInfo> Players;  // player 1 is the recording player; 1 to 10 players
  std::string LobbyChat;                 // battle-room chat so far, lines ended by CR
  std::string VersionText = demo::kRecorderVersionText;
  std::string DateText;                  // short date + long time of the user's locale
  std::string CreateMode;                // "DirectPlayCreate" or "TLobby.Connect"
  std::string UnitList;                  // the collected 14-byte unit-list sub-packets
};

// The header description cannot be written (no players, or more than a file can name).
class EDemoHeaderError : public std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Where the writer's bytes go, in the order written. TLog2 hands over whole records only
// between its calls, so an output may pass them on at any moment between two calls.
class TRecordOutput {
 public:
  virtual ~TRecordOutput() = default;
  virtual void Write(const void* data, std::size_t count) = 0;
};

class TLog2 {
 public:
  // Creates (or truncates) the file, written through a 50000-byte buffer. EFCreateError
  // reaches the caller when it cannot be created; then no writer exists.
  explicit TLog2(const std::string& fileName);
  // Records go to `output`, which the caller keeps alive as long as this writer.
  TLog2(const std::string& fileName, TRecordOutput& output);
  // Flushes the buffered records and closes the file.
  ~TLog2();
  TLog2(const TLog2&) = delete;
  TLog2& operator=(const TLog2&) = delete;

  // Writes all bytes; while ChecksumOn they also go into Checksum.
  void WriteString(const std::string& bytes);

  // Writes every header record, in file order, from main header to unit list, with the
  // header checksum. Throws EDemoHeaderError, before writing anything, when the player
  // count is 0 or above 10.
  void WriteHeader(const TDemoHeaderInfo& info);

  // Writes one packet record; `delayMs` is stored modulo 65536. Returns false, writing
  // nothing, when the stored packet is under 2 bytes or too long for a record.
  bool WritePacketRecord(std::uint32_t delayMs, std::uint8_t sender, const std::string& storedPacket);

  // Stores one run of sub-packets as a packet record: ToRecordForm, then the delay since
  // `lastRecordTick` (32-bit tick arithmetic). `lastRecordTick` moves to `now` only when a
  // record is written. Returns whether one was.
  bool RecordRun(const std::string& run, std::uint8_t sender, bool onlyUnits, std::uint32_t now,
                 std::uint32_t& lastRecordTick);

  std::string FileName;
  std::uint32_t Checksum = demo::kChecksumStart;
  bool ChecksumOn = false;

 private:
  std::unique_ptr<TRecordOutput> FOwnOutput;
  TRecordOutput* FOutput;
};

}  // namespace kvx
