#include "app/log/TLogParser.h"

#include <algorithm>
#include <charconv>

#include "app/log/TLogFile.h"
#include "app/log/TimeFieldToText.h"
#include "app/log/parstext.h"
#include "platform/AsciiCase.h"
#include "platform/IntegerText.h"

namespace tesk {
namespace {

void UpperInto(std::string& out, std::string_view text) {
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = ToUpperAscii(text[i]);
}

// Host records put the prefix first; the search anywhere is the rule for the others.
bool Holds(std::string_view field, std::string_view prefix) {
  return field.starts_with(prefix) || field.find(prefix, 1) != std::string_view::npos;
}

// A group's display line repeats the text of the groups before it on the line, as the host
// shows it. On a line of many groups that is the square of the line's length: a line of a
// mebibyte would show gigabytes, and a run that cannot hold them is killed, and so is every run
// after it while the line stays in the log. So what one line shows stays within this many
// times its length: once the next display line would pass that, it and each one after it on
// the line show only their own group. One group, or a few short ones, show as ever; the
// findings do not depend on what is shown.
constexpr std::size_t kShownPerLineByte = 4;

}  // namespace

TLogParser::TLogParser(TLogFindings& state, std::string_view matchText, TLogSink& sink, TLocalTimeFormatter& formatter)
    : state_(state), sink_(sink), formatter_(formatter), rule_(NewMessageRule(state)) {
  UpperInto(upperMatch_, matchText);
}

void TLogParser::ParseLine(std::string_view line, std::int64_t offset) {
  lineOffset_ = offset;
  if (line.size() > TLogFile::kMaxLineBytes) {
    line = line.substr(0, TLogFile::kMaxLineBytes);
    ++state_.CutLines;
  }
  std::string_view rest = line;
  displayLine_.Clear();  // kept across the groups of one line, until they show too much
  const std::size_t shownLimit = kShownPerLineByte * line.size();
  std::size_t shown = 0;
  bool ownGroupOnly = false;
  // Once the line has ended, the group's other fields are empty and show nothing: the loop
  // may stop there at once.
  while (!rest.empty()) {
    if (ownGroupOnly) displayLine_.Clear();
    const std::size_t groupStart = displayLine_.Size();
    groupPriority_.reset();
    const std::string_view pri = NextToken(rest, ';');
    if (Holds(pri, "pri=")) PriorityField(pri.substr(4));
    if (rest.empty()) break;

    NextToken(rest, ';');  // never examined
    if (rest.empty()) break;

    const std::string_view time = NextToken(rest, ';');
    if (Holds(time, "time=")) {
      displayLine_.Append(' ');
      NoteRecordTime(
          AppendJudgedTimeField(time.substr(5), rule_, lineOffset_, state_, sink_, formatter_, displayLine_));
    }
    if (rest.empty()) break;

    const std::string_view msg = NextToken(rest, ';');
    if (Holds(msg, "msg=")) MessageField(msg.substr(4));
    if (rest.empty()) break;

    const std::string_view end = NextToken(rest, ';');
    if (Holds(end, "end=")) {
      displayLine_.Append(" End: ");
      NoteRecordTime(AppendJudgedTimeField(end.substr(4), rule_, lineOffset_, state_, sink_, formatter_, displayLine_));
    }
    if (rest.empty()) break;
    ownGroupOnly = ownGroupOnly || shown + displayLine_.Size() > shownLimit;
    const std::string_view text = displayLine_.View().substr(ownGroupOnly ? groupStart : 0);
    shown += text.size();
    sink_.AddMessageLine(text);
  }
  sink_.AddMessageLine(Separator);
}

void TLogParser::PriorityField(std::string_view value) {
  const IntegerText number = ParseInt32(value);
  sawPriority_ = true;
  if (number.ok) {
    state_.LastPriority = static_cast<std::int32_t>(number.value);
  } else {
    std::string status = "not integer: ";
    status += value;
    sink_.AddStatusLine(status);
    state_.LastPriority = 100;
  }
  if (state_.MaxPriority < state_.LastPriority) state_.MaxPriority = state_.LastPriority;
  groupPriority_ = state_.LastPriority;
  if (state_.LastPriority > 1) {
    char digits[16];
    const auto converted = std::to_chars(digits, digits + sizeof digits, state_.LastPriority);
    displayLine_.Append("Pri ");
    displayLine_.Append(std::string_view(digits, static_cast<std::size_t>(converted.ptr - digits)));
    displayLine_.Append(": ");
  }
}

// By the rule the parsing started from, not by the time that rises as it goes, and with the
// group's own priority, not one carried over from an earlier line: the log's blocks are parsed
// apart, each by that same rule, and must agree with one whole reading.
void TLogParser::NoteRecordTime(const TJudgedTime& time) {
  if (time.IsNew() && groupPriority_) state_.NewMaxPriority = std::max(state_.NewMaxPriority, *groupPriority_);
}

void TLogParser::MessageField(std::string_view value) {
  displayLine_.Append(' ');
  displayLine_.Append(value);
  if (HoldsPhrase(value)) {
    sink_.PhraseMatched();
    state_.MatchFound = true;
    state_.MatchedMessage = value;
    lastMatch_ = value;
  }
}

// Compares in place, upper-casing as it goes: no copy of the message text.
bool TLogParser::HoldsPhrase(std::string_view text) const {
  const std::size_t m = upperMatch_.size();
  if (m == 0 || text.size() < m) return false;
  const char first = upperMatch_[0];
  const char firstLower = ToLowerAscii(first);
  const char* const phrase = upperMatch_.data();
  const std::string_view starts = text.substr(0, text.size() - m + 1);
  // The phrase can start only where its first letter stands, in either case. Each case's next
  // place is looked for again only once it is passed: looking for both from every start would
  // scan the rest of the text for the case it lacks, once per start.
  std::size_t upperAt = starts.find(first);
  std::size_t lowerAt = firstLower != first ? starts.find(firstLower) : std::string_view::npos;
  for (;;) {
    const std::size_t i = std::min(upperAt, lowerAt);
    if (i == std::string_view::npos) return false;
    std::size_t k = 1;
    while (k < m && ToUpperAscii(text[i + k]) == phrase[k]) ++k;
    if (k == m) return true;
    if (i == upperAt) {
      upperAt = starts.find(first, i + 1);
    } else {
      lowerAt = starts.find(firstLower, i + 1);
    }
  }
}

}  // namespace tesk
