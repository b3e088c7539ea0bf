#pragma once

#include <cstdint>
#include <string>

namespace tesk {

// Seconds since 1970-01-01 00:00:00 UTC.
using TUnixTime = std::int64_t;

// The "Date" header text of RFC 5322, 3.3: "Mon, 5 Mar 2007 14:03:09 -0500", in local time
// with the offset in force at that instant (the system's zone rules, TZ honoured).
std::string FormatInternetDate(bool asGmt, TUnixTime t);
// "+hhmm" or "-hhmm" for an offset in seconds (negative west of UTC); "GMT" when asGmt and
// the offset is 0.
std::string FormatZoneOffset(bool asGmt, long offsetSeconds);
// Local time minus UTC at instant `t`, in seconds; throws ENetFailedToRetreiveTimeZoneInfo
// when the system cannot tell.
long LocalUtcOffset(TUnixTime t);

}  // namespace tesk
