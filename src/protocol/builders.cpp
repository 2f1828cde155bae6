/*
 * Reads and writes the fields of typed game packets held in TPacket::Data, with each field offset
 * counted from the start of the sub-packet at kFirstSubPacket. The 32-bit getters and IsWatcher
 * check the length and give 0 or false past the end. Setters first zero-extend a short packet to
 * its full sub-packet length before writing. Constructors build a fresh packet from a type and a
 * field string through TPacket::CreateWithType.
 */
#include "protocol/builders.h"

#include "wire/logging.h"
#include "wire/textdata.h"

namespace kvx {

namespace {

// Turns a field offset within the sub-packet into an index into Data; for example, field 1 sits at
// kFirstSubPacket + 1.
constexpr std::size_t At(std::size_t subPacketOffset) { return kFirstSubPacket + subPacketOffset; }

// True only when all width bytes of the field are present.
bool Has(const TPacket& p, std::size_t subPacketOffset, std::size_t width) {
  return p.Data.size() >= At(subPacketOffset) + width;
}

// Makes room for a write: a short packet is extended with zeros to its full sub-packet.
void EnsureLength(TPacket& p, std::size_t subPacketLength) {
  // Only grows the packet; a longer packet keeps its extra bytes.
  if (p.Data.size() < At(subPacketLength)) p.Data.resize(At(subPacketLength), '\0');
}

// A missing or partly present field reads as 0, which cannot be told apart from a stored zero.
std::uint32_t ReadU32(const TPacket& p, std::size_t at) { return Has(p, at, 4) ? GetU32(p.Data, At(at)) : 0; }

TPacket WithType(std::uint8_t type, const std::string& data) { return TPacket::CreateWithType(type, data); }

std::string IdAndNumber(std::uint32_t id, int number) {
  std::string d;
  AppendU32(d, id);
  // Only the low byte of number is kept; for example, 257 is sent as 1.
  d += static_cast<char>(number & 0xFF);
  return d;
}

}  // namespace

// ---- TIdent -----------------------------------------------------------------------------

std::uint32_t TIdent::GetPlayerId() const { return ReadU32(*this, kPlayerIdAt); }

// The id is written to both of its places so the two copies agree.
void TIdent::SetPlayerId(std::uint32_t id) {
  EnsureLength(*this, kLength);
  PutU32(Data, At(kPlayerId2At), id);
  PutU32(Data, At(kPlayerIdAt), id);
}

void TIdent::SetFlags1Bit7(bool on) {
  EnsureLength(*this, kLength);
  auto v = static_cast<std::uint8_t>(Data[At(kFlags1At)]);
  // Sets or clears only kRecordedBit and leaves the other bits of the first flags byte as they
  // were.
  Data[At(kFlags1At)] = static_cast<char>(on ? (v | kRecordedBit) : (v & ~kRecordedBit));
}

void TIdent::SetFlags2Bit5(bool on) {
  EnsureLength(*this, kLength);
  auto v = static_cast<std::uint8_t>(Data[At(kFlags2At)]);
  Data[At(kFlags2At)] = static_cast<char>(on ? (v | kNoCheatBit) : (v & ~kNoCheatBit));
}

void TIdent::SetFlags2To8() {
  EnsureLength(*this, kLength);
  // Overwrites the whole second flags byte, not a single bit.
  Data[At(kFlags2At)] = 8;
}

bool TIdent::IsWatcher() const {
  // A packet too short to hold the flags byte is never a watcher.
  if (!Has(*this, kFlags1At, 1)) return false;
  return (GetU8(Data, At(kFlags1At)) & kWatcherBit) != 0;
}

bool TIdent::IsReady() const {
  std::string status;
  // Logs the five status bytes as raw characters before testing kReadyBit.
  for (std::size_t i = 0; i < 5; ++i) status += static_cast<char>(GetU8(Data, At(kStatusBytesAt + i)));
  Log.Add(status);
  return (GetU8(Data, At(kFlags1At)) & kReadyBit) != 0;
}

// ---- TIdent2 ----------------------------------------------------------------------------

TIdent2::TIdent2(const std::vector<std::uint32_t>& ids) {
  std::string d;
  // Always writes exactly kSlots ids, padding with 0 when fewer are given and dropping any beyond
  // kSlots.
  for (std::size_t i = 0; i < kSlots; ++i) AppendU32(d, i < ids.size() ? ids[i] : 0);
  Data = WithType(kType, d).Data;
}

void TIdent2::AddId(std::uint32_t id) {
  EnsureLength(*this, kLength);
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    // A zero id marks a free slot, so adding 0 changes nothing. When every slot is taken, the id
    // is dropped without notice.
    if (GetU32(Data, At(1 + 4 * slot)) == 0) {
      PutU32(Data, At(1 + 4 * slot), id);
      return;
    }
  }
}

