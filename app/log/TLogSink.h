#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/common/StatusLine.h"
#include "app/log/TNewMessageRule.h"

namespace tesk {

// Where the log reading leaves what it finds: the run, a recorder in tests.
class TLogSink {
 public:
  virtual ~TLogSink() = default;
  virtual void ClearMessages() = 0;                        // MessageMemo emptied
  virtual void AddMessageLine(std::string_view line) = 0;  // bottom of MessageMemo
  // Top of StatusMemo.
  virtual void AddStatusLine(std::string_view line, TStatusKind kind = TStatusKind::Error) = 0;
  virtual void PhraseMatched() = 0;  // the MatchText box turns yellow
  // The log cannot be opened or read: the "Could not open log file: " box and a close request.
  virtual void LogUnreadable() = 0;

  // `count` lines at the bottom of MessageMemo, each ended by LF: the reader hands over a
  // block of the log at a time. One AddMessageLine per line unless the sink takes blocks.
  virtual void AddMessageLines(std::string_view lines, std::size_t count);
  // A new time field that marks its record (see TNewMessageRule::Marks), `last` the newest whole
  // second before it: the "LastMessageTime: " line. The log reader parses blocks ahead on other
  // threads, where `last` is not known yet; there the block records the time and the line is
  // written when the block is handed over, if it is still due then.
  virtual void NewerMessageTime(std::int64_t last, const TJudgedTime& time);
};

}  // namespace tesk
