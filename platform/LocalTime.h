#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/TTextBuffer.h"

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
  bool AppendText(std::int64_t secondsSinceEpoch, TTextBuffer& out) {
    // Within the cached day, with both formats known: no calendar work at all. An instant
    // before the day wraps around to a large difference.
    const std::uint64_t intoDay = static_cast<std::uint64_t>(secondsSinceEpoch) - static_cast<std::uint64_t>(dayStart_);
    if (!dayClockValid_ || intoDay >= static_cast<std::uint64_t>(kSecondsPerDay) || intoDay == 0) {
      converted_.clear();
      const bool isDst = AppendConverted(secondsSinceEpoch, converted_);
      out.Append(converted_);
      return isDst;
    }
    // The date, a blank and the time template in one piece, the digits filled in.
    char* text = out.Extend(dayClock_.size());
    std::memcpy(text, dayClock_.data(), dayClock_.size());
    const int second = static_cast<int>(intoDay);
    FillClock(text + dayText_.size() + 1, second / 3600, second / 60 % 60, second % 60);
    return day_.tm_isdst > 0;
  }

 private:
  // A time format of two-digit hours, minutes, seconds and literal text, the common case,
  // is rendered here from a template with the digits filled in; any other goes through
  // strftime.
  struct TTimeSlot {
    std::size_t Position;  // of the two digits in the template
    char Field;            // 'H', 'M' or 'S'
  };
  static constexpr std::int64_t kSecondsPerDay = 86400;

  bool AppendConverted(std::int64_t secondsSinceEpoch, std::string& out);
  bool CompileTime();
  bool Convert(std::int64_t seconds, std::tm& local);
  void Remember(std::int64_t seconds, const std::tm& local);
  void AppendTime(const std::tm& local, std::string& out) const;
  // The time template filled in (fastTime_ only).
  void AppendClock(int hour, int minute, int second, std::string& out) const;
  void FillClock(char* text, int hour, int minute, int second) const {
    if (hms_) {  // "HH?MM?SS", the common case
      std::memcpy(text, kPairs + 2 * (hour % 100), 2);
      std::memcpy(text + 3, kPairs + 2 * (minute % 100), 2);
      std::memcpy(text + 6, kPairs + 2 * (second % 100), 2);
      return;
    }
    FillSlots(text, hour, minute, second);
  }
  void FillSlots(char* text, int hour, int minute, int second) const;
  // Two digits with a leading zero, as strftime gives them (0-23, 0-59, 0-60).
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";

  std::string dateFormat_;
  std::string timeFormat_;
  bool dateOnly_ = false;  // the date format depends on nothing that changes within a day
  bool fastTime_ = false;  // timeTemplate_ and timeSlots_ render the time format
  std::string timeTemplate_;
  std::vector<TTimeSlot> timeSlots_;
  bool hms_ = false;  // the slots are H, M and S at 0, 3 and 6
  // [dayStart_, dayStart_ + 86400) has one local date and one offset; day_ holds its midnight.
  bool cached_ = false;
  std::int64_t dayStart_ = 0;
  std::tm day_{};
  std::string dayText_;   // the date text of the cached day, when dateOnly_ and dayTextValid_
  std::string dayClock_;  // dayText_, a blank and timeTemplate_
  bool dayTextValid_ = false;
  bool dayClockValid_ = false;  // cached_, dayTextValid_ and fastTime_: AppendText's short way
  std::string converted_;       // AppendText's text the long way
};

}  // namespace tesk
