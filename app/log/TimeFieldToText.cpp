#include "app/log/TimeFieldToText.h"

#include <algorithm>
#include <limits>

#include "app/common/AppTexts.h"
#include "platform/IntegerText.h"

namespace tesk {

void NoteMessageTime(std::int64_t instant, TLogFindings& state, TLogSink& sink) {
  if (state.LastMessageTime >= instant) return;
  sink.NewerMessageTime(state.LastMessageTime, instant);
  state.LastMessageTime = instant;
  state.NewMessageSeen = true;
}

std::int64_t AppendTimeFieldText(std::string_view text, TLogFindings& state, TLogSink& sink,
                                 TLocalTimeFormatter& formatter, TTextBuffer& out) {
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
  if (text.empty()) return kNone;
  const IntegerText number = ParseInt64(text);
  if (!number.ok) {
    sink.AddStatusLine(NotATimeText(text));
    return kNone;
  }
  const std::int64_t instant = number.value / 1000;  // truncates toward zero
  const std::size_t start = out.Size();
  const bool dst = formatter.AppendText(instant, out);
  const bool ahead = instant > state.LatestCountableTime;
  if (ahead) {
    sink.AddStatusLine(TimeAheadText(out.View().substr(start)), TStatusKind::Warning);
    state.EarliestAheadTime = std::min(state.EarliestAheadTime, instant);
  } else {
    NoteMessageTime(instant, state, sink);
  }
  if (dst) out.Append(" DST");
  return ahead ? kNone : instant;
}

std::string LastMessageTimeLine(std::int64_t last, std::int64_t instant) {
  return "LastMessageTime: " + std::to_string(last) + "    ThisMessageTime: " + std::to_string(instant);
}

std::string TimeFieldToText(std::string_view text, TLogFindings& state, TLogSink& sink,
                            TLocalTimeFormatter& formatter) {
  TTextBuffer out;
  AppendTimeFieldText(text, state, sink, formatter, out);
  return std::string(out.View());
}

}  // namespace tesk
