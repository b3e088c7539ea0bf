/*
 * Feeds log lines to TLogParser and checks what it shows and what it leaves for the rest of the
 * run. Each test fills a TLogFindings with the time the run starts from, hands it to a parser
 * together with a phrase, a recording sink and a formatter, and then parses line by line; results
 * come back through the findings and the sink. A table pins the exact texts for small logs, and a
 * second test the priority of the new records alone. The last one parses a very long line and
 * compares it with the same groups given one per line, so the parser serves as its own reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

#include "AppTestSupport.h"
#include "app/log/TLogFile.h"
#include "app/log/TLogParser.h"
#include "tests/support/CaseName.h"

using namespace tesk;
using tesk::test::TRecordingSink;

namespace {

// Closes each parsed line once, however many groups the line holds, and also a line that is empty
// or blank.
constexpr const char* Sep = "--------------";

// One row: the lines of a log and what they leave in MessageMemo, StatusMemo (in the order
// written) and the run state. Times are shown in UTC in the C locale's formats.
struct TParseCase {
  const char* name;
  // Fields are separated by ';' and count in groups of five: priority, a field that is not looked
  // at, time, message, end. A field is read only at its own position, so a "pri=" in second place
  // does nothing.
  std::vector<std::string> lines;
  // A group's text is shown only when something follows its fifth field: "...;end=2;more" gives a
  // display line, "...;end=2" and "...;end=2;" give none. A time that raises LastMessageTime adds
  // a line of its own before that text.
  std::vector<std::string> messages;
  // A priority that is no integer and a time that is no time each leave an error line with the
  // text that was refused.
  std::vector<std::string> status = {};
  // ASCII letters match in either case, other bytes only as they are: "\xc3\xa9T\xc3\xa9" finds
  // the message in small letters but not the one with a capital accent. An empty phrase matches
  // nothing.
  std::string matchText = "";
  std::int64_t lastMessageTimeBefore = 2000000000;  // later than every time below unless set
  // Stays -1 while no priority field has been read. A text that is no integer counts as 100, so a
  // damaged record ranks high and is not overlooked. The first four characters are cut off
  // wherever the prefix stands: "xpri=5" leaves "=5", hence 100.
  std::int32_t lastPriority = -1;
  // The highest so far, where lastPriority is simply the latest: 7, then -3, then 0x10 read as 16,
  // leaves 16 in both.
  std::int32_t maxPriority = 0;
  bool matchFound = false;
  // The latest message that matched, not the first; a later message without the phrase leaves it
  // alone.
  std::string matchedMessage = "";
  // Set when a time or end field is newer than the time remembered so far and is not past
  // latestCountable.
  bool newMessageSeen = false;
  // Has its own default, so a row that sets lastMessageTimeBefore has to set this one as well,
  // even if the time is expected to stay the same.
  std::int64_t lastMessageTimeAfter = 2000000000;
  // By default no time is too far ahead. A row that lowers it gets a warning for a later time,
  // which is still shown but does not move LastMessageTime.
  std::int64_t latestCountable = std::numeric_limits<std::int64_t>::max();
};

// gtest shows a row by its name, not by its raw bytes.
void PrintTo(const TParseCase& c, std::ostream* os) { *os << c.name; }

class LogParserTable : public ::testing::TestWithParam<TParseCase> {};

// One parser takes all the lines of a row, so priority, match and time carry over from line to
// line as they do within a log.
TEST_P(LogParserTable, Parses) {
  const TParseCase& c = GetParam();
  // The expected texts hold clock times, such as 11/14/23 22:13:20 for 1700000000, and would
  // differ in another zone. The zone is set before the formatter is made.
  tesk::test::UseTimeZone("UTC0");
  TLocalTimeFormatter formatter;
  TLogFindings state;
  // Set before the parser is made, because records are judged new against the time the run started
  // from.
  state.LastMessageTime = c.lastMessageTimeBefore;
  state.LatestCountableTime = c.latestCountable;
  TRecordingSink sink;
  TLogParser parser(state, c.matchText, sink, formatter);
  for (const std::string& line : c.lines) parser.ParseLine(line);
  EXPECT_EQ(sink.Messages, c.messages);
  EXPECT_EQ(sink.Status, c.status);
  EXPECT_EQ(state.LastPriority, c.lastPriority);
  EXPECT_EQ(state.MaxPriority, c.maxPriority);
  EXPECT_EQ(state.MatchFound, c.matchFound);
  // The sink hears of matches separately from the findings, and the two have to agree.
  EXPECT_EQ(sink.Matched > 0, c.matchFound);
  EXPECT_EQ(state.MatchedMessage, c.matchedMessage);
  EXPECT_EQ(state.NewMessageSeen, c.newMessageSeen);
  EXPECT_EQ(state.LastMessageTime, c.lastMessageTimeAfter);
}

// Times come in milliseconds and count in whole seconds. In SixFieldsGiveOneDisplayLine the time
// field lifts LastMessageTime from 0 to 1700000000 and the end field lifts it again to 1700000100,
// which gives two time lines before the text. Priorities below 2 show no "Pri" text. With several
// groups on a line each display line repeats the earlier texts in front of its own: "Pri 2:  one",
// then "Pri 2:  onePri 3:  two".
INSTANTIATE_TEST_SUITE_P(
    Cases, LogParserTable,
    ::testing::Values(
        TParseCase{.name = "EmptyLine", .lines = {""}, .messages = {Sep}},
        TParseCase{.name = "BlanksOnly", .lines = {" \t "}, .messages = {Sep}},
        TParseCase{.name = "SixFieldsGiveOneDisplayLine",
                   .lines = {"pri=3;x;time=1700000000000;msg=Disk full;end=1700000100000;more"},
                   .messages = {"LastMessageTime: 0    ThisMessageTime: 1700000000",
                                "LastMessageTime: 1700000000    ThisMessageTime: 1700000100",
                                "Pri 3:  11/14/23 22:13:20 Disk full End: 11/14/23 22:15:00", Sep},
                   .lastMessageTimeBefore = 0,
                   .lastPriority = 3,
                   .maxPriority = 3,
                   .newMessageSeen = true,
                   .lastMessageTimeAfter = 1700000100},
        TParseCase{.name = "FiveFieldsGiveNoDisplayLine",
                   .lines = {"pri=3;x;time=1700000000000;msg=Disk full;end=1700000100000"},
                   .messages = {"LastMessageTime: 0    ThisMessageTime: 1700000000",
                                "LastMessageTime: 1700000000    ThisMessageTime: 1700000100", Sep},
                   .lastMessageTimeBefore = 0,
                   .lastPriority = 3,
                   .maxPriority = 3,
                   .newMessageSeen = true,
                   .lastMessageTimeAfter = 1700000100},
        TParseCase{.name = "FiveFieldsWithFinalSemicolon",
                   .lines = {"pri=3;x;time=1;msg=a;end=2;"},
                   .messages = {Sep},
                   .lastPriority = 3,
                   .maxPriority = 3},
        TParseCase{.name = "PriorityWithTrailingBlank",
                   .lines = {"pri=5 ;x;y;msg=m;e;z"},
                   .messages = {"Pri 100:  m", Sep},
                   .status = {"ERROR: not integer: 5 "},
                   .lastPriority = 100,
                   .maxPriority = 100},
        TParseCase{.name = "PrefixFoundInsideField",  // the first four characters go, not the prefix
                   .lines = {"xpri=5;x;y;msg=m;e;z"},
                   .messages = {"Pri 100:  m", Sep},
                   .status = {"ERROR: not integer: =5"},
                   .lastPriority = 100,
                   .maxPriority = 100},
        TParseCase{.name = "PrefixAfterFalseStartsAndAtTheFieldsEnd",
                   .lines = {"pprpri=7;x;y;mmsg=;xend=;z"},
                   .messages = {"Pri 100:  = End: ", Sep},
                   .status = {"ERROR: not integer: ri=7", "ERROR: not a time: ="},
                   .lastPriority = 100,
                   .maxPriority = 100},
        TParseCase{.name = "PrefixesAreCaseSensitive",
                   .lines = {"pri=4;x;y;msg=a;e;z", "PRI=5;x;y;msg=b;e;z"},
                   .messages = {"Pri 4:  a", Sep, " b", Sep},
                   .lastPriority = 4,
                   .maxPriority = 4},
        TParseCase{.name = "LowPrioritiesShowNoPriorityText",
                   .lines = {"pri=1;x;y;msg=a;e;z", "pri=0;x;y;msg=b;e;z", "pri=2;x;y;msg=c;e;z"},
                   .messages = {" a", Sep, " b", Sep, "Pri 2:  c", Sep},
                   .lastPriority = 2,
                   .maxPriority = 2},
        TParseCase{.name = "MaxPriorityKeepsHighest",
                   .lines = {"pri=7;;;;;x", "pri=-3;;;;;x", "pri=0x10;;;;;x"},
                   .messages = {"Pri 7: ", Sep, "", Sep, "Pri 16: ", Sep},
                   .lastPriority = 16,
                   .maxPriority = 16},
        TParseCase{.name = "PhraseMatchIgnoresAsciiCase",
                   .lines = {"p;x;y;msg=DISK FULL;e;z"},
                   .messages = {" DISK FULL", Sep},
                   .matchText = "disk",
                   .matchFound = true,
                   .matchedMessage = "DISK FULL"},
        TParseCase{.name = "PhraseWithAccentsMatchesOnlyItsOwnCase",
                   .lines = {"p;x;y;msg=\xc3\x89t\xc3\xa9;e;z", "p;x;y;msg=\xc3\xa9t\xc3\xa9;e;z"},
                   .messages = {" \xc3\x89t\xc3\xa9", Sep, " \xc3\xa9t\xc3\xa9", Sep},
                   .matchText = "\xc3\xa9T\xc3\xa9",
                   .matchFound = true,
                   .matchedMessage = "\xc3\xa9t\xc3\xa9"},
        TParseCase{.name = "LaterMatchWins",
                   .lines = {"p;x;y;msg=disk one;e;z", "p;x;y;msg=nothing;e;z", "p;x;y;msg=Disk two;e;z"},
                   .messages = {" disk one", Sep, " nothing", Sep, " Disk two", Sep},
                   .matchText = "DISK",
                   .matchFound = true,
                   .matchedMessage = "Disk two"},
        TParseCase{.name = "PhraseAfterFalseStartsAndAtTheEnd",
                   .lines = {"p;x;y;msg=dd Dis dIs disK;e;z"},
                   .messages = {" dd Dis dIs disK", Sep},
                   .matchText = "disk",
                   .matchFound = true,
                   .matchedMessage = "dd Dis dIs disK"},
        TParseCase{.name = "PhraseLongerThanTextOrCutOff",
                   .lines = {"p;x;y;msg=dis;e;z", "p;x;y;msg=a long text that ends in dis;e;z"},
                   .messages = {" dis", Sep, " a long text that ends in dis", Sep},
                   .matchText = "disk"},
        TParseCase{.name = "PhraseStartingWithASign",
                   .lines = {"p;x;y;msg=error #42 in module seven;e;z"},
                   .messages = {" error #42 in module seven", Sep},
                   .matchText = "#42 IN",
                   .matchFound = true,
                   .matchedMessage = "error #42 in module seven"},
        TParseCase{.name = "EmptyPhraseMatchesNothing", .lines = {"p;x;y;msg=disk;e;z"}, .messages = {" disk", Sep}},
        TParseCase{.name = "LeadingBlanksGoTrailingStay",
                   .lines = {" \tpri=2;\t x ;  ;\t msg=a b ;   ;z"},
                   .messages = {"Pri 2:  a b ", Sep},
                   .lastPriority = 2,
                   .maxPriority = 2},
        TParseCase{
            .name = "FieldsOnlyAtTheirPosition", .lines = {"msg=a;pri=3;msg=b;time=5;pri=4;z"}, .messages = {"", Sep}},
        TParseCase{.name = "SecondGroupRepeatsFirstText",
                   .lines = {"pri=2;a;b;msg=one;e;pri=3;a;b;msg=two;e;z"},
                   .messages = {"Pri 2:  one", "Pri 2:  onePri 3:  two", Sep},
                   .lastPriority = 3,
                   .maxPriority = 3},
        TParseCase{.name = "ThirdGroupRepeatsBoth",
                   .lines = {"pri=2;a;b;msg=one;e;pri=3;a;b;msg=two;e;pri=4;a;b;msg=three;e;z"},
                   .messages = {"Pri 2:  one", "Pri 2:  onePri 3:  two", "Pri 2:  onePri 3:  twoPri 4:  three", Sep},
                   .lastPriority = 4,
                   .maxPriority = 4},
        TParseCase{.name = "SecondGroupTakesEffectUnshown",
                   .lines = {"pri=2;a;b;msg=one;e;pri=9;a;b;msg=disk;e"},
                   .messages = {"Pri 2:  one", Sep},
                   .matchText = "disk",
                   .lastPriority = 9,
                   .maxPriority = 9,
                   .matchFound = true,
                   .matchedMessage = "disk"},
        // Only real times count: garbage, a number too large for the field, and a time more
        // than a day ahead would each silence every later alert.
        TParseCase{.name = "BadTimesAreNotCounted",
                   .lines = {"pri=2;x;time=12345abc;msg=m;end=99999999999999999999999;z"},
                   .messages = {"Pri 2:   m End: ", Sep},
                   .status = {"ERROR: not a time: 12345abc", "ERROR: not a time: 99999999999999999999999"},
                   .lastMessageTimeBefore = 0,
                   .lastPriority = 2,
                   .maxPriority = 2,
                   .lastMessageTimeAfter = 0},
        TParseCase{.name = "TimeFarAheadShowsButIsNotCounted",
                   .lines = {"pri=2;x;time=99999999999999;msg=m;end=;z", "pri=2;x;time=1700000000000;msg=n;end=;z"},
                   .messages = {"Pri 2:  11/16/38 09:46:39 m End: ", Sep,
                                "LastMessageTime: 1600000000    ThisMessageTime: 1700000000",
                                "Pri 2:  11/14/23 22:13:20 n End: ", Sep},
                   .status = {"WARNING: message time 11/16/38 09:46:39 is ahead of this machine's clock and was not "
                              "counted"},
                   .lastMessageTimeBefore = 1600000000,
                   .lastPriority = 2,
                   .maxPriority = 2,
                   .newMessageSeen = true,
                   .lastMessageTimeAfter = 1700000000,
                   .latestCountable = 1800000000},
        TParseCase{.name = "NewerTimesInOrderEachAddALine",
                   .lines = {";;time=1100000;;;x", ";;time=1200000;;;x"},
                   .messages = {"LastMessageTime: 1000    ThisMessageTime: 1100", " 01/01/70 00:18:20", Sep,
                                "LastMessageTime: 1100    ThisMessageTime: 1200", " 01/01/70 00:20:00", Sep},
                   .lastMessageTimeBefore = 1000,
                   .newMessageSeen = true,
                   .lastMessageTimeAfter = 1200},
        TParseCase{.name = "NewerTimesInReverseAddOneLine",
                   .lines = {";;time=1200000;;;x", ";;time=1100000;;;x"},
                   .messages = {"LastMessageTime: 1000    ThisMessageTime: 1200", " 01/01/70 00:20:00", Sep,
                                " 01/01/70 00:18:20", Sep},
                   .lastMessageTimeBefore = 1000,
                   .newMessageSeen = true,
                   .lastMessageTimeAfter = 1200}),
    tesk::test::CaseName());

// The priority that decides whether an alert may be held: the highest of the records new to
// the run (by their time or end field against the LastMessageTime the run started from), each
// by its own priority field.
TEST(LogParser, NewMaxPriorityIsOfTheNewRecordsOwnPriorities) {
  struct TCase {
    const char* name;
    std::vector<std::string> lines;
    std::int32_t newMaxPriority;
  };
  // The value when no new record brought a priority. It can't be 0 or -1, since those could stand
  // in a record.
  constexpr std::int32_t kNone = std::numeric_limits<std::int32_t>::min();
  // The run starts from second 2000, so time=1000000 (second 1000) is old and time=3000000 is new.
  // In the third case the first record has already raised LastMessageTime to 5000, yet the second,
  // at 4000, still counts because it is past 2000. In the fourth the 9 belongs to the old record
  // and must not pass to the new one that has no priority.
  const TCase cases[] = {
      {"an old urgent record does not count",
       {"pri=9;s;time=1000000;msg=a;end=1060000", "pri=2;s;time=3000000;msg=b;end="},
       2},
      {"new by its end field alone", {"pri=7;s;time=1000000;msg=a;end=2500000"}, 7},
      {"older than a new record before it, still new to the run",
       {"pri=2;s;time=5000000;msg=a;end=", "pri=8;s;time=4000000;msg=b;end="},
       8},
      {"a new record without a priority field of its own",
       {"pri=9;s;time=1000000;msg=a;end=", "x;s;time=3000000;msg=b;end="},
       kNone},
      {"a time too far ahead to count", {"pri=9;s;time=9000000000;msg=a;end="}, kNone},
      {"the second group of a line", {"pri=3;s;time=1000000;msg=a;end=;pri=6;s;time=3000000;msg=b;end=;"}, 6},
  };
  tesk::test::UseTimeZone("UTC0");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TLocalTimeFormatter formatter;
    TLogFindings state;
    state.LastMessageTime = 2000;
    // The fifth case's time is second 9000000, far past this bound, so its record is not new and
    // its priority 9 is left out.
    state.LatestCountableTime = 100000;
    TRecordingSink sink;
    TLogParser parser(state, "", sink, formatter);
    for (const std::string& line : c.lines) parser.ParseLine(line);
    // Checked apart from MaxPriority, which takes in the old records as well.
    EXPECT_EQ(state.NewMaxPriority, c.newMaxPriority);
  }
}

// Counts every byte shown and keeps the lines only while they fit in `limit`: a parser that
// shows too much fails the test instead of filling the memory.
struct TBoundedSink : TRecordingSink {
  explicit TBoundedSink(std::size_t limit) : Limit(limit) {}
  // The count goes up before the test, and it never goes down, so once a line goes past the limit
  // none after it is kept except an empty one's bytes are still counted as zero.
  void AddMessageLine(std::string_view line) override {
    ShownBytes += line.size();
    if (ShownBytes <= Limit) TRecordingSink::AddMessageLine(line);
  }
  // A total of exactly this many bytes is still kept.
  std::size_t Limit;
  std::size_t ShownBytes = 0;
};

// Display texts begin with a blank, "Pri " or nothing at all, so this prefix is enough to tell the
// two kinds of line apart.
bool IsTimeLine(std::string_view line) { return line.starts_with("LastMessageTime: "); }

// A record of exactly 64 bytes, so that a line cut at kMaxLineBytes ends with a whole group:
// priorities in turn (a bad one now and then), times that are new to the run in part and
// repeat, and a message with the phrase in every tenth.
std::string RecordGroup(std::size_t i) {
  // Group 3 begins with "pri=3;" and group 8 with "pri=1;"; groups 999, 1999 and so on get
  // "pri=x;", which is no integer and has to leave an error line.
  const std::string head = "pri=" + (i % 1000 == 999 ? std::string("x") : std::to_string(i % 7)) + ";";
  // The times run through 1000 seconds and then start again. Measured against the start at
  // 1700000500, groups 0 to 500 are not newer and groups 501 to 999 are.
  const std::string tail = ";time=" + std::to_string((1700000000 + i % 1000) * 1000) +
                           ";msg=" + (i % 10 == 3 ? "disk " : "load ") + std::to_string(i) + ";end=;";
  // The second field is stretched to make up the 64 bytes. For group 3 the head has 6 and the tail
  // 36, which leaves 22. Head and tail together must not pass 64, or the unsigned subtraction
  // would wrap to an enormous length.
  return head + std::string(64 - head.size() - tail.size(), 's') + tail;
}

// A message of 200 KB that holds the phrase, then bare ';' (empty groups of five fields).
std::string LongMessageThenBareGroups(std::size_t i) {
  // Five empty fields make a whole group, so every one of these asks for a display line although
  // it brings no text.
  if (i > 0) return ";;;;;";
  // If each of the 8,000 groups after it repeated this message in full, the line would show about
  // 1.6 GB.
  return "pri=3;s;time=1700000900000;msg=" + std::string(200000, 'd') + " disk;end=;";
}

// A line of many groups shows at most a few times its length, whatever the groups hold, and
// finds what its groups find one per line: only what is shown is bounded. Each display line
// still ends with its own group's text, in order.
TEST(LogParser, ManyGroupsOnALineShowAFewTimesItsLength) {
  struct TCase {
    const char* name;
    std::size_t groups;
    std::string (*group)(std::size_t i);
  };
  // The second case makes 6,400,000 bytes, more than the parser takes from one line. The third has
  // one long group and 8,000 bare ones of five bytes each, hence 8001.
  const TCase cases[] = {
      {"1,000 records", 1000, RecordGroup},
      {"100,000 records, cut", 100000, RecordGroup},
      {"a 200 KB message and 40,000 bare ';'", 8001, LongMessageThenBareGroups},
  };
  // Makes the bound grow with the length of the line. Repeating all earlier texts would grow with
  // the square of the number of groups instead.
  constexpr std::size_t kShownPerLineByte = 8;
  tesk::test::UseTimeZone("UTC0");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> groups;
    std::string line;
    std::size_t parsedGroups = 0;  // those that lie whole within the part of the line parsed
    std::size_t parsedBytes = 0;
    for (std::size_t i = 0; i < c.groups; ++i) {
      groups.push_back(c.group(i));
      line += groups.back();
      // Both values move on only while the line still fits, so they end at the last group that
      // lies whole within the limit.
      if (line.size() <= TLogFile::kMaxLineBytes) std::tie(parsedGroups, parsedBytes) = std::pair(i + 1, line.size());
    }
    // Were a group cut in the middle, the parser would see a part of it that the groups given one
    // per line do not have, and the comparison below would mean nothing.
    ASSERT_EQ(parsedBytes, std::min(line.size(), TLogFile::kMaxLineBytes));  // a cut ends a group

    // Both parses start from the same time and phrase, so a difference can only come from how the
    // groups are laid out in lines. The phrase is in capitals while the messages have it in small
    // letters.
    const auto parse = [](const std::vector<std::string>& lines, TRecordingSink& sink, TLogFindings& state) {
      TLocalTimeFormatter formatter;
      state.LastMessageTime = 1700000500;
      TLogParser parser(state, "DISK", sink, formatter);
      for (const std::string& l : lines) parser.ParseLine(l);
      // The last match is copied into a string because the parser ends with this call.
      return std::pair(std::string(parser.LastMatch()), parser.SawPriority());
    };
    // Measured by the parsed part and not the whole line, since what is cut off may add nothing to
    // the output.
    TBoundedSink sink(kShownPerLineByte * parsedBytes);
    TLogFindings state;
    const auto [lastMatch, sawPriority] = parse({line}, sink, state);
    EXPECT_LE(sink.ShownBytes, sink.Limit);
    if (sink.ShownBytes > sink.Limit) continue;  // the lines past the limit were not kept

    // Each group on a line of its own, with a field after it so that it shows its text.
    std::vector<std::string> groupLines;
    // The "x" is the something after the fifth field that makes a group show its text; without it
    // these lines would give only separators and time lines.
    for (std::size_t i = 0; i < parsedGroups; ++i) groupLines.push_back(groups[i] + "x");
    TRecordingSink groupSink;
    TLogFindings groupState;
    const auto [groupLastMatch, groupSawPriority] = parse(groupLines, groupSink, groupState);

    // From here on the findings have to be the same either way: the bound may shorten what is
    // shown, never what is found.
    EXPECT_EQ(sink.Status, groupSink.Status);
    EXPECT_EQ(sink.Matched, groupSink.Matched);
    EXPECT_EQ(lastMatch, groupLastMatch);
    EXPECT_EQ(sawPriority, groupSawPriority);
    EXPECT_EQ(state.LastPriority, groupState.LastPriority);
    EXPECT_EQ(state.MaxPriority, groupState.MaxPriority);
    EXPECT_EQ(state.NewMaxPriority, groupState.NewMaxPriority);
    EXPECT_EQ(state.MatchFound, groupState.MatchFound);
    EXPECT_EQ(state.MatchedMessage, groupState.MatchedMessage);
    EXPECT_EQ(state.NewMessageSeen, groupState.NewMessageSeen);
    EXPECT_EQ(state.LastMessageTime, groupState.LastMessageTime);
    EXPECT_EQ(state.EarliestAheadTime, groupState.EarliestAheadTime);
    // Compared with a fixed number and not with groupState, whose lines are short and never cut.
    // The one long line counts once, however much of it was dropped.
    EXPECT_EQ(state.CutLines, line.size() > TLogFile::kMaxLineBytes ? 1u : 0u);

    // Time lines have to agree exactly, but display lines only at their ends, so the two kinds are
    // compared apart.
    std::vector<std::string> timeLines, groupTimeLines, shown, own;
    for (const std::string& m : sink.Messages) (IsTimeLine(m) ? timeLines : shown).push_back(m);
    for (const std::string& m : groupSink.Messages) (IsTimeLine(m) ? groupTimeLines : own).push_back(m);
    EXPECT_EQ(timeLines, groupTimeLines);
    // The long line has one separator and the single lines have one each, so they are taken out
    // before counting.
    std::erase(shown, Sep);
    std::erase(own, Sep);
    // On the long line nothing follows the last group, while its copy was given an "x" and did
    // show its text.
    own.pop_back();  // the line's last group has no text after it
    EXPECT_EQ(shown.size(), own.size());
    std::size_t wrong = 0;
    // The long line may put earlier texts in front, so only the end is fixed: "Pri 2:  onePri 3:
    // two" ends with "Pri 3:  two". Mismatches are added up to give one failure instead of
    // thousands, and the shorter length bounds the loop because the size check above does not stop
    // the test.
    for (std::size_t i = 0; i < std::min(shown.size(), own.size()); ++i) wrong += !shown[i].ends_with(own[i]);
    EXPECT_EQ(wrong, 0u) << "display lines that do not end with their own group's text";
  }
}

}  // namespace
