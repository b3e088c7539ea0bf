#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/log/TLogFindings.h"
#include "app/log/TLogSink.h"
#include "platform/LocalTime.h"
#include "platform/TTextBuffer.h"

namespace tesk {

// A "time=" or "end=" field's value (milliseconds since 1970 UTC) as local date-time text, and
// the new-message test: when the field's whole second lies after LastMessageTime, the line
// "LastMessageTime: <old>    ThisMessageTime: <new>" goes to MessageMemo (through
// sink.NewerMessageTime), LastMessageTime rises to it and NewMessageSeen is set.
// Only real times take part: a value that is not an integer (garbage, or a number too large)
// gives an empty text and the status line "ERROR: not a time: <value>"; a time more than a day
// after the machine's clock (state.LatestCountableTime) shows as usual with a WARNING line.
// Either would otherwise raise LastMessageTime past every later alert. An empty field (a
// message not yet ended) shows nothing and says nothing.
// The time is local by the zone rules in force at the message's own instant, with " DST" when
// daylight saving time applied then.
std::string TimeFieldToText(std::string_view text, TLogFindings& state, TLogSink& sink, TLocalTimeFormatter& formatter);

// The new-message test alone, for an instant (whole seconds): the line, LastMessageTime and
// NewMessageSeen as described above.
void NoteMessageTime(std::int64_t instant, TLogFindings& state, TLogSink& sink);

// "LastMessageTime: <last>    ThisMessageTime: <instant>"
std::string LastMessageTimeLine(std::int64_t last, std::int64_t instant);

// The same, with the text appended to `out`: the log reader builds its display lines in one
// reused buffer instead of a new string per field. Returns the instant that took part in the
// new-message test; the lowest number when none did.
std::int64_t AppendTimeFieldText(std::string_view text, TLogFindings& state, TLogSink& sink,
                                 TLocalTimeFormatter& formatter, TTextBuffer& out);

}  // namespace tesk
