#pragma once

#include <string>
#include <string_view>

namespace tesk {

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

}  // namespace tesk
