// The game's sub-packets as the scripted client builds them: battle room, loading and play.
// Field offsets the recorder and the replayer read are fixed by the protocol; every byte they
// do not read is a choice of the scripted client (zero unless said otherwise).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvx::sim {

// ---- battle room -----------------------------------------------------------------------------
struct TStatusFields {
  std::string MapName;          // offset 1, zero-terminated (at most 63 characters kept)
  std::uint32_t PlayerId = 0;   // 145 and 187
  std::uint8_t Side = 0;        // 150
  std::uint8_t Colour = 0;      // 151
  std::uint8_t Flags1 = 0;      // 156: 0x40 watcher, 0x20 ready
  std::uint8_t Flags2 = 0;      // 157
  std::uint8_t CdMode = 0;      // 158
  std::uint16_t UnitLimit = 0;  // 166
  std::uint8_t RecorderByte = 0;  // 181
};
inline constexpr std::uint8_t kWatcherFlag = 0x40;
inline constexpr std::uint8_t kReadyFlag = 0x20;
inline constexpr std::size_t kStatusLength = 192;

std::string StatusSubPacket(const TStatusFields& fields);
TStatusFields ReadStatus(const std::string& sub);  // fields of a 0x20 sub-packet (short ones read as 0)

// 1A sub-packets of the unit-list exchange (14 bytes).
std::string UnitListStart();                                     // 1A 00 ...
std::string UnitPresence(std::uint32_t unitId, bool enabled, std::uint16_t value);  // 1A 03
std::string UnitChecksum(std::uint32_t unitId, std::uint32_t crc);                  // 1A 02
std::string UnitAck(std::uint16_t count);                                           // 1A 04
std::string Ping(std::uint32_t a, std::uint32_t b, std::uint32_t c);               // 02 (13)
std::string HostSlot(std::uint8_t slot);                                            // 18 k
std::string Alliance(std::uint32_t from, std::uint32_t to, bool allied);            // 23 (14)
// 05 followed by the text padded with zeros to 64 bytes (cut at 64).
std::string Chat(const std::string& text);
// The game's chat line: "<Name> text".
std::string ChatLine(const std::string& name, const std::string& text);

// ---- loading ---------------------------------------------------------------------------------
std::string LoadingStart();                  // 08 06
std::string Progress(std::uint8_t percent);  // 2A p 06
std::string StartGame();                     // 15

// ---- play ------------------------------------------------------------------------------------
// An existing unit's state: 2C, length, tick, FF FF, 00, then value and state packed from bit 2
// of bytes 10..13, then filler up to `length` (at least 14).
std::string UnitState(std::uint32_t tick, std::uint16_t value, std::uint8_t state, int length);
// No unit at this id: 2C 0B 00 tick FF FF 01 00.
std::string MissingUnitState(std::uint32_t tick);
std::string UnitCreate(std::uint16_t unitType, std::uint16_t unit, std::int16_t x, std::int16_t y,
                       std::int16_t z);                                        // 09 (23)
std::string UnitFinished(std::uint16_t unit);                                  // 12 (5)
std::string Damage(std::uint16_t unit, std::uint16_t attacker, std::uint16_t amount);  // 0B (9)
std::string Death(std::uint16_t unit, std::uint32_t killer);                   // 0C (11)
struct TStatsFields {
  std::uint32_t PlayerId = 0;
  std::uint32_t Counters[4]{};  // longs at 18, 22, 26, 30
  float EnergyTotal = 0;        // 34
  float EnergyStorage = 0;      // 38
  float EnergyMax = 0;          // 42
  float MetalTotal = 0;         // 46
  float MetalStorage = 0;       // 50
  float MetalMax = 0;           // 54
};
std::string Statistics(const TStatsFields& fields);                            // 28 (58)
// 16: byte 1 = 2 metal / 1 energy, 5..8 receiver, 9..12 giver, 13..16 amount.
std::string Share(bool metal, std::uint32_t receiver, std::uint32_t giver, float amount);
std::string Pause(bool paused);          // 19 00 01 / 19 00 00
std::string SpeedRequest(std::uint8_t speed);  // 19 01 v (10 is normal speed)

// ---- reading ---------------------------------------------------------------------------------
// A run cut into sub-packets by the game's length table (the last one takes the rest when its
// type is unknown or it is cut short).
std::vector<std::string> SplitRun(const std::string& run);
void PutFloat(std::string& s, std::size_t at, float value);
float GetFloat(const std::string& s, std::size_t at);

}  // namespace kvx::sim
