// Text, hex and checksum helpers shared by the recorder and the replayer.
// Byte strings are std::string: one byte per character (code page 1252), zero bytes allowed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvx {

// The one-byte key of XorText. Both deliverables must use the same value: the
// recorder applies it when writing the per-player address records, the replayer when reading.
inline constexpr std::uint8_t kXorTextKey = 0x5A;

// N upper-case hex digits of the low 4*N bits; "(overflow)" follows when bits are left over.
std::string HexDigits(std::uint32_t value, int digits);
// "$" plus two hex digits per byte.
std::string HexDump(const void* buffer, std::size_t length);
std::string HexDump(const std::string& bytes);
// Dollar-sign notation: "$4A" is one byte, "$$" a literal "$", anything else copied.
std::size_t HexTextLength(const std::string& text);
std::string HexTextToBytes(const std::string& text);
std::string BytesToString(const void* buffer, std::size_t length);
// Bit j of the result is bit pos+j of the text (bit 0 = LSB of byte 0); bits past the end read 0.
std::uint32_t GetBits(const std::string& text, std::uint32_t pos, int count);
std::string AddTrailingBackslash(const std::string& path);
std::string XorText(const std::string& text);
std::uint32_t Crc32Update(std::uint8_t byte, std::uint32_t crc);
std::uint32_t Crc32Buffer(std::uint32_t start, const void* buffer, std::size_t length);
// Letters A-Z as a-z; for names the system compares without case (registry, file names).
std::string AsciiLowerCase(const std::string& text);
// Every character outside the safe set becomes "_"; the length stays.
std::string SafeFileName(const std::string& text);

// Little-endian field helpers over byte strings. Reads past the end give 0 for the missing bytes.
std::uint8_t GetU8(const std::string& s, std::size_t at);
std::uint16_t GetU16(const std::string& s, std::size_t at);
std::uint32_t GetU32(const std::string& s, std::size_t at);
void PutU16(std::string& s, std::size_t at, std::uint16_t v);  // s must be long enough
void PutU32(std::string& s, std::size_t at, std::uint32_t v);  // s must be long enough
void AppendU16(std::string& s, std::uint16_t v);
void AppendU32(std::string& s, std::uint32_t v);

}  // namespace kvx
