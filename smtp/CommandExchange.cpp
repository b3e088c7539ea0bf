// The command and reply exchange of the SMTP client (RFC 5321, 4.2).
#include <algorithm>

#include "net/NetExceptions.h"
#include "smtp/SmtpExceptions.h"
#include "smtp/TNetSMTP.h"

namespace tesk {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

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

void TNetSMTP::ReadReplyLines() {
  // Blank lines between replies are skipped; a reply ends with the first line that repeats
  // the code followed by a space, or with a line too short to carry one (RFC 5321, 4.2.1).
  constexpr int kUnlimitedTries = 2147483647;
  std::vector<std::string> lines;
  lines.push_back(ReadNonBlankLine(kUnlimitedTries));
  if (lines.front().size() > 3 && lines.front()[3] == '-') {
    const std::string endMarker = lines.front().substr(0, 3) + " ";
    // Each line is bounded by MaxLineLength, but a server that never ends its reply would
    // still fill the memory; the byte per line keeps a flood of tiny lines bounded too.
    std::size_t held = lines.front().size() + 1;
    for (;;) {
      lines.push_back(ReadNonBlankLine(kUnlimitedTries));
      const std::string& line = lines.back();
      held += line.size() + 1;
      if (held > MaxReplyLength) throw ENetReplyTooLong();
      if (line.size() < 4 || EqualsIgnoringCase(std::string_view(line).substr(0, 4), endMarker)) break;
    }
  }
  lastReply_.ParseReplyLines(lines);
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
