// The fixed packets the replayer sends, each built fresh from its byte form. Values marked
// "16-bit" are sent little-endian and taken modulo 65536.
#pragma once
#include <cstdint>
#include <optional>

#include "wire/packet.h"

namespace kvx {

// Participant numbers travel as one hex digit, so only 0..15 can be formed. Beyond that no
// packet is built (nullopt): the caller must refuse the watcher rather than send a wrong slot.
inline constexpr int kMaxParticipantDigit = 15;

// 18 k: the watcher's participant index k counted from 0.
std::optional<TPacket> PlayerSlotPacket(int participantIndex);
// 1A followed by 13 zero bytes.
TPacket SyncStartPacket();
// 1A 03 00 00 00 00 <unit id> <p> <q> (p and q 16-bit).
TPacket UnitEntryPacket(std::uint32_t unitId, std::uint16_t p, std::uint16_t q);
// 15
TPacket StartGamePacket();
// 1E k: the watcher's participant number k counted from 1.
std::optional<TPacket> LoadedSlotPacket(int participantNumber);
// FA 06: tells a watching game it is watching a replay.
TPacket LaunchPacketA();
// 08 06
TPacket LaunchPacketB();
// 06 06
TPacket KeepAlivePacket();
// 1B <player id> 06
TPacket PlayerOutPacket(std::uint32_t playerId);
// 0B <unit> 01 00 3C 70 C1 01
TPacket UnitHitPacket(std::uint16_t unit);
// 0C <unit> FF FF FF FF 00 00 64 13
TPacket UnitKillPacket(std::uint16_t unit);
// The template's own value bytes at 11..12 (what ".SONAR" sends).
inline constexpr std::uint16_t kGiftTemplateValue = 0x0146;
// 14 <unit> <receiving player id> 00 00 00 00 <value> 00 00 00 00 64 7E 00 00 00 00 00
TPacket UnitGiftPacket(std::uint16_t unit, std::uint32_t receiverId, std::uint16_t value = kGiftTemplateValue);
// 09 <unit type> <unit> 00 00 <x> 00 00 02 00 00 00 90 00 00 00 E9 74 00 00
TPacket SonarCreatePacket(std::uint16_t unitType, std::uint16_t unit, std::uint16_t x);
// 11 <unit> 01
TPacket SonarFinishPacket(std::uint16_t unit);
// 29 01 00
TPacket GameEndPacketA();
// 29 01 01
TPacket GameEndPacketB();
// "*d" repeated `count` times (none for 0 or less). The repetitions are capped so the body
// stays within the game's 10000-byte packet body.
inline constexpr int kMaxFloodRepeats = static_cast<int>(kMaxBody / 2);
TPacket FloodTestPacket(int count);

}  // namespace kvx
