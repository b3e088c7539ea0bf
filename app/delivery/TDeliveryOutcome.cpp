/*
 * Splits a delivery's recipients into those it must still wait for and those already served, from
 * the mail's fate and the single refusals.
 */
#include "app/delivery/TDeliveryOutcome.h"

#include <algorithm>

namespace tesk {

std::vector<std::string> TDeliveryOutcome::Waiting() const {
  std::vector<std::string> waiting;
  if (Fate == TDelivery::Wait) {
    for (const std::string& address : Recipients) {
      const bool forGood = std::any_of(Refused.begin(), Refused.end(), [&](const TRecipientFate& r) {
        return r.Address == address && r.Fate == TDelivery::RefusedForGood;
      });
      if (!forGood) waiting.push_back(address);
    }
    return waiting;
  }
  // The mail itself is settled, so just the refusals for now remain: sent to a and b with b
  // refused for now, this gives b and Served gives a.
  for (const TRecipientFate& refusal : Refused)
    if (refusal.Fate == TDelivery::Wait) waiting.push_back(refusal.Address);
  return waiting;
}

std::vector<std::string> TDeliveryOutcome::Served() const {
  std::vector<std::string> served;
  if (!Sent()) return served;
  for (const std::string& address : Recipients) {
    const bool refused =
        std::any_of(Refused.begin(), Refused.end(), [&](const TRecipientFate& r) { return r.Address == address; });
    if (!refused) served.push_back(address);
  }
  return served;
}

}  // namespace tesk
