#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "net/NetExceptions.h"
#include "smtp/SmtpExceptions.h"

namespace tesk {

// The connect step's limit for every mail of a run, the run's own and the queued ones alike.
inline constexpr int kConnectTimeoutMs = 1000;

// Where a send stands: a failure while connecting (connect, TLS, greeting) means the server
// cannot be reached this run; one while logging in, that it will not take this login.
enum class TSendStage { Connect, Login, Send };

// A failure's text on one line, for the outbox's status lines and envelopes: a server's reply
// of several lines ends each with CR LF.
inline std::string OnOneLine(std::string_view text) {
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    line += c == '\n' ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The server refused the mail for good: a 5yz reply (RFC 5321, 4.2.1) or a size over its
// limit. It will refuse the same mail again, so it does not wait in the outbox.
inline bool RefusedForGood(const std::exception& error) {
  if (dynamic_cast<const ENetSMTPMessageTooLarge*>(&error) != nullptr) return true;
  const auto* reply = dynamic_cast<const ENetProtocolReplyError*>(&error);
  return reply != nullptr && reply->ReplyCode >= 500 && reply->ReplyCode < 600;
}

}  // namespace tesk
