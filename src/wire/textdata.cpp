/*
 * Helpers shared by the log and packet code: fixed-width hex text, a dump with '$' before each
 * byte and the parser that reads such text back, little-endian reads and writes on string buffers,
 * a bit reader, a table-driven CRC-32 step, and cleanups for names and paths. The integer and bit
 * readers give 0 for bytes past the end of their string instead of failing.
 */
#include "wire/textdata.h"

#include <array>

namespace kvx {

std::string HexDigits(std::uint32_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(digits > 0 ? static_cast<std::size_t>(digits) : 0, '0');
  // Fills from the right, four bits per digit; bits left over mark the text, e.g. 0x1A3 with two
  // digits gives "A3(overflow)".
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  if (value != 0) out += "(overflow)";
  return out;
}

// Callers only hand in buffers they own, so a read fault cannot happen here; a null
// buffer with a length is the one unreadable case we can see, and gets the address form.
std::string HexDump(const void* buffer, std::size_t length) {
  if (length == 0) return {};
  if (buffer == nullptr)
    return HexDigits(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer)), 8) +
           " <illegal to read this>";
  const auto* p = static_cast<const unsigned char*>(buffer);
  std::string out;
  // Three characters per byte, e.g. the bytes 0x0A, 0xFF give "$0A$FF".
  out.reserve(length * 3);
  for (std::size_t i = 0; i < length; ++i) {
    out += '$';
    out += HexDigits(p[i], 2);
  }
  return out;
}

std::string HexDump(const std::string& bytes) { return HexDump(bytes.data(), bytes.size()); }

namespace {
// Only capital hex digits count; a lowercase a-f passes through as an ordinary character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass of the dollar-sign state machine; `emit` receives each decoded byte.
template <typename Emit>
void DecodeHexText(const std::string& text, Emit emit) {
  // State 0 copies text, 1 follows a '$', 2 holds the first digit; "$$" gives '$' and "$4A" the
  // byte 0x4A.
  int state = 0;
  int pending = 0;
  for (char c : text) {
    int v = HexValue(c);
    if (c == '$') {
      if (state == 1) {
        emit('$');
        state = 0;
      } else {
        state = 1;
      }
    } else if (v >= 0) {
      if (state == 0) {
        emit(c);
      } else if (state == 1) {
        pending = v;
        state = 2;
      } else {
        emit(static_cast<char>(pending * 16 + v));
        state = 0;
      }
    } else {
      // Any other character is copied without touching the state, so "$x41" yields 'x' then the
      // byte 0x41; a '$' or '$4' at the very end yields nothing.
      emit(c);
    }
  }
}
}  // namespace

// Runs the same machine as HexTextToBytes, so it equals the size of that result.
std::size_t HexTextLength(const std::string& text) {
  std::size_t n = 0;
  DecodeHexText(text, [&](char) { ++n; });
  return n;
}

std::string HexTextToBytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  DecodeHexText(text, [&](char c) { out += c; });
  return out;
}

std::string BytesToString(const void* buffer, std::size_t length) {
  if (length == 0 || buffer == nullptr) return {};
  return std::string(static_cast<const char*>(buffer), length);
}

std::uint32_t GetBits(const std::string& text, std::uint32_t pos, int count) {
  std::uint32_t result = 0;
  if (count > 32) count = 32;
  for (int j = 0; j < count; ++j) {
    // Bits count from the lowest bit of byte 0: pos 6 with count 4 takes bits 6-7 of byte 0, then
    // bits 0-1 of byte 1, into result bits 0-3.
    std::uint64_t bit = static_cast<std::uint64_t>(pos) + static_cast<std::uint64_t>(j);
    std::uint64_t byte = bit / 8;
    // Bits past the end read as 0; count is capped at 32, and a count of 0 or less returns 0.
    if (byte >= text.size()) break;
    if ((static_cast<unsigned char>(text[byte]) >> (bit % 8)) & 1u) result |= 1u << j;
  }
  return result;
}

std::string AddTrailingBackslash(const std::string& path) {
  // Bytes up to 0x20 count as blank, control characters included; "  C:\demo " becomes "C:\demo\"
  // and an all-blank path gives an empty string.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t b = 0, e = path.size();
  while (b < e && blank(path[b])) ++b;
  while (e > b && blank(path[e - 1])) --e;
  if (b == e) return {};
  std::string out = path.substr(b, e - b);
  if (out.back() != '\\') out += '\\';
  return out;
}

std::string XorText(const std::string& text) {
  std::string out = text;
  // XOR with one key byte, so applying it twice gives the text back.
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) ^ kXorTextKey);
  return out;
}

namespace {
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr auto kCrcTable = MakeCrcTable();
}  // namespace

std::uint32_t Crc32Update(std::uint8_t byte, std::uint32_t crc) {
  // No inversion at either end: the caller picks the start value and any final complement, and
  // Crc32Buffer matches this step applied byte by byte.
  return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

std::uint32_t Crc32Buffer(std::uint32_t start, const void* buffer, std::size_t length) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  std::uint32_t crc = start;
  for (std::size_t i = 0; i < length; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::string AsciiLowerCase(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string SafeFileName(const std::string& text) {
  // Letters, digits and these marks stay; everything else, including path separators, ':', '*',
  // '?' and any byte of 0x80 or more, becomes '_'.
  static const std::string kAllowed = " !\"#%'()+,-.0123456789;=@[]_|";
  std::string out = text;
  for (char& c : out) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || kAllowed.find(c) != std::string::npos;
    if (!ok) c = '_';
  }
  return out;
}

std::uint8_t GetU8(const std::string& s, std::size_t at) {
  return at < s.size() ? static_cast<std::uint8_t>(s[at]) : 0;
}
std::uint16_t GetU16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(GetU8(s, at) | (GetU8(s, at + 1) << 8));
}
std::uint32_t GetU32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(GetU16(s, at)) | (static_cast<std::uint32_t>(GetU16(s, at + 2)) << 16);
}
// Unlike the readers, the writers do not check bounds: offsets at..at+1 (at..at+3 for PutU32) must
// already exist.
void PutU16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void PutU32(std::string& s, std::size_t at, std::uint32_t v) {
  PutU16(s, at, static_cast<std::uint16_t>(v & 0xFFFF));
  PutU16(s, at + 2, static_cast<std::uint16_t>(v >> 16));
}
void AppendU16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void AppendU32(std::string& s, std::uint32_t v) {
  AppendU16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  AppendU16(s, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace kvx
