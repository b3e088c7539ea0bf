#include <gtest/gtest.h>
#include <langinfo.h>
#include <stdlib.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "platform/LocalTime.h"

using namespace tesk;

namespace {

// Sets TZ for the scope of a test and puts the old value back.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::string Strftime(const char* format, const std::tm& tm) {
  char buffer[256];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, format, &tm));
}

// What the formatter must give: localtime_r + strftime with the locale's formats.
LocalDateTimeText Reference(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  LocalDateTimeText expected;
  expected.text = Strftime(::nl_langinfo(D_FMT), tm);
  if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0) {
    expected.text += " " + Strftime(::nl_langinfo(T_FMT), tm);
  }
  expected.isDst = tm.tm_isdst > 0;
  return expected;
}

void ExpectSame(TLocalTimeFormatter& formatter, std::int64_t seconds) {
  const LocalDateTimeText got = formatter.Format(seconds);
  const LocalDateTimeText expected = Reference(seconds);
  EXPECT_EQ(got.text, expected.text) << "at " << seconds;
  EXPECT_EQ(got.isDst, expected.isDst) << "at " << seconds;
}

// The tests run in the "C" locale: D_FMT "%m/%d/%y", T_FMT "%H:%M:%S".
struct ZoneCase {
  const char* zone;
  std::int64_t seconds;
  const char* text;
  bool isDst;
};

TEST(TLocalTimeFormatter, FixedZonesAndSeasons) {
  const ZoneCase cases[] = {
      {"UTC", 1700000000, "11/14/23 22:13:20", false},
      {"UTC", 0, "01/01/70", false},
      {"UTC", -5, "12/31/69 23:59:55", false},
      {"Asia/Kolkata", 1700000000, "11/15/23 03:43:20", false},
      {"Asia/Kolkata", 1699986600, "11/15/23", false},  // local midnight: date only
      {"America/St_Johns", 1700000000, "11/14/23 18:43:20", false},
      {"America/St_Johns", 1690000000, "07/22/23 01:56:40", true},
      {"Europe/Berlin", 1705323600, "01/15/24 14:00:00", false},       // winter, UTC+1
      {"Europe/Berlin", 1721044800, "07/15/24 14:00:00", true},        // summer, UTC+2
      {"Europe/Berlin", 1721080800, "07/16/24", true},                 // summer midnight
      {"Australia/Lord_Howe", 1705325400, "01/16/24 00:30:00", true},  // half-hour DST
  };
  for (const auto& c : cases) {
    ScopedZone zone(c.zone);
    TLocalTimeFormatter formatter;
    const auto got = formatter.Format(c.seconds);
    EXPECT_EQ(got.text, c.text) << c.zone << " " << c.seconds;
    EXPECT_EQ(got.isDst, c.isDst) << c.zone << " " << c.seconds;
    ExpectSame(formatter, c.seconds);
  }
}

// One formatter walks across days with a zone transition (cache not valid for the day) and
// back again, comparing every step with localtime_r.
TEST(TLocalTimeFormatter, CacheAgreesWithLocaltimeAcrossTransitionDays) {
  struct Walk {
    const char* zone;
    std::int64_t from;  // a day or so before a transition
  } const walks[] = {
      {"Europe/Berlin", 1679792400 - 86400},        // 2023-03-26, spring forward
      {"Europe/Berlin", 1698541200 - 86400},        // 2023-10-29, fall back
      {"America/St_Johns", 1678599000 - 86400},     // 2023-03-12
      {"Australia/Lord_Howe", 1680361200 - 86400},  // 2023-04-02, half an hour back
      {"UTC", 0 - 86400},
  };
  for (const auto& walk : walks) {
    ScopedZone zone(walk.zone);
    TLocalTimeFormatter formatter;
    for (std::int64_t t = walk.from; t < walk.from + 3 * 86400; t += 899) ExpectSame(formatter, t);
    // Back and forth between days, then the exact seconds around midnight.
    for (std::int64_t t = walk.from + 3 * 86400; t > walk.from; t -= 7919) ExpectSame(formatter, t);
    for (std::int64_t t = walk.from; t < walk.from + 3 * 86400; t += 3600) {
      const std::time_t probe = static_cast<std::time_t>(t);
      std::tm tm{};
      ::localtime_r(&probe, &tm);
      const std::int64_t midnight = t - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
      for (std::int64_t s = midnight - 1; s <= midnight + 1; ++s) ExpectSame(formatter, s);
    }
    if (HasFailure()) return;
  }
}

// Formats given to the formatter instead of the locale's: the date text is kept per day only
// for formats of the date alone, the time text is built without strftime only for hours,
// minutes, seconds and literal text. Every other format goes through strftime; all must
// agree with it, across a zone transition and midnight.
TEST(TLocalTimeFormatter, OtherFormatsAgreeWithStrftime) {
  const std::pair<const char*, const char*> formats[] = {
      {"%d.%m.%Y", "%T"},
      {"%A %e %B %Y %Z %z", "%R%%%n%t"},  // date alone, zone conversions included
      {"%Y-%m-%d %H", "%H.%M.%S"},        // the hour in the date: no cached date text
      {"%d.%m.%y", "%S:%M:%H"},           // the clock's fields in another order
      {"%s", "%I:%M:%S %p"},              // seconds since 1970; 12-hour clock: strftime
      {"%x", "%X"},
      {"", "%H:%M:%S %Z"},
      {"%D%", "%-H:%M"},  // a trailing '%' and a flag: strftime
  };
  ScopedZone zone("Europe/Berlin");
  for (const auto& [dateFormat, timeFormat] : formats) {
    TLocalTimeFormatter formatter(dateFormat, timeFormat);
    for (std::int64_t t = 1679792400 - 86400 - 1; t < 1679792400 + 86400; t += 1799) {
      const std::time_t probe = static_cast<std::time_t>(t);
      std::tm tm{};
      ::localtime_r(&probe, &tm);
      std::string expected = Strftime(dateFormat, tm);
      if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0) expected += " " + Strftime(timeFormat, tm);
      TTextBuffer appended;
      appended.Append('x');
      EXPECT_EQ(formatter.AppendText(t, appended), tm.tm_isdst > 0) << dateFormat << " " << t;
      EXPECT_EQ(appended.View(), "x" + expected) << dateFormat << " | " << timeFormat << " at " << t;
    }
    if (HasFailure()) return;
  }
}

}  // namespace
