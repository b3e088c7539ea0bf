/*
 * Connects to a list of addresses with staggered, overlapping attempts and returns the first
 * socket that connects. RaceConnect takes its order from InterleaveFamilies; each round of its
 * loop either starts one attempt or waits for running ones to become writable, until the next
 * start or the deadline. `running` owns the open attempts, so the losers are destroyed when the
 * function returns.
 */
#include "net/TNetConnectRace.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "net/SocketErrors.h"
#include "net/TNetStack.h"

namespace tesk {
namespace {

using Clock = std::chrono::steady_clock;

// RFC 8305, 5: the recommended Connection Attempt Delay.
constexpr std::chrono::milliseconds kAttemptDelay{250};

// Failures that tell only about this machine's routes, not about the server.
bool IsLocalRouteFailure(int number) {
  return number == 10047 || number == 10049 || number == 10050 || number == 10051 || number == 10065;
}

int MsUntil(Clock::time_point end) {
  // Rounded up, because 0.4 ms cut to 0 would make the caller's loop spin without waiting until
  // the time is reached.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

}  // namespace

// The family of the first address leads, and order within a family is kept: A6, B6, C6, D4 becomes
// A6, D4, B6, C6.
std::vector<std::string> InterleaveFamilies(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return {};
  const int first = TNetStack::AddressFamilyOf(addresses.front());
  std::vector<std::string> same, other;
  for (const std::string& address : addresses)
    (TNetStack::AddressFamilyOf(address) == first ? same : other).push_back(address);
  std::vector<std::string> order;
  for (std::size_t i = 0; i < std::max(same.size(), other.size()); ++i) {
    if (i < same.size()) order.push_back(same[i]);
    if (i < other.size()) order.push_back(other[i]);
  }
  return order;
}

TNetRaceResult RaceConnect(const std::vector<std::string>& addresses, int port, int timeoutMs,
                           const TNetRaceSetup& setup) {
  TNetStack& stack = SharedStack();
  const std::vector<std::string> order = InterleaveFamilies(addresses);
  const bool limited = timeoutMs > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  std::vector<std::unique_ptr<TNetSocketHandle>> running;
  std::size_t next = 0;
  Clock::time_point nextStart = Clock::now();
  int failure = 0;
  const auto noteFailure = [&failure](int number) {
    // The first failure is kept unless it was a local route failure and a later one was not: 10051
    // then 10061 reports 10061, and so does the reverse order.
    if (failure == 0 || (IsLocalRouteFailure(failure) && !IsLocalRouteFailure(number))) failure = number;
  };
  const auto won = [](std::unique_ptr<TNetSocketHandle> winner) {
    return TNetRaceResult{TNetConnectOutcome::Connected, 0, std::move(winner)};
  };

  for (;;) {
    if (limited && Clock::now() >= deadline) return {TNetConnectOutcome::TimedOut, 0, nullptr};
    if (next < order.size() && (running.empty() || Clock::now() >= nextStart)) {
      const std::string& address = order[next++];
      auto attempt = std::make_unique<TNetSocketHandle>();
      attempt->OpenSocket(TNetStack::AddressFamilyOf(address));
      if (setup.Prepare) setup.Prepare(*attempt);
      attempt->SetPeerAddress(address, port);
      if (setup.OnAttempt) setup.OnAttempt(address);
      int number = attempt->StartConnect();
      // An attempt that connects at once still has to pass FinishConnect before it wins.
      if (number == 0) number = attempt->FinishConnect();
      if (number == 0) return won(std::move(attempt));
      if (number == kSocketErrorInProgress) {
        running.push_back(std::move(attempt));
        nextStart = Clock::now() + kAttemptDelay;
      } else {
        noteFailure(number);
      }
      continue;
    }
    // With nothing running, the branch above would have started any address left, so all have
    // failed here, or the list was empty, which gives 11001.
    if (running.empty())
      return {TNetConnectOutcome::Failed, failure != 0 ? failure : kSocketErrorHostNotFound, nullptr};

    Clock::time_point until = limited ? deadline : Clock::time_point::max();
    // The wait ends early when the next attempt is due, even if no socket is ready.
    if (next < order.size()) until = std::min(until, nextStart);
    std::vector<int> sockets;
    for (const auto& attempt : running) sockets.push_back(attempt->SocketValue());
    std::vector<bool> ready;
    const int waited =
        stack.SockWaitAnyWritable(sockets, until == Clock::time_point::max() ? -2 : MsUntil(until), ready);
    if (waited == -1) return {TNetConnectOutcome::Failed, stack.LastSocketError(), nullptr};
    // Going backwards, erasing entry i shifts only entries already visited, so running[i] and
    // ready[i] keep naming the same attempt. If several are ready, the one started last is checked
    // first.
    for (std::size_t i = running.size(); i-- > 0;) {
      if (!ready[i]) continue;
      const int number = running[i]->FinishConnect();
      if (number == 0) return won(std::move(running[i]));
      noteFailure(number);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      // A failed attempt hands over to the next at once.
      nextStart = Clock::now();
    }
  }
}

}  // namespace tesk
