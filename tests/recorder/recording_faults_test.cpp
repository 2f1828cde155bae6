// A recorded game meets a full disk, a failing or slow one, an unusable demo directory, a name
// another game takes, a file-size limit and a kill: the game is never stalled, the player is told
// once, and what is on disk is always a readable demo without a hole.
#include <gtest/gtest.h>

// fork, kill -9 and file-size limits are POSIX: the Windows side of these faults (an exit during a
// slow write, TerminateProcess) is tested under Wine in tests/win32/recorder.
#ifndef _WIN32
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "faulty_files.h"
#include "recorder_rig.h"

namespace kvx::recorder::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t SizeOf(const fs::path& p) {
  std::error_code e;
  const auto n = fs::file_size(p, e);
  return e ? 0 : n;
}

template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The local chat lines among what the game received.
std::vector<std::string> LinesIn(const std::vector<testing::TReceived>& got) {
  std::vector<std::string> lines;
  for (const testing::TReceived& r : got) {
    const std::string run = RunOf(r.Data);
    if (run.size() >= 65 && run[0] == '\x05') lines.push_back(run.substr(1, run.find('\0', 1) - 1));
  }
  return lines;
}

int Count(const std::vector<std::string>& lines, const std::string& start) {
  int n = 0;
  for (const std::string& l : lines) n += l.rfind(start, 0) == 0;
  return n;
}

TEST(RecordingFaults, AHeaderOnlyDemoAndItsSummaryExistFromTheStartAndRecordsFollowWithinASecond) {
  TRig rig;
  rig.Settings.SetOption("autorec", "1");
  rig.Settings.SetOption("createtxt", "1");
  TTable table(rig, {"Bob", "Alice"});
  table.FromOther(0, HostAnnounce() + Status("Green Hills", 250));
  table.Drain();
  table.FromOther(0, LoadingStart());
  table.Drain();
  ASSERT_EQ(rig.Demos().size(), 1u);
  const fs::path demo = rig.Demos()[0];
  const fs::path summary = fs::path(demo).replace_extension(".txt");
  // Loading: no record yet, yet a readable demo and a summary without Close.
  ASSERT_TRUE(WaitUntil([&] { return SizeOf(demo) > 0 && fs::exists(summary); }));
  TSaveFile headerOnly(demo.string(), true);
  EXPECT_EQ(headerOnly.Status, kStatusValid);
  EXPECT_EQ(headerOnly.PlayerCount, 2);
  EXPECT_NE(ReadAll(summary).find("Map played: Green Hills\r\n"), std::string::npos);

  // Play: the records reach the file once the oldest waited half a second of platform time.
  const std::uint64_t header = SizeOf(demo);
  table.FromOther(0, ShortUnitState(1));
  table.Drain();
  rig.Clock.Advance(200);
  table.FromOther(0, ShortUnitState(2));
  table.Drain();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(SizeOf(demo), header);
  rig.Clock.Advance(400);
  table.Drain();  // the game's next call hands them over, whether or not a packet comes
  EXPECT_TRUE(WaitUntil([&] { return Records(demo.string()).size() == 2; }));
  table.Game->Close();
}

