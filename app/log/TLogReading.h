#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/log/TLogFindings.h"
#include "app/log/TLogSink.h"
#include "app/log/TNewMessageRule.h"
#include "platform/LocalTime.h"
#include "platform/THeldFile.h"

namespace tesk {

// One run's reading of the log, kept open for the run: the records appended since the
// remembered position when the log still matches it (or the whole log), then, whenever a mail
// needs it, the whole message list again from the same open file, up to the size it had at
// the first reading, so that no run holds the list of a long log in memory.
class TLogReading {
 public:
  // Reads as ReadLog does (LogSize, the memo emptied first, LogUnreadable); with
  // `fromPosition`, from the remembered position when it holds. Either way a position that holds
  // judges the records after it (UnreadFrom, see TNewMessageRule), and the newest time reported
  // comes to the millisecond from the position state saved with LastMessageTime
  // (LastMessageTimeMs, unless set). Sets the state's position keys to where the reading stopped.
  TLogReading(const std::string& path, std::string_view matchText, TLogFindings& state, TLogSink& sink,
              TLocalTimeFormatter& formatter, bool fromPosition);
  ~TLogReading();
  TLogReading(const TLogReading&) = delete;
  TLogReading& operator=(const TLogReading&) = delete;

  // Whether only what followed the remembered position was read.
  bool FromPosition() const { return start_ > 0; }
  // The log as it was read, its first LogSize bytes through the descriptor the reading opened:
  // what an alert attaches, whatever has the log's name since. Null when it could not be read.
  std::shared_ptr<const THeldFile> File() const { return file_; }
  // The message list a reading of the whole log would have shown, in pieces of whole lines.
  // A read error ends it with a line that says so.
  void ForEachMessagePiece(const std::function<void(std::string_view)>& piece) const;

 private:
  std::string path_;
  std::string matchText_;
  TLocalTimeFormatter& formatter_;
  TNewMessageRule rule_;   // what is new, as the first pass judged it
  int fd_ = -1;            // the file read, for the second pass
  std::int64_t size_ = 0;  // its size at the first reading
  std::int64_t start_ = 0;
  std::shared_ptr<const THeldFile> file_;
};

}  // namespace tesk
