#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tesk {

// Where a run stopped reading the log, as the settings keep it (see TLogPosition.h): the file,
// the offset, a checksum of what lies before it, and what the records before it left.
struct TLogPositionKeys {
  std::int64_t Device = 0;
  std::int64_t Inode = 0;
  std::int64_t Position = 0;  // bytes; 0: none
  std::int64_t Checksum = 0;  // of the 4 KiB before Position
  std::string State;          // what the records before Position left (TLogPositionState)

  bool operator==(const TLogPositionKeys&) const = default;
};

// What one reading of the log starts from and what it finds: the time and position the last
// run left (in), the log's identity, the priorities, the matched message and the newest time
// (out).
struct TLogFindings {
  std::int64_t LogSize = -1;  // bytes of the log at opening; -1 when it could not be opened
  // The log file this run opened (device and inode of the open file, not of its name), kept
  // beside what it queues: a later alert from the same file carries the same records.
  std::int64_t LogFileDevice = 0;
  std::int64_t LogFileInode = 0;
  // And the checksum of its first bytes (see HeadChecksum): the same file truncated and written
  // anew holds no longer the older alert's records. None when they could not be read.
  std::optional<std::int64_t> LogFileHead;
  bool NewMessageSeen = false;     // some record is new to the run (see TNewMessageRule)
  std::size_t CutLines = 0;        // log lines longer than the reader takes, cut
  bool MatchFound = false;         // some message text held the match phrase
  std::int32_t LastPriority = -1;  // priority of the last priority field read
  std::int32_t MaxPriority = 0;    // of every record of the log, old ones too
  // The highest priority field of a record (a group of fields) new to the run (a time or end
  // field of it is new, see TNewMessageRule); the lowest number when there is none.
  std::int32_t NewMaxPriority = std::numeric_limits<std::int32_t>::min();
  std::string MatchedMessage;          // the last message text that held the phrase
  std::int64_t MatchedMessageAt = -1;  // its offset in the log file; -1 when not known
  // The earliest time field not counted because it lay too far ahead (see LatestCountableTime).
  std::int64_t EarliestAheadTime = std::numeric_limits<std::int64_t>::max();
  // The newest message time: the last run's on the way in, this reading's on the way out.
  std::int64_t LastMessageTime = 0;
  // The same to the millisecond (see ReportedMs in TNewMessageRule.h): on the way in 0 when not
  // known, then the whole second counts; on the way out the newest time counted, when a time
  // was after the one in.
  std::int64_t LastMessageTimeMs = 0;
  // A saved position that holds for the log read, as the reading found it (see TNewMessageRule):
  // no run read the log from this offset on, and of its records those with a time from
  // UnreadNewFromMs on are new. The largest number: none.
  std::int64_t UnreadFrom = std::numeric_limits<std::int64_t>::max();
  std::int64_t UnreadNewFromMs = std::numeric_limits<std::int64_t>::max();
  // Message times after this one (a day ahead of the clock at the start of the run) are not
  // counted as new: one wrong record would silence every alert until then.
  std::int64_t LatestCountableTime = std::numeric_limits<std::int64_t>::max();

  // Where the last run stopped reading (in), and where this one did (out).
  TLogPositionKeys Position;
};

}  // namespace tesk
