/*
 * Tests the buffered file stream and the silent log. TTempFile gives each test its own temporary
 * path and removes the file when it is destroyed. Pattern produces deterministic bytes, so written
 * and read data can be compared byte for byte. The write tests trace the 50000-byte buffer
 * boundary: what stays buffered, when a flush happens and when a write skips the buffer. The read
 * tests cover refills and the end of the file. The log tests collect every formatted line through
 * an observer and check that no file is ever created.
 */
#include "wire/logging.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kvx;
namespace fs = std::filesystem;

namespace {

// A file name of its own per test and run, removed afterwards.
class TTempFile {
 public:
  // The name joins the running test's name, a random_device value and the low six decimal digits
  // of the steady clock count, so repeated tests and parallel runs do not share a file.
  TTempFile() {
    std::random_device rd;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    path_ = fs::temp_directory_path() /
            ("kvx_bufstream_" + test + "_" + std::to_string(rd()) + "_" + std::to_string(now % 1000000) + ".bin");
  }
  ~TTempFile() {
    std::error_code ec;
    // The error_code overload keeps removal from throwing in a destructor. A file that was never
    // created is not treated as an error.
    fs::remove(path_, ec);
  }
  std::string Name() const { return path_.string(); }
  // Reads the size from disk, so it shows only what the stream has actually written, not what it
  // still holds in its buffer.
  std::uintmax_t Size() const { return fs::file_size(path_); }
  std::string Contents() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Truncates first, so afterwards the file holds exactly these bytes; an empty string leaves an
  // empty file.
  void Fill(const std::string& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path path_;
};

std::string Pattern(std::size_t length, unsigned seed) {
  std::string s(length, '\0');
  // Each byte mixes position and seed. The k / 251 term shifts the sequence, so it does not simply
  // repeat every 256 bytes. For seed 1, k = 0 gives 7 and k = 1 gives 31 + 7 = 38.
  for (std::size_t k = 0; k < length; ++k) s[k] = static_cast<char>((k * 31 + seed * 7 + k / 251) & 0xFF);
  return s;
}

}  // namespace

// ---- buffered writing ----------------------------------------------------------------------

TEST(BufStreamWrite, FullBufferFlushesBeforeTheWriteThatWouldFillIt) {
  TTempFile file;
  // 49999 + 1 bytes: the second write would bring the buffer to exactly 50000. The test expects
  // the 49999 waiting bytes to be flushed first, leaving only the new byte buffered.
  const std::string a = Pattern(49999, 1), b = Pattern(1, 2);
  {
    TBufStream s(file.Name(), TFileMode::Create);
    EXPECT_EQ(s.Write(a.data(), a.size()), a.size());
    EXPECT_EQ(file.Size(), 0u);
    EXPECT_EQ(s.BufferedBytes(), 49999u);
    EXPECT_EQ(s.Write(b.data(), 1), 1u);
    EXPECT_EQ(file.Size(), 49999u);
    EXPECT_EQ(s.BufferedBytes(), 1u);
  }
  // Checked after the stream's scope ends, because destruction flushes the last buffered byte.
  EXPECT_EQ(file.Contents(), a + b);
}

TEST(BufStreamWrite, ExactlyOneBufferStaysBuffered) {
  TTempFile file;
  const std::string a = Pattern(50000, 3), b = Pattern(7, 4);
  {
    TBufStream s(file.Name(), TFileMode::Create);
    s.Write(a.data(), a.size());
    EXPECT_EQ(file.Size(), 0u);  // the flush before it wrote 0 bytes
    EXPECT_EQ(s.BufferedBytes(), 50000u);
    s.Write(nullptr, 0);  // a full buffer: even an empty write flushes it
    EXPECT_EQ(file.Size(), 50000u);
    EXPECT_EQ(s.BufferedBytes(), 0u);
    s.Write(b.data(), b.size());
    EXPECT_EQ(s.BufferedBytes(), 7u);
  }
  EXPECT_EQ(file.Contents(), a + b);
}

TEST(BufStreamWrite, LargeWriteGoesStraightToTheFileAfterWhatWaits) {
  TTempFile file;
  // 10 bytes wait in the buffer, then 60000 bytes arrive. The 10 bytes reach the file first and
  // the large block follows directly, so the file holds a + b and nothing stays buffered.
  const std::string a = Pattern(10, 5), b = Pattern(60000, 6), c = Pattern(50001, 7);
  {
    TBufStream s(file.Name(), TFileMode::Create);
    s.Write(a.data(), a.size());
    EXPECT_EQ(s.Write(b.data(), b.size()), 60000u);
    EXPECT_EQ(file.Size(), 60010u);
    EXPECT_EQ(s.BufferedBytes(), 0u);
    EXPECT_EQ(file.Contents(), a + b);
    s.Write(c.data(), c.size());  // 50001 bytes: not buffered either
    EXPECT_EQ(file.Size(), 60010u + 50001u);
  }
  EXPECT_EQ(file.Contents(), a + b + c);
}

TEST(BufStreamWrite, ManySmallRecordsArriveInOrder) {
  TTempFile file;
  std::string all;
  {
    TBufStream s(file.Name(), TFileMode::Create);
    for (unsigned k = 0; k < 3000; ++k) {
      // Record lengths are (k * 37) % 300 + 1, from 1 to 300, so the writes cross the buffer
      // boundary at many different offsets.
      const std::string rec = Pattern(1 + (k * 37) % 300, k);
      s.Write(rec.data(), rec.size());
      all += rec;
    }
  }
  EXPECT_EQ(file.Contents(), all);
}

TEST(BufStreamWrite, DestroyFlushesOnlyWhenWritten) {
  TTempFile file;
  {
    TBufStream s(file.Name(), TFileMode::Create);
    s.Write("abc", 3);
    EXPECT_EQ(file.Size(), 0u);
  }
  EXPECT_EQ(file.Contents(), "abc");
  { TBufStream s(file.Name(), TFileMode::Create); }  // create truncates; nothing written
  EXPECT_EQ(file.Size(), 0u);

  file.Fill("keep me");
  { TBufStream s(file.Name(), TFileMode::OpenReadWrite); }  // never written: file untouched
  EXPECT_EQ(file.Contents(), "keep me");
}

// ---- seeking ------------------------------------------------------------------------------------

TEST(BufStream, SeekPositionAndSizeAreRefused) {
  TTempFile file;
  TBufStream s(file.Name(), TFileMode::Create);
  s.Write("xy", 2);
  // Each call must throw a std::exception with exactly this text; a call that returns normally is
  // reported as a failure.
  auto expectRefused = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Seek not implemented for TBufStream");
    }
  };
  expectRefused([&] { s.Seek(0, SEEK_SET); });
  expectRefused([&] { s.Seek(5, SEEK_END); });
  expectRefused([&] { s.Position(); });
  expectRefused([&] { s.Size(); });
  // The same refusal is expected when the call is made through a TFileStream reference.
  TFileStream& base = s;
  expectRefused([&] { base.Seek(0, SEEK_CUR); });
}

