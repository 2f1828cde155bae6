/*
 * Builds each record the same way: StartRecord gives two zero bytes, the fields are appended in
 * the order the layout gives, and FinishRecord writes the final size into those two bytes.
 * Variable texts go through FitText, so the size stays within 65535 and fits the 16-bit length.
 */
#include "demo/demo_records.h"

#include "wire/textdata.h"

namespace kvx {

using namespace demo;

std::string StartRecord() { return std::string(kRecordLengthSize, '\0'); }

void FinishRecord(std::string& record) {
  // A string shorter than 2 bytes is padded first so the length has room; such a record then
  // stores length 2.
  if (record.size() < kRecordLengthSize) record.resize(kRecordLengthSize, '\0');
  PutU16(record, kRecordLengthOffset, static_cast<std::uint16_t>(record.size()));
}

std::string FitText(const std::string& text, std::size_t fixedSize) {
  // A fixed part that already fills the record leaves no room, so the text becomes empty.
  if (fixedSize >= kMaxRecordLength) return std::string();
  // Example: behind the 15-byte main header, room is 65535 - 15 = 65520 bytes of map name.
  const std::size_t room = kMaxRecordLength - fixedSize;
  return text.size() <= room ? text : text.substr(0, room);
}

std::string MainHeaderRecord(std::uint8_t playerCount, std::uint16_t maxUnits, const std::string& mapName,
                             std::uint16_t version) {
  std::string r = StartRecord();
  // The 7 magic letters and the zero byte below make up the 8-byte magic field.
  r.append(kMagic, kMagicLetters);
  r += '\0';
  AppendU16(r, version);
  r += static_cast<char>(playerCount);
  AppendU16(r, maxUnits);
  r += FitText(mapName, kMainHeaderFixedSize);
  FinishRecord(r);
  return r;
}

std::string ExtraCountRecord(std::uint32_t count) {
  std::string r = StartRecord();
  AppendU32(r, count);
  FinishRecord(r);
  return r;
}

std::string ExtraHeaderRecord(std::uint32_t kind, const std::string& data) {
  std::string r = StartRecord();
  AppendU32(r, kind);
  r += FitText(data, kExtraFixedSize);
  FinishRecord(r);
  return r;
}

std::string PlayerRecord(std::uint8_t number, std::uint8_t side, std::uint8_t position, const std::string& name) {
  std::string r = StartRecord();
  r += static_cast<char>(number);
  r += static_cast<char>(side);
  r += static_cast<char>(position);
  r += FitText(name, kPlayerFixedSize);
  FinishRecord(r);
  return r;
}

std::string PlayerStatusRecord(std::uint8_t position, const std::string& statusWirePacket) {
  std::string r = StartRecord();
  r += static_cast<char>(position);
  // Up to 65532 bytes fit behind the 3 fixed bytes; anything longer is dropped whole.
  if (statusWirePacket.size() <= kMaxRecordLength - kStatusFixedSize) r += statusWirePacket;
  FinishRecord(r);
  return r;
}

std::string ChecksumEntry(std::uint32_t headerChecksum) {
  std::string e;
  e += static_cast<char>(kUnitListSubPacketType);
  e += static_cast<char>(kChecksumEntrySubType);
  AppendU32(e, headerChecksum);
  AppendU32(e, kChecksumEntryMarker);
  AppendU32(e, kChecksumEntryOne);
  return e;
}

std::string UnitListRecord(const std::string& unitList, std::uint32_t headerChecksum) {
  // One entry's room is held back for the checksum entry: (65535 - 2 - 14) / 14 = 4679 entries, so
  // the record is at most 2 + 4679 * 14 + 14 = 65522 bytes.
  constexpr std::size_t kMaxEntries =
      (kMaxRecordLength - kUnitListEntriesOffset - kUnitEntrySize) / kUnitEntrySize;
  std::size_t entries = unitList.size() / kUnitEntrySize;
  if (entries > kMaxEntries) entries = kMaxEntries;
  std::string r = StartRecord();
  r.append(unitList, 0, entries * kUnitEntrySize);
  r += ChecksumEntry(headerChecksum);
  FinishRecord(r);
  return r;
}

std::string PacketRecord(std::uint16_t delay, std::uint8_t sender, const std::string& storedPacket) {
  // The record is 5 bytes plus the packet, so the packet may be at most 65530 bytes.
  if (storedPacket.size() < kMinStoredPacket || storedPacket.size() > kMaxRecordLength - kPacketFixedSize)
    return std::string();
  std::string r = StartRecord();
  AppendU16(r, delay);
  r += static_cast<char>(sender);
  r += storedPacket;
  FinishRecord(r);
  return r;
}

}  // namespace kvx
