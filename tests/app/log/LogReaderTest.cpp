#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>

#include "AppTestSupport.h"
#include "app/log/TLogFile.h"
#include "app/log/TLogParser.h"
#include "app/log/TLogPosition.h"
#include "app/log/TLogReader.h"
#include "app/log/TLogReading.h"
#include "tests/platform/RunAsUser.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using tesk::test::kOtherGid;
using tesk::test::kOtherUid;
using tesk::test::RunAsUser;
using tesk::test::TempDir;
using tesk::test::TRecordingSink;
using tesk::test::WriteFile;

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
  const std::string bytes = "pri=2;x;y;msg=disk;e;z\r\n\r\npri=1;x;y;msg=b;e;z\n";
  Read(dir.Write("log", bytes), "DISK");
  EXPECT_EQ(state.LogSize, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(sink.Cleared, 1);
  EXPECT_EQ(sink.Unreadable, 0);
  EXPECT_EQ(sink.Messages,
            (std::vector<std::string>{"Pri 2:  disk", "--------------", "--------------", " b", "--------------"}));
  EXPECT_EQ(state.MatchedMessage, "disk");
  EXPECT_EQ(state.LastPriority, 1);
}

// The host may be writing the last line as the run reads it: a line without its line end is
// not this run's. Nothing of it counts, its time, phrase and priority, nor a status line about a
// field it has only half written; nothing of it shows; the run that reads it whole does all that.
TEST_F(ReadLogTest, ALastLineWithoutItsLineEndIsLeftForTheNextRun) {
  state.LastMessageTime = 1700000000;
  const std::string whole = "pri=1;x;time=1600000000000;msg=old;e;z\n";
  for (const std::string half : {"pri=9;src=storage;time=1700000100000;msg=volume D: disk", "pri=9;src=storage;time=17",
                                 "pri=", "pri=9;src=storage;time=1700000100000;msg=volume D: disk full;end=;id=9\r"}) {
    SCOPED_TRACE(half);
    TLogFindings read;
    read.LastMessageTime = state.LastMessageTime;
    TRecordingSink halfSink;
    ReadLog(dir.Write("log", whole + half), "disk", read, halfSink, formatter);
    EXPECT_EQ(halfSink.Messages, (std::vector<std::string>{" 09/13/20 12:26:40 old", "--------------"}));
    EXPECT_EQ(halfSink.Status, std::vector<std::string>{});
    EXPECT_EQ(halfSink.Matched, 0);
    EXPECT_FALSE(read.MatchFound);
    EXPECT_FALSE(read.NewMessageSeen);
    EXPECT_EQ(read.LastMessageTime, 1700000000);
    EXPECT_EQ(read.MaxPriority, 1);
    EXPECT_EQ(read.LastPriority, 1);
  }
  // Whole, it counts.
  TLogFindings read;
  read.LastMessageTime = state.LastMessageTime;
  TRecordingSink wholeSink;
  ReadLog(dir.Write("log", whole + "pri=9;src=storage;time=1700000100000;msg=volume D: disk full;end=;id=9\n"), "disk",
          read, wholeSink, formatter);
  EXPECT_TRUE(read.NewMessageSeen);
  EXPECT_TRUE(read.MatchFound);
  EXPECT_EQ(read.MatchedMessage, "volume D: disk full");
  EXPECT_EQ(read.MaxPriority, 9);
  EXPECT_EQ(read.NewMaxPriority, 9);
  EXPECT_EQ(read.LastMessageTime, 1700000100);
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
// go back and forth around LastMessageTime (to the millisecond), priorities that are not numbers
// (status lines), matches early and late, CR LF and empty lines, and a last line without its
// line end (which the reading leaves to the next run).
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
    TLogFile::ForEachLine(std::string_view(log).substr(0, log.rfind('\n') + 1),
                          [&parser](std::string_view line) { parser.ParseLine(line); });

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

// Readings one after the other, as the runs make them: each from the LastMessageTime and the
// position the one before left. A record is new to exactly one of them, whatever the host does
// in between; a reading of the whole log (the window's, --all's) judges as one of what was
// appended does.
class Readings : public ::testing::Test {
 protected:
  void SetUp() override { tesk::test::UseTimeZone("UTC0"); }

  struct TRead {
    bool fromPosition = false;
    std::vector<std::string> newRecords;  // of those named in Messages, the ones marked new
    std::int32_t newMaxPriority = 0;
    std::int64_t lastMessageTime = 0, lastMessageTimeMs = 0;
  };

  TRead Read(bool fromPosition, bool keep) {
    TLogFindings state;
    state.LastMessageTime = saved.LastMessageTime;
    state.Position = saved.Position;
    state.LatestCountableTime = std::time(nullptr) + 24 * 60 * 60;
    TRecordingSink sink;
    TLogReading reading(path, "disk full", state, sink, formatter, fromPosition);
    TRead read{reading.FromPosition(), {}, state.NewMaxPriority, state.LastMessageTime, state.LastMessageTimeMs};
    bool marked = false;
    for (const std::string& line : sink.Messages) {
      if (line.starts_with("LastMessageTime: ")) marked = true;
      if (line == TLogParser::Separator) marked = false;
      if (!marked || line.starts_with("LastMessageTime: ")) continue;
      for (const std::string_view message : Messages)
        if (line.find(" " + std::string(message)) != std::string::npos) read.newRecords.emplace_back(message);
    }
    EXPECT_EQ(read.newRecords.empty(), !state.NewMessageSeen);
    if (keep) {
      saved.LastMessageTime = state.LastMessageTime;
      saved.Position = state.Position;
    }
    return read;
  }

  // What the host wrote since is judged the same by the reading of the whole log and by the
  // one of what was appended (which the run keeps); returns the records new to it.
  std::vector<std::string> Run() {
    const TRead whole = Read(false, false);
    const TRead appended = Read(true, true);
    EXPECT_FALSE(whole.fromPosition);
    EXPECT_EQ(whole.newRecords, appended.newRecords);
    EXPECT_EQ(whole.newMaxPriority, appended.newMaxPriority);
    EXPECT_EQ(whole.lastMessageTime, appended.lastMessageTime);
    EXPECT_EQ(whole.lastMessageTimeMs, appended.lastMessageTimeMs);
    lastFromPosition = appended.fromPosition;
    return appended.newRecords;
  }

  void Append(std::string_view bytes) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  static std::string Record(int priority, std::int64_t ms, std::string_view message, std::int64_t endMs = -1) {
    return "pri=" + std::to_string(priority) + ";src=s;time=" + std::to_string(ms) + ";msg=" + std::string(message) +
           ";end=" + std::to_string(endMs < 0 ? ms : endMs) + ";id=1\n";
  }

  // Records from before the saved LastMessageTime, none with the phrase: 2 KiB or more.
  std::string Old(int count = 30) const {
    std::string old;
    for (int i = 0; i < count; ++i) old += Record(1, (saved.LastMessageTime - 7200 + i) * 1000, "export finished");
    return old;
  }

  static constexpr const char* Messages[] = {"disk full A", "disk full B", "disk full C", "disk full D",
                                             "disk full E", "disk full X", "disk full R", "late one"};
  TempDir dir;
  std::string path = dir.File("log");
  TLocalTimeFormatter formatter;
  TLogFindings saved;  // what the settings keep: LastMessageTime and the position
  bool lastFromPosition = false;
  const std::int64_t now = std::time(nullptr) * std::int64_t{1000};
  using Texts = std::vector<std::string>;
};

TEST_F(Readings, RecordsInTheSameSecondAsTheOneReported) {
  saved.LastMessageTime = now / 1000 - 3600;
  const std::int64_t second = now - 5000;
  WriteFile(path, Old() + Record(5, second + 200, "disk full A"));
  EXPECT_EQ(Run(), Texts{"disk full A"});
  Append(Record(5, second + 700, "disk full B") + Record(5, second + 700, "disk full C"));
  EXPECT_EQ(Run(), (Texts{"disk full B", "disk full C"}));
  EXPECT_TRUE(lastFromPosition);
  Append(Record(5, second + 700, "disk full D"));  // in the millisecond of the newest reported
  EXPECT_EQ(Run(), Texts{"disk full D"});
  // Stamped more than a minute before the newest reported: an old record written late.
  Append(Record(5, second - 61000, "late one"));
  EXPECT_EQ(Run(), Texts{});
  EXPECT_EQ(Run(), Texts{});
}

TEST_F(Readings, ARecordAheadOfTheClockSilencesNoneAfterIt) {
  saved.LastMessageTime = now / 1000 - 3600;
  WriteFile(path, Old() + Record(5, now + 23 * 3600 * 1000, "disk full X"));
  EXPECT_EQ(Run(), Texts{"disk full X"});
  EXPECT_EQ(saved.LastMessageTime, now / 1000 + 23 * 3600);
  Append(Record(9, now + 60000, "disk full R"));
  const TRead read = Read(true, true);
  EXPECT_EQ(read.newRecords, Texts{"disk full R"});
  EXPECT_EQ(read.newMaxPriority, 9);
  Append(Record(9, now + 120000, "disk full A"));
  EXPECT_EQ(Run(), Texts{"disk full A"});
  EXPECT_EQ(Run(), Texts{});
  // Without the position, only the times can judge: a reading of the whole log finds nothing
  // newer than the record ahead, and sends nothing again.
  saved.Position = {};
  EXPECT_EQ(Read(false, false).newRecords, Texts{});
}

TEST_F(Readings, AHalfWrittenLastLineCountsOnceWhole) {
  saved.LastMessageTime = now / 1000 - 3600;
  const std::int64_t time = now - 5000;
  const std::string old = Old();
  const std::string half = "pri=9;src=s;time=" + std::to_string(time) + ";msg=disk full D";
  WriteFile(path, old + half.substr(0, half.size() - 5));
  EXPECT_EQ(Run(), Texts{});
  EXPECT_EQ(saved.Position.Position, static_cast<std::int64_t>(old.size()));
  Append(half.substr(half.size() - 5) + ";end=" + std::to_string(time) + ";id=9\n");
  EXPECT_EQ(Run(), Texts{"disk full D"});
  // Its end 60 s later: the time and the end count in the one reading that reads it whole.
  const std::string second = "pri=9;src=s;time=" + std::to_string(time + 1000) + ";msg=disk full E;end=";
  Append(second);
  EXPECT_EQ(Run(), Texts{});
  Append(std::to_string(time + 61000) + ";id=10\n");
  EXPECT_EQ(Run(), Texts{"disk full E"});
  EXPECT_EQ(Run(), Texts{});
}

TEST_F(Readings, RecordsWrittenOverTheLogsStart) {
  saved.LastMessageTime = now / 1000 - 3600;
  const std::string first = Record(1, (saved.LastMessageTime - 9000) * 1000, "export done");
  WriteFile(path, first + Old(120));  // more than twice the 4 KiB the checksums cover
  EXPECT_EQ(Run(), Texts{});
  const auto writeOver = [&](const std::string& record) {
    ASSERT_EQ(record.size(), first.size());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
    ::close(fd);
  };
  writeOver(Record(5, now - 3000, "disk full A"));
  EXPECT_EQ(Run(), Texts{"disk full A"});
  EXPECT_FALSE(lastFromPosition);
  writeOver(Record(5, now - 2000, "disk full B"));
  Append(Record(2, now - 1000, "disk full C"));
  EXPECT_EQ(Run(), (Texts{"disk full B", "disk full C"}));
  EXPECT_FALSE(lastFromPosition);
  EXPECT_EQ(Run(), Texts{});
  EXPECT_TRUE(lastFromPosition);
}

// A position an older version saved has none of the new fields: the run judges as that version
// did, by whole seconds (a record in the second reported is not new), and saves them for the next.
TEST_F(Readings, AnOlderVersionsPositionJudgesAsItDid) {
  saved.LastMessageTime = now / 1000 - 3600;
  const std::int64_t second = now - 5000;
  WriteFile(path, Old() + Record(5, second + 200, "disk full A"));
  EXPECT_EQ(Run(), Texts{"disk full A"});
  const std::string state = saved.Position.State;
  saved.Position.State = state.substr(0, state.find(" ms="));
  Append(Record(5, second + 700, "disk full B"));
  const TRead read = Read(true, true);
  EXPECT_TRUE(read.fromPosition);
  EXPECT_EQ(read.newRecords, Texts{});
  EXPECT_NE(saved.Position.State.find(" ms="), std::string::npos);
  Append(Record(5, second + 1700, "disk full C"));
  EXPECT_EQ(Run(), Texts{"disk full C"});
}

}  // namespace
