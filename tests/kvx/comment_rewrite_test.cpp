// Adding a comment must never harm a file: names it did not create, links, permissions,
// owners, other comments written at the same time, interruptions.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "demo/add_comment.h"
#include "demo/file_replace.h"
#include "demo/log2.h"
#include "demo/savefile.h"
#include "reader_fixtures.h"
#include "wire/logging.h"

using namespace kvx;
using namespace kvx::reader_test;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// Builds `count` records, each with a 16-bit counter i, a byte alternating 1 and 2, and a kind-3
// payload of 0x17 and i's low byte.
std::string PacketRecords(int count) {
  std::string s;
  for (int i = 0; i < count; ++i)
    s += PacketRec(static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(1 + i % 2), Bytes({3, 0x17, i & 0xFF}));
  return s;
}

// A two-player header followed by `records` packet records; MoveCount after a rewrite checks that
// all of them survived.
std::string Demo(int records = 40) { return Header(5, TwoPlayers()) + PacketRecords(records); }

// Lists the entry names so tests can prove that no temporary copy or stray file was left behind.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Appended comments are joined by CRLF * CRLF, so the count is one more than the separators found,
// and an empty text counts as none. Searching again from at + 1 finds each separator once.
std::uint32_t CommentCount(const std::string& path) {
  TSaveFile save(path, true);
  if (save.CommentText.empty()) return 0;
  std::uint32_t n = 1;
  for (std::size_t at = save.CommentText.find("\r\n*\r\n"); at != std::string::npos;
       at = save.CommentText.find("\r\n*\r\n", at + 1))
    ++n;
  return n;
}

// Runs `body` in a child process as the user nobody; returns its exit code.
template <typename Body>
int AsNobody(Body body) {
  // Forking keeps the privilege drop out of the test process. setgid must come before setuid,
  // because after setuid the process can no longer change its group. Exit code 99 marks a failed
  // switch and 100 a child that did not exit normally.
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// A g.kvx.tmp that already exists, as a file, a link to another file or a directory, must not be
// written through, replaced or removed. The demo still gets exactly one comment, and only the
// three original names remain.
TEST(CommentRewrite, NamesItDidNotCreateAreNeitherFollowedNorRemoved) {
  const struct {
    const char* what;
    int kind;  // 0 regular file, 1 link to another file, 2 directory
  } cases[] = {{"regular file", 0}, {"symbolic link", 1}, {"directory", 2}};
  for (const auto& c : cases) {
    TTempDir dir("names");
    const std::string original = Demo();
    const std::string path = dir.Write("g.kvx", original);
    const std::string victim = dir.Write("victim.txt", "precious");
    const std::string taken = path + ".tmp";
    if (c.kind == 0) dir.Write("g.kvx.tmp", "someone else's");
    if (c.kind == 1) fs::create_symlink(victim, taken);
    if (c.kind == 2) fs::create_directory(taken);

    ASSERT_EQ(AddComment("c", path), kStatusValid) << c.what;
    EXPECT_EQ(ReadFile(victim), "precious") << c.what;
    EXPECT_FALSE(fs::is_symlink(path)) << c.what;
    EXPECT_EQ(CommentCount(path), 1u) << c.what;
    if (c.kind == 0) {
      EXPECT_EQ(ReadFile(taken), "someone else's") << c.what;
    } else if (c.kind == 1) {
      EXPECT_EQ(fs::read_symlink(taken), victim) << c.what;
    } else {
      EXPECT_TRUE(fs::is_directory(taken)) << c.what;
    }
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"g.kvx", "g.kvx.tmp", "victim.txt"})) << c.what;
  }
}

TEST(CommentRewrite, PermissionsAreKept) {
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0444), fs::perms(0664)}) {
    TTempDir dir("mode");
    const std::string path = dir.Write("g.kvx", Demo());
    fs::permissions(path, mode);
    // Without root a 0444 demo is not writable; that refusal is tested separately, so this mode is
    // skipped here.
    if (access(path.c_str(), W_OK) != 0) continue;  // not root: a read-only demo is refused (tested below)
    ASSERT_EQ(AddComment("c", path), kStatusValid) << static_cast<int>(mode);
    // The rewritten file must carry the original mode bits, even 0444 when running as root.
    EXPECT_EQ(fs::status(path).permissions(), mode) << static_cast<int>(mode);
  }
}

TEST(CommentRewrite, OwnerIsKept) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  TTempDir dir("owner");
  const std::string path = dir.Write("g.kvx", Demo());
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(AddComment("c", path), kStatusValid);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
}

// Running as nobody, AddComment must throw ECommentError for a root-owned demo that is read-only,
// or that is writable but sits in a world-writable directory. Content, owner, mode and the
// directory listing must stay as they were.
TEST(CommentRewrite, DemosTheUserMayNotRewriteAreRefusedUnchanged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (nobody)";
  const struct {
    const char* what;
    mode_t mode;
  } cases[] = {
      {"read-only for the user", 0644},
      {"writable, but another user's in a world-writable directory", 0666},
  };
  for (const auto& c : cases) {
    TTempDir dir("nobody");
    fs::permissions(dir.Path(), fs::perms(0777));
    const std::string original = Demo();
    const std::string path = dir.Write("g.kvx", original);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const int result = AsNobody([&] {
      try {
        AddComment("c", path);
        return 0;
      } catch (const ECommentError&) {
        return 1;
      } catch (...) {
        return 2;
      }
    });
    EXPECT_EQ(result, 1) << c.what;
    EXPECT_EQ(ReadFile(path), original) << c.what;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << c.what;
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"g.kvx"}) << c.what;
  }
}

