#include "app/log/TLogChunk.h"

#include <algorithm>
#include <limits>

#include "app/log/TLogFile.h"
#include "app/log/TLogParser.h"
#include "app/log/TimeFieldToText.h"

namespace tesk {

void TLogChunk::Parse(std::string_view matchText, std::int64_t lastMessageTime, std::int64_t latestCountable) {
  state_ = TLogFindings();
  state_.LastMessageTime = lastMessageTime;
  state_.LatestCountableTime = latestCountable;
  state_.MaxPriority = std::numeric_limits<std::int32_t>::min();
  text_.Clear();
  lines_ = 0;
  events_.clear();
  TLogParser parser(state_, matchText, *this, formatter_);
  TLogFile::ForEachLine(Input.View(), [&parser](std::string_view line) { parser.ParseLine(line); });
  sawPriority_ = parser.SawPriority();
  if (state_.MatchFound) state_.MatchedMessageAt = InputOffset + (parser.LastMatch().data() - Input.View().data());
}

void TLogChunk::HandOver(TLogFindings& state, TLogSink& sink) const {
  std::size_t offset = 0;
  std::size_t lines = 0;
  for (const TEvent& event : events_) {
    if (event.Offset > offset) {
      sink.AddMessageLines(text_.View().substr(offset, event.Offset - offset), event.Lines - lines);
      offset = event.Offset;
      lines = event.Lines;
    }
    if (event.IsStatus) {
      sink.AddStatusLine(event.Status, event.Kind);
    } else {
      NoteMessageTime(event.Instant, state, sink);
    }
  }
  if (text_.Size() > offset) sink.AddMessageLines(text_.View().substr(offset), lines_ - lines);
  state.MaxPriority = std::max(state.MaxPriority, state_.MaxPriority);
  state.NewMaxPriority = std::max(state.NewMaxPriority, state_.NewMaxPriority);
  state.CutLines += state_.CutLines;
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
  if (text_.Room() <= line.size()) text_.Reserve(text_.Size() + line.size() + 1);
  text_.Append(line);
  text_.Append('\n');
  ++lines_;
}

void TLogChunk::AddStatusLine(std::string_view line, TStatusKind kind) {
  events_.push_back({text_.Size(), lines_, true, 0, std::string(line), kind});
}

void TLogChunk::NewerMessageTime(std::int64_t, std::int64_t instant) {
  events_.push_back({text_.Size(), lines_, false, instant, {}});
}

}  // namespace tesk
