/*
 * Copies each write through in runs, breaking one only where an extra full stop must go in.
 */
#include "mail/TDotStuffedStream.h"

#include <cstring>

namespace tesk {

void TDotStuffedStream::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (atLineStart_ && bytes.front() == '.') out_.Write(".");
  std::size_t sent = 0;
  std::size_t from = 0;
  while (from < bytes.size()) {
    const auto* lf = static_cast<const char*>(std::memchr(bytes.data() + from, '\n', bytes.size() - from));
    if (lf == nullptr) break;
    const std::size_t next = static_cast<std::size_t>(lf - bytes.data()) + 1;
    if (next < bytes.size() && bytes[next] == '.') {
      out_.Write(bytes.substr(sent, next - sent));
      out_.Write(".");
      sent = next;
    }
    from = next;
  }
  out_.Write(bytes.substr(sent));
  // The state carries over to the next call: "a\n" followed by ".b" comes out as "a\n..b".
  atLineStart_ = bytes.back() == '\n';
}

}  // namespace tesk
