#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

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
  // strftime formats for the date and the time of day, instead of the locale's.
  TLocalTimeFormatter(std::string dateFormat, std::string timeFormat);

  // An instant outside what the system can convert gives an empty text.
  LocalDateTimeText Format(std::int64_t secondsSinceEpoch);
  // Appends Format's text to `out` (nothing for an instant it cannot convert) and returns
  // its isDst; for the log reader, which builds a million lines in one buffer.
  bool AppendText(std::int64_t secondsSinceEpoch, std::string& out);

 private:
  // A time format of two-digit hours, minutes, seconds and literal text, the common case,
  // is rendered here from a template with the digits filled in; any other goes through
  // strftime.
  struct TTimeSlot {
    std::size_t Position;  // of the two digits in the template
    char Field;            // 'H', 'M' or 'S'
  };
  bool CompileTime();
  bool Convert(std::int64_t seconds, std::tm& local);
  void Remember(std::int64_t seconds, const std::tm& local);
  void AppendTime(const std::tm& local, std::string& out) const;
  // The time template filled in (fastTime_ only).
  void AppendClock(int hour, int minute, int second, std::string& out) const;
  void FillClock(char* text, int hour, int minute, int second) const;

  std::string dateFormat_;
  std::string timeFormat_;
  bool dateOnly_ = false;       // the date format depends on nothing that changes within a day
  bool fastTime_ = false;       // timeTemplate_ and timeSlots_ render the time format
  std::string timeTemplate_;
  std::vector<TTimeSlot> timeSlots_;
  bool hms_ = false;            // the slots are H, M and S at 0, 3 and 6
  // [dayStart_, dayStart_ + 86400) has one local date and one offset; day_ holds its midnight.
  bool cached_ = false;
  std::int64_t dayStart_ = 0;
  std::tm day_{};
  std::string dayText_;  // the date text of the cached day, when dateOnly_ and dayTextValid_
  std::string dayClock_; // dayText_, a blank and timeTemplate_
  bool dayTextValid_ = false;
};

}  // namespace tesk
