/*
 * Checks log reading at two levels: TLogFile cuts a file's bytes into lines and opens nothing but
 * regular files, and ReadLog takes a whole file through to a sink and a run state. The lower level
 * is tested by writing exact bytes to a fresh directory and comparing the lines that come back.
 * The upper level puts stale values into the state first, so that what a read must reset shows up
 * as a difference.
 */
#include "app/TLogReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/TLogFile.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using tesk::test::TempDir;
using tesk::test::TRecordingSink;

namespace {

// Reads up to the first status that is not Line and expects it to be End, so a read that breaks
// off fails the test but still hands back the lines gathered until then.
std::vector<std::string> ReadAllLines(const std::string& path) {
  TLogFile file(path);
  EXPECT_TRUE(file.IsOpen());
  std::vector<std::string> lines;
  for (;;) {
    const TLogFile::TLine line = file.ReadLine();
    if (line.Status != TLogFile::TStatus::Line) {
      EXPECT_EQ(line.Status, TLogFile::TStatus::End);
      return lines;
    }
    lines.emplace_back(line.Text);
  }
}

TEST(LogFile, LineEnds) {
  const TempDir dir;
  struct TCase {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A line ends at LF and loses one CR before it, so "a\r\r\n" keeps its first CR. The row with
  // the NUL passes its length, 5, because a string made from the bare literal would stop at the
  // NUL.
  const TCase cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},      // a last line still being written
      {"a\nb\r", {"a", "b"}},    // its CR LF half written
      {"\n\n", {"", ""}},
      {"a\rb\n", {"a\rb"}},      // a lone CR is part of the line
      {"a\r\r\n", {"a\r"}},
      {std::string("x\0y\xff\n", 5), {std::string("x\0y\xff", 4)}},
  };
  for (const TCase& c : cases) EXPECT_EQ(ReadAllLines(dir.Write("log", c.bytes)), c.lines) << c.bytes;
}

TEST(LogFile, LinesLongerThanTheBuffer) {
  const TempDir dir;
  // This line starts at byte 6, after "first\n", so its CR falls at 3 MiB + 23. The second copy,
  // at the end of the file, has no line end at all.
  const std::string longLine(3 * 1024 * 1024 + 17, 'x');
  std::string bytes = "first\n" + longLine + "\r\n";
  for (int i = 0; i < 200000; ++i) bytes += "line " + std::to_string(i) + "\n";
  bytes += longLine;
  const std::vector<std::string> lines = ReadAllLines(dir.Write("log", bytes));
  // One first line, two long ones and 200000 numbered ones make 200003; "line i" therefore sits at
  // index i + 2.
  ASSERT_EQ(lines.size(), 200003u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1], longLine);
  EXPECT_EQ(lines[2], "line 0");
  EXPECT_EQ(lines[200001], "line 199999");
  EXPECT_EQ(lines[200002], longLine);
}

TEST(LogFile, OnlyRegularFilesOpen) {
  const TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody has the FIFO open for writing, so a blocking open for reading would hang the test here
  // instead of failing it.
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
  TRunState state;
  TRecordingSink sink;
};

TEST_F(ReadLogTest, ReadsEveryLine) {
  // The old match must give way to "disk", which "DISK" finds without regard to case. The blank
  // line in the middle yields a separator alone, and LogSize counts the raw bytes, line ends
  // included.
  state.MatchedMessage = "from before";
  state.LastMessageTime = 2000000000;
  const std::string bytes = "pri=2;x;y;msg=disk;e;z\r\n\r\npri=1;x;y;msg=b;e;z";
  Read(dir.Write("log", bytes), "DISK");
  EXPECT_EQ(state.LogSize, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(sink.Cleared, 1);
  EXPECT_EQ(sink.Unreadable, 0);
  EXPECT_EQ(sink.Messages, (std::vector<std::string>{"Pri 2:  disk", "--------------", "--------------", " b",
                                                     "--------------"}));
  EXPECT_EQ(state.MatchedMessage, "disk");
  EXPECT_EQ(state.LastPriority, 1);
}

// An empty file is still a readable one: its size is 0, not the -1 of a failed open, and the match
// from before is dropped all the same.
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
  const bool root = ::geteuid() == 0;  // root reads it anyway
  for (const std::string& path : {dir.File("missing"), dir.Path(), std::string("/dev/zero")}) {
    // The sink counts its calls, so each path needs a new one for the counts to be 1. LogSize goes
    // back to 7 for the same reason: a -1 left by the path before would prove nothing.
    TRecordingSink fresh;
    state.LogSize = 7;
    ReadLog(path, "", state, fresh, formatter);
    EXPECT_EQ(state.LogSize, -1) << path;
    EXPECT_EQ(fresh.Unreadable, 1) << path;
    EXPECT_EQ(fresh.Cleared, 1) << path;
    EXPECT_TRUE(fresh.Messages.empty()) << path;
  }
  if (!root) {
    Read(unreadable);
    EXPECT_EQ(state.LogSize, -1);
    EXPECT_EQ(sink.Unreadable, 1);
  }
}

}  // namespace
