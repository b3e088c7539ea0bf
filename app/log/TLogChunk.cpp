/*
 * Parses one block into members of its own and replays the outcome later, so that blocks can be
 * parsed side by side. Parse acts as the parser's sink: shown lines gather in text_, while status
 * lines and new times become events marking a place in it. HandOver then merges text and events
 * into the real sink; it must run block by block in file order, since each call judges times
 * against the state the earlier ones left.
 */
#include "app/log/TLogChunk.h"

#include <algorithm>
#include <limits>

#include "app/log/TLogFile.h"
#include "app/log/TLogParser.h"
#include "app/log/TimeFieldToText.h"

namespace tesk {

void TLogChunk::Parse(std::string_view matchText, std::int64_t lastMessageTime, std::int64_t latestCountable) {
  TLogFindings start;
  start.LastMessageTime = lastMessageTime;
  start.LatestCountableTime = latestCountable;
  Parse(matchText, NewMessageRule(start));
}

void TLogChunk::Parse(std::string_view matchText, const TNewMessageRule& rule) {
  rule_ = rule;
  state_ = TLogFindings();
  StartFrom(rule, state_);
  // The lowest value is neutral in HandOver's maximum.
  state_.MaxPriority = std::numeric_limits<std::int32_t>::min();
  text_.Clear();
  lines_ = 0;
  events_.clear();
  TLogParser parser(state_, matchText, *this, formatter_);
  const char* const input = Input.View().data();
  // Each line is a view into Input, so its distance from the start gives its file position: 40
  // bytes into a block at 1000 is 1040.
  TLogFile::ForEachLine(Input.View(), [&](std::string_view line) {
    parser.ParseLine(line, InputOffset + static_cast<std::int64_t>(line.data() - input));
  });
  sawPriority_ = parser.SawPriority();
  if (state_.MatchFound) state_.MatchedMessageAt = InputOffset + (parser.LastMatch().data() - Input.View().data());
}

void TLogChunk::HandOver(TLogFindings& state, TLogSink& sink) const {
  std::size_t offset = 0;
  std::size_t lines = 0;
  // Offsets never fall, as text_ only grows while parsing. With events at 120, 120 and 300 in 400
  // bytes, the sink gets 0-120, two events, 120-300, one event, and the rest after the loop.
  for (const TEvent& event : events_) {
    if (event.Offset > offset) {
      sink.AddMessageLines(text_.View().substr(offset, event.Offset - offset), event.Lines - lines);
      offset = event.Offset;
      lines = event.Lines;
    }
    if (event.IsStatus) {
      sink.AddStatusLine(event.Status, event.Kind);
    } else {
      NoteMessageTime(event.Time, rule_, state, sink);
    }
  }
  if (text_.Size() > offset) sink.AddMessageLines(text_.View().substr(offset), lines_ - lines);
  state.MaxPriority = std::max(state.MaxPriority, state_.MaxPriority);
  state.NewMaxPriority = std::max(state.NewMaxPriority, state_.NewMaxPriority);
  // Of every new time the block counted, not only of those that kept their line.
  state.NewMessageSeen = state.NewMessageSeen || state_.NewMessageSeen;
  // Without this test the maximum would lift the state to ReportedMs even for a block with nothing
  // newer.
  if (state_.LastMessageTimeMs > rule_.ReportedMs)
    state.LastMessageTimeMs = std::max({state.LastMessageTimeMs, rule_.ReportedMs, state_.LastMessageTimeMs});
  state.CutLines += state_.CutLines;
  // Assigned, not compared: the last block that has a priority or a match wins.
  if (sawPriority_) state.LastPriority = state_.LastPriority;
  if (state_.MatchFound) {
    sink.PhraseMatched();
    state.MatchFound = true;
    state.MatchedMessage = state_.MatchedMessage;
    state.MatchedMessageAt = state_.MatchedMessageAt;
  }
  state.EarliestAheadTime = std::min(state.EarliestAheadTime, state_.EarliestAheadTime);
}

void TLogChunk::AddMessageLine(std::string_view line) {
  // Equal is too small, as the LF needs a byte too.
  if (text_.Room() <= line.size()) text_.Reserve(text_.Size() + line.size() + 1);
  text_.Append(line);
  text_.Append('\n');
  ++lines_;
}

void TLogChunk::AddStatusLine(std::string_view line, TStatusKind kind) {
  events_.push_back({text_.Size(), lines_, true, {}, std::string(line), kind});
}

// Keeps the judged time only; the block's own newest second is dropped, because HandOver compares
// with the run's.
void TLogChunk::NewerMessageTime(std::int64_t, const TJudgedTime& time) {
  events_.push_back({text_.Size(), lines_, false, time, {}});
}

}  // namespace tesk
