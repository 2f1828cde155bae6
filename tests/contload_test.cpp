/*
 * Tests TContLoad, which serves the packet records of a demo file block by block. TSaveFile scans
 * the file and builds a block index of (FilePosition, FirstMove) entries: a block closes after the
 * record that takes its bytes past 50000, and a last entry marks the end of the records.
 * GetMove(n) loads the block holding move n, seeking back or forward as needed, and returns
 * nullptr past MoveCount. A file that no longer matches the index, or an index that is
 * inconsistent, raises EDemoReadError. Each demo here is generated so that every move's stored
 * bytes identify it.
 */
#include "demo/contload.h"

#include <gtest/gtest.h>

#include <random>

#include "reader_fixtures.h"
#include "wire/logging.h"
#include "demo/savefile.h"

using namespace kvx;
using namespace kvx::reader_test;

namespace {

// The stored packet of move n: kind 3, then n in four bytes, then filler of varying size,
// so every move can be recognised by its bytes alone.
std::string StoredFor(std::uint32_t n, std::size_t filler) {
  std::string s(1, '\x03');
  AppendU32(s, n);
  // The filler letter cycles with n. With a filler of 0 the stored packet is just its 5 fixed
  // bytes.
  s.append(filler, static_cast<char>('a' + n % 26));
  return s;
}

// Keeps the header and each record exactly as written, so the tests can recompute file positions
// and block boundaries.
struct TGeneratedDemo {
  std::string path;
  std::string header;
  std::vector<std::string> records;
};

// Move n gets delta n*7, cut to 16 bits, and sender n%3, so each move's fields can be checked from
// n alone.
TGeneratedDemo Generate(const TTempDir& dir, std::uint16_t version, const std::vector<std::size_t>& fillers) {
  TGeneratedDemo demo;
  demo.header = Header(version, TwoPlayers());
  std::string file = demo.header;
  for (std::uint32_t n = 0; n < fillers.size(); ++n) {
    demo.records.push_back(PacketRec(static_cast<std::uint16_t>(n * 7), static_cast<std::uint8_t>(n % 3),
                                     StoredFor(n, fillers[n])));
    file += demo.records.back();
  }
  demo.path = dir.Write("demo.kvx", file);
  return demo;
}

void ExpectMove(TContLoad& loader, const TGeneratedDemo& demo, std::uint32_t n) {
  const TMove* move = loader.GetMove(n);
  ASSERT_NE(move, nullptr) << n;
  EXPECT_EQ(move->Delta, (n * 7) & 0xFFFF) << n;
  EXPECT_EQ(move->Sender, n % 3) << n;
  // The first 5 bytes of a record are its framing; the rest is the stored packet the loader must
  // return.
  EXPECT_EQ(move->Bytes, demo.records[n].substr(5)) << n;
}

// Checks the index the scan built against the records themselves: each block but the last
// holds just over 50000 bytes, and the end entry names the end of the records.
void ExpectIndexMatches(const TContLoad& loader, const TGeneratedDemo& demo) {
  const auto& index = loader.BlockIndex();
  ASSERT_GE(index.size(), 2u);
  std::uint64_t position = demo.header.size();
  std::uint32_t block = 0;
  std::uint32_t bytes = 0;
  EXPECT_EQ(index[0].FilePosition, position);
  EXPECT_EQ(index[0].FirstMove, 0u);
  for (std::uint32_t n = 0; n < demo.records.size(); ++n) {
    position += demo.records[n].size();
    bytes += static_cast<std::uint32_t>(demo.records[n].size());
    // The block closes after the record that passes 50000, so the next block starts at that
    // record's end with move n+1.
    if (bytes > 50000) {
      ++block;
      ASSERT_LT(block, index.size());
      EXPECT_EQ(index[block].FilePosition, position);
      EXPECT_EQ(index[block].FirstMove, n + 1);
      bytes = 0;
    }
  }
  // One entry for each closed block, plus the first entry and the end entry.
  EXPECT_EQ(index.size(), block + 2u);
  EXPECT_EQ(index.back().FilePosition, position);
  EXPECT_EQ(index.back().FirstMove, demo.records.size());
}

TEST(ContLoad, EveryMoveOnceUnderItsNumberAcrossManyBlocks) {
  TTempDir dir("blocks");
  std::mt19937 random(12345);
  std::vector<std::size_t> fillers;
  // Fillers of 0..299 make records of 10..309 bytes.
  for (int i = 0; i < 3000; ++i) fillers.push_back(random() % 300);
  // With 5 bytes of framing and 5 stored bytes this record is 65535 bytes. It passes 50000 alone
  // and closes a block right after move 100, which is why moves 99..101 are read below.
  fillers[100] = 65535 - 10;  // one record of the largest size
  const TGeneratedDemo demo = Generate(dir, 5, fillers);
  TSaveFile save(demo.path, false);
  ASSERT_EQ(save.Status, kStatusValid);
  TContLoad& loader = *save.Loader;
  EXPECT_EQ(loader.MoveCount, 3000u);
  ExpectIndexMatches(loader, demo);
  // Fewer than 8 entries would leave most boundary reads below untested.
  ASSERT_GE(loader.BlockIndex().size(), 8u) << "the test must cross several block boundaries";

  loader.Open();
  EXPECT_EQ(loader.CurrentBlock(), 0u);
  for (std::uint32_t n = 0; n < loader.MoveCount; ++n) ExpectMove(loader, demo, n);
  EXPECT_EQ(loader.GetMove(loader.MoveCount), nullptr);
  EXPECT_EQ(loader.GetMove(0xFFFFFFFFu), nullptr);

  // Seeking: backwards, forwards, and the moves on each side of every boundary.
  for (std::uint32_t n : {2999u, 0u, 1500u, 1499u, 101u, 100u, 99u}) ExpectMove(loader, demo, n);
  const auto& index = loader.BlockIndex();
  for (std::size_t b = 1; b + 1 < index.size(); ++b) {
    ExpectMove(loader, demo, index[b].FirstMove);
    ExpectMove(loader, demo, index[b].FirstMove - 1);
    // Reading the move just before block b's first move must leave block b-1 loaded, so each step
    // crosses a boundary backwards.
    EXPECT_EQ(loader.CurrentBlock(), b - 1);
    EXPECT_LE(loader.LoadedMoves().size(), 50000u / 2);
  }
}

TEST(ContLoad, SmallFileIsOneBlockAndItsLastMoveIsDelivered) {
  TTempDir dir("small");
  const TGeneratedDemo demo = Generate(dir, 4, {0, 10, 20, 30});
  TSaveFile save(demo.path, false);
  ASSERT_EQ(save.Status, kStatusValid);
  EXPECT_EQ(save.Loader->BlockIndex().size(), 2u);
  // No Open call: GetMove opens the file itself on its first use.
  for (std::uint32_t n = 0; n < 4; ++n) ExpectMove(*save.Loader, demo, n);  // opens on first use
  EXPECT_EQ(save.Loader->GetMove(4), nullptr);
}

// 500 records of 100 bytes total exactly 50000, which does not pass the limit. 501 pass it only at
// the last record, so the closed block's entry and the end entry are equal; 1002 ends on a second
// such boundary.
TEST(ContLoad, LastRecordClosingABlockRepeatsTheEndEntry) {
  TTempDir dir("exact");
  // Records of 100 bytes (5 of framing, 5 of StoredFor, 90 filler): 501 of them pass
  // 50000 bytes exactly at the last record, and 500 make exactly 50000, which is no block.
  for (std::size_t count : {500u, 501u, 1002u}) {
    const TGeneratedDemo demo = Generate(dir, 5, std::vector<std::size_t>(count, 90));
    TSaveFile save(demo.path, false);
    ASSERT_EQ(save.Status, kStatusValid);
    ExpectIndexMatches(*save.Loader, demo);
    const auto& index = save.Loader->BlockIndex();
    if (count == 500) {
      EXPECT_EQ(index.size(), 2u);
    }
    if (count == 501) {
      ASSERT_EQ(index.size(), 3u);
      EXPECT_EQ(index[1].FirstMove, index[2].FirstMove);
      EXPECT_EQ(index[1].FilePosition, index[2].FilePosition);
    }
    // Reads from the last move back to the first, so each block is reached from the one after it.
    for (std::uint32_t n = count; n-- > 0;) ExpectMove(*save.Loader, demo, n);
    EXPECT_EQ(save.Loader->GetMove(static_cast<std::uint32_t>(count)), nullptr);
  }
}

TEST(ContLoad, NoPacketRecords) {
  TTempDir dir("none");
  const TGeneratedDemo demo = Generate(dir, 5, {});
  TSaveFile save(demo.path, false);
  ASSERT_EQ(save.Status, kStatusValid);
  EXPECT_EQ(save.Loader->MoveCount, 0u);
  save.Loader->Open();
  EXPECT_EQ(save.Loader->GetMove(0), nullptr);
  // A loader given no block entries must still answer nullptr, not fail.
  TContLoad bare(demo.path, 5);  // no index at all
  EXPECT_EQ(bare.GetMove(0), nullptr);
}

TEST(ContLoad, ShortPacketRecordsReadMissingFieldsAsZero) {
  TTempDir dir("shortrec");
  std::string file = Header(5, TwoPlayers());
  // Payloads of 0..3 bytes: the first two bytes give the delta, little-endian, and the third the
  // sender; whatever is missing reads as 0.
  file += Rec("") + Rec(Bytes({0x34})) + Rec(Bytes({0x34, 0x12})) + Rec(Bytes({0x34, 0x12, 9}));
  TSaveFile save(dir.Write("f.kvx", file), false);
  ASSERT_EQ(save.Loader->MoveCount, 4u);
  const struct {
    std::uint32_t delta;
    std::uint8_t sender;
  } expected[] = {{0, 0}, {0x34, 0}, {0x1234, 0}, {0x1234, 9}};
  for (std::uint32_t n = 0; n < 4; ++n) {
    const TMove* move = save.Loader->GetMove(n);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->Delta, expected[n].delta) << n;
    EXPECT_EQ(move->Sender, expected[n].sender) << n;
    EXPECT_EQ(move->Bytes, "") << n;
  }
  // The scan records move 3 as the last move of sender 9.
  EXPECT_EQ(save.LastMove[9], 3u);
}

