#pragma once

#include <string_view>

namespace tesk {

// Where the log reading leaves what it finds: the window in a run, a recorder in tests.
class TLogSink {
 public:
  virtual ~TLogSink() = default;
  virtual void ClearMessages() = 0;                          // MessageMemo emptied
  virtual void AddMessageLine(std::string_view line) = 0;    // bottom of MessageMemo
  virtual void AddStatusLine(std::string_view line) = 0;     // top of StatusMemo
  virtual void PhraseMatched() = 0;                          // the MatchText box turns yellow
  // The log cannot be opened or read: the "Could not open log file: " box and a close request.
  virtual void LogUnreadable() = 0;
};

}  // namespace tesk