// Slot k is the 32-bit field at 1 + 4k; slots out of range read as 0.
std::uint32_t TIdent2::GetId(std::size_t slot) const { return slot < kSlots ? ReadU32(*this, 1 + 4 * slot) : 0; }

// ---- TIdent3 / TPlayerNo -------------------------------------------------------------------

TIdent3::TIdent3(std::uint32_t id, int number) { Data = WithType(kType, IdAndNumber(id, number)).Data; }
std::uint32_t TIdent3::GetPlayerId() const { return ReadU32(*this, 1); }
std::uint8_t TIdent3::GetNumber() const { return GetU8(Data, At(5)); }

TPlayerNo::TPlayerNo(std::uint32_t id, int number) { Data = WithType(kType, IdAndNumber(id, number)).Data; }
std::uint32_t TPlayerNo::GetPlayerId() const { return ReadU32(*this, 1); }
std::uint8_t TPlayerNo::GetNumber() const { return GetU8(Data, At(5)); }

// ---- TChat --------------------------------------------------------------------------------

TChat::TChat(const std::string& text) {
  // The text is cut to kTextSize and zero-padded to exactly that size, so every chat body has the
  // same length.
  std::string d = text.substr(0, kTextSize);
  d.resize(kTextSize, '\0');
  Data = WithType(kType, d).Data;
}

std::string TChat::GetText() const {
  if (Data.size() <= At(1)) return std::string();
  // Takes at most kTextSize bytes and stops at the first zero, which is where the constructor's
  // padding starts.
  std::string text = Data.substr(At(1), kTextSize);
  const std::size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

// ---- TPing --------------------------------------------------------------------------------

TPing::TPing(std::uint32_t c, std::uint32_t a, std::uint32_t b) {
  // Stored in the order a, b, c even though the constructor takes c first; GetPingA, GetPingB and
  // GetPingC read them back at fields 1, 5 and 9.
  std::string d;
  AppendU32(d, a);
  AppendU32(d, b);
  AppendU32(d, c);
  Data = WithType(kType, d).Data;
}

std::uint32_t TPing::GetPingA() const { return ReadU32(*this, 1); }
std::uint32_t TPing::GetPingB() const { return ReadU32(*this, 5); }
std::uint32_t TPing::GetPingC() const { return ReadU32(*this, 9); }

// ---- TUnit --------------------------------------------------------------------------------

std::uint8_t TUnit::GetSubType() const { return GetU8(Data, At(1)); }
std::uint32_t TUnit::GetUnitId() const { return ReadU32(*this, 6); }
// The ack count and the CRC read the same bytes starting at field 10, as 16 and 32 bits
// respectively.
std::uint16_t TUnit::GetAckCount() const { return Has(*this, 10, 2) ? GetU16(Data, At(10)) : 0; }
std::uint32_t TUnit::GetUnitCrc() const { return ReadU32(*this, 10); }

// ---- TProgress ------------------------------------------------------------------------------

TProgress::TProgress(int percent) {
  std::string d;
  // Only the low byte of percent is kept, and the 06 byte follows it.
  d += static_cast<char>(percent & 0xFF);
  d += '\x06';
  Data = WithType(kType, d).Data;
}

std::uint8_t TProgress::GetPercent() const { return GetU8(Data, At(1)); }

}  // namespace kvx
