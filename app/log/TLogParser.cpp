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

}  // namespace

TLogParser::TLogParser(TLogFindings& state, std::string_view matchText, TLogSink& sink, TLocalTimeFormatter& formatter)
    : state_(state), sink_(sink), formatter_(formatter), newSince_(state.LastMessageTime) {
  UpperInto(upperMatch_, matchText);
}

void TLogParser::ParseLine(std::string_view line) {
  if (line.size() > TLogFile::kMaxLineBytes) {
    line = line.substr(0, TLogFile::kMaxLineBytes);
    ++state_.CutLines;
  }
  std::string_view rest = line;
  displayLine_.Clear();  // kept across the groups of one line
  // Once the line has ended, the group's other fields are empty and show nothing: the loop
  // may stop there at once.
  while (!rest.empty()) {
    groupPriority_.reset();
    const std::string_view pri = NextToken(rest, ';');
    if (Holds(pri, "pri=")) PriorityField(pri.substr(4));
    if (rest.empty()) break;

    NextToken(rest, ';');  // never examined
    if (rest.empty()) break;

    const std::string_view time = NextToken(rest, ';');
    if (Holds(time, "time=")) {
      displayLine_.Append(' ');
      NoteRecordTime(AppendTimeFieldText(time.substr(5), state_, sink_, formatter_, displayLine_));
    }
    if (rest.empty()) break;

    const std::string_view msg = NextToken(rest, ';');
    if (Holds(msg, "msg=")) MessageField(msg.substr(4));
    if (rest.empty()) break;

    const std::string_view end = NextToken(rest, ';');
    if (Holds(end, "end=")) {
      displayLine_.Append(" End: ");
      NoteRecordTime(AppendTimeFieldText(end.substr(4), state_, sink_, formatter_, displayLine_));
    }
    if (rest.empty()) break;
    sink_.AddMessageLine(displayLine_.View());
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

// Against the time the parsing started from, not the one that rises as it goes, and with the
// group's own priority, not one carried over from an earlier line: the log's blocks are parsed
// apart, each from that same time, and must agree with one whole reading.
void TLogParser::NoteRecordTime(std::int64_t instant) {
  if (instant > newSince_ && groupPriority_) state_.NewMaxPriority = std::max(state_.NewMaxPriority, *groupPriority_);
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
  // The phrase can start only where its first letter stands, in either case.
  const auto nextStart = [starts, first, firstLower](std::size_t from) {
    return std::min(starts.find(first, from), starts.find(firstLower, from));
  };
  for (std::size_t i = nextStart(0); i < starts.size(); i = nextStart(i + 1)) {
    std::size_t k = 1;
    while (k < m && ToUpperAscii(text[i + k]) == phrase[k]) ++k;
    if (k == m) return true;
  }
  return false;
}

}  // namespace tesk
