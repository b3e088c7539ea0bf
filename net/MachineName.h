#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tesk {

// How this machine names itself to a mail server: by its fully qualified domain name, or,
// lacking one, by the address of its end of the connection (RFC 5321, 4.1.1.1 and 4.1.3).
// Strict servers refuse a bare host name ("vm") in EHLO.

// A domain name with at least one dot (RFC 5321, 4.1.2 "Domain"): labels of ASCII letters,
// digits and hyphens, none starting or ending with a hyphen, of 1 to 63 characters, the last
// not all digits; at most 253 characters in all. One final dot is allowed and counts as none.
bool IsFullyQualifiedDomainName(std::string_view name);

// Where this machine's names come from: the system's by default, others in tests.
struct TNetMachineNameSource {
  std::function<std::string()> HostName;                                // gethostname()
  std::function<std::string(const std::string& host)> CanonicalNameOf;  // the resolver's canonical name
};

// gethostname() and getaddrinfo(AI_CANONNAME), through the shared stack; the canonical name
// is looked up once per process, within TNetStack::kCanonicalNameLimitMs.
TNetMachineNameSource SystemMachineNames();

// The host name itself when it is a fully qualified domain name, else its canonical name
// when that is one; without a final dot. Empty when neither is (this machine then has no
// name a server could check, and greets with an address literal).
std::string FullyQualifiedMachineName(const TNetMachineNameSource& source = SystemMachineNames());

// RFC 5321, 4.1.3: "[192.0.2.1]" for an IPv4 address, "[IPv6:2001:db8::1]" for an IPv6 one;
// empty for text that is neither.
std::string AddressLiteral(const std::string& address);

}  // namespace tesk
