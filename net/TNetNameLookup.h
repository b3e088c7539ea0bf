#pragma once

#include <string>
#include <vector>

namespace tesk {

// What the system's resolver says about a name: getaddrinfo() with the machine's own name
// service order (/etc/hosts, DNS, and whatever else nsswitch.conf lists), both address
// families, AI_ADDRCONFIG (no IPv6 answers on a machine without IPv6, and the other way round).
struct TNetLookupResult {
  // In the resolver's order (RFC 6724 sorting), each once; empty when nothing was found.
  std::vector<std::string> Addresses;
  std::string CanonicalName;
  // 0 when addresses were found; otherwise the socket error number of the failure (11001
  // "Host not found.", 11002 to try again).
  int ErrorNumber = 0;
  // The resolver gave no answer within the limit.
  bool TimedOut = false;
};

// Looks `host` up. Without a limit (`timeoutMs` <= 0) in this process, bounded only by the
// resolver's own time limits. With one, in a child process (the system's getent, which asks
// the same resolver with the same settings) whose answer is read through a pipe: a resolver
// or name service module that does not answer in time is ended with the child, killed and
// reaped before this returns, so that nothing of the lookup outlives it. A thread could not
// be ended that way (getaddrinfo() cannot be cancelled safely), and a lookup in a forked copy
// of a process that may have other threads is not sound either; a new program is.
TNetLookupResult LookUpHost(const std::string& host, int timeoutMs);

}  // namespace tesk
