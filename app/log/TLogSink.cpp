/*
 * Default handling of line blocks and new times, both brought down to AddMessageLine calls.
 */
#include "app/log/TLogSink.h"

#include <string>

#include "app/log/TimeFieldToText.h"

namespace tesk {

void TLogSink::AddMessageLines(std::string_view lines, std::size_t) {
  while (!lines.empty()) {
    const std::size_t lf = lines.find('\n');
    AddMessageLine(lines.substr(0, lf));
    // The unended last line is already passed on; npos + 1 would wrap to 0 and loop forever.
    if (lf == std::string_view::npos) break;
    lines.remove_prefix(lf + 1);
  }
}

void TLogSink::NewerMessageTime(std::int64_t last, const TJudgedTime& time) {
  AddMessageLine(LastMessageTimeLine(last, WholeSeconds(time.Ms)));
}

}  // namespace tesk
