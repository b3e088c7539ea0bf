#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AppTestSupport.h"
#include "app/log/TLogFile.h"
#include "app/log/TLogParser.h"
#include "app/log/TLogReader.h"
#include "tests/platform/RunAsUser.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using tesk::test::kOtherGid;
using tesk::test::kOtherUid;
using tesk::test::RunAsUser;
using tesk::test::TempDir;
using tesk::test::TRecordingSink;

namespace {

std::vector<std::string> ReadAllLines(const std::string& path, std::size_t blockSize = 3) {
  TLogFile file(path);
  EXPECT_TRUE(file.IsOpen());
  return tesk::test::ReadRestLines(file, blockSize);
}

TEST(LogFile, LineEnds) {
  const TempDir dir;
  struct TCase {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const TCase cases[] = {
      {"a\nb\n", {"a", "b"}}, {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},                          // a last line still being written
      {"a\nb\r", {"a", "b"}},                        // its CR LF half written
      {"\n\n", {"", ""}},     {"a\rb\n", {"a\rb"}},  // a lone CR is part of the line
      {"a\r\r\n", {"a\r"}},   {std::string("x\0y\xff\n", 5), {std::string("x\0y\xff", 4)}},
  };
  for (const TCase& c : cases) EXPECT_EQ(ReadAllLines(dir.Write("log", c.bytes)), c.lines) << c.bytes;
}

// A line longer than a block is gathered across blocks, up to 1 MiB: beyond that its start is
// shown and its rest skipped, so that a file of zeros cannot grow the memory without bound.
TEST(LogFile, LinesLongerThanTheBuffer) {
  const TempDir dir;
  const std::string longLine(3 * 1024 * 1024 + 17, 'x');
  const std::string oneMiB(TLogFile::kMaxLineBytes, 'x');
  const std::string underLimit(TLogFile::kMaxLineBytes - 5, 'y');
  std::string bytes = "first\n" + longLine + "\r\n" + underLimit + "\n";
  for (int i = 0; i < 200000; ++i) bytes += "line " + std::to_string(i) + "\n";
  bytes += longLine;
  const std::vector<std::string> lines = ReadAllLines(dir.Write("log", bytes), 1 << 18);
  ASSERT_EQ(lines.size(), 200004u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_TRUE(lines[1] == oneMiB) << lines[1].size() << " bytes";
  EXPECT_TRUE(lines[2] == underLimit) << lines[2].size() << " bytes";
  EXPECT_EQ(lines[3], "line 0");
  EXPECT_EQ(lines[200002], "line 199999");
  EXPECT_TRUE(lines[200003].size() >= TLogFile::kMaxLineBytes) << "the end of the file cuts it, or the parser";
}

TEST(LogFile, OnlyRegularFilesOpen) {
  const TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir.Path(), fifo, std::string("/dev/zero"), dir.File("missing"), std::string()}) {
    const TLogFile file(path);
    EXPECT_FALSE(file.IsOpen()) << path;
  }
  const TLogFile file(dir.Write("log", "12345"));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), 5);
}

class ReadLogTest : public ::testing::Test {
 protected:
  void SetUp() override { tesk::test::UseTimeZone("UTC0"); }

  void Read(const std::string& path, std::string_view matchText = "") {
    ReadLog(path, matchText, state, sink, formatter);
  }

  TempDir dir;
  TLocalTimeFormatter formatter;
  TLogFindings state;
  TRecordingSink sink;
};

