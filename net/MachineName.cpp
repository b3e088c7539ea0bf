/*
 * Finds the name this machine can give a mail server and formats an address literal for use when
 * there is none. FullyQualifiedMachineName tries the host name first and asks for the canonical
 * name only if that fails the domain name check. Both questions go through a replaceable source,
 * whose system version remembers canonical names.
 */
#include "net/MachineName.h"

#include <arpa/inet.h>

#include <map>
#include <mutex>

#include "net/TNetStack.h"

namespace tesk {
namespace {

bool IsLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label)
    if (!IsLetterOrDigit(c) && c != '-') return false;
  return true;
}

std::string WithoutFinalDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

bool IsFullyQualifiedDomainName(std::string_view name) {
  // The dot goes before the length check, so it does not count towards the 253 characters.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.size() > 253 || name.find('.') == std::string_view::npos) return false;
  while (!name.empty()) {
    const std::size_t dot = name.find('.');
    // Without a dot, substr takes the whole rest, which is the last label.
    const std::string_view label = name.substr(0, dot);
    if (!IsLabel(label)) return false;
    // RFC 1123, 2.1: a top-level label is never all digits, so a dotted address is no name.
    if (dot == std::string_view::npos) return label.find_first_not_of("0123456789") != std::string_view::npos;
    name.remove_prefix(dot + 1);
  }
  // Reached when a dot ends the name even after one was removed: "a.b.." fails here.
  return false;
}

TNetMachineNameSource SystemMachineNames() {
  // Asked once per process: the answer does not change within a run, and each question to a
  // resolver that does not answer costs the whole limit (TNetStack::CanonicalName).
  return {[] { return SharedStack().LocalHostName(); },
          [](const std::string& host) {
            static std::mutex mutex;
            static std::map<std::string, std::string> known;
            // Held during the lookup too, so threads asking at the same time wait for one answer
            // instead of each querying the resolver.
            const std::lock_guard<std::mutex> lock(mutex);
            const auto found = known.find(host);
            if (found != known.end()) return found->second;
            // The right side is evaluated first, so a lookup that throws stores nothing and the
            // next call asks again.
            return known[host] = SharedStack().CanonicalName(host);
          }};
}

std::string FullyQualifiedMachineName(const TNetMachineNameSource& source) {
  const std::string host = source.HostName ? source.HostName() : std::string();
  if (IsFullyQualifiedDomainName(host)) return WithoutFinalDot(host);
  // Calling an empty std::function would throw, so a missing source counts as no name.
  if (host.empty() || !source.CanonicalNameOf) return {};
  const std::string canonical = source.CanonicalNameOf(host);
  return IsFullyQualifiedDomainName(canonical) ? WithoutFinalDot(canonical) : std::string();
}

std::string AddressLiteral(const std::string& address) {
  // Sixteen bytes hold an IPv6 address; IPv4 fills only four.
  unsigned char bytes[16];
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return "[" + address + "]";
  if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) return "[IPv6:" + address + "]";
  return {};
}

}  // namespace tesk