// ---- buffered reading -------------------------------------------------------------------------

TEST(BufStreamRead, ReadsAcrossRefillsThenReportsTheEnd) {
  TTempFile file;
  const std::string data = Pattern(120007, 8);
  file.Fill(data);
  TBufStream s(file.Name(), TFileMode::OpenRead);
  // The target is larger than the file, so the last read can ask for more than is left.
  std::string got(130000, '\0');
  // The read sizes 50000, 3 and 49997 put the boundaries in the middle of buffer fills. The fourth
  // read asks for 30000 bytes at offset 100000, but only 120007 - 100000 = 20007 remain.
  EXPECT_EQ(s.Read(got.data(), 50000), 50000u);
  EXPECT_EQ(s.Read(got.data() + 50000, 3), 3u);
  EXPECT_EQ(s.Read(got.data() + 50003, 49997), 49997u);
  EXPECT_EQ(s.Read(got.data() + 100000, 30000), 20007u);  // past the end: what was left
  got.resize(120007);
  EXPECT_EQ(got, data);
  char more[10];
  EXPECT_EQ(s.Read(more, 10), 0u);
  EXPECT_EQ(s.Read(more, 1), 0u);
}

TEST(BufStreamRead, SmallReadsAndExactEnd) {
  TTempFile file;
  const std::string data = Pattern(50000, 9);
  file.Fill(data);
  {
    TBufStream s(file.Name(), TFileMode::OpenRead);
    std::string got;
    char chunk[333];
    std::size_t n;
    while ((n = s.Read(chunk, sizeof chunk)) > 0) got.append(chunk, n);
    EXPECT_EQ(got, data);
    EXPECT_EQ(s.Read(chunk, 1), 0u);
  }
  {
    TBufStream s(file.Name(), TFileMode::OpenRead);
    std::string got(50000, '\0');
    EXPECT_EQ(s.Read(got.data(), 50000), 50000u);  // ends exactly with the file
    EXPECT_EQ(got, data);
    char one;
    EXPECT_EQ(s.Read(&one, 1), 0u);
  }
  // An empty file returns 0 for a 1-byte read and for a 0-byte read.
  file.Fill("");
  TBufStream empty(file.Name(), TFileMode::OpenRead);
  char one;
  EXPECT_EQ(empty.Read(&one, 1), 0u);
  EXPECT_EQ(empty.Read(&one, 0), 0u);
}