TEST_F(ReadLogTest, ReadsEveryLine) {
  state.MatchedMessage = "from before";
  state.LastMessageTime = 2000000000;
  const std::string bytes = "pri=2;x;y;msg=disk;e;z\r\n\r\npri=1;x;y;msg=b;e;z";
  Read(dir.Write("log", bytes), "DISK");
  EXPECT_EQ(state.LogSize, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(sink.Cleared, 1);
  EXPECT_EQ(sink.Unreadable, 0);
  EXPECT_EQ(sink.Messages,
            (std::vector<std::string>{"Pri 2:  disk", "--------------", "--------------", " b", "--------------"}));
  EXPECT_EQ(state.MatchedMessage, "disk");
  EXPECT_EQ(state.LastPriority, 1);
}

TEST_F(ReadLogTest, EmptyFileGivesNothing) {
  state.MatchedMessage = "from before";
  Read(dir.Write("log", ""));
  EXPECT_EQ(state.LogSize, 0);
  EXPECT_EQ(sink.Cleared, 1);
  EXPECT_TRUE(sink.Messages.empty());
  EXPECT_EQ(state.MatchedMessage, "");
  EXPECT_EQ(sink.Unreadable, 0);
}

TEST_F(ReadLogTest, UnopenableFile) {
  const std::string unreadable = dir.Write("secret", "pri=2;x;y;msg=a;e;z\n");
  ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
  for (const std::string& path : {dir.File("missing"), dir.Path(), std::string("/dev/zero")}) {
    TRecordingSink fresh;
    state.LogSize = 7;
    ReadLog(path, "", state, fresh, formatter);
    EXPECT_EQ(state.LogSize, -1) << path;
    EXPECT_EQ(fresh.Unreadable, 1) << path;
    EXPECT_EQ(fresh.Cleared, 1) << path;
    EXPECT_TRUE(fresh.Messages.empty()) << path;
  }
  const auto readUnreadable = [&] {
    TRecordingSink fresh;
    state.LogSize = 7;
    ReadLog(unreadable, "", state, fresh, formatter);
    return std::to_string(state.LogSize) + " unreadable " + std::to_string(fresh.Unreadable);
  };
  // Root reads any file: there the reading runs as another user, who may pass the folder.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0);
    EXPECT_EQ(RunAsUser(kOtherUid, kOtherGid, readUnreadable), "-1 unreadable 1");
  } else {
    EXPECT_EQ(readUnreadable(), "-1 unreadable 1");
  }
}

// A log whose lines depend on the lines before them in every way the reading knows: times that
// go back and forth around LastMessageTime, priorities that are not numbers (status lines),
// matches early and late, CR LF and empty lines, and a last line without its line end.
std::string MixedLog(unsigned seed, int records) {
  std::string log;
  std::uint32_t x = seed;
  const auto next = [&x](std::uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  for (int i = 0; i < records; ++i) {
    const std::int64_t time = (1700000000LL + static_cast<std::int64_t>(next(400000))) * 1000 + next(1000);
    std::string pri = std::to_string(next(6));
    if (next(50) == 0) pri = "x" + std::to_string(i);
    log += "pri=" + pri + ";src=s;time=" + std::to_string(time) + ";msg=" + (next(30) == 0 ? "Disk " : "job ") +
           std::to_string(i) + ";end=" + std::to_string(time + next(5000)) + ";id=" + std::to_string(i);
    log += next(10) == 0 ? "\r\n" : next(40) == 0 ? "\n\n" : "\n";
  }
  return log + "pri=7;x;time=1700400001000;msg=last, half written";
}

// Blocks parsed on several threads show exactly what one parse of every line in order shows.
TEST_F(ReadLogTest, BlocksInParallelShowWhatOneParseShows) {
  const std::string log = MixedLog(11, 6000);
  const std::string path = dir.Write("log", log);
  for (const std::int64_t before : {std::int64_t{0}, std::int64_t{1700200000}, std::int64_t{1800000000}}) {
    TLogFindings expectedState;
    expectedState.LastMessageTime = before;
    TRecordingSink expected;
    TLocalTimeFormatter oneFormatter;
    TLogParser parser(expectedState, "disk", expected, oneFormatter);
    TLogFile::ForEachLine(log, [&parser](std::string_view line) { parser.ParseLine(line); });

    for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
      SCOPED_TRACE("LastMessageTime " + std::to_string(before) + ", threads " + std::to_string(threads));
      TLogFindings got;
      got.LastMessageTime = before;
      TRecordingSink sink;
      ReadLog(path, "disk", got, sink, formatter, 4096, threads);
      EXPECT_EQ(sink.Messages, expected.Messages);
      EXPECT_EQ(sink.Status, expected.Status);
      EXPECT_EQ(sink.Matched > 0, expected.Matched > 0);
      EXPECT_EQ(got.LastMessageTime, expectedState.LastMessageTime);
      EXPECT_EQ(got.NewMessageSeen, expectedState.NewMessageSeen);
      EXPECT_EQ(got.LastPriority, expectedState.LastPriority);
      EXPECT_EQ(got.MaxPriority, expectedState.MaxPriority);
      EXPECT_EQ(got.NewMaxPriority, expectedState.NewMaxPriority);
      EXPECT_EQ(got.MatchFound, expectedState.MatchFound);
      EXPECT_EQ(got.MatchedMessage, expectedState.MatchedMessage);
    }
  }
}

}  // namespace