TEST(ContLoad, FileChangedAfterTheScanRaisesTheReadError) {
  TTempDir dir("changed");
  std::vector<std::size_t> fillers(2000, 100);
  const TGeneratedDemo demo = Generate(dir, 5, fillers);
  TSaveFile save(demo.path, false);
  ASSERT_EQ(save.Status, kStatusValid);
  const std::string original = ReadFile(demo.path);

  // Cut in the middle of the third block.
  dir.Write("demo.kvx", original.substr(0, save.Loader->BlockIndex()[2].FilePosition + 1000));
  save.Loader->Open();
  ExpectMove(*save.Loader, demo, 0);
  try {
    save.Loader->GetMove(save.Loader->BlockIndex()[2].FirstMove);
    FAIL() << "no error";
  } catch (const EDemoReadError& e) {
    EXPECT_STREQ(e.what(), "Error reading from demo file?");
  }
  // Still usable for what is there.
  ExpectMove(*save.Loader, demo, 1);

  // Records rewritten so their lengths no longer fit the index: a zero length inside.
  std::string zeroed = original;
  // 400 zero bytes inside block 1 give a record of length zero, which no longer fits the index
  // copied from the scan.
  const std::size_t at = save.Loader->BlockIndex()[1].FilePosition + 300;
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(at), zeroed.begin() + static_cast<std::ptrdiff_t>(at) + 400,
            '\0');
  dir.Write("demo.kvx", zeroed);
  TContLoad loader(demo.path, 5);
  for (const auto& e : save.Loader->BlockIndex()) loader.AddBlock(e.FilePosition, e.FirstMove);
  loader.MoveCount = save.Loader->MoveCount;
  // Move 5 lies in block 0, which the zeroing did not touch.
  ExpectMove(loader, demo, 5);
  EXPECT_THROW(loader.GetMove(save.Loader->BlockIndex()[1].FirstMove), EDemoReadError);

  // The file vanished before playback opened it: the stream's own error.
  TContLoad gone(dir.File("vanished.kvx"), 5);
  gone.AddBlock(0, 0);
  gone.AddBlock(10, 1);
  gone.MoveCount = 1;
  EXPECT_THROW(gone.Open(), EFOpenError);
}

