#include <gtest/gtest.h>

#include <limits>

#include "AppTestSupport.h"
#include "app/send/AlertHold.h"

using namespace tesk;

namespace {

constexpr std::int64_t k1405 = 1797602700;  // 2026-12-18 14:05:00 UTC

// When a run that would alert at `now` may: the last alert at 14:00:30 unless a case says
// otherwise, MinPriStay 9, the run's new records of priority 5.
TEST(AlertHold, HoldsInsideTheIntervalUntilItsLastMinuteEnds) {
  struct TCase {
    const char* name;
    std::int32_t interval;
    std::int64_t lastAlert;
    std::int64_t now;
    std::int32_t newMaxPriority;
    std::optional<std::int64_t> end;
  };
  const std::int64_t at1400 = k1405 - 300;
  const TCase cases[] = {
      {"inside: until the whole minute after the interval", 5, at1400 + 30, at1400 + 40, 5, k1405 + 60},
      {"a second before that minute", 5, at1400 + 30, k1405 + 59, 5, k1405 + 60},
      {"on that minute: released", 5, at1400 + 30, k1405 + 60, 5, std::nullopt},
      {"an alert on a whole minute: the interval exactly", 5, at1400, k1405 - 1, 5, k1405},
      {"AlertInterval=0 holds nothing", 0, at1400 + 30, at1400 + 40, 5, std::nullopt},
      {"no alert yet", 5, 0, at1400 + 40, 5, std::nullopt},
      {"a new record reaching MinPriStay", 5, at1400 + 30, at1400 + 40, 9, std::nullopt},
      {"the last alert after the clock (set back): no hold longer than the interval", 5, at1400 + 30, at1400 - 3600, 5,
       std::nullopt},
      {"the largest interval does not overflow", std::numeric_limits<std::int32_t>::max(), at1400, at1400 + 1, 5,
       at1400 + std::int64_t{std::numeric_limits<std::int32_t>::max()} * 60},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TSettings state;
    state.AlertInterval = c.interval;
    state.LastAlertTime = c.lastAlert;
    state.MinPriStay = 9;
    EXPECT_EQ(AlertHoldEnd(state, c.newMaxPriority, c.now), c.end);
  }
}

// The default MinPriStay=0 makes every alert urgent: the run says that AlertInterval does nothing.
TEST(AlertHold, AnIntervalUnderWhichEveryAlertIsUrgentHoldsNothing) {
  struct TCase {
    std::int32_t interval, minPri, minPriSms, minPriStay;
    bool holdsNothing;
  };
  const TCase cases[] = {
      {5, 3, 5, 0, true}, {5, 3, 5, 3, true},  {5, 3, 5, 4, false},
      {5, 6, 2, 2, true}, {5, 3, 5, 9, false}, {0, 3, 5, 0, false},
  };
  for (const TCase& c : cases) {
    TSettings state;
    state.AlertInterval = c.interval;
    state.MinPri = c.minPri;
    state.MinPriSMS = c.minPriSms;
    state.MinPriStay = c.minPriStay;
    EXPECT_EQ(AlertIntervalHoldsNothing(state), c.holdsNothing)
        << c.interval << " " << c.minPri << " " << c.minPriSms << " " << c.minPriStay;
  }
}

TEST(AlertHold, ClockTextIsLocalHoursAndMinutes) {
  tesk::test::UseTimeZone("UTC0");
  EXPECT_EQ(LocalClockText(k1405), "14:05");
  tesk::test::UseTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(LocalClockText(k1405 + 59), "15:05");
  tesk::test::UseTimeZone("UTC0");
}

}  // namespace
