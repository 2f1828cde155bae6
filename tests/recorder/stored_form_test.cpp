// The recorder's packet path works through buffers it keeps, and the demo writer writes a packet
// record without building it first; the bytes must stay those of the plain, allocating forms:
// the stored packet as the run used to be cut and stored, and the record as PacketRecord lays it out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "demo/demo_format.h"
#include "demo/demo_records.h"
#include "demo/log2.h"
#include "demo/record_form.h"
#include "wire/compress.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx {
namespace {

using namespace demo;

// The stored form as it was first written: the run copied and cut with Split, each piece a
// string of its own, then the whole compressed.
std::string ReferenceRecordForm(const std::string& run, bool onlyUnits) {
  std::string out;
  bool haveTick = false;
  std::uint32_t nextTick = 0;
  std::string rest = run;
  std::string sub;
  while (!rest.empty()) {
    TPacket::Split(rest, false, sub);
    if (sub.empty()) break;
    const std::uint8_t type = GetU8(sub, 0);
    if (type == kUnitStateType && GetU16(sub, kUnitStateLengthOffset) == sub.size() && sub.size() >= kUnitStateAfterTick) {
      const std::uint32_t tick = GetU32(sub, kUnitStateTickOffset);
      if (!haveTick || tick != nextTick) {
        out += static_cast<char>(kTickEntry);
        out.append(sub, kUnitStateTickOffset, kUnitStateTickSize);
        haveTick = true;
      }
      nextTick = tick + 1;
      bool shortTail = sub.size() == kUnitStateShortLength;
      for (std::size_t i = 0; shortTail && i < 4; ++i)
        shortTail = GetU8(sub, kUnitStateAfterTick + i) == kUnitStateShortTail[i];
      if (shortTail) {
        out += static_cast<char>(kShortUnitState);
      } else {
        out += static_cast<char>(kCutUnitState);
        out.append(sub, kUnitStateLengthOffset, 2);
        out.append(sub, kUnitStateAfterTick, std::string::npos);
      }
      continue;
    }
    if (type == kUnitStateType) {
      out += sub;
      continue;
    }
    if (type == kCutUnitState || type == kTickEntry || type == kShortUnitState) continue;
    if (!onlyUnits) out += sub;
  }
  std::string packet(3, '\0');
  packet[0] = static_cast<char>(kStoredPlain);
  packet += out;
  const std::string compressed = CompressPacket(packet);
  std::string stored;
  stored += compressed.empty() ? static_cast<char>(kStoredPlain) : compressed[0];
  if (compressed.size() > 3) stored.append(compressed, 3, std::string::npos);
  return stored;
}

// Runs the game sends and runs a broken peer sends: unit states (both forms, ticks in and out
// of sequence, wrong length words, cut short), chat, the demo's own types, unknown types, and
// runs far over the 10000 bytes a packet carries.
std::string RandomRun(std::mt19937& random, std::size_t targetSize) {
  std::string run;
  std::uint32_t tick = random() % 1000;
  while (run.size() < targetSize) {
    switch (random() % 9) {
      case 0:
      case 1: {
        const bool full = random() % 2 == 0;
        std::string s(full ? 7 + random() % 20 : 11, '\0');
        s[0] = '\x2C';
        PutU16(s, 1, static_cast<std::uint16_t>(random() % 8 == 0 ? random() % 40 : s.size()));
        PutU32(s, 3, random() % 5 == 0 ? random() : tick++);
        if (full) {
          for (std::size_t i = 7; i < s.size(); ++i) s[i] = static_cast<char>(random() % 4 == 0 ? random() : 0);
        } else {
          s.replace(7, 4, random() % 3 == 0 ? std::string("\xFF\xFF\x02\x00", 4) : std::string("\xFF\xFF\x01\x00", 4));
        }
        if (random() % 10 == 0) s.resize(random() % s.size());
        run += s;
        break;
      }
      case 2: {
        std::string chat = "\x05<Player> good game";
        chat.resize(65, '\0');
        run += chat;
        break;
      }
      case 3:
        run += static_cast<char>(0xFD + random() % 3);
        break;
      case 4: {
        std::string hit(9, '\0');
        hit[0] = '\x0B';
        PutU16(hit, 1, static_cast<std::uint16_t>(random()));
        run += hit;
        break;
      }
      default: {
        const std::size_t n = 1 + random() % 30;
        for (std::size_t i = 0; i < n; ++i) run += static_cast<char>(random() % 3 == 0 ? random() : 0);
        break;
      }
    }
  }
  return run;
}

TEST(StoredForm, TheKeptBuffersGiveTheSameBytesAsTheFirstForm) {
  std::mt19937 random(11);
  std::string stored = "left from before", scratch(5000, 'x');
  for (int n = 0; n < 3000; ++n) {
    const std::size_t size = n % 50 == 0 ? 9000 + random() % 3000 : random() % 400;
    const std::string run = RandomRun(random, size);
    const bool onlyUnits = n % 7 == 0;
    ToRecordForm(run, onlyUnits, stored, scratch);
    ASSERT_EQ(HexDump(stored), HexDump(ReferenceRecordForm(run, onlyUnits))) << n;
    ASSERT_EQ(stored, ToRecordForm(run, onlyUnits)) << n;
  }
}

TEST(StoredForm, CompressionAndDecompressionIntoKeptBuffersMatchTheirPlainForms) {
  std::mt19937 random(5);
  std::string compressed = "stale", decompressed(20000, 'y');
  for (int n = 0; n < 500; ++n) {
    std::string packet = "\x03\x00\x00" + RandomRun(random, random() % 2500);
    CompressPacketInto(packet, compressed);
    ASSERT_EQ(compressed, CompressPacket(packet)) << n;
    if (compressed[0] == '\x04') {
      DecompressPacketInto(compressed, decompressed);
      ASSERT_EQ(decompressed, DecompressPacket(compressed)) << n;
      EXPECT_EQ(decompressed.substr(3), packet.substr(3)) << n;
    }
  }
}

TEST(StoredForm, APacketRecordIsWrittenAsPacketRecordLaysItOut) {
  const auto file = std::filesystem::temp_directory_path() / "kvx-stored-form-records.kvx";
  struct Case {
    std::uint32_t delay;
    std::uint8_t sender;
    std::string stored;
    bool written;
  };
  const std::vector<Case> cases{
      {0, 1, "\x03\x05hello", true},
      {65535, 10, std::string("\x04\x00\x01", 3), true},
      {70000, 3, "\x03\x01", true},                              // the delay is stored modulo 65536
      {5, 2, "\x03", false},                                      // nothing worth a record
      {5, 2, std::string(kMaxRecordLength - kPacketFixedSize, '\x03'), true},
      {5, 2, std::string(kMaxRecordLength - kPacketFixedSize + 1, '\x03'), false},  // too long for a record
  };
  std::string expected;
  {
    TLog2 writer(file.string());
    writer.ChecksumOn = true;
    std::uint32_t checksum = writer.Checksum;
    for (const Case& c : cases) {
      EXPECT_EQ(writer.WritePacketRecord(c.delay, c.sender, c.stored), c.written);
      const std::string record = PacketRecord(static_cast<std::uint16_t>(c.delay & 0xFFFF), c.sender, c.stored);
      EXPECT_EQ(record.empty(), !c.written);
      expected += record;
      checksum = Crc32Buffer(checksum, record.data(), record.size());
    }
    EXPECT_EQ(writer.Checksum, checksum);
  }
  std::string written;
  {
    std::ifstream in(file, std::ios::binary);  // closed before the removal, as Windows wants
    written.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_TRUE(written == expected);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace kvx
