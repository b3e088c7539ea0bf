#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/settings/TSettings.h"

namespace tesk {

// Holding alerts back. With AlertInterval over 0, a run that would alert less than that many
// minutes after the last automatic alert (LastAlertTime) sends nothing and leaves its records
// new: the first run after the interval sends one alert that carries them all. A new record
// whose priority reaches MinPriStay is never held.
//
// The hold ends on a whole minute, so that a run started every minute on the minute (the
// example timer) sends the held alert at the hold's end, and the status line can name it
// exactly.
//
// When the hold over a run at `now` (seconds since 1970) that would alert ends; none when the
// run may alert now. A LastAlertTime after `now` (a clock set back) holds nothing: the hold
// would outlast the interval.
std::optional<std::int64_t> AlertHoldEnd(const TSettings& settings, std::int32_t newMaxPriority, std::int64_t now);

// With AlertInterval over 0, whether it can never hold an alert: every record that reaches a
// threshold of the mails, SMS mails or pushes also reaches MinPriStay (its default 0 does).
bool AlertIntervalHoldsNothing(const TSettings& settings);

// "14:05": the instant's local time of day.
std::string LocalClockText(std::int64_t instant);

}  // namespace tesk
