#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "smtp/TNetSMTP.h"

namespace tesk {

// The SMTP server as the "EmailHost" setting names it: a host name, a dotted address or an
// IPv6 address in brackets ("[2001:db8::25]"), optionally followed by ":" and a port that
// overrides the default (25, or 587 with UseAltPort), as submission services on other ports
// need. An IPv6 address without brackets is taken whole, with the default port. Host is the
// name or address alone, without brackets.
struct MailHost {
  std::string Host;
  int Port = 25;
};

MailHost ParseMailHost(std::string_view text, int defaultPort);

// 25; 465 for TLS from the first byte (RFC 8314, 7.3); 587 with UseAltPort, whatever the mode.
// A ":port" in the host setting overrides all of them.
int DefaultMailPort(bool useAltPort, std::optional<TTLSMode> tls);

// The "TLS" setting, in any letter case: "auto" (STARTTLS when offered), "starttls" (STARTTLS
// or fail), "tls" (TLS from the first byte, port 465 by default), "off". Anything else is
// nothing: a mistyped wish for encryption must not quietly send in plain text.
std::optional<TTLSMode> ParseTLSSetting(std::string_view text);

}  // namespace tesk
