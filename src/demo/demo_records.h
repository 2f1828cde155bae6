// Builders of the demo file's records as byte strings. Each result is one complete record:
// its first two bytes hold the record's own length (low byte first). Texts that would make a
// record longer than a record can be (65535 bytes) are cut so the record still fits.
#pragma once
#include <cstdint>
#include <string>

#include "demo/demo_format.h"

namespace kvx {

// Two placeholder bytes to build a record on; FinishRecord stores the length in them.
std::string StartRecord();
// Stores record.size() in the first two bytes. The caller keeps the record within 65535 bytes.
void FinishRecord(std::string& record);
// The longest text that fits behind `fixedSize` bytes of a record.
std::string FitText(const std::string& text, std::size_t fixedSize);

std::string MainHeaderRecord(std::uint8_t playerCount, std::uint16_t maxUnits, const std::string& mapName,
                             std::uint16_t version = demo::kWrittenVersion);
std::string ExtraCountRecord(std::uint32_t count);
std::string ExtraHeaderRecord(std::uint32_t kind, const std::string& data);
std::string PlayerRecord(std::uint8_t number, std::uint8_t side, std::uint8_t position, const std::string& name);
// A status packet that cannot fit is stored empty rather than cut: a cut wire packet would
// not decode.
std::string PlayerStatusRecord(std::uint8_t position, const std::string& statusWirePacket);
// The 14-byte entry that closes the unit list: 1A 09 <checksum> FF FF FF FF 01 00 00 00.
std::string ChecksumEntry(std::uint32_t headerChecksum);
// Whole 14-byte entries of `unitList` (a trailing partial entry is dropped, and entries past
// what a record can hold), then the checksum entry.
std::string UnitListRecord(const std::string& unitList, std::uint32_t headerChecksum);
// Empty when the stored packet is shorter than 2 bytes or too long for a record: such a
// packet is not written at all rather than written cut.
std::string PacketRecord(std::uint16_t delay, std::uint8_t sender, const std::string& storedPacket);

}  // namespace kvx