TEST(ContLoad, BrokenIndexIsRefusedNotFollowed) {
  TTempDir dir("index");
  const TGeneratedDemo demo = Generate(dir, 5, {10, 10, 10});
  const std::uint64_t start = demo.header.size();
  const std::uint64_t end = start + demo.records[0].size() + demo.records[1].size() + demo.records[2].size();
  const struct {
    const char* what;
    std::vector<TBlockEntry> entries;
    std::uint32_t moveCount;
  } cases[] = {
      {"moves beyond the index", {{start, 0}, {end, 3}}, 10},
      {"more moves than bytes", {{start, 0}, {start + 4, 3}}, 3},
      {"positions backwards", {{end, 0}, {start, 3}}, 3},
      {"moves backwards", {{start, 3}, {end, 0}}, 3},
      {"span too large", {{start, 0}, {start + (1ull << 40), 3}}, 3},
      {"block past the end of file", {{end, 0}, {end + 50, 3}}, 3},
  };
  for (const auto& c : cases) {
    TContLoad loader(demo.path, 5);
    for (const auto& e : c.entries) loader.AddBlock(e.FilePosition, e.FirstMove);
    loader.MoveCount = c.moveCount;
    EXPECT_THROW(
        {
          for (std::uint32_t n = 0; n < c.moveCount; ++n) loader.GetMove(n);
        },
        EDemoReadError)
        << c.what;
  }
}

}  // namespace
