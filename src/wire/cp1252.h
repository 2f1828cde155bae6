// Code page 1252, the game's character set: its bytes as Unicode code points and as UTF-8.
#pragma once
#include <cstdint>
#include <string>

namespace kvx::wire {

// The code point of one code page 1252 byte; the five bytes it leaves undefined map to the C1
// controls of the same value.
std::uint32_t Cp1252CodePoint(unsigned char b);

// Appends one code point (below U+10000, which is all code page 1252 reaches) as UTF-8.
void AppendUtf8(std::string& out, std::uint32_t cp);

// Code page 1252 text as UTF-8.
std::string Cp1252ToUtf8(const std::string& text);

}  // namespace kvx::wire

namespace kvx::wire {

// Code page 1252 text with every capital letter made small (A-Z, the accented capitals
// 0xC0-0xDE but 0xD7, and the capitals 0x8A, 0x8C, 0x8E, 0x9F), the way to compare names and
// texts without regard to case as the game shows them.
std::string Cp1252Lower(const std::string& text);

}  // namespace kvx::wire
