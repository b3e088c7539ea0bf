#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/log/TLogFindings.h"
#include "app/log/TLogSink.h"
#include "app/log/TNewMessageRule.h"
#include "platform/LocalTime.h"
#include "platform/TTextBuffer.h"

namespace tesk {

// A "time=" or "end=" field's value (milliseconds since 1970 UTC) as local date-time text, and
// the new-message test of TNewMessageRule: a field that makes its record new sets
// NewMessageSeen, raises LastMessageTime (whole seconds) and LastMessageTimeMs to it where it is
// later, and, where TNewMessageRule::Marks says so, has the line
// "LastMessageTime: <old>    ThisMessageTime: <new>" go to MessageMemo (through
// sink.NewerMessageTime).
// Only real times take part: a value that is not an integer (garbage, or a number too large)
// gives an empty text and the status line "ERROR: not a time: <value>"; a time more than a day
// after the machine's clock (state.LatestCountableTime) shows as usual with a WARNING line.
// Either would otherwise raise LastMessageTime past every later alert. An empty field (a
// message not yet ended) shows nothing and says nothing.
// The time is local by the zone rules in force at the message's own instant, with " DST" when
// daylight saving time applied then.
// This form judges by the state as it stands, to the whole second and for a field of no known
// line: a field is new when its second lies after LastMessageTime.
std::string TimeFieldToText(std::string_view text, TLogFindings& state, TLogSink& sink, TLocalTimeFormatter& formatter);

// "LastMessageTime: <last>    ThisMessageTime: <instant>"
std::string LastMessageTimeLine(std::int64_t last, std::int64_t instant);

// The same, with the text appended to `out`: the log reader builds its display lines in one
// reused buffer instead of a new string per field. Returns the instant (whole seconds) that
// took part in the new-message test; the lowest number when none did.
std::int64_t AppendTimeFieldText(std::string_view text, TLogFindings& state, TLogSink& sink,
                                 TLocalTimeFormatter& formatter, TTextBuffer& out);

// As the parser calls it: the field of the line at `lineOffset` of the file (-1: not known)
// judged by the reading's `rule`. Returns the judged time; of age None for a field that is no time.
TJudgedTime AppendJudgedTimeField(std::string_view text, const TNewMessageRule& rule, std::int64_t lineOffset,
                                  TLogFindings& state, TLogSink& sink, TLocalTimeFormatter& formatter,
                                  TTextBuffer& out);

// The new-message test alone, for a judged time that is not ahead: NewMessageSeen,
// LastMessageTime, LastMessageTimeMs and the line, as described above.
void NoteMessageTime(const TJudgedTime& time, const TNewMessageRule& rule, TLogFindings& state, TLogSink& sink);

}  // namespace tesk
