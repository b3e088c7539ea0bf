#include "app/TimeFieldToText.h"

#include "platform/IntegerText.h"

namespace tesk {

void NoteMessageTime(std::int64_t instant, TRunState& state, TLogSink& sink) {
  if (state.LastMessageTime >= instant) return;
  sink.NewerMessageTime(state.LastMessageTime, instant);
  state.LastMessageTime = instant;
  state.NewMessageSeen = true;
}

void AppendTimeFieldText(std::string_view text, TRunState& state, TLogSink& sink, TLocalTimeFormatter& formatter,
                         TTextBuffer& out) {
  const IntegerText number = ParseInt64(text);
  const std::int64_t instant = number.value / 1000;  // truncates toward zero
  NoteMessageTime(instant, state, sink);
  if (!number.ok) return;
  if (formatter.AppendText(instant, out)) out.Append(" DST");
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
