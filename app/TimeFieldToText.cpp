/*
 * Turns a numeric time field into local-time text and tracks the newest message time in the run
 * state. AppendTimeFieldText does the work, and TimeFieldToText wraps it with a buffer of its own.
 * A field that is not a number yields a status line and no text.
 */
#include "app/TimeFieldToText.h"

#include <algorithm>

#include "app/AppTexts.h"
#include "platform/IntegerText.h"

namespace tesk {

// An equal time counts as seen. The sink is told first, while the state still holds the old time.
void NoteMessageTime(std::int64_t instant, TRunState& state, TLogSink& sink) {
  if (state.LastMessageTime >= instant) return;
  sink.NewerMessageTime(state.LastMessageTime, instant);
  state.LastMessageTime = instant;
  state.NewMessageSeen = true;
}

void AppendTimeFieldText(std::string_view text, TRunState& state, TLogSink& sink, TLocalTimeFormatter& formatter,
                         TTextBuffer& out) {
  if (text.empty()) return;
  const IntegerText number = ParseInt64(text);
  if (!number.ok) {
    sink.AddStatusLine(NotATimeText(text));
    return;
  }
  const std::int64_t instant = number.value / 1000;  // truncates toward zero
  // out may already hold text, so the warning quotes only what was added from here on.
  const std::size_t start = out.Size();
  const bool dst = formatter.AppendText(instant, out);
  // A time ahead is shown but never stored as LastMessageTime, where it would make the ordinary
  // messages after it look old.
  if (instant > state.LatestCountableTime) {
    sink.AddStatusLine(TimeAheadText(out.View().substr(start)), TStatusKind::Warning);
    state.EarliestAheadTime = std::min(state.EarliestAheadTime, instant);
  } else {
    NoteMessageTime(instant, state, sink);
  }
  if (dst) out.Append(" DST");
}

std::string LastMessageTimeLine(std::int64_t last, std::int64_t instant) {
  return "LastMessageTime: " + std::to_string(last) + "    ThisMessageTime: " + std::to_string(instant);
}

std::string TimeFieldToText(std::string_view text, TRunState& state, TLogSink& sink,
                            TLocalTimeFormatter& formatter) {
  TTextBuffer out;
  AppendTimeFieldText(text, state, sink, formatter, out);
  return std::string(out.View());
}

}  // namespace tesk
