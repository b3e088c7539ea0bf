#include "mail/InternetDate.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "net/NetExceptions.h"

namespace tesk {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm LocalTime(TUnixTime t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm local{};
  if (!localtime_r(&tt, &local)) throw ENetFailedToRetreiveTimeZoneInfo();
  return local;
}

}  // namespace

long LocalUtcOffset(TUnixTime t) { return LocalTime(t).tm_gmtoff; }

std::string FormatZoneOffset(bool asGmt, long offsetSeconds) {
  if (offsetSeconds == 0 && asGmt) return "GMT";
  // The sign is written separately, so the division works on a positive number: -12600 gives 210
  // minutes and "-0330". Seconds beyond a whole minute are dropped.
  const long minutes = std::labs(offsetSeconds) / 60;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02ld%02ld", offsetSeconds < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
  return text;
}

std::string FormatInternetDate(bool asGmt, TUnixTime t) {
  const std::tm local = LocalTime(t);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %s", kDays[local.tm_wday], local.tm_mday,
                kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                FormatZoneOffset(asGmt, local.tm_gmtoff).c_str());
  return text;
}

}  // namespace tesk
