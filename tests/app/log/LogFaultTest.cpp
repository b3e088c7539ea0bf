// Logs that change or misbehave while they are read, and times that try to move
// LastMessageTime backwards. Directories, FIFOs, devices and unreadable files are in
// LogReaderTest.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/log/TLogFile.h"
#include "app/log/TLogReader.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using tesk::test::ReadRestLines;
using tesk::test::TempDir;
using tesk::test::TRecordingSink;

namespace {

void Append(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(LogFileFaults, LinesAppendedWhileReadingWaitForTheNextRun) {
  const TempDir dir;
  const std::string path = dir.Write("log", "one\ntwo\nthree, half writ");
  TLogFile file(path);
  ASSERT_TRUE(file.IsOpen());
  Append(path, "ten\nfour\n");
  EXPECT_EQ(ReadRestLines(file), (std::vector<std::string>{"one", "two", "three, half writ"}));
}

TEST(LogFileFaults, ALogThatGrowsWithoutEndIsStillReadToAnEnd) {
  const TempDir dir;
  const std::string line(1000, 'x');
  std::string start;
  for (int i = 0; i < 3000; ++i) start += line + "\n";  // 3 MB: more than one read
  const std::string path = dir.Write("log", start);
  TLogFile file(path);
  ASSERT_TRUE(file.IsOpen());
  std::size_t lines = 0;
  TLargeBlock block(64 << 10);
  for (;;) {
    const TLogFile::TStatus status = file.ReadBlock(block, 64 << 10);
    if (status != TLogFile::TStatus::Lines) {
      EXPECT_EQ(status, TLogFile::TStatus::End);
      break;
    }
    TLogFile::ForEachLine(block.View(), [&](std::string_view) {
      ++lines;
      // The host writes a line for every line read; the reading must still end.
      Append(path, line + "\n");
    });
    ASSERT_LE(lines, 3000u);
  }
  EXPECT_EQ(lines, 3000u);
}

TEST(LogFileFaults, TruncatedWhileReading) {
  const TempDir dir;
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += "line " + std::to_string(i) + "\n";  // past the first read
  const std::string path = dir.Write("log", bytes);
  TLogFile file(path);
  ASSERT_TRUE(file.IsOpen());
  TLargeBlock block(64 << 10);
  ASSERT_EQ(file.ReadBlock(block, 64 << 10), TLogFile::TStatus::Lines);
  ASSERT_TRUE(block.View().starts_with("line 0\n"));
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  // The rest of the line cut off by the first block is all that is left; then the file's end
  // is met at once.
  const std::vector<std::string> rest = ReadRestLines(file, 64 << 10);
  EXPECT_LE(rest.size(), 1u);
}

TEST(LogFileFaults, DeletedWhileReading) {
  const TempDir dir;
  const std::string path = dir.Write("log", "a\nb\n");
  TLogFile file(path);
  ASSERT_TRUE(file.IsOpen());
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(ReadRestLines(file), (std::vector<std::string>{"a", "b"}));
}

// Whatever the time fields hold, LastMessageTime only rises: to the newest whole second among
// them when that is newer than the remembered one.
TEST(LogFileFaults, LastMessageTimeNeverGoesBackwards) {
  tesk::test::UseTimeZone("UTC0");
  struct TCase {
    const char* name;
    std::string log;
    std::int64_t expected;
  };
  const std::int64_t remembered = 1700000000;
  const TCase cases[] = {
      {"older, zero and negative", "p;x;time=1600000000000;m;end=0;z\np;x;time=-1700000000000;m;end=-1;z\n",
       remembered},
      {"not numbers", "p;x;time=;m;end=abc;z\np;x;time=$;m;end=0x;z\np;x;time= ;m;end=--5;z\n", remembered},
      {"out of range below", "p;x;time=-99999999999999999999999;m;end=-9223372036854775809;z\n", remembered},
      {"newest first, then older", "p;x;time=1800000000000;m;end=1750000000000;z\np;x;time=1710000000000;m;end=;z\n",
       1800000000},
      {"the same second again", "p;x;time=1700000000999;m;end=1700000000000;z\n", remembered},
      {"binary garbage in a time field", std::string("\0\xff;;time=1700000001000\0;\x01\n", 26) + "\xfe\n", remembered},
      {"binary garbage around a new time", std::string("\0\xff;;time=1700000001000;\x01\n", 25) + "\xfe\n", 1700000001},
      {"digits before a bad character do not count", "p;x;time=1750000000000abc;m;end=;z\n", remembered},
      {"a number too large for the field", "p;x;time=1750000000000;m;end=99999999999999999999999;z\n", 1750000000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    TLogFindings state;
    state.LastMessageTime = remembered;
    TRecordingSink sink;
    TLocalTimeFormatter formatter;
    ReadLog(dir.Write("log", c.log), "", state, sink, formatter);
    EXPECT_EQ(state.LastMessageTime, c.expected);
    EXPECT_EQ(state.NewMessageSeen, c.expected != remembered);
  }
}

}  // namespace
