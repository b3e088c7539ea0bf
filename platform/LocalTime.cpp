#include "platform/LocalTime.h"

#include <langinfo.h>

#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk {
namespace {

void AppendRendered(std::string& out, const std::string& format, const std::tm& tm) {
  if (format.empty()) return;
  char small[256];
  if (const std::size_t n = std::strftime(small, sizeof small, format.c_str(), &tm); n > 0) {
    out.append(small, n);
    return;
  }
  // strftime gives 0 both for an empty result and for a buffer too small: grow a few times.
  for (std::size_t size = 1024; size <= 16384; size *= 4) {
    std::vector<char> buffer(size);
    if (const std::size_t n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &tm); n > 0) {
      out.append(buffer.data(), n);
      return;
    }
  }
}

bool SameZoneState(const std::tm& a, const std::tm& b) {
  if (a.tm_gmtoff != b.tm_gmtoff || a.tm_isdst != b.tm_isdst) return false;
  if (a.tm_zone == b.tm_zone) return true;
  return a.tm_zone != nullptr && b.tm_zone != nullptr && std::strcmp(a.tm_zone, b.tm_zone) == 0;
}

bool SameDate(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

int SecondOfDay(const std::tm& tm) { return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec; }

// Whether the format's text is the same for every instant of one local day with one offset:
// only conversions of the date and the zone, no flags or widths.
bool IsDateOnly(const std::string& format) {
  constexpr std::string_view dateConversions = "aAbBhCdDeFgGjmuUVwWyYntzZ%";
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i == format.size() || dateConversions.find(format[i]) == std::string_view::npos) return false;
  }
  return true;
}

// Long literal texts are left to strftime, which gives up on results past its buffers.
constexpr std::size_t kLongestFastFormat = 60;

}  // namespace

bool TLocalTimeFormatter::CompileTime() {
  if (timeFormat_.size() > kLongestFastFormat) return false;
  const auto field = [this](char c) {
    timeSlots_.push_back({timeTemplate_.size(), c});
    timeTemplate_ += "00";
  };
  for (std::size_t i = 0; i < timeFormat_.size(); ++i) {
    if (timeFormat_[i] != '%') {
      timeTemplate_ += timeFormat_[i];
      continue;
    }
    if (++i == timeFormat_.size()) return false;
    switch (timeFormat_[i]) {
      case 'H':
      case 'M':
      case 'S':
        field(timeFormat_[i]);
        break;
      case 'T':
        field('H');
        timeTemplate_ += ':';
        field('M');
        timeTemplate_ += ':';
        field('S');
        break;
      case 'R':
        field('H');
        timeTemplate_ += ':';
        field('M');
        break;
      case '%':
        timeTemplate_ += '%';
        break;
      case 'n':
        timeTemplate_ += '\n';
        break;
      case 't':
        timeTemplate_ += '\t';
        break;
      default:
        return false;
    }
  }
  return true;
}

TLocalTimeFormatter::TLocalTimeFormatter() : TLocalTimeFormatter(::nl_langinfo(D_FMT), ::nl_langinfo(T_FMT)) {}

TLocalTimeFormatter::TLocalTimeFormatter(std::string dateFormat, std::string timeFormat)
    : dateFormat_(std::move(dateFormat)), timeFormat_(std::move(timeFormat)), dateOnly_(IsDateOnly(dateFormat_)) {
  fastTime_ = CompileTime();
  if (!fastTime_) {
    timeTemplate_.clear();
    timeSlots_.clear();
  }
  hms_ = fastTime_ && timeSlots_.size() == 3 && timeSlots_[0].Position == 0 && timeSlots_[0].Field == 'H' &&
         timeSlots_[1].Position == 3 && timeSlots_[1].Field == 'M' && timeSlots_[2].Position == 6 &&
         timeSlots_[2].Field == 'S';
}

