/*
 * Turns the mail server, port and TLS settings from text into values, keeping no state between
 * calls. The TLS mode helps pick the default port, which host parsing then falls back on.
 */
#include "app/MailHost.h"

#include "platform/AsciiCase.h"

namespace tesk {

MailHost ParseMailHost(std::string_view text, int defaultPort) {
  // Each early return gives this back, so "mail:70000" stays whole as the host.
  MailHost result{std::string(text), defaultPort};
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return result;
  const std::string_view digits = text.substr(colon + 1);
  // Five digits reach at most 99999, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 5) return result;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return result;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return result;
  result.Host = std::string(text.substr(0, colon));
  result.Port = port;
  return result;
}

int DefaultMailPort(bool useAltPort, std::optional<TTLSMode> tls) {
  // This comes before the TLS mode, so implicit TLS gets 587 here too.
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
