// The demo file behind the game's back: header and summary at once, records on disk within
// the hand-over time, every write checked (cut back to whole records, the stop said once), a
// disk that cannot keep up, and the process-exit path that writes what a gone thread left.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "demo/demo_records.h"
#include "demo/demo_summary.h"
#include "demo/savefile.h"
#include "faulty_files.h"
#include "recorder/core/demo_file_writer.h"

namespace kvx::recorder::test {
namespace {

namespace fs = std::filesystem;

std::uint64_t SizeOf(const fs::path& p) {
  std::error_code e;
  const auto n = fs::file_size(p, e);
  return e ? 0 : n;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Real time: the writer thread runs on its own.
template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TDemoHeaderInfo TwoPlayers() {
  TDemoHeaderInfo info;
  info.MapName = "Green Hills";
  info.MaxUnits = 250;
  info.Players = {{1, 1, "Bob", "", std::string(12, '\x03')}, {2, 1, "Alice", "", std::string(12, '\x03')}};
  return info;
}

// 3, then a unit state in its short stored form: a 12-byte packet record.
const std::string kStored = std::string("\x03\xFE\x01\x00\x00\x00\xFF", 7);
constexpr std::uint64_t kRecord = 12;

struct TWriterRig {
  TFaultyFiles Files;
  fs::path Dir, Demo, Summary;
  std::unique_ptr<TDemoFileWriter> Writer;
  std::unique_ptr<TLog2> Log;
  std::uint64_t Header = 0;

  explicit TWriterRig(TDemoWriterLimits limits = {}) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Dir = fs::temp_directory_path() / ("kvx-writer-" + std::string(info->name()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    Demo = Dir / "game.kvx";
    Summary = Dir / "game.txt";
    // The header's own size, from a file written the plain way.
    {
      TLog2 plain((Dir / "plain.kvx").string());
      plain.WriteHeader(TwoPlayers());
    }
    Header = SizeOf(Dir / "plain.kvx");
    fs::remove(Dir / "plain.kvx");
    TFileError error;
    Writer = std::make_unique<TDemoFileWriter>(Files, Files.CreateNew(Demo.string(), error), Demo.string(),
                                               Summary.string(), limits);
    Log = std::make_unique<TLog2>(Demo.string(), *Writer);
    Writer->SetPlayStart(1000);
    Log->WriteHeader(TwoPlayers());
    Writer->HandOver(1000, true);
    Writer->ReplaceSummary("summary\r\n");
  }
  ~TWriterRig() {
    Files.Release();
    Log.reset();
    Writer.reset();
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
  void Records(int n, std::uint32_t now, bool handOverNow = false) {
    for (int i = 0; i < n; ++i) Log->WritePacketRecord(33, 1, kStored);
    Writer->HandOver(now, handOverNow);
  }
  void End() {
    Writer->Finish(0, {});
    ASSERT_TRUE(Writer->WaitDone(std::chrono::seconds(20)));
  }
};

TEST(DemoWriterThread, TheHeaderAndSummaryAreThereAtOnceAndRecordsFollowWithinTheHandOverTime) {
  TWriterRig rig;
  ASSERT_TRUE(WaitUntil([&] { return SizeOf(rig.Demo) == rig.Header && fs::exists(rig.Summary); }));
  TSaveFile headerOnly(rig.Demo.string(), true);
  EXPECT_EQ(headerOnly.Status, kStatusValid);
  EXPECT_EQ(ReadAll(rig.Summary), "summary\r\n");

  // Records made at 1100 wait in the game's buffer until 500 ms of platform time passed.
  rig.Records(3, 1100);
  rig.Writer->HandOver(1599);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(SizeOf(rig.Demo), rig.Header);
  rig.Writer->HandOver(1600);
  EXPECT_TRUE(WaitUntil([&] { return SizeOf(rig.Demo) == rig.Header + 3 * kRecord; }));
  // A buffer that reaches the hand-over size goes at once.
  rig.Records(64 * 1024 / 12 + 1, 1700);
  EXPECT_TRUE(WaitUntil([&] { return SizeOf(rig.Demo) > rig.Header + 3 * kRecord; }));
  rig.End();
  EXPECT_EQ(SizeOf(rig.Demo), rig.Header + (3 + 64 * 1024 / 12 + 1) * kRecord);
}

TEST(DemoWriterThread, AFailedOrShortWriteCutsBackToTheLastWholeRecordAndStopsOnce) {
  struct TCase {
    const char* What;
    int FailWrite;
    std::uint64_t CapacityRecords;  // past the header; ~0: no limit
    std::uint64_t KeptRecords;
    const char* Reason;
  };
  for (const TCase& c : {TCase{"a write fails", 2, ~0ull, 0, "Input/output error"},
                         TCase{"the disk fills in the middle of a record", 0, 2, 2, "disk full"}}) {
    TWriterRig rig;
    ASSERT_TRUE(rig.Files.WaitForWrites(1)) << c.What;
    ASSERT_TRUE(WaitUntil([&] { return SizeOf(rig.Demo) == rig.Header; })) << c.What;
    rig.Files.FailWrite = c.FailWrite;
    if (c.CapacityRecords != ~0ull) rig.Files.Capacity = rig.Header + c.CapacityRecords * kRecord + kRecord / 2;
    rig.Records(4, 3500);
    rig.Writer->HandOver(3500, true);
    ASSERT_TRUE(WaitUntil([&] { return rig.Writer->StopPending(); })) << c.What;
    const std::optional<TDemoWriteStop> stop = rig.Writer->TakeStop();
    ASSERT_TRUE(stop) << c.What;
    EXPECT_EQ(rig.Writer->StopText(*stop), std::string("Recording stopped at 0:02: ") + c.Reason) << c.What;
    EXPECT_FALSE(rig.Writer->TakeStop()) << c.What;  // once

    // Nothing more reaches the file, and the summary says why it ended early.
    rig.Records(2, 5000);
    rig.Writer->Finish(6000, "final\r\n");
    ASSERT_TRUE(rig.Writer->WaitDone(std::chrono::seconds(20)));
    EXPECT_EQ(SizeOf(rig.Demo), rig.Header + c.KeptRecords * kRecord) << c.What;
    TSaveFile demo(rig.Demo.string(), false);
    EXPECT_EQ(demo.Status, kStatusValid) << c.What;
    ASSERT_TRUE(demo.Loader) << c.What;
    EXPECT_EQ(demo.Loader->MoveCount, c.KeptRecords) << c.What;
    EXPECT_EQ(ReadAll(rig.Summary),
              std::string("final\r\nRecording ended early: Recording stopped at 0:02: ") + c.Reason + "\r\n")
        << c.What;
  }
}

TEST(DemoWriterThread, ADiskThatCannotKeepUpStopsTheRecordingWithoutBlockingAndKeepsWhatWasQueued) {
  TDemoWriterLimits limits;
  limits.QueueBytes = 2000;
  TWriterRig rig(limits);
  rig.Files.HangWrite = 1;  // the header's write hangs
  ASSERT_TRUE(rig.Files.WaitForWrites(1));
  std::uint32_t now = 2000;
  int handed = 0;
  while (!rig.Writer->StopPending() && handed < 1000) {
    rig.Records(10, now += 600, true);
    ++handed;
  }
  ASSERT_TRUE(rig.Writer->StopPending());
  EXPECT_GT(handed, 1);
  EXPECT_LE(rig.Writer->QueuedBytes(), limits.QueueBytes);
  EXPECT_EQ(rig.Writer->TakeStop()->Reason, "the disk is too slow");
  rig.Files.Release();
  rig.End();
  // Everything queued before the stop is in the file, in order, and nothing after it.
  EXPECT_EQ(SizeOf(rig.Demo), rig.Header + (handed - 1) * 10 * kRecord);
  EXPECT_EQ(TSaveFile(rig.Demo.string(), false).Status, kStatusValid);
}

TEST(DemoWriterThread, AtProcessExitWhatAHungThreadLeftIsWrittenOnTheCallingThread) {
  TWriterRig rig;
  rig.Files.HangWrite = 2;
  ASSERT_TRUE(rig.Files.WaitForWrites(1));  // the header's write has begun: the records make the next
  rig.Records(5, 1600, true);
  ASSERT_TRUE(rig.Files.WaitForWrites(2));  // the thread hangs in the records' write
  rig.Records(3, 1700);                      // still in the game's buffer
  rig.Writer->WriteRestNow("final\r\n");
  EXPECT_EQ(SizeOf(rig.Demo), rig.Header + 8 * kRecord);
  EXPECT_EQ(ReadAll(rig.Summary), "final\r\n");
  TSaveFile demo(rig.Demo.string(), false);
  ASSERT_EQ(demo.Status, kStatusValid);
  EXPECT_EQ(demo.Loader->MoveCount, 8u);
  // The thread, let go, writes its part again at its place: the file does not change.
  const std::string before = ReadAll(rig.Demo);
  rig.Files.Release();
  rig.Writer.reset();
  EXPECT_EQ(ReadAll(rig.Demo), before);
}

TEST(DemoWriterThread, NoEmptyFileIsLeftWhenNotEvenTheHeaderFits) {
  TFaultyFiles files;
  files.Capacity = 10;
  const fs::path demo = fs::temp_directory_path() / "kvx-writer-no-room.kvx";
  fs::remove(demo);
  TFileError error;
  TDemoFileWriter writer(files, files.CreateNew(demo.string(), error), demo.string(), {});
  TLog2 log(demo.string(), writer);
  log.WriteHeader(TwoPlayers());
  writer.HandOver(0, true);
  ASSERT_TRUE(WaitUntil([&] { return writer.StopPending(); }));
  EXPECT_EQ(writer.TakeStop()->Reason, "disk full");
  writer.Finish(0, {});
  ASSERT_TRUE(writer.WaitDone(std::chrono::seconds(20)));
  EXPECT_FALSE(fs::exists(demo));
}

}  // namespace
}  // namespace kvx::recorder::test
