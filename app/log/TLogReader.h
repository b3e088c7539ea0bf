#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/log/TLogFile.h"
#include "app/log/TLogFindings.h"
#include "app/log/TLogSink.h"
#include "platform/LocalTime.h"

namespace tesk {

// Reads the whole message log once: sets LogSize (-1 when the file cannot be opened), empties
// MessageMemo and MatchedMessage, then parses every whole line: a last line without its line
// end, which the host may still be writing, is neither shown nor counted (the run that reads it
// whole does both). A file that cannot be opened, or a
// read that fails part-way, ends the reading with sink.LogUnreadable(); what was read before
// stays. Errors thrown by the sink (a close that cannot save the settings) pass through.
// The lines are read in blocks of about `blockSize` bytes, parsed by `threads` threads at once
// (0: one per core) and handed to the sink in the order of the file.
void ReadLog(const std::string& path, std::string_view matchText, TLogFindings& state, TLogSink& sink,
             TLocalTimeFormatter& formatter, std::size_t blockSize = 2 << 20, std::size_t threads = 0);

// What the reading had found by the end of the last whole line it read: the point a later
// reading of what follows may start from.
struct TLogReadEnd {
  std::int64_t Offset = -1;  // in the file, just past that line's end; -1: no whole line was read
  std::int32_t MaxPriority = 0;
  bool MatchFound = false;
  std::int64_t MatchedMessageAt = -1;
  std::size_t MatchedMessageSize = 0;
  std::int64_t EarliestAheadTime = 0;
};

// The reading of an open log from where it stands to its end, as ReadLog reads it after
// opening (ReadLog without its start: the memo is not emptied, nothing is reset). What is new
// is judged by NewMessageRule(state) as it stands at the call.
TLogReadEnd ReadLogBlocks(TLogFile& file, std::string_view matchText, TLogFindings& state, TLogSink& sink,
                          TLocalTimeFormatter& formatter, std::size_t blockSize = 2 << 20, std::size_t threads = 0);

}  // namespace tesk
