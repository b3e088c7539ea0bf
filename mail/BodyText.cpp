#include "mail/BodyText.h"

#include <algorithm>
#include <cstring>

#include "mail/TNetMessage.h"
#include "mail/Utf8Text.h"
#include "platform/Utf8.h"

namespace tesk {
namespace {

constexpr std::size_t kMaxLineBytes = 998;  // RFC 5322, 2.1.1

}  // namespace

void TLineSplitter::Feed(std::string_view piece) {
  if (piece.empty()) return;  // a CR at the end of the last piece may still meet its LF
  std::size_t i = 0;
  if (afterCr_) {
    afterCr_ = false;
    if (!piece.empty() && piece.front() == '\n') i = 1;
  }
  while (i < piece.size()) {
    const char* start = piece.data() + i;
    const std::size_t rest = piece.size() - i;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', rest));
    const std::size_t lfAt = lf != nullptr ? static_cast<std::size_t>(lf - start) : rest;
    // The search for a CR stops at the LF, so the earlier break wins: "a\rb\n" gives "a" first,
    // then "b".
    const auto* cr = static_cast<const char*>(std::memchr(start, '\r', lfAt));
    const std::size_t end = cr != nullptr ? static_cast<std::size_t>(cr - start) : lfAt;
    if (end == rest) {
      partial_.append(start, rest);
      return;
    }
    Emit(std::string_view(start, end));
    i += end + 1;
    if (cr != nullptr) {
      // The LF of this CR may open the next piece: "a\r" then "\nb" must make one break, not two.
      if (i == piece.size()) {
        afterCr_ = true;
      } else if (piece[i] == '\n') {
        ++i;
      }
    }
  }
}

void TLineSplitter::Finish() {
  if (partial_.empty()) return;
  line_(partial_);
  partial_.clear();
}

void TLineSplitter::Emit(std::string_view tail) {
  if (partial_.empty()) {
    line_(tail);
    return;
  }
  partial_.append(tail);
  line_(partial_);
  partial_.clear();
}

void ForEachBodyLine(const TNetMessage& message, const std::function<void(std::string_view)>& line) {
  if (!message.BodyPieces) {
    for (const std::string& text : message.Body) line(text);
    return;
  }
  TLineSplitter splitter(line);
  message.BodyPieces([&splitter](std::string_view piece) { splitter.Feed(piece); });
  splitter.Finish();
}

TBodyScan ScanBody(const TNetMessage& message) {
  TBodyScan scan;
  ForEachBodyLine(message, [&scan](std::string_view line) {
    ++scan.Lines;
    // Pure ASCII is valid UTF-8, so only lines with a high byte need the costlier check.
    if (HasEightBitByte(line)) {
      scan.EightBit = true;
      if (scan.Utf8 && !IsValidUtf8(line)) scan.Utf8 = false;
    }
    std::size_t length = line.size();
    if (std::memchr(line.data(), '\0', line.size()) != nullptr) {
      scan.Nul = true;
      // A NUL may go out as U+FFFD, two bytes longer.
      length += 2 * static_cast<std::size_t>(std::count(line.begin(), line.end(), '\0'));
    }
    if (length > kMaxLineBytes) scan.LongLine = true;
    if (line.starts_with("--=_")) scan.BoundaryLike = true;
  });
  return scan;
}

}  // namespace tesk