bool TLocalTimeFormatter::Convert(std::int64_t seconds, std::tm& local) {
  // Unsigned difference: exact for seconds >= dayStart_, and free of overflow.
  const std::uint64_t intoDay = static_cast<std::uint64_t>(seconds) - static_cast<std::uint64_t>(dayStart_);
  if (cached_ && seconds >= dayStart_ && intoDay < static_cast<std::uint64_t>(kSecondsPerDay)) {
    const int second = static_cast<int>(intoDay);
    local = day_;
    local.tm_hour = second / 3600;
    local.tm_min = second / 60 % 60;
    local.tm_sec = second % 60;
    return true;
  }
  if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max()) {
    return false;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  if (::localtime_r(&t, &local) == nullptr) return false;
  Remember(seconds, local);
  return true;
}

// The day is cached only when its midnight, its noon and its last second show the same date
// and zone state as the instant, with clock times that follow from the offset: then no zone
// transition (nor leap second) falls inside it, and every instant of the day is dayStart plus
// its second of the day.
void TLocalTimeFormatter::Remember(std::int64_t seconds, const std::tm& local) {
  cached_ = false;
  dayTextValid_ = false;
  dayClockValid_ = false;
  const std::int64_t start = seconds - SecondOfDay(local);
  if (start > std::numeric_limits<std::time_t>::max() - kSecondsPerDay) return;
  const struct {
    std::int64_t offset;
    int secondOfDay;
  } probes[] = {{0, 0}, {kSecondsPerDay / 2, kSecondsPerDay / 2}, {kSecondsPerDay - 1, kSecondsPerDay - 1}};
  std::tm midnight{};
  for (const auto& probe : probes) {
    const std::time_t t = static_cast<std::time_t>(start + probe.offset);
    std::tm other{};
    if (::localtime_r(&t, &other) == nullptr) return;
    if (!SameDate(other, local) || !SameZoneState(other, local) || SecondOfDay(other) != probe.secondOfDay) {
      return;
    }
    if (probe.offset == 0) midnight = other;
  }
  dayStart_ = start;
  day_ = midnight;
  cached_ = true;
}

void TLocalTimeFormatter::AppendTime(const std::tm& local, std::string& out) const {
  if (!fastTime_) {
    AppendRendered(out, timeFormat_, local);
    return;
  }
  AppendClock(local.tm_hour, local.tm_min, local.tm_sec, out);
}

void TLocalTimeFormatter::AppendClock(int hour, int minute, int second, std::string& out) const {
  const std::size_t start = out.size();
  out.append(timeTemplate_);
  FillClock(out.data() + start, hour, minute, second);
}

void TLocalTimeFormatter::FillSlots(char* text, int hour, int minute, int second) const {
  for (const TTimeSlot& slot : timeSlots_) {
    const int value = slot.Field == 'H' ? hour : slot.Field == 'M' ? minute : second;
    std::memcpy(text + slot.Position, kPairs + 2 * (value % 100), 2);
  }
}

// The instant's day is converted (or found cached) first; AppendText takes the short way for
// the seconds after midnight of a cached day once its date text is known.
bool TLocalTimeFormatter::AppendConverted(std::int64_t secondsSinceEpoch, std::string& out) {
  std::tm local{};
  if (!Convert(secondsSinceEpoch, local)) return false;
  // After Convert, a cached day always holds the instant.
  if (dateOnly_ && cached_) {
    if (!dayTextValid_) {
      dayText_.clear();
      AppendRendered(dayText_, dateFormat_, local);
      dayClock_ = dayText_ + ' ' + timeTemplate_;
      dayTextValid_ = true;
      dayClockValid_ = fastTime_;
    }
    out += dayText_;
  } else {
    AppendRendered(out, dateFormat_, local);
  }
  if (SecondOfDay(local) != 0) {
    out += ' ';
    AppendTime(local, out);
  }
  return local.tm_isdst > 0;
}

LocalDateTimeText TLocalTimeFormatter::Format(std::int64_t secondsSinceEpoch) {
  TTextBuffer text;
  LocalDateTimeText result;
  result.isDst = AppendText(secondsSinceEpoch, text);
  result.text = text.View();
  return result;
}

}  // namespace tesk
