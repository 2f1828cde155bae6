/*
 * Writes a demo file as a sequence of records to a TRecordOutput: a buffered file it owns, or an
 * output the caller supplies. WriteHeader emits the header records in a fixed order while
 * ChecksumOn feeds each one into the running CRC. It then stores that CRC in the unit-list record
 * and turns checksumming off. Packet records follow through RecordRun, which converts a run with
 * ToRecordForm and hands it to WritePacketRecord to be framed with length, delay and sender.
 */
#include "demo/log2.h"

#include "demo/demo_records.h"
#include "demo/record_form.h"
#include "wire/textdata.h"

namespace kvx {

using namespace demo;

namespace {

// The output owned by the file-name constructor; each record goes straight into its stream.
class TBufferedFileOutput final : public TRecordOutput {
 public:
  explicit TBufferedFileOutput(const std::string& fileName) : FStream(fileName, TFileMode::Create) {}
  void Write(const void* data, std::size_t count) override { FStream.Write(data, count); }

 private:
  TBufStream FStream;
};

}  // namespace

// FOwnOutput is declared before FOutput, so it already holds the new output when get() is taken.
TLog2::TLog2(const std::string& fileName)
    : FileName(fileName), FOwnOutput(std::make_unique<TBufferedFileOutput>(fileName)), FOutput(FOwnOutput.get()) {}

TLog2::TLog2(const std::string& fileName, TRecordOutput& output) : FileName(fileName), FOutput(&output) {}

TLog2::~TLog2() = default;

void TLog2::WriteString(const std::string& bytes) {
  if (bytes.empty()) return;
  FOutput->Write(bytes.data(), bytes.size());
  if (ChecksumOn) Checksum = Crc32Buffer(Checksum, bytes.data(), bytes.size());
}

void TLog2::WriteHeader(const TDemoHeaderInfo& info) {
  const std::size_t n = info.Players.size();
  if (n < kMinPlayers || n > kMaxPlayers)
    throw EDemoHeaderError("A demo file holds 1 to 10 players, not " + std::to_string(n));

  ChecksumOn = true;
  WriteString(MainHeaderRecord(static_cast<std::uint8_t>(n), info.MaxUnits, info.MapName));
  WriteString(ExtraCountRecord(static_cast<std::uint32_t>(n) + kExtraCountBase));
  WriteString(ExtraHeaderRecord(kExtraLobbyChat, info.LobbyChat));
  WriteString(ExtraHeaderRecord(kExtraVersion, info.VersionText));
  WriteString(ExtraHeaderRecord(kExtraDate, info.DateText));
  WriteString(ExtraHeaderRecord(kExtraCreateMode, info.CreateMode));
  for (const TDemoPlayerInfo& p : info.Players) WriteString(ExtraHeaderRecord(kExtraAddress, XorText(p.Address)));
  for (std::size_t i = 0; i < n; ++i) {
    const TDemoPlayerInfo& p = info.Players[i];
    // Records are numbered 1 to n by their position in Players; p.Number is stored beside that
    // position, not in place of it.
    WriteString(PlayerRecord(p.Number, p.Side, static_cast<std::uint8_t>(i + 1), p.Name));
  }
  for (std::size_t i = 0; i < n; ++i)
    WriteString(PlayerStatusRecord(static_cast<std::uint8_t>(i + 1), info.Players[i].StatusPacket));
  // The CRC covers every record since ChecksumOn was set, up to the player statuses; switching it
  // off keeps the unit-list record and all later packet records out of it.
  const std::uint32_t headerChecksum = Checksum;
  ChecksumOn = false;
  WriteString(UnitListRecord(info.UnitList, headerChecksum));
}

bool TLog2::WritePacketRecord(std::uint32_t delayMs, std::uint8_t sender, const std::string& storedPacket) {
  // The bytes of PacketRecord, written without building the record first (one per packet).
  if (storedPacket.size() < kMinStoredPacket || storedPacket.size() > kMaxRecordLength - kPacketFixedSize)
    return false;
  const std::size_t length = kPacketFixedSize + storedPacket.size();
  const std::uint16_t delay = static_cast<std::uint16_t>(delayMs & 0xFFFFu);
  // Little-endian length (head included) and delay, then the sender; a delayMs of 70000 is stored
  // as 4464.
  const char head[kPacketFixedSize] = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                                       static_cast<char>(delay & 0xFF), static_cast<char>(delay >> 8),
                                       static_cast<char>(sender)};
  FOutput->Write(head, sizeof head);
  FOutput->Write(storedPacket.data(), storedPacket.size());
  if (ChecksumOn) {
    Checksum = Crc32Buffer(Checksum, head, sizeof head);
    Checksum = Crc32Buffer(Checksum, storedPacket.data(), storedPacket.size());
  }
  return true;
}

bool TLog2::RecordRun(const std::string& run, std::uint8_t sender, bool onlyUnits, std::uint32_t now,
                      std::uint32_t& lastRecordTick) {
  const std::string stored = ToRecordForm(run, onlyUnits);
  if (stored.size() < kMinStoredPacket) return false;
  // Unsigned subtraction survives tick wrap-around: now 5 after lastRecordTick 0xFFFFFFFE gives 7.
  // On failure lastRecordTick stays put, so the next record's delay also spans this run.
  if (!WritePacketRecord(now - lastRecordTick, sender, stored)) return false;
  lastRecordTick = now;
  return true;
}

}  // namespace kvx
