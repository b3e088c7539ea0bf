#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tesk {

// What one run knows besides the window's controls: set by the start-up sequence, the log
// reading and the threshold boxes, read by the auto-close rules, the dispatch and the save.
struct TRunState {
  bool AutoCloseSwitch = false;     // the S switch
  std::string ExeDir;               // directory of the program file, with a trailing '/'
  std::int64_t LogSize = -1;        // bytes of the log at opening; -1 when it could not be opened
  // The log file this run opened (device and inode of the open file, not of its name), kept
  // beside what it queues: a later alert from the same file carries the same records.
  std::int64_t LogFileDevice = 0;
  std::int64_t LogFileInode = 0;
  // And the checksum of its first bytes (see HeadChecksum): the same file truncated and written
  // anew holds no longer the older alert's records. None when they could not be read.
  std::optional<std::int64_t> LogFileHead;
  bool NewMessageSeen = false;      // some time or end field lies after LastMessageTime
  std::size_t CutLines = 0;         // log lines longer than the reader takes, cut
  bool MemoClicked = false;         // the user clicked into MessageMemo
  bool MatchFound = false;          // some message text held the match phrase
  std::int32_t LastPriority = -1;   // priority of the last priority field read
  std::int32_t MaxPriority = 0;     // of every record of the log, old ones too
  // The highest priority field of a record (a group of fields) with a time after the
  // LastMessageTime the run started from; the lowest number when there is none.
  std::int32_t NewMaxPriority = std::numeric_limits<std::int32_t>::min();
  std::string MatchedMessage;       // the last message text that held the phrase
  std::int64_t MatchedMessageAt = -1;  // its offset in the log file; -1 when not known
  // The earliest time field not counted because it lay too far ahead (see LatestCountableTime).
  std::int64_t EarliestAheadTime = std::numeric_limits<std::int64_t>::max();
  // Whole seconds since 1970-01-01 00:00 UTC; 64 bits so that it outlives January 2038.
  std::int64_t LastMessageTime = 0;
  // Message times after this one (a day ahead of the clock at the start of the run) are not
  // counted as new: one wrong record would silence every alert until then.
  std::int64_t LatestCountableTime = std::numeric_limits<std::int64_t>::max();
  std::int32_t MinPri = 0;          // alert mail and external command
  std::int32_t MinPriSMS = 0;       // SMS mails
  std::int32_t MinPriStay = 0;      // keeps the window open
  bool AutoSend = false;

  // Settings without a control.
  bool UseAuthentication = false;
  bool UseAltPort = false;
  std::string UserName;
  // Empty when the settings file was not private (see PasswordNotPrivate): a password is only
  // taken from a file that group and others can neither read nor write.
  std::string Password;
  std::string ExtCommand;
  int ReadTimeout = 60000;          // ms to wait for an SMTP reply; 0 = no limit
  std::string TLS = "auto";         // the "TLS" setting as written
  bool TLSVerify = true;
  bool AllowPlainAuth = false;
  // Prints the password; when set it is used instead of Password, and run only by a send that
  // is about to log in.
  std::string PasswordCommand;
  // The "AuthMethod" setting as written (see TAuthMethod).
  std::string AuthMethod = "auto";
  // The name the client greets the server with (EHLO); empty: this machine's fully qualified
  // name, else the address literal of its end of the connection.
  std::string HeloName;
  // ms for the whole of one mail, connect to QUIT, plus a second per megabyte; 0 = no limit.
  std::int32_t MailTimeout = 600000;
  // Where mails that could not be sent wait for the next run (see OutboxFolderFor): empty
  // means beside the settings file.
  std::string Outbox;
  std::int32_t OutboxMaxAge = 7;    // days after the first failure; 0 = no limit
  std::int32_t OutboxMaxMB = 200;   // MiB of queued messages; 0 = no limit
  // Push notification URLs, comma-separated (see push/PushTarget.h); they may hold tokens.
  std::string PushTo;
  // Minutes after an automatic alert during which the next ones are held (see AlertHold.h);
  // 0: every run may alert.
  std::int32_t AlertInterval = 0;
  // When a run last sent or queued an automatic alert (seconds since 1970); saved with
  // LastMessageTime. 0: never.
  std::int64_t LastAlertTime = 0;

  // Where the last run stopped reading the log (see TLogPosition.h), saved with LastMessageTime.
  std::int64_t LogDevice = 0;
  std::int64_t LogInode = 0;
  std::int64_t LogPosition = 0;     // bytes; 0: none
  std::int64_t LogChecksum = 0;     // of the 4 KiB before LogPosition
  std::string LogPositionState;     // what the records before LogPosition left (TLogPositionState)

  std::string SettingsFileName;     // the settings file this run reads and writes
  // Show what would be sent and run, as status lines, but send nothing, run nothing and write
  // nothing: set by the host before the start-up sequence.
  bool DryRun = false;
  // The file holds a password or a password command but is open to group or others.
  bool PasswordNotPrivate = false;
  // Why the settings' password is not used (not private, or others may change the file): the
  // status line of a send that would log in. Empty when it may be used.
  std::string PasswordRefused;
};

}  // namespace tesk