TEST(BufStream, OpenFailuresRaiseTheFileErrors) {
  // A file inside a directory that does not exist, so both creating and opening fail. The two
  // modes raise different exception types.
  const std::string missingDir = (fs::temp_directory_path() / "kvx_no_such_dir_5309" / "f.bin").string();
  EXPECT_THROW(TBufStream(missingDir, TFileMode::Create), EFCreateError);
  EXPECT_THROW(TBufStream(missingDir, TFileMode::OpenRead), EFOpenError);
}

// ---- the silent log ------------------------------------------------------------------------------

TEST(TLog, CreatesNoFileAndFormatsWhatItDrops) {
  // Removed first, so a file left over from an earlier run cannot decide the absence check.
  const fs::path name = fs::temp_directory_path() / "kvx_log_test_never_created.txt";
  std::error_code ec;
  fs::remove(name, ec);
  std::vector<std::string> lines;
  {
    auto log = std::make_unique<TLog>(name.string());
    // The captureless lambda reaches the vector through the context pointer, and lines are pushed
    // in the order they were added.
    log->SetObserver([](const std::string& line, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); },
                     &lines);
    log->Add("line");
    log->AddInt("n=", -42);
    log->AddInt("min ", INT32_MIN);
    // Hex values are padded to eight upper-case digits: 0xAB becomes 000000AB.
    log->AddHex("h=", 0xAB);
    TGuid g{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    log->AddGuid("g=", g);
    const unsigned char bytes[] = {0x00, 0xFF};
    // Each byte is written as $ followed by two upper-case hex digits.
    log->AddBytes("b=", bytes, 2);
    log->AddBytes("bad=", nullptr, 4);  // must not fail
    log->AddBytes("none=", nullptr, 0);
  }
  EXPECT_FALSE(fs::exists(name));
  // For a null pointer with a non-zero length, the pointer is printed as eight zero digits
  // followed by a marker, and no memory is read. The last line is written when the log is
  // destroyed.
  const std::vector<std::string> expected = {"line",
                                             "n=-42",
                                             "min -2147483648",
                                             "h=000000AB",
                                             "g={01234567-89AB-CDEF-0123-456789ABCDEF}",
                                             "b=$00$FF",
                                             "bad=00000000 <illegal to read this>",
                                             "none=",
                                             "---- slut -------------------"};
  EXPECT_EQ(lines, expected);
}

TEST(TLog, TheGameDirectoryLogNameIsNeverCreated) {
  // Absence is checked only if the file did not exist before, so a machine that already has this
  // file does not fail the test.
  const bool existedBefore = fs::exists("c:\\log.txt");
  {
    TLog log("c:\\log.txt");
    log.Add("something");
  }
  // Log is the global instance; it must drop this line too.
  Log.Add("the global log drops this too");
  if (!existedBefore) {
    EXPECT_FALSE(fs::exists("c:\\log.txt"));
  }
}
