/*
 * Decides from the settings and a time the caller passes in whether an alert must wait; it neither
 * reads the clock nor changes the settings.
 */
#include "app/send/AlertHold.h"

#include <algorithm>
#include <ctime>

namespace tesk {

std::optional<std::int64_t> AlertHoldEnd(const TSettings& state, std::int32_t newMaxPriority, std::int64_t now) {
  if (state.AlertInterval <= 0 || state.LastAlertTime <= 0 || state.LastAlertTime > now) return std::nullopt;
  if (newMaxPriority >= state.MinPriStay) return std::nullopt;
  const std::int64_t after = state.LastAlertTime + std::int64_t{state.AlertInterval} * 60;
  // Rounds up to a whole minute: a last alert at 90 with an interval of 5 gives 390, so the hold
  // ends at 420.
  const std::int64_t end = (after + 59) / 60 * 60;
  if (now >= end) return std::nullopt;
  return end;
}

bool AlertIntervalHoldsNothing(const TSettings& state) {
  return state.AlertInterval > 0 && state.MinPriStay <= std::min(state.MinPri, state.MinPriSMS);
}

std::string LocalClockText(std::int64_t instant) {
  const std::time_t time = static_cast<std::time_t>(instant);
  std::tm local{};
  char text[16];
  if (::localtime_r(&time, &local) == nullptr || std::strftime(text, sizeof text, "%H:%M", &local) == 0) return "?";
  return text;
}

}  // namespace tesk
