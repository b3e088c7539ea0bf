// What the settings keep beside the log position, read back strictly: anything the program did
// not write (a hand edit, a cut line) reads as no position, which makes the run read the whole
// log, never as one that would skip records. And the rule that says which records are new.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "app/log/TLogPosition.h"
#include "app/log/TNewMessageRule.h"

using namespace tesk;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(LogPositionState, WrittenTextReadsBackAndAnythingElseIsNone) {
  TLogPositionState kept;
  kept.MaxPriority = -3;
  kept.MatchedMessageAt = 4096;
  kept.MatchedMessageSize = 21;
  kept.PhraseChecksum = 4294967295u;
  kept.EarliestAheadTime = 1797404311;
  kept.LastMessageTime = -5;
  kept.LastMessageTimeMs = -5250;
  kept.UnreadNewFromMs = kMin;
  kept.HeadChecksum = kMax;
  const std::optional<TLogPositionState> back = ParsePositionState(PositionStateText(kept));
  ASSERT_TRUE(back);
  EXPECT_EQ(PositionStateText(*back), PositionStateText(kept));
  EXPECT_EQ(back->LastMessageTimeMs, -5250);
  EXPECT_EQ(back->UnreadNewFromMs, kMin);
  EXPECT_EQ(back->HeadChecksum, kMax);
  EXPECT_TRUE(ParsePositionState(PositionStateText(TLogPositionState())));

  // What an older version wrote reads as such: none of the fields it did not know.
  const std::optional<TLogPositionState> older =
      ParsePositionState("maxpri=5 match=7+3 phrase=1 ahead=none time=1797404311");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->LastMessageTime, 1797404311);
  EXPECT_FALSE(older->LastMessageTimeMs);
  EXPECT_FALSE(older->UnreadNewFromMs);
  EXPECT_FALSE(older->HeadChecksum);

  const std::string rest = " phrase=1 ahead=none time=0";
  const std::string cases[] = {"",
                               "maxpri=5",
                               "maxpri=5 match=none phrase=1 ahead=none",
                               "maxpri=x match=none" + rest,
                               "maxpri=5 match=-1+3" + rest,
                               "maxpri=5 match=7" + rest,
                               "maxpri=5 match=7+0" + rest,
                               "maxpri=5 match=7+1048577" + rest,
                               "maxpri=5 match=7+3x" + rest,
                               "maxpri=99999999999 match=none" + rest,
                               "maxpri=5 match=none phrase=-1 ahead=none time=0",
                               "maxpri=5 match=none phrase=1 ahead=soon time=0",
                               "maxpri=5 match=none" + rest + " ms=",
                               "maxpri=5 match=none" + rest + " ms=1.5",
                               "maxpri=5 match=none" + rest + " newfrom=soon",
                               "maxpri=5 match=none" + rest + " head=99999999999999999999"};
  for (const std::string& bad : cases) EXPECT_FALSE(ParsePositionState(bad)) << bad;
}

// The newest time reported, to the millisecond, as the settings keep it: the millisecond part
// counts only beside the LastMessageTime it was written with; otherwise the whole second counts,
// as a whole-second LastMessageTime always did (a time in that second is not new).
TEST(NewMessageRule, ReportedTimeToTheMillisecond) {
  struct TCase {
    std::int64_t lastMessageTime, ms, reported;
  };
  const TCase cases[] = {
      {1797404311, 1797404311250, 1797404311250},  // written together
      {1797404311, 1797404311000, 1797404311000},
      {1797404311, 0, 1797404311999},              // an older version: no millisecond part
      {1797404312, 1797404311250, 1797404312999},  // LastMessageTime moved on without it
      {1797404310, 1797404311250, 1797404310999},  // or was set back
      {0, 0, 999},
      {-5, -5250, -5250},
      {-5, 0, -5000},  // toward zero: -5.0 s is the last millisecond of second -5
      {kMax, 0, kMax},
      {kMin, 0, kMin},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ReportedMs(c.lastMessageTime, c.ms), c.reported) << c.lastMessageTime << " " << c.ms;
  EXPECT_EQ(UnreadThresholdMs(1797404311250, 1797404400000), 1797404311250 - kLateWriteMs);
  EXPECT_EQ(UnreadThresholdMs(1797490000000, 1797404400000), 1797404400000 - kLateWriteMs);  // ahead of the clock
  EXPECT_EQ(UnreadThresholdMs(kMin + 5, 0), kMin);
}

// The one place that says what a time field is to the run.
TEST(NewMessageRule, JudgesEveryField) {
  TNewMessageRule rule;
  rule.LastMessageTime = 1797404311;
  rule.ReportedMs = 1797404311250;
  rule.LatestCountable = 1797490000;
  rule.UnreadFrom = 4096;
  rule.UnreadNewFromMs = 1797404300000;
  struct TCase {
    const char* name;
    std::int64_t ms, lineOffset;
    TFieldAge age;
  };
  const TCase cases[] = {
      {"after the newest reported, in its second", 1797404311251, 0, TFieldAge::New},
      {"after it, a later second", 1797404999000, 0, TFieldAge::New},
      {"the newest reported itself, read before", 1797404311250, 0, TFieldAge::Old},
      {"the newest reported itself, unread", 1797404311250, 4096, TFieldAge::Unread},
      {"stamped a little before, unread", 1797404300000, 9000, TFieldAge::Unread},
      {"an old record written late", 1797404299999, 9000, TFieldAge::Old},
      {"a line of no known place", 1797404311000, -1, TFieldAge::Old},
      {"more than a day ahead", 1797490001000, 9000, TFieldAge::Ahead},
      {"a day ahead, not more", 1797490000999, 0, TFieldAge::New},
  };
  for (const TCase& c : cases) EXPECT_EQ(rule.Judge(c.ms, c.lineOffset), c.age) << c.name;

  // The "LastMessageTime: " line: a second rising past the newest so far, any new field in the
  // second the reading started from, any unread one.
  EXPECT_TRUE(rule.Marks({1797404312000, TFieldAge::New}, 1797404311));
  EXPECT_TRUE(rule.Marks({1797404311900, TFieldAge::New}, 1797404311));
  EXPECT_FALSE(rule.Marks({1797404312500, TFieldAge::New}, 1797404312));  // a second already marked
  EXPECT_FALSE(rule.Marks({1797404312500, TFieldAge::New}, 1797404400));
  EXPECT_TRUE(rule.Marks({1797404300000, TFieldAge::Unread}, 1797404400));
  EXPECT_FALSE(rule.Marks({1797404300000, TFieldAge::Old}, 0));
  EXPECT_FALSE(rule.Marks({1797490001000, TFieldAge::Ahead}, 0));
}

}  // namespace