// The comment lands in the link's target. The link and its relative target text remain, and no
// temporary file is left beside the target.
TEST(CommentRewrite, SymlinkedDemoIsWrittenThroughToItsTarget) {
  TTempDir dir("link");
  fs::create_directory(dir.Path() / "store");
  const std::string target = dir.Write("store/real.kvx", Demo());
  const std::string link = dir.File("g.kvx");
  fs::create_symlink("store/real.kvx", link);
  ASSERT_EQ(AddComment("through the link", link), kStatusValid);
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "store/real.kvx");
  TSaveFile save(target, true);
  EXPECT_EQ(save.CommentText, "through the link");
  EXPECT_EQ(Names(dir.Path() / "store"), std::set<std::string>{"real.kvx"});
}

// With a second hard link the default options throw, keeping the content and a link count of 2.
// With SplitHardLinks the commented demo is written at path while other keeps the original bytes.
TEST(CommentRewrite, HardLinkedDemoIsRefusedUnlessSplittingIsAsked) {
  TTempDir dir("hard");
  const std::string original = Demo();
  const std::string path = dir.Write("g.kvx", original);
  const std::string other = dir.File("other.kvx");
  fs::create_hard_link(path, other);
  EXPECT_THROW(AddComment("c", path, TCommentOptions{}), ECommentError);
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_EQ(fs::hard_link_count(path), 2u);

  TCommentOptions split;
  split.SplitHardLinks = true;
  ASSERT_EQ(AddComment("c", path, split).Status, kStatusValid);
  EXPECT_EQ(CommentCount(path), 1u);
  EXPECT_EQ(ReadFile(other), original);
}

// Three threads add six comments each to one demo. All 18 must be present, the 3000 records intact
// and no temporary file left, so concurrent rewrites may not overwrite one another.
TEST(CommentRewrite, CommentsWrittenAtOnceAreAllKept) {
  TTempDir dir("race");
  const std::string path = dir.Write("g.kvx", Demo(3000));
  constexpr int kThreads = 3;
  constexpr int kEach = 6;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        try {
          if (AddComment("comment " + std::to_string(t) + "." + std::to_string(i), path) != kStatusValid) ++failures;
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(CommentCount(path), static_cast<std::uint32_t>(kThreads * kEach));
  TSaveFile save(path, false);
  ASSERT_EQ(save.Status, kStatusValid);
  EXPECT_EQ(save.Loader->MoveCount, 3000u);
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"g.kvx"});
}

TEST(CommentRewrite, WaitsForTheCommentBeingWrittenAndSaysSo) {
  TTempDir dir("wait");
  const std::string path = dir.Write("g.kvx", Demo());
  // Holding the rewrite lock on the demo's canonical path makes AddComment call OnWait and block.
  // The loop polls for up to 2 s (200 × 10 ms), and resetting the lock lets the comment through.
  auto held = std::make_unique<TRewriteLock>();
  ASSERT_TRUE(held->Acquire(fs::canonical(path).string(), {}, {}));
  std::atomic<bool> waited{false};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    TCommentOptions options;
    options.OnWait = [&] { waited = true; };
    AddComment("late", path, options);
    done = true;
  });
  for (int i = 0; i < 200 && !waited; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(waited.load());
  EXPECT_FALSE(done.load());
  EXPECT_EQ(CommentCount(path), 0u);
  held.reset();
  writer.join();
  EXPECT_EQ(CommentCount(path), 1u);
}

TEST(CommentRewrite, InterruptionLeavesTheDemoAndNoCopy) {
  for (int pollsBeforeStop : {0, 1, 3}) {
    TTempDir dir("cancel");
    const std::string original = Demo(200000);  // several buffers of copying
    const std::string path = dir.Write("g.kvx", original);
    int polls = 0;
    TCommentOptions options;
    // Returns true on poll number pollsBeforeStop + 1, so cancellation comes at the first, second
    // or fourth poll.
    options.Cancelled = [&] { return polls++ >= pollsBeforeStop; };
    EXPECT_THROW(AddComment("c", path, options), ECommentCancelled) << pollsBeforeStop;
    EXPECT_EQ(ReadFile(path), original) << pollsBeforeStop;
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"g.kvx"}) << pollsBeforeStop;
  }
}

TEST(CommentRewrite, CopyThatCannotBeCreatedLeavesTheDemo) {
  TTempDir dir("nocopy");
  const std::string original = Demo();
  // The copy's longer name does not fit the file system's limit.
  const std::string path = dir.Write(std::string(250, 'n') + ".kvx", original);
  // The failure surfaces as EFCreateError; the demo is unchanged, and the directory holds only the
  // demo.
  EXPECT_THROW(AddComment("c", path), EFCreateError);
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_EQ(Names(dir.Path()).size(), 1u);
}

}  // namespace
#endif
