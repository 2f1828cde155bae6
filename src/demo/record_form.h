// The stored form of a game packet in a demo file: the kind byte (3 plain, 4 compressed)
// followed by the packet's sub-packets, with the unit-state sub-packets (0x2C) shortened.
#pragma once
#include <string>

namespace kvx {

// Turns a run of sub-packets (a packet without its 7-byte header) into the stored packet.
// With `onlyUnits` every sub-packet other than 0x2C is dropped. A result of one byte or less
// means "nothing worth storing": the caller writes no record.
//
// Unit-state sub-packets: the first one's game tick goes out once as FE <tick>; each is then
// stored as FF (the 11-byte form whose bytes 7..10 are FF FF 01 00) or as FD <length word>
// <bytes 7..>. Readers restore the ticks by counting up from the last FE. A unit state whose
// tick does not follow that count gets a fresh FE entry so its tick survives, and an 11-byte
// unit state with any other tail keeps the FD form so its bytes survive. A unit state shorter
// than 7 bytes, or one whose length word disagrees with the bytes present, is stored
// unchanged. The demo-only types FD, FE and FF never come from the game; when a peer sends
// them anyway they are dropped, since a reader would take them for stored forms and shift
// the ticks of every later unit state.
std::string ToRecordForm(const std::string& run, bool onlyUnits);
// The same into `stored`, with `scratch` for the work; both keep their capacity for the next
// run, so a recorder that keeps them allocates nothing per packet.
void ToRecordForm(const std::string& run, bool onlyUnits, std::string& stored, std::string& scratch);

}  // namespace kvx