TEST(RecordingFaults, AFullDiskEndsTheRecordingCleanlyTellsThePlayerOnceAndLeavesNoHole) {
  TFaultyFiles files;
  TRig rig(&files);
  rig.Settings.SetOption("autorec", "1");
  rig.Settings.SetOption("createtxt", "1");
  TTable table(rig, {"Bob", "Alice"});
  table.StartPlay();
  ASSERT_TRUE(files.WaitForWrites(1));
  const fs::path demo = rig.Demos()[0];
  ASSERT_TRUE(WaitUntil([&] { return SizeOf(demo) > 0; }));
  files.Capacity = SizeOf(demo) + 100;

  std::vector<std::string> sent{ShortUnitState(1)};  // the first record, from StartPlay
  std::vector<std::string> lines;
  for (std::uint32_t tick = 2; tick < 200 && Count(lines, "Recording stopped") == 0; ++tick) {
    rig.Clock.Advance(100);
    const std::string run = ShortUnitState(tick) + Damage(static_cast<std::uint16_t>(tick));
    if (rig.Proxy().HasOpenDemo()) sent.push_back(run);
    table.FromOther(0, run);
    const std::vector<std::string> more = LinesIn(table.Drain());
    lines.insert(lines.end(), more.begin(), more.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(Count(lines, "Recording stopped at 0:"), 1);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find(": disk full") != std::string::npos; }),
            lines.end());
  EXPECT_FALSE(rig.Proxy().HasOpenDemo());
  // Later calls say nothing more.
  for (int i = 0; i < 5; ++i) {
    rig.Clock.Advance(600);
    table.FromOther(0, ShortUnitState(500 + i));
    EXPECT_EQ(Count(LinesIn(table.Drain()), "Recording stopped"), 0);
  }
  table.Game->Close();

  // Every record in the demo is what the game got, in order, from the first on.
  const std::vector<TRecordSeen> records = Records(demo.string());
  ASSERT_FALSE(records.empty());
  ASSERT_LE(records.size(), sent.size());
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].Run, sent[i]) << i;
  EXPECT_LE(SizeOf(demo), files.Capacity.load());
  EXPECT_NE(ReadAll(fs::path(demo).replace_extension(".txt")).find("Recording ended early: Recording stopped at 0:"),
            std::string::npos);
}

TEST(RecordingFaults, AnUnusableDemoDirectoryIsSaidAndTheGamesDirectoryTakesTheDemo) {
  for (const char* kind : {"missing", "a file"}) {
    TRig rig;
    const fs::path bad = rig.Dir / "demos";
    if (std::string(kind) == "a file") std::ofstream(bad) << "not a directory";
    rig.Settings.SetOption("defdir", (bad / "").string());
    rig.Settings.SetOption("autorec", "1");
    TTable table(rig, {"Bob", "Alice"});
    table.FromOther(0, HostAnnounce() + Status("Map", 250));
    table.Drain();
    table.FromOther(0, LoadingStart());
    const std::vector<std::string> lines = LinesIn(table.Drain());
    ASSERT_EQ(rig.Demos().size(), 1u) << kind;  // in the game's directory (the rig's)
    EXPECT_EQ(Count(lines, "Cannot record into "), 1) << kind;
    EXPECT_EQ(Count(lines, "Recording into the game's directory instead: "), 1) << kind;
    EXPECT_TRUE(rig.State().Recording) << kind;
    table.Game->Close();
    EXPECT_EQ(TSaveFile(rig.Demos()[0].string(), true).Status, kStatusValid) << kind;
  }
}

TEST(RecordingFaults, ADemoDirectoryRemovedInTheMiddleOfAGameGivesWayToTheGamesDirectoryWithNothingLost) {
  TRig rig;
  const fs::path demos = rig.Dir / "demos";
  fs::create_directories(demos);
  rig.Settings.SetOption("defdir", (demos / "").string());
  rig.Settings.SetOption("autorec", "1");
  rig.Settings.SetOption("createtxt", "1");
  TTable table(rig, {"Bob", "Alice"});
  table.StartPlay();
  std::vector<std::string> sent{ShortUnitState(1)}, lines;
  auto play = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t tick = from; tick < to; ++tick) {
      rig.Clock.Advance(100);
      sent.push_back(ShortUnitState(tick) + Damage(static_cast<std::uint16_t>(tick)));
      table.FromOther(0, sent.back());
      const std::vector<std::string> more = LinesIn(table.Drain());
      lines.insert(lines.end(), more.begin(), more.end());
    }
  };
  play(2, 20);
  ASSERT_TRUE(WaitUntil([&] { return !fs::is_empty(demos) && SizeOf(*fs::directory_iterator(demos)) > 300; }));
  fs::remove_all(demos);
  play(20, 40);
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> more = LinesIn(table.Drain());
    lines.insert(lines.end(), more.begin(), more.end());
    return Count(lines, "The demo's directory was removed") == 1;
  }));
  play(40, 50);
  table.Game->Close();
  EXPECT_EQ(Count(lines, "Recording stopped"), 0);
  ASSERT_EQ(rig.Demos().size(), 1u);  // in the game's directory (the rig's)
  const std::vector<TRecordSeen> records = Records(rig.Demos()[0].string());
  ASSERT_EQ(records.size(), sent.size());
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].Run, sent[i]) << i;
  EXPECT_TRUE(fs::exists(fs::path(rig.Demos()[0]).replace_extension(".txt")));
}

