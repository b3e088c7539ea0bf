// The command and reply exchange of the SMTP client (RFC 5321, 4.2).
#include <algorithm>

#include "net/NetExceptions.h"
#include "platform/AsciiCase.h"
#include "smtp/SmtpExceptions.h"
#include "smtp/TNetSMTP.h"

namespace tesk {
namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::int16_t TNetSMTP::SendCommand(std::string_view command, const std::vector<std::int16_t>& allowed) {
  WriteLine(command);
  return ReadReply(allowed);
}

std::int16_t TNetSMTP::SendCommand(std::string_view command, std::int16_t allowed) {
  if (allowed == -1) return SendCommand(command, std::vector<std::int16_t>{});
  return SendCommand(command, std::vector<std::int16_t>{allowed});
}

std::int16_t TNetSMTP::ReadReply(const std::vector<std::int16_t>& allowed) {
  ReadReplyLines();
  return CheckReplyCode(static_cast<std::int16_t>(lastReply_.NumericCode()), allowed);
}

void TNetSMTP::ReadReplyLines(int timeoutMs) {
  // The whole reply within the limit, counted from here: a server that trickles its bytes, or
  // sends blank or continuation lines without end, must not hold the client past it.
  const TReadWindow window(*this, timeoutMs);
  // A reply ends with the first line that repeats the code followed by a space, or with a
  // line too short to carry one (RFC 5321, 4.2.1).
  std::size_t held = 0;
  std::vector<std::string> lines;
  lines.push_back(ReadReplyLine(held));
  if (lines.front().size() > 3 && lines.front()[3] == '-') {
    const std::string endMarker = lines.front().substr(0, 3) + " ";
    for (;;) {
      lines.push_back(ReadReplyLine(held));
      const std::string& line = lines.back();
      if (line.size() < 4 || EqualsIgnoringAsciiCase(std::string_view(line).substr(0, 4), endMarker)) break;
    }
  }
  lastReply_.ParseReplyLines(lines);
}

// The next line that is not blank, trimmed of blanks and control bytes. Each line read counts
// toward MaxReplyLength with one byte for its end, the skipped blank ones too: every line is
// bounded by MaxLineLength, but a server that never ends its reply, or sends nothing but empty
// lines, would otherwise fill the memory or hold the client for ever.
std::string TNetSMTP::ReadReplyLine(std::size_t& held) {
  for (;;) {
    const std::string line = ReadLine("\n", -1, -1);
    held += line.size() + 1;
    if (held > MaxReplyLength) throw ENetReplyTooLong();
    const auto first = std::find_if_not(line.begin(), line.end(), IsBlank);
    const auto last = std::find_if_not(line.rbegin(), line.rend(), IsBlank).base();
    if (first < last) return std::string(first, last);
  }
}

std::int16_t TNetSMTP::CheckReplyCode(std::int16_t code, const std::vector<std::int16_t>& allowed) {
  if (allowed.empty() || std::find(allowed.begin(), allowed.end(), code) != allowed.end()) return code;
  RaiseReplyError();
}

void TNetSMTP::RaiseReplyError() {
  std::string message;
  for (const auto& line : lastReply_.Text()) message += line + "\r\n";
  throw ENetProtocolReplyError(lastReply_.NumericCode(), message);
}

}  // namespace tesk
