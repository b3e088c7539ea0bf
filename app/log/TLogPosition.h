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
// whole line read (a last line still being written is left to the run that reads it whole), and
// it holds only while the file is the same one (device and inode of the open file, not of its
// name), not shorter than the position, and unchanged in the 4 KiB before it and in its first
// 4 KiB (a writer that reuses the file writes over its start); otherwise the whole log is read.
//
// A position that holds also tells which records no run has read: those after it, which are new
// by that alone unless they are old records written late (see TNewMessageRule). A reading of the
// whole log (the window's, --all's, one whose phrase changed) judges by it as well.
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
  // The same to the millisecond (the settings' LastMessageTime has whole seconds); none from an
  // older version, whose states have none of the fields below.
  std::optional<std::int64_t> LastMessageTimeMs;
  // Of the records after the position, those with a time from this one on are new (see
  // TNewMessageRule, UnreadNewFromMs); none: those after LastMessageTime, as before.
  std::optional<std::int64_t> UnreadNewFromMs;
  // The checksum of the (up to) 4 KiB at the log's start, before the position (HeadChecksum);
  // none: not checked.
  std::optional<std::int64_t> HeadChecksum;
};

// "maxpri=5 match=1024+21 phrase=3735928559 ahead=none time=1797404564 ms=1797404564250
// newfrom=1797404504250 head=-81985529216486896"
std::string PositionStateText(const TLogPositionState& state);
// Empty when the text is not one that PositionStateText writes (or an older version wrote).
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
// The checksum HeadChecksum and the position take, of bytes in memory (at most 4 KiB of them).
std::int64_t ChecksumOfBytes(std::string_view bytes);
std::uint32_t PhraseChecksum(std::string_view phrase);

// The newest time reported to the millisecond, as the state's LastMessageTime and its position
// state keep it (see ReportedMs): the position state's, when it was saved with that
// LastMessageTime; else the whole second.
std::int64_t KeptReportedMs(const TLogFindings& state);

// The saved position (state.Position), when it still holds for the open `file`: what the
// records before it left. None for another file, one shorter than it or changed before it, a
// state the program did not write, or a LastMessageTime set back since (which asks for old
// records again).
std::optional<TLogPositionState> HoldingPosition(const TLogFile& file, const TLogFindings& state);
// Of the records after a position that holds: the time from which they are new. As the position
// keeps it while LastMessageTime is the one saved with it; after the newest time reported
// (state.LastMessageTime, LastMessageTimeMs) alone when that rose since (a time kept beside the
// outbox while the settings could not be written, or an edit).
std::int64_t UnreadNewFromMs(const TLogPositionState& before, const TLogFindings& state);

// Where the reading of the open `file` may start: the position `before` holds for, when the
// records before it need not be read again (the same phrase, no time there that was too far
// ahead and may count now), else 0. At a position, the state takes over what the records before
// it hold (the highest priority, the matched message read from its place, the earliest time
// ahead) and `sink` hears of the match as if those records had been read.
std::int64_t StartOfUnreadRecords(const TLogFile& file, const TLogPositionState& before, std::string_view matchText,
                                  TLogFindings& state, TLogSink& sink);

// Sets the state's position keys to `end`, where the reading of the open `file` stopped, read
// by the clock `clockMs` (ms since 1970 as the reading started); none (LogPosition 0) when it
// cannot be kept. The state text keeps the newest time either way, once the reading found a new
// record.
void RememberLogPosition(const TLogFile& file, const TLogReadEnd& end, std::string_view matchText, std::int64_t clockMs,
                         TLogFindings& state);

}  // namespace tesk
