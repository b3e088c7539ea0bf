#include "app/send/MailHost.h"

#include "net/TNetStack.h"
#include "platform/AsciiCase.h"

namespace tesk {

namespace {

// A port of 1..65535 in decimal digits only; 0 for anything else.
int PortNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return 0;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace

MailHost ParseMailHost(std::string_view text, int defaultPort) {
  MailHost result{std::string(text), defaultPort};
  // RFC 3986, 3.2.2: an IPv6 address goes in brackets, so that a port can follow it.
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return result;
    const std::string_view address = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    const int port = rest.starts_with(':') ? PortNumber(rest.substr(1)) : 0;
    if (!TNetStack::IsIPv6Address(address) || (!rest.empty() && port == 0)) return result;
    result.Host = std::string(address);
    if (port != 0) result.Port = port;
    return result;
  }
  // Without brackets an IPv6 address is all address: "::1:2525" is an address, not a port.
  if (TNetStack::IsIPv6Address(text)) return result;
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return result;
  const int port = PortNumber(text.substr(colon + 1));
  if (port == 0) return result;
  result.Host = std::string(text.substr(0, colon));
  result.Port = port;
  return result;
}

int DefaultMailPort(bool useAltPort, std::optional<TTLSMode> tls) {
  if (useAltPort) return 587;
  return tls == TTLSMode::tlsImplicit ? 465 : 25;
}

std::optional<TTLSMode> ParseTLSSetting(std::string_view text) {
  const std::string lower = LowerAscii(text);
  if (lower == "auto") return TTLSMode::tlsAuto;
  if (lower == "starttls") return TTLSMode::tlsStartTLS;
  if (lower == "tls") return TTLSMode::tlsImplicit;
  if (lower == "off") return TTLSMode::tlsOff;
  return std::nullopt;
}

}  // namespace tesk
