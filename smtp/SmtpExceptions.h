#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/NetExceptions.h"

namespace tesk {

// A command argument (an envelope address, the HELO name) holds a CR, LF or NUL, which
// would split the command on the wire. Raised before anything is sent.
class ENetSMTPInvalidArgument : public ENetException {
 public:
  explicit ENetSMTPInvalidArgument(const std::string& what)
      : ENetException("The " + what + " contains a line break or NUL character.") {}
};

// RFC 3207, 4: the server announced STARTTLS and then did not agree to it. The client does
// not go on unencrypted once it has asked.
class ENetSMTPStartTLSRefused : public ENetProtocolReplyError {
 public:
  ENetSMTPStartTLSRefused(int replyCode, const std::string& replyLine)
      : ENetProtocolReplyError(replyCode,
                               "The server refused STARTTLS (" + std::to_string(replyCode) + " " + replyLine + ").") {}
};

// TLS was required ("starttls") and the server's EHLO reply did not offer it.
class ENetSMTPStartTLSNotOffered : public ENetException {
 public:
  ENetSMTPStartTLSNotOffered() : ENetException("The server does not offer STARTTLS.") {}
};

// Credentials are about to go over an unencrypted connection to another machine.
class ENetSMTPPlainAuthRefused : public ENetException {
 public:
  explicit ENetSMTPPlainAuthRefused(const std::string& peerAddress)
      : ENetException("Not sending the password over an unencrypted connection to " + peerAddress + ".") {}
};

// The login method asked for is not among the server's AUTH mechanisms (RFC 4954, 3).
class ENetSMTPAuthNotOffered : public ENetException {
 public:
  ENetSMTPAuthNotOffered(const std::string& method, const std::vector<std::string>& offered)
      : ENetException("The server does not offer the " + method + " login; it offers " + OfferedText(offered) + ".") {}

 private:
  static std::string OfferedText(const std::vector<std::string>& offered) {
    if (offered.empty()) return "no login";
    std::string text;
    for (const std::string& name : offered) text += (text.empty() ? "" : ", ") + name;
    return text;
  }
};

// The token for an XOAUTH2 or OAUTHBEARER login is empty or holds a character that a bearer
// token cannot (RFC 6750, 2.1), such as the ^A that separates the login's fields. The text
// never holds the token.
class ENetSMTPBadToken : public ENetException {
 public:
  ENetSMTPBadToken() : ENetException("The login token is empty or holds characters that a bearer token cannot hold.") {}
};

// The server refused a bearer token (RFC 7628, 3.2.2): `status` is the "status" of its JSON
// error ("401" for an expired or revoked token), the reply the final one of the exchange.
class ENetSMTPTokenRefused : public ENetProtocolReplyError {
 public:
  ENetSMTPTokenRefused(const std::string& method, const std::string& status, int replyCode,
                       const std::string& replyText)
      : ENetProtocolReplyError(replyCode, "The server refused the " + method + " token (status " +
                                              (status.empty() ? std::string("not given") : status) +
                                              "): " + std::to_string(replyCode) + " " + replyText) {}
};

// An address with non-ASCII characters, and a server without SMTPUTF8 (RFC 6531, 3.4).
class ENetSMTPUtf8NotOffered : public ENetException {
 public:
  explicit ENetSMTPUtf8NotOffered(const std::string& sender) : ENetException(sender + ": " + Text()) {}
  static std::string Text() { return "the server does not offer SMTPUTF8, which this address needs."; }
};

// The greeting did not come within its wait. Most often the client speaks plain text to an
// implicit-TLS port, where the server waits for the TLS handshake first (RFC 8314, 3.3).
// With TLS from the first byte already, the hint would mislead and is left out.
class ENetSMTPNoGreeting : public ENetException {
 public:
  ENetSMTPNoGreeting(const std::string& host, int port, int waitedMs, bool implicitTls)
      : ENetException("no greeting from " + host + ":" + std::to_string(port) + " within " + SecondsText(waitedMs) +
                      " s" + (implicitTls ? "" : "; for an implicit-TLS port (usually 465) set TLS=tls")) {}
};

// The mail's overall limit (TNetSMTP::MailTimeout, with its extensions) passed.
class ENetSMTPMailTimeout : public ENetDeadlinePassed {
 public:
  explicit ENetSMTPMailTimeout(long long limitMs)
      : ENetDeadlinePassed("The mail was not sent within " + SecondsText(limitMs) + " s (MailTimeout)") {}
};

// The mail is larger than the limit the server announced (RFC 1870, 4): it is not uploaded
// only to be refused.
class ENetSMTPMessageTooLarge : public ENetException {
 public:
  ENetSMTPMessageTooLarge(std::uint64_t size, std::uint64_t limit)
      : ENetException("The mail of " + std::to_string(size) + " bytes is larger than the server's limit of " +
                      std::to_string(limit) + " bytes.") {}
};

// One reply held more text than any real server sends (an endless multi-line reply).
class ENetReplyTooLong : public ENetException {
 public:
  ENetReplyTooLong() : ENetException("Max reply length exceeded.") {}
};

}  // namespace tesk
