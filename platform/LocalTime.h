#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace tesk {

struct LocalDateTimeText {
  std::string text;
  bool isDst = false;  // daylight saving time applied at that instant
};

// Renders instants as local date-time text: the local time by the zone rules in force at the
// instant itself (what localtime_r gives), in the locale's date format (nl_langinfo(D_FMT)),
// then, unless the time of day is exactly 00:00:00, a blank and the locale's time format
// (T_FMT). The formats are taken when the formatter is made.
//
// The local day of the last instant is cached: an instant inside that day, when no zone
// transition falls inside it, is converted without asking the zone rules again. The results
// are those of localtime_r + strftime. The formatter assumes that TZ does not change during
// its life.
class TLocalTimeFormatter {
 public:
  TLocalTimeFormatter();

  // An instant outside what the system can convert gives an empty text.
  LocalDateTimeText Format(std::int64_t secondsSinceEpoch);

 private:
  bool Convert(std::int64_t seconds, std::tm& local);
  void Remember(std::int64_t seconds, const std::tm& local);

  std::string dateFormat_;
  std::string timeFormat_;
  // [dayStart_, dayStart_ + 86400) has one local date and one offset; day_ holds its midnight.
  bool cached_ = false;
  std::int64_t dayStart_ = 0;
  std::tm day_{};
};

}  // namespace tesk
