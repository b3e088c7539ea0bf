/*
 * Checks how TimeFieldToText turns a time field, milliseconds since 1970 written as text, into
 * local date and time text, and how the same call tells a new message from one already seen. The
 * first table varies the zone rule and keeps the stored time too high for a row to count as new.
 * The second fixes the zone to UTC and varies the stored time instead. Both tests set the zone
 * before they make the formatter, then read the outcome from the state and a recording sink.
 */
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/log/TimeFieldToText.h"
#include "tests/support/CaseName.h"

using namespace tesk;
using tesk::test::TRecordingSink;

namespace {

struct TZoneCase {
  const char* name;
  // POSIX counts what must be added to local time to reach UTC, so a minus sign means east:
  // "XXX-1" is one hour ahead.
  const char* zone;  // POSIX TZ rule
  const char* field;
  // Empty when the field is not a number as a whole. The time is left out at local midnight, and "
  // DST" is added in summer time.
  std::string text;  // C locale formats
};

// gtest shows a row by its name, not by its raw bytes.
void PrintTo(const TZoneCase& c, std::ostream* os) { *os << c.name; }

class TimeFieldZones : public ::testing::TestWithParam<TZoneCase> {};

TEST_P(TimeFieldZones, LocalText) {
  const TZoneCase& c = GetParam();
  tesk::test::UseTimeZone(c.zone);
  TLocalTimeFormatter formatter;
  TLogFindings state;
  // In seconds, and above the latest row, which is 4102444799 once its milliseconds are dropped.
  state.LastMessageTime = 5000000000;  // nothing here is new
  TRecordingSink sink;
  EXPECT_EQ(TimeFieldToText(c.field, state, sink, formatter), c.text);
  EXPECT_TRUE(sink.Messages.empty());
  EXPECT_FALSE(state.NewMessageSeen);
}

constexpr const char* Central = "CET-1CEST,M3.5.0,M10.5.0/3";

// Midnight is judged in local time: 1700073000000 is 18:30 UTC on 15 November 2023, which five and
// a half hours further east is 00:00 on the 16th, so only the date is shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeFieldZones,
    ::testing::Values(TZoneCase{"Utc", "UTC0", "1700000000000", "11/14/23 22:13:20"},
                      TZoneCase{"UtcMidnightShowsDateOnly", "UTC0", "1700006400999", "11/15/23"},
                      TZoneCase{"UtcBefore1970", "UTC0", "-5000", "12/31/69 23:59:55"},
                      TZoneCase{"OneHourEast", "XXX-1", "1700000000000", "11/14/23 23:13:20"},
                      TZoneCase{"HalfHourZone", "IST-5:30", "1700000000000", "11/15/23 03:43:20"},
                      TZoneCase{"HalfHourZoneMidnight", "IST-5:30", "1700073000000", "11/16/23"},
                      // The season of the message decides, not the season of the run.
                      TZoneCase{"DstZoneWinter", Central, "1700000000000", "11/14/23 23:13:20"},
                      TZoneCase{"DstZoneSummer", Central, "1690000000000", "07/22/23 06:26:40 DST"},
                      TZoneCase{"DstZoneSummerMidnight", Central, "1689976800000", "07/22/23 DST"},
                      TZoneCase{"After2038", "UTC0", "4102444799000", "12/31/99 23:59:59"},
                      TZoneCase{"BadNumber", "UTC0", "12345abc", ""}, TZoneCase{"Empty", "UTC0", "", ""},
                      TZoneCase{"TrailingBlank", "UTC0", "1000 ", ""}),
    tesk::test::CaseName());

struct TNewCase {
  const char* name;
  // Seconds, as is after, while field holds milliseconds.
  std::int64_t before;
  const char* field;
  bool isNew;
  std::int64_t after;
};

void PrintTo(const TNewCase& c, std::ostream* os) { *os << c.name; }

class TimeFieldNewMessage : public ::testing::TestWithParam<TNewCase> {};

TEST_P(TimeFieldNewMessage, Detects) {
  const TNewCase& c = GetParam();
  tesk::test::UseTimeZone("UTC0");
  TLocalTimeFormatter formatter;
  TLogFindings state;
  state.LastMessageTime = c.before;
  TRecordingSink sink;
  TimeFieldToText(c.field, state, sink, formatter);
  EXPECT_EQ(state.NewMessageSeen, c.isNew);
  EXPECT_EQ(state.LastMessageTime, c.after);
  if (c.isNew) {
    // Stops here on a wrong count, because the next check reads the first element.
    ASSERT_EQ(sink.Messages.size(), 1u);
    EXPECT_EQ(sink.Messages[0],
              "LastMessageTime: " + std::to_string(c.before) + "    ThisMessageTime: " + std::to_string(c.after));
  } else {
    EXPECT_TRUE(sink.Messages.empty());
  }
}

// A field is new only if its whole seconds exceed the stored ones. "12345abc" must not count by
// its leading digits, which would give 12 and beat 0. 0x3E8000 is 4096000 milliseconds, hence
// 4096.
INSTANTIATE_TEST_SUITE_P(Cases, TimeFieldNewMessage,
                         ::testing::Values(TNewCase{"FirstRun", 0, "1700000000123", true, 1700000000},
                                           TNewCase{"MillisecondsTruncate", 0, "1999", true, 1},
                                           TNewCase{"EqualIsNotNew", 1700000000, "1700000000999", false, 1700000000},
                                           TNewCase{"NegativeNotNew", 0, "-5000", false, 0},
                                           TNewCase{"NegativeNewBelowIt", -10, "-5000", true, -5},
                                           TNewCase{"BadNumberNotCompared", 0, "12345abc", false, 0},
                                           TNewCase{"EmptyIsInstantZero", 0, "", false, 0},
                                           TNewCase{"Past2038Kept64Bit", 2147483647, "4102444800000", true, 4102444800},
                                           TNewCase{"HexTaken", 0, "0x3E8000", true, 4096}),
                         tesk::test::CaseName());

}  // namespace
