#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/delivery/TSettleStep.h"
#include "app/dispatch/TRunAlert.h"

namespace tesk {

// What the deliveries of one run have come to so far, kept by the dispatch and the outbox's
// flush alike.
struct TDeliveryLedger {
  // Why the server failed at connect, TLS or greeting in this run: the run's other mails are not
  // tried again but wait in the outbox. Empty while it has not.
  std::string ServerDown;
  // An automatic alert of this run (mail, SMS mail or push) was sent or queued.
  bool AlertGiven = false;
  // An automatic mail or push of this run was neither sent nor queued: the next run must find
  // its records new again.
  bool AlertLost = false;
  // The waiting mails and pushes (ids) that wait for this run's own alert, SMS mails or pushes,
  // and those of the run's own that went whole, to the recipients they were served to.
  std::set<std::string> Deferred;
  std::vector<TRunAlert> SentWhole;

  void Add(const TSettled& settled) {
    AlertGiven = AlertGiven || settled.Given;
    AlertLost = AlertLost || settled.Lost;
  }
};

}  // namespace tesk
