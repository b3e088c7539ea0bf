#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "app/delivery/TDelivery.h"

namespace tesk {

// The one place that reads the server's replies. RFC 5321, 4.2.1: 2yz done, 4yz transient,
// 5yz permanent; RFC 3463: the enhanced code's class agrees, and x.3.4 and x.2.3 say the mail
// is too big. A refusal of the name the client greets with (at EHLO or HELO, or at RCPT, as
// some servers check it only there) is the sender's setting, not the mail's fault: the mail
// waits, and the error says so. So does a refusal of the login. A 552 to RCPT is transient
// (RFC 5321, 4.5.3.1.10): whom a server had no room for in one transaction the client has
// already sent the mail in another (TNetSMTP::Send), and whoever is left waits. A later
// transaction that failed without a reply leaves its recipients with code 0: they wait.
// A reply that is none of these (1yz, 3yz at the wrong step) waits.
// `text` is the reply's text without the code, as the client keeps it; `atRecipient` says the
// reply answered one recipient's RCPT TO.
TDelivery DeliveryOfReply(TSendStage stage, int code, std::string_view text, bool atRecipient = false);

// The same for a send that failed with `error`: a reply the server gave, a mail over the
// server's announced limit (Smaller), or a fault of the way to the server (Wait).
TDelivery DeliveryOfFailure(TSendStage stage, const std::exception& error);

// The same for a push's HTTP reply (`status` 0: none came, for a fault of the way to the
// server).
TDelivery DeliveryOfHttpStatus(long status);

// What the user must change for a reply that refused the client's greeting name; empty for
// any other reply.
std::string AdviceForReply(int code, std::string_view text);

}  // namespace tesk
