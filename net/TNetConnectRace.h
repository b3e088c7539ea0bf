#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/TNetSocketHandle.h"

namespace tesk {

// How a race of connects ended; the winner is connected and blocks.
struct TNetRaceResult {
  TNetConnectOutcome Outcome = TNetConnectOutcome::Failed;
  // For Failed: the failure that says most about the server (a refusal rather than an IPv6
  // route this machine lacks).
  int ErrorNumber = 0;
  std::unique_ptr<TNetSocketHandle> Winner;
};

// What the caller does with each attempt's socket before it connects (bind it, set options;
// what it raises ends the race), and hears of each attempt.
struct TNetRaceSetup {
  std::function<void(TNetSocketHandle&)> Prepare;
  std::function<void(const std::string& address)> OnAttempt;
};

// RFC 8305, 4: the addresses in the resolver's order, but alternating between the families,
// starting with the family of the first.
std::vector<std::string> InterleaveFamilies(const std::vector<std::string>& addresses);

// Connects to one of `addresses` (RFC 8305, "Happy Eyeballs"): each attempt starts when the
// one before has failed, or 250 ms after it started (5); the first connect made wins and the
// other attempts are closed. `timeoutMs` (> 0, or -2 for none) covers the whole race, so a
// route that swallows IPv6 costs no more than that delay when IPv4 works.
TNetRaceResult RaceConnect(const std::vector<std::string>& addresses, int port, int timeoutMs,
                           const TNetRaceSetup& setup);

}  // namespace tesk
