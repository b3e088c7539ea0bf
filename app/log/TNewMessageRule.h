#pragma once

#include <cstdint>
#include <limits>

#include "app/log/TLogFindings.h"

namespace tesk {

// What a record is to this run, decided here alone: a record is new to exactly one run.
//
// A record is new because one of its times lies after the newest one an earlier run reported,
// to the millisecond; or because it lies after the saved position that still holds for the log
// (no run has read it) and it is not an old record written late: one whose times all lie more
// than kLateWriteMs before the newest time the last run reported, or before that run's clock
// where that is sooner (a record stamped hours ahead must not silence the real ones after it).
// Without a position the first reason is all a reading can judge. Either way a record is new to
// one run only: the next one starts after it, or after its time.
//
// What is not judged at all: a time more than a day ahead of the clock (LatestCountableTime),
// which counts once the clock has come near it; and a last line without its line end, which the
// reading leaves for the run that reads it whole (see TLogFile::BlockWhole).
enum class TFieldAge : std::uint8_t {
  None,    // no time: a field that is empty or no number
  Ahead,   // more than a day ahead of the clock: not counted
  Old,     // reported before, or an old record written late
  New,     // after the newest time reported
  Unread,  // not after it, but in a record no run has read: new as well
};

// How far before the newest time reported (or the last run's clock) a record that no run has
// read may be stamped and still be new: a busy host's writers stamp before they write, a log on
// a network share is written by a clock of its own.
inline constexpr std::int64_t kLateWriteMs = 60 * 1000;

// Times in milliseconds since 1970, as the log writes them; whole seconds toward zero, as
// LastMessageTime and the "LastMessageTime: " line count them.
constexpr std::int64_t WholeSeconds(std::int64_t ms) { return ms / 1000; }

// A time field's value and what it is to the run.
struct TJudgedTime {
  std::int64_t Ms = 0;
  TFieldAge Age = TFieldAge::Old;
  bool IsNew() const { return Age == TFieldAge::New || Age == TFieldAge::Unread; }
};

// The rule as one reading applies it, fixed before the reading starts.
struct TNewMessageRule {
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();

  std::int64_t LastMessageTime = 0;      // seconds: the newest time reported, as a whole second
  std::int64_t ReportedMs = 999;         // the same to the millisecond (see ReportedMs)
  std::int64_t LatestCountable = kNone;  // seconds; times after it are ahead
  std::int64_t UnreadFrom = kNone;       // file offset: no run read the log from here on; kNone: no position holds
  std::int64_t UnreadNewFromMs = kNone;  // of those records, the ones with a time from here on are new

  // The age of a time field (ms) of the line that starts at `lineOffset` in the file (-1: not known).
  TFieldAge Judge(std::int64_t ms, std::int64_t lineOffset) const {
    if (WholeSeconds(ms) > LatestCountable) return TFieldAge::Ahead;
    if (ms > ReportedMs) return TFieldAge::New;
    if (lineOffset >= UnreadFrom && ms >= UnreadNewFromMs) return TFieldAge::Unread;
    return TFieldAge::Old;
  }
  // Whether a field gets its "LastMessageTime: " line, which marks its record as new where the
  // message list is shown (the headless output lists the records that have one), when `running`
  // is the newest whole second so far. A field whose second rises past every one before it has
  // one, as it always had; so has every new field in the second the reading started from (a
  // record in the same second as the last one reported), and every record new because it is
  // unread: the times before them do not make them less new.
  bool Marks(const TJudgedTime& time, std::int64_t running) const;
};

// The newest time reported to the millisecond, from what the settings keep: `ms` when it lies in
// the second `lastMessageTime` names (the two are written together), else that whole second, as
// if reported at its last millisecond: a settings file of an older version, a LastMessageTime
// edited by hand or kept beside the outbox. Then a time counts as new from the next second on,
// as it always did.
std::int64_t ReportedMs(std::int64_t lastMessageTime, std::int64_t ms);
// The threshold a position keeps for the records after it (UnreadNewFromMs): kLateWriteMs before
// the newest time reported, or before the clock of the run that reported it when that is sooner.
std::int64_t UnreadThresholdMs(std::int64_t reportedMs, std::int64_t clockMs);

// The rule a reading applies, from the state before it (LastMessageTime, LastMessageTimeMs,
// LatestCountableTime, UnreadFrom, UnreadNewFromMs).
TNewMessageRule NewMessageRule(const TLogFindings& state);
// The state a reading by `rule` starts from: the fields NewMessageRule takes.
void StartFrom(const TNewMessageRule& rule, TLogFindings& state);

}  // namespace tesk