TEST(RecordingFaults, ANameTakenAtTheLastMomentGetsTheNextNumber) {
  TFaultyFiles files;
  TRig rig(&files);
  rig.Settings.SetOption("autorec", "1");
  files.TakenByOthers.insert(rig.DirText() + "03_04_2001 17_05_09 - Map.kvx");
  files.TakenByOthers.insert(rig.DirText() + "03_04_2001 17_05_09 - Map - nr 2.kvx");
  TTable table(rig, {"Bob", "Alice"});
  table.StartPlay("Map");
  table.Game->Close();
  EXPECT_TRUE(fs::exists(rig.Dir / "03_04_2001 17_05_09 - Map - nr 3.kvx"));
  EXPECT_EQ(SizeOf(rig.Dir / "03_04_2001 17_05_09 - Map.kvx"), 0u);  // the other's file, untouched
}

TEST(RecordingFaults, GamesStartingInTheSameSecondInSeveralProcessesNeverShareAFile) {
  TRig rig;
  rig.Settings.SetOption("autorec", "1");
  constexpr int kGames = 6;
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kGames; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each process its own copy of the recorder; all name their demo after the same second.
      TTable table(rig, {"Player" + std::to_string(i), "Alice"});
      table.FromOther(0, HostAnnounce() + Status("Map", 250));
      table.Drain();
      char c = 0;
      (void)!write(ready[1], &c, 1);
      (void)!read(go[0], &c, 1);
      table.FromOther(0, LoadingStart());
      table.Drain();
      table.FromOther(0, ShortUnitState(static_cast<std::uint32_t>(1000 + i)));
      table.Drain();
      table.Game->Close();
      _exit(rig.Library->MainProxy() != nullptr ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (int i = 0; i < kGames; ++i) {
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
  }
  const std::string all(kGames, 'g');
  ASSERT_EQ(write(go[1], all.data(), all.size()), kGames);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

  // One file per game, each holding that game's player and record only.
  const std::vector<fs::path> demos = rig.Demos();
  ASSERT_EQ(demos.size(), static_cast<std::size_t>(kGames));
  std::set<std::string> players;
  for (const fs::path& demo : demos) {
    TSaveFile file(demo.string(), false);
    ASSERT_EQ(file.Status, kStatusValid) << demo;
    players.insert(file.Players[1].Name);
    const std::vector<TRecordSeen> records = Records(demo.string());
    ASSERT_EQ(records.size(), 1u) << demo;
    const int i = std::stoi(file.Players[1].Name.substr(6));
    EXPECT_EQ(records[0].Run, ShortUnitState(static_cast<std::uint32_t>(1000 + i))) << demo;
  }
  EXPECT_EQ(players.size(), static_cast<std::size_t>(kGames));
}

TEST(RecordingFaults, ADiskTakingASecondPerWriteNeverStallsTheGame) {
  TFaultyFiles files;
  files.WriteDelayMs = 1000;
  TRig rig(&files);
  rig.Settings.SetOption("autorec", "1");
  TTable table(rig, {"Bob", "Alice"});
  table.StartPlay();
  // 2.5 s of real time with the game's usual traffic; each call is timed.
  std::chrono::nanoseconds worst{0};
  std::uint32_t tick = 2;
  const auto end = Clock::now() + std::chrono::milliseconds(2500);
  while (Clock::now() < end) {
    rig.Clock.Advance(33);
    table.FromOther(0, ShortUnitState(tick));
    const auto before = Clock::now();
    table.Drain();  // the game's Receive of it
    table.FromGame(ShortUnitState(tick++));
    worst = std::max(worst, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(files.Writes(), 2);  // the writes went on meanwhile, a second each
  EXPECT_LT(worst, std::chrono::milliseconds(250)) << "the game waited on the disk";
  EXPECT_TRUE(rig.Proxy().HasOpenDemo());
  table.Game->Close();
}

// A game in a child process, killed at a random moment; the records it made are known.
struct TKilledGame {
  std::uint32_t LastRecordMs = 0;  // game time of the last record the child made
  bool Opened = false;
};

TEST(RecordingFaults, AKillAtAnyMomentLeavesAReadableDemoAndSummaryMissingAtMostTwoSeconds) {
  std::mt19937 random(20261217);
  for (int trial = 0; trial < 4; ++trial) {
    TRig rig;
    rig.Settings.SetOption("autorec", "1");
    rig.Settings.SetOption("createtxt", "1");
    auto* shared = static_cast<TKilledGame*>(
        mmap(nullptr, sizeof(TKilledGame), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    new (shared) TKilledGame;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Real pace: the platform clock moves with real time, one packet per game tick.
      TTable table(rig, {"Bob", "Alice"});
      table.FromOther(0, HostAnnounce() + Status("Map", 250));
      table.Drain();
      table.FromOther(0, LoadingStart());
      table.Drain();
      shared->Opened = true;
      const auto start = Clock::now();
      for (std::uint32_t tick = 1;; ++tick) {
        const auto due = start + std::chrono::milliseconds(33 * tick);
        std::this_thread::sleep_until(due);
        rig.Clock.Set(100000 + 33 * tick);
        table.FromOther(0, ShortUnitState(tick));
        table.Drain();
        // Play starts with the first unit state: its record's game time is 0.
        shared->LastRecordMs = 33 * (tick - 1);
      }
    }
    ASSERT_TRUE(WaitUntil([&] { return shared->Opened; }));
    // The first trial dies in the loading phase, once the header is out (the writer thread
    // writes it the moment the file is made); the others somewhere in the first seconds of play.
    if (trial == 0) ASSERT_TRUE(WaitUntil([&] { return !rig.Demos().empty() && SizeOf(rig.Demos()[0]) > 0; }));
    else std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 3500));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const TKilledGame seen = *shared;
    munmap(shared, sizeof(TKilledGame));

    ASSERT_EQ(rig.Demos().size(), 1u) << trial;
    const std::string demo = rig.Demos()[0].string();
    TSaveFile file(demo, false);
    ASSERT_EQ(file.Status, kStatusValid) << trial << ": never an empty or unreadable demo";
    EXPECT_TRUE(fs::exists(fs::path(demo).replace_extension(".txt"))) << trial;
    const std::vector<TRecordSeen> records = Records(demo);
    if (trial == 0) continue;
    std::uint32_t onDisk = 0;
    for (std::size_t i = 1; i < records.size(); ++i) onDisk += records[i].Delay;
    const std::uint32_t lost = records.empty() ? seen.LastRecordMs + 33 : seen.LastRecordMs - onDisk;
    EXPECT_LE(lost, 2000u) << trial << ": " << records.size() << " records on disk, the game made "
                           << seen.LastRecordMs / 33 + 1;
  }
}

TEST(RecordingFaults, AFileSizeLimitIsAWriteErrorNotTheEndOfTheGame) {
  TRig rig;
  rig.Settings.SetOption("autorec", "1");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit{2000, 2000};
    setrlimit(RLIMIT_FSIZE, &limit);
    TTable table(rig, {"Bob", "Alice"});
    table.StartPlay();
    for (std::uint32_t tick = 2; tick < 2000; ++tick) {
      rig.Clock.Advance(100);
      table.FromOther(0, ShortUnitState(tick) + Damage(static_cast<std::uint16_t>(tick)));
      if (Count(LinesIn(table.Drain()), "Recording stopped at ") == 1) _exit(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the process was killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(rig.Demos().size(), 1u);
  EXPECT_LE(SizeOf(rig.Demos()[0]), 2000u);
  TSaveFile file(rig.Demos()[0].string(), false);
  EXPECT_EQ(file.Status, kStatusValid);
  EXPECT_GT(Records(rig.Demos()[0].string()).size(), 10u);
}

}  // namespace
}  // namespace kvx::recorder::test
#endif
