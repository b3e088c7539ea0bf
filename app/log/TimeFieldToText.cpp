/*
 * Judges time fields against what earlier runs reported and writes them as local time text.
 * NewMessageRule fixes the thresholds from the state; AppendJudgedTimeField parses a field, judges
 * it by them, appends its text and passes a new time to NoteMessageTime, which raises the state
 * and tells the sink. The rule stays fixed while the state moves on, so marking a time needs both.
 */
#include "app/log/TimeFieldToText.h"

#include <algorithm>
#include <limits>

#include "app/common/AppTexts.h"
#include "platform/IntegerText.h"

namespace tesk {

// The rule, in one place.

bool TNewMessageRule::Marks(const TJudgedTime& time, std::int64_t running) const {
  if (time.Age == TFieldAge::Unread) return true;
  if (time.Age != TFieldAge::New) return false;
  const std::int64_t second = WholeSeconds(time.Ms);
  // If the reading started from second 100, a new time at 100.5 s is marked while running is still
  // 100; once running is 105, one in second 103 is not.
  return second > running || (running == LastMessageTime && second == LastMessageTime);
}

std::int64_t ReportedMs(std::int64_t lastMessageTime, std::int64_t ms) {
  if (ms != 0 && WholeSeconds(ms) == lastMessageTime) return ms;
  // The whole second: a time within it is not after it (toward zero, below 1970 too).
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Second 5 gives 5999, so 6000 is the first later time; the bound keeps the multiplication from
  // overflowing.
  if (lastMessageTime >= 0) return lastMessageTime > (kMax - 999) / 1000 ? kMax : lastMessageTime * 1000 + 999;
  // Truncation puts -5999 to -5000 in second -5, and -5000 is the latest of them.
  return lastMessageTime < kMin / 1000 ? kMin : lastMessageTime * 1000;
}

std::int64_t UnreadThresholdMs(std::int64_t reportedMs, std::int64_t clockMs) {
  const std::int64_t newest = std::min(reportedMs, clockMs);
  // Compared before subtracting, since the subtraction would overflow near the minimum.
  return newest < std::numeric_limits<std::int64_t>::min() + kLateWriteMs ? std::numeric_limits<std::int64_t>::min()
                                                                          : newest - kLateWriteMs;
}

TNewMessageRule NewMessageRule(const TLogFindings& state) {
  TNewMessageRule rule;
  rule.LastMessageTime = state.LastMessageTime;
  rule.ReportedMs = ReportedMs(state.LastMessageTime, state.LastMessageTimeMs);
  rule.LatestCountable = state.LatestCountableTime;
  rule.UnreadFrom = state.UnreadFrom;
  rule.UnreadNewFromMs = state.UnreadNewFromMs;
  return rule;
}

void StartFrom(const TNewMessageRule& rule, TLogFindings& state) {
  state.LastMessageTime = rule.LastMessageTime;
  // NewMessageRule on this state gets the same ReportedMs back, so a second pass judges as the
  // first did.
  state.LastMessageTimeMs = rule.ReportedMs;
  state.LatestCountableTime = rule.LatestCountable;
  state.UnreadFrom = rule.UnreadFrom;
  state.UnreadNewFromMs = rule.UnreadNewFromMs;
}

// The time fields.

void NoteMessageTime(const TJudgedTime& time, const TNewMessageRule& rule, TLogFindings& state, TLogSink& sink) {
  if (!time.IsNew()) return;
  // An Unread time is not after the newest one reported, so it has nothing to raise.
  if (time.Age == TFieldAge::New)
    state.LastMessageTimeMs = std::max({state.LastMessageTimeMs, rule.ReportedMs, time.Ms});
  state.NewMessageSeen = true;
  if (!rule.Marks(time, state.LastMessageTime)) return;
  // The line shows the old second, so this comes before the raise; the max below keeps an older
  // Unread time from lowering it.
  sink.NewerMessageTime(state.LastMessageTime, time);
  state.LastMessageTime = std::max(state.LastMessageTime, WholeSeconds(time.Ms));
}

TJudgedTime AppendJudgedTimeField(std::string_view text, const TNewMessageRule& rule, std::int64_t lineOffset,
                                  TLogFindings& state, TLogSink& sink, TLocalTimeFormatter& formatter,
                                  TTextBuffer& out) {
  if (text.empty()) return {0, TFieldAge::None};
  const IntegerText number = ParseInt64(text);
  if (!number.ok) {
    sink.AddStatusLine(NotATimeText(text));
    return {0, TFieldAge::None};
  }
  const TJudgedTime time{number.value, rule.Judge(number.value, lineOffset)};
  const std::int64_t instant = WholeSeconds(time.Ms);
  // The buffer may already hold earlier text of the line; the warning quotes only what is appended
  // from here.
  const std::size_t start = out.Size();
  const bool dst = formatter.AppendText(instant, out);
  if (time.Age == TFieldAge::Ahead) {
    sink.AddStatusLine(TimeAheadText(out.View().substr(start)), TStatusKind::Warning);
    state.EarliestAheadTime = std::min(state.EarliestAheadTime, instant);
  } else if (time.IsNew()) {
    NoteMessageTime(time, rule, state, sink);
  }
  // Appended last, so the warning's time goes without it.
  if (dst) out.Append(" DST");
  return time;
}

std::int64_t AppendTimeFieldText(std::string_view text, TLogFindings& state, TLogSink& sink,
                                 TLocalTimeFormatter& formatter, TTextBuffer& out) {
  // By whole seconds: the state's LastMessageTimeMs is what a reading found so far, not what an
  // earlier run reported.
  TNewMessageRule rule = NewMessageRule(state);
  // Passing 0 counts the whole second as reported: after second 100, 100999 is old and 101000 new.
  rule.ReportedMs = ReportedMs(state.LastMessageTime, 0);
  const TJudgedTime time = AppendJudgedTimeField(text, rule, -1, state, sink, formatter, out);
  if (time.Age == TFieldAge::None || time.Age == TFieldAge::Ahead) return std::numeric_limits<std::int64_t>::min();
  return WholeSeconds(time.Ms);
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
