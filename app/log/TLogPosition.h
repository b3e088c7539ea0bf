#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "app/log/TLogFile.h"
#include "app/log/TLogFindings.h"
#include "app/log/TLogReader.h"

namespace tesk {

// Where a run stopped reading the log, kept in the settings with LastMessageTime (the keys
// LogDevice, LogInode, LogPosition, LogChecksum and LogPositionState of the run state), so
// that the next run reads only what was appended since. The position is the end of the last
// whole line read (a last line still being written is read again), and it counts only while
// the file is the same one (device and inode of the open file, not of its name), not shorter
// than the position, and unchanged in the 4 KiB before it; otherwise the whole log is read.
//
// Alerts hang on more than the new records: the highest priority and the last message that
// held the phrase are those of the whole log, and a time that was too far ahead to count may
// count now. What the records before the position hold of these is kept beside it.
struct TLogPositionState {
  std::int32_t MaxPriority = 0;
  std::int64_t MatchedMessageAt = -1;  // offset of the last message that held the phrase
  std::int64_t MatchedMessageSize = 0;
  std::uint32_t PhraseChecksum = 0;  // of the phrase the records were tested against
  // The earliest time that was not counted as lying too far ahead; none: the largest number.
  std::int64_t EarliestAheadTime = std::numeric_limits<std::int64_t>::max();
  std::int64_t LastMessageTime = 0;  // as saved with the position
};

// "maxpri=5 match=1024+21 phrase=3735928559 ahead=none time=1797404564"
std::string PositionStateText(const TLogPositionState& state);
// Empty when the text is not one that PositionStateText writes.
std::optional<TLogPositionState> ParsePositionState(std::string_view text);

// The checksum the position keeps: of the (up to) 4 KiB before `end` of the open file; none
// when they cannot be read.
std::optional<std::int64_t> TailChecksum(int fd, std::int64_t end);
// The same sums over the first min(size, kLogHeadBytes) bytes of the open file of `size` bytes:
// a log truncated in place and written anew keeps its device and inode, but rarely its first
// bytes. Two such sums of one log tell the same only when both cover kLogHeadBytes (or the
// sizes are equal).
inline constexpr std::int64_t kLogHeadBytes = 4096;
std::optional<std::int64_t> HeadChecksum(int fd, std::int64_t size);
std::uint32_t PhraseChecksum(std::string_view phrase);

// Where the reading of the open `file` may start: the remembered position when it still holds,
// else 0. At a position, the state takes over what the records before it hold (the highest
// priority, the matched message read from its place, the earliest time ahead) and `sink` hears
// of the match as if those records had been read.
std::int64_t StartOfUnreadRecords(const TLogFile& file, std::string_view matchText, TLogFindings& state,
                                  TLogSink& sink);

// Sets the state's position keys to `end`, where the reading of the open `file` stopped; none
// (LogPosition 0) when it cannot be kept.
void RememberLogPosition(const TLogFile& file, const TLogReadEnd& end, std::string_view matchText, TLogFindings& state);

}  // namespace tesk
