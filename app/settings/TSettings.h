#pragma once

#include <cstdint>
#include <string>

namespace tesk {

// Every key of the settings file, typed, with the value a missing key gives. The window shows
// some of them in its boxes and copies what the user typed back before the run uses them.
struct TSettings {
  // The keys the window shows.
  std::string LogFile;
  std::string EmailFrom;
  std::string EmailTo;
  std::string SMSTo;
  std::string SMSTo2;
  std::string EmailSubj;
  std::string EmailHost;
  std::string MatchText;
  std::string AwayFile;
  bool RunExtProg = false;
  bool AutoSend = false;
  std::int32_t MinPri = 0;      // alert mail and external command
  std::int32_t MinPriSMS = 0;   // SMS mails and pushes
  std::int32_t MinPriStay = 0;  // keeps the window open; an alert at it is urgent

  // Whole seconds since 1970-01-01 00:00 UTC of the newest message reported; 64 bits so that it
  // outlives January 2038.
  std::int64_t LastMessageTime = 0;

  // Keys without a control.
  bool UseAuthentication = false;
  bool UseAltPort = false;
  std::string UserName;
  // Empty when the settings file was not private: a password is only taken from a file that
  // group and others can neither read nor write.
  std::string Password;
  std::string ExtCommand;
  int ReadTimeout = 60000;   // ms to wait for an SMTP reply; 0 = no limit
  std::string TLS = "auto";  // as written
  bool TLSVerify = true;
  bool AllowPlainAuth = false;
  // Prints the password; when set it is used instead of Password, and run only by a send that
  // is about to log in.
  std::string PasswordCommand;
  std::string AuthMethod = "auto";  // as written (see TAuthMethod)
  // The name the client greets the server with (EHLO); empty: this machine's fully qualified
  // name, else the address literal of its end of the connection.
  std::string HeloName;
  // ms for the whole of one mail, connect to QUIT, plus a second per megabyte; 0 = no limit.
  std::int32_t MailTimeout = 600000;
  // Where mails that could not be sent wait for the next run (see OutboxFolderFor): empty
  // means beside the settings file.
  std::string Outbox;
  std::int32_t OutboxMaxAge = 7;   // days after the first failure; 0 = no limit
  std::int32_t OutboxMaxMB = 200;  // MiB of queued messages; 0 = no limit
  // Push notification URLs, comma-separated (see push/PushTarget.h); they may hold tokens.
  std::string PushTo;
  // Minutes after an automatic alert during which the next ones are held (see AlertHold.h);
  // 0: every run may alert.
  std::int32_t AlertInterval = 0;

  // Written by the program with LastMessageTime: when a run last sent or queued an automatic
  // alert (0: never), and where the last run stopped reading the log (see TLogPosition.h).
  std::int64_t LastAlertTime = 0;
  std::int64_t LogDevice = 0;
  std::int64_t LogInode = 0;
  std::int64_t LogPosition = 0;  // bytes; 0: none
  std::int64_t LogChecksum = 0;  // of the 4 KiB before LogPosition
  std::string LogPositionState;  // what the records before LogPosition left (TLogPositionState)
};

}  // namespace tesk
