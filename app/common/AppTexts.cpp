/*
 * Puts values handed in by the caller into fixed English wording and returns each result as a new
 * string. The functions share no state and can be called in any order; whether a text applies at
 * all is decided by the caller. Some results are only fragments, made to be passed on: the
 * reduction texts go into AlertReducedText, and the texts that name a mail or push go into the
 * superseding ones. Values go in as they are passed, without escaping or masking, so a secret has
 * to be masked before the call.
 */
#include "app/common/AppTexts.h"

#include "mail/BodyText.h"
#include "mail/TNetMessage.h"

namespace tesk {
namespace {

// The separator depends on the text gathered so far, not on the index: {"a", "b"} gives "a, b",
// one item stands alone and an empty list gives an empty string. An empty item at the front leaves
// no separator behind it.
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

}  // namespace

// The quotes make an empty setting or stray spaces visible. The accepted values are spelled out in
// the literal, so a value added to the setting's parser has to be added here by hand as well.
std::string UnknownTLSSettingText(std::string_view setting) {
  return "the TLS setting \"" + std::string(setting) + "\" is not one of auto, starttls, tls, off.";
}

std::string UnknownAuthMethodText(std::string_view setting) {
  return "the AuthMethod setting \"" + std::string(setting) +
         "\" is not one of auto, login, plain, xoauth2, oauthbearer.";
}

std::string NotAMailAddressText(std::string_view text) { return "not a mail address: " + std::string(text); }

// The path goes in twice: once to name the file, once to complete the chmod command that the
// reader can copy.
std::string PasswordNotPrivateText(const std::string& path) {
  return "settings file " + path + " holds a password and must be private: chmod 600 " + path;
}

// All four parameters have the same type, so swapped arguments compile without a warning and only
// garble the sentence. `reason` stands in parentheses and `fix` ends the line after a colon, so
// both read best as short clauses without a full stop.
std::string SettingsNotTrustedText(std::string_view path, std::string_view reason, std::string_view key,
                                   std::string_view fix) {
  return "settings file " + std::string(path) + " may be changed by others (" + std::string(reason) + "); " +
         std::string(key) + " is not used: " + std::string(fix);
}

std::string NotIntegerText(std::string_view text) { return "not integer: " + std::string(text); }

// `leftOut` continues the sentence after the colon, so it starts in lower case and has no full
// stop. With a limit of 1000 and ReducedLogCompressedText() the result is "Alert mail reduced to
// fit the server's limit of 1000 bytes: the log is attached gzip-compressed".
std::string AlertReducedText(std::uint64_t limit, std::string_view leftOut) {
  return "Alert mail reduced to fit the server's limit of " + std::to_string(limit) + " bytes: " + std::string(leftOut);
}

std::string ReducedLogCompressedText() { return "the log is attached gzip-compressed"; }

// Builds one sentence from two independent facts: whether new messages were cut as well, and how
// much of the log is still attached. Each branch below supplies its own "left out", because the
// log belongs to the list of things left out in the first two cases but not in the third.
std::string ReducedToNewMessagesText(bool newMessagesCut, std::uint64_t logBytesKept, std::uint64_t logSize) {
  std::string text = "the text before this run's new messages";
  if (newMessagesCut) text += ", the oldest of the new messages";
  // Zero is tested before the comparison with the size, so an empty log (0 kept of 0) also reads
  // as left out instead of being announced as an attachment.
  if (logBytesKept == 0) {
    text += " and the log left out";
  } else if (logBytesKept < logSize) {
    // With 500 bytes kept of 2000 this gives "... and the log before its last 500 bytes left out;
    // that end is attached gzip-compressed". Once the kept count reaches the log's size, the last
    // branch says that the whole log is attached.
    text += " and the log before its last " + std::to_string(logBytesKept) +
            " bytes left out; that end is attached gzip-compressed";
  } else {
    text += " left out; the log is attached gzip-compressed";
  }
  return text;
}

std::string FullTextDidNotFitText(std::uint64_t limit, bool logAttached) {
  return "The full text did not fit the mail server's limit of " + std::to_string(limit) +
         " bytes: here are only this run's new messages" +
         (logAttached ? ", and the end of the log attached gzip-compressed." : "; the log did not fit beside them.");
}

// An empty `keptIn` means that the mail had new messages of its own to send, so no folder is
// named. Otherwise the mail went as a bare notice, and the reader must learn where the full one
// lies.
std::string QueuedAlertReducedText(std::string_view date, std::string_view keptIn) {
  std::string text = "the queued alert of " + std::string(date) + " went without its log";
  if (keptIn.empty()) return text + ", with only its new messages";
  return text + " and text, as a notice; the full mail is in " + std::string(keptIn);
}

std::string QueuedAlertReducedBodyText(std::uint64_t limit) {
  return "This alert waited in the outbox and was reduced to fit the mail server's limit of " + std::to_string(limit) +
         " bytes: here are only its new messages, without the log.";
}

std::string QueuedAlertTooBigBodyText(std::uint64_t limit, std::string_view date, std::string_view subject,
                                      std::string_view keptIn) {
  return "The alert of " + std::string(date) + ", \"" + std::string(subject) +
         "\", waited in the outbox and was too big for the mail server's limit of " + std::to_string(limit) +
         " bytes. The full mail is kept in " + std::string(keptIn) + " on the machine that sent it.";
}

std::string RecipientRefusedText(std::string_view address, std::string_view replyText) {
  return "" + std::string(address) + ": " + std::string(replyText);
}

// Only a count of exactly 1 takes the singular: 0 gives "0 log lines were". The 1 MiB is part of
// the wording and not taken from the reader's limit, so a change of that limit needs a change here
// too.
std::string LinesCutText(std::size_t count) {
  return "" + std::to_string(count) + (count == 1 ? " log line was" : " log lines were") +
         " longer than 1 MiB and cut there";
}

std::string NotATimeText(std::string_view text) { return "not a time: " + std::string(text); }

std::string TimeAheadText(std::string_view shownTime) {
  return "message time " + std::string(shownTime) + " is ahead of this machine's clock and was not counted";
}

std::string LogUnreadableText(std::string_view logFile) { return "Could not open log file: " + std::string(logFile); }

std::string LogNotReadAgainText(std::string_view logFile) {
  return "(the rest of the list is missing: " + std::string(logFile) + " could not be read again)";
}

std::string RanOkText(std::string_view command) { return "Ran OK: " + std::string(command); }

// The CR LF parts the message from the command, which gives the two lines the box shows; the
// command is put in whole, on a line of its own.
std::string CouldNotRunText(std::string_view command) {
  return "Couldn't execute the application\r\n" + std::string(command);
}

std::string NoSettingsFileText(const std::string& path) {
  return "No settings file, so no mail is sent: put EmailHost, EmailFrom, EmailTo and Autosend=1 under [Settings] in " +
         path + " (man tesk-sysmsg)";
}

std::string AlertHeldText(std::string_view until, std::int32_t minutes) {
  return "Alert held until " + std::string(until) + ": AlertInterval is " + std::to_string(minutes) +
         (minutes == 1 ? " minute" : " minutes");
}

// Makes no comparison itself: the caller must already have found that the priorities leave nothing
// to hold. The number is shown so that the user can set it against MinPri and MinPriSMS.
std::string AlertIntervalHoldsNothingText(std::int32_t minPriStay) {
  return "AlertInterval holds no alert: every record that alerts reaches MinPriStay=" + std::to_string(minPriStay) +
         "; set MinPriStay above MinPri and MinPriSMS";
}

std::string AwayFileNotTrustedText(std::string_view path, std::string_view reason, std::string_view fix) {
  return "away file " + std::string(path) + " may be changed by others (" + std::string(reason) +
         "); the SMS mails and pushes go all the same: " + std::string(fix);
}

std::string MessageTimeKeptText(std::string_view folder) {
  return "The time of the messages reported is kept in " + std::string(folder) + " until the settings file can take it";
}

std::string AnotherRunText(std::string_view settingsFile) {
  return "another run is using " + std::string(settingsFile);
}

std::string LockFileRefusedText(std::string_view refusal) {
  return "" + std::string(refusal) + "; not used: remove it (until then runs of this settings file may overlap)";
}

std::string QueuedForNextRunText(std::string_view subject, const std::vector<std::string>& recipients,
                                 std::string_view error) {
  return "Queued for the next run: " + std::string(subject) + " to " + Joined(recipients) + " (" + std::string(error) +
         ")";
}

std::string SentQueuedMailText(std::string_view date, std::string_view subject,
                               const std::vector<std::string>& recipients) {
  return "Sent queued mail of " + std::string(date) + ": " + std::string(subject) + " to " + Joined(recipients);
}

std::string GaveUpQueuedMailText(std::string_view date, std::string_view subject, std::string_view lastError) {
  return "gave up on queued mail of " + std::string(date) + ": " + std::string(subject) + " (" +
         std::string(lastError) + ")";
}

// `count` includes the mail or push that `what` names, so it must be at least 1: the subtraction
// is unsigned and would wrap at 0. A count of 3 gives "stands for 3 waiting: 2 older ones moved to
// ...", a count of 2 gives "1 older one".
std::string SupersededQueuedText(std::string_view what, std::size_t count, std::string_view failedFolder) {
  const std::size_t older = count - 1;
  return "Queued " + std::string(what) + " stands for " + std::to_string(count) + " waiting: " + std::to_string(older) +
         (older == 1 ? " older one" : " older ones") + " moved to " + std::string(failedFolder) + " as superseded";
}

// The conditional twin of SupersededQueuedText, with the same counting and the same lower bound of
// 1. A change to the wording or the count of one belongs in both, or a dry run announces something
// other than what a real run reports.
std::string WouldSupersedeQueuedText(std::string_view what, std::size_t count, std::string_view failedFolder) {
  const std::size_t older = count - 1;
  return "Queued " + std::string(what) + " would stand for " + std::to_string(count) +
         " waiting: " + std::to_string(older) + (older == 1 ? " older one" : " older ones") + " would move to " +
         std::string(failedFolder) + " as superseded";
}

std::string MovedSupersededText(std::string_view what, std::string_view failedFolder) {
  return "Queued " + std::string(what) + " moved to " + std::string(failedFolder) +
         " as superseded: a newer one waiting carries it";
}

// Starts in lower case because the texts that take it as `what` put "Queued " in front: "Queued
// mail of <date>: <subject> to a, b moved to ...". QueuedPushWhat follows the same pattern.
std::string QueuedMailWhat(std::string_view date, std::string_view subject,
                           const std::vector<std::string>& recipients) {
  return "mail of " + std::string(date) + ": " + std::string(subject) + " to " + Joined(recipients);
}

std::string SettingsKeepMailsText(std::string_view reason) {
  return "no mail can be sent until the settings are mended: " + std::string(reason);
}

std::string QueuedMailKeptText(std::string_view what) {
  return "Queued " + std::string(what) + " waits until the settings are mended";
}

std::string QueuedPushWhat(std::string_view time, std::string_view name) {
  return "push of " + std::string(time) + " to " + std::string(name);
}

// Unlike in SupersededQueuedText, `count` leaves out the run's own mail or push, so nothing is
// subtracted: 1 gives "stands for 1 waiting: it moved to ..." and 2 gives "they moved".
std::string RunSupersededText(std::string_view what, std::size_t count, std::string_view failedFolder) {
  return "This run's " + std::string(what) + " stands for " + std::to_string(count) +
         " waiting: " + (count == 1 ? "it" : "they") + " moved to " + std::string(failedFolder) + " as superseded";
}

// "once it went whole" keeps the condition in the announcement: the waiting ones move only after
// this run's own mail or push has gone out completely, which a dry run cannot know.
std::string WouldRunSupersedeText(std::string_view what, std::size_t count, std::string_view failedFolder) {
  return "This run's " + std::string(what) + " would stand for " + std::to_string(count) +
         " waiting: once it went whole, " + (count == 1 ? "it" : "they") + " would move to " +
         std::string(failedFolder) + " as superseded";
}

// Made to follow "This run's ", and therefore without a date, unlike QueuedMailWhat: the mail
// belongs to the run that is reporting.
std::string RunMailWhat(std::string_view subject, const std::vector<std::string>& recipients) {
  return "mail: " + std::string(subject) + " to " + Joined(recipients);
}

std::string RunPushWhat(std::string_view name) { return "push to " + std::string(name); }

// `what` follows "the given-up ", so the lower-case forms of QueuedMailWhat and QueuedPushWhat fit
// here. The limit is shown with its key, so that the reader knows which setting caused the
// deletion.
std::string DeletedFromFailedText(std::string_view what, std::string_view failedFolder, std::int32_t maxMB) {
  return "deleted the given-up " + std::string(what) + " from " + std::string(failedFolder) +
         " (the outbox and that folder together are over OutboxMaxMB=" + std::to_string(maxMB) + ")";
}

std::string UnusableQueuedMailText(std::string_view id, std::string_view reason, std::string_view folder) {
  return "queued mail " + std::string(id) + " cannot be used (" + std::string(reason) + "); its files are in " +
         std::string(folder);
}

std::string PushSentText(std::string_view name) { return "Push Sent: " + std::string(name); }

std::string PushErrorText(std::string_view name, std::string_view reply) {
  return "push to " + std::string(name) + ": " + std::string(reply);
}

// `position` counts from 1. It identifies the URL in the list because the URL's own text must not
// appear in a status line.
std::string PushUrlNotValidText(std::size_t position, std::string_view scheme, std::string_view reason) {
  // 1st, 2nd, 3rd, 4th ... 11th, 12th, 13th ... 21st.
  const std::size_t lastTwo = position % 100;
  const char* suffix = "th";
  // 11, 12 and 13 keep "th" although they end in 1, 2 and 3, and so do 111 to 113, which is why
  // the last two digits are tested first. 112 leaves 12 and stays "112th"; 22 passes the test and
  // its last digit makes it "22nd".
  if (lastTwo < 11 || lastTwo > 13) {
    if (position % 10 == 1) suffix = "st";
    if (position % 10 == 2) suffix = "nd";
    if (position % 10 == 3) suffix = "rd";
  }
  std::string text = "the " + std::to_string(position) + suffix + " PushTo URL ";
  // An empty scheme drops the parentheses together with their space, which gives "the 3rd PushTo
  // URL is not valid: ..." without a gap.
  if (!scheme.empty()) text += "(" + std::string(scheme) + ") ";
  return text + "is not valid: " + std::string(reason);
}

std::string QueuedPushText(std::string_view name, std::string_view error) {
  return "Queued for the next run: push to " + std::string(name) + " (" + std::string(error) + ")";
}

std::string SentQueuedPushText(std::string_view time, std::string_view name) {
  return "Sent queued push of " + std::string(time) + " to " + std::string(name);
}

std::string GaveUpQueuedPushText(std::string_view time, std::string_view name, std::string_view lastError) {
  return "gave up on queued push of " + std::string(time) + " to " + std::string(name) + " (" + std::string(lastError) +
         ")";
}

// Priority has just two names here, "urgent" and "high", so a push that is not urgent is still
// announced as high.
std::string WouldPushText(std::string_view name, std::string_view title, bool urgent, std::string_view text) {
  return "Would push to " + std::string(name) + ": \"" + std::string(title) + "\", priority " +
         (urgent ? "urgent" : "high") + ", text \"" + std::string(text) + "\"";
}

std::string PushWithoutMatchText(int maxPriority) { return "New message of priority " + std::to_string(maxPriority); }

std::string WouldSendQueuedPushText(std::string_view time, std::string_view name) {
  return "Would send queued push of " + std::string(time) + " to " + std::string(name);
}

// `settings` may span many lines and starts on a line of its own after the CR LF; it is appended
// unchanged.
std::string SettingsInEffectText(std::string_view path, std::string_view settings) {
  return "Settings from " + std::string(path) + ":\r\n" + std::string(settings);
}

// Describes the send from left to right: server, TLS and greeting, login, recipients, subject,
// body, attachment. It reads the message but connects to nothing, so host, port and names have to
// be settled by the caller beforehand.
std::string WouldSendText(std::string_view host, int port, std::string_view tlsSetting, std::string_view heloName,
                          std::string_view loginUser, const TNetMessage& message, std::string_view attachment) {
  std::string text = "Would send mail via ";
  const bool ipv6 = host.find(':') != std::string_view::npos;  // RFC 3986, 3.2.2
  // A colon in the host marks an IPv6 address, whose own colons would run into the port without
  // brackets: "::1" with port 25 becomes "[::1]:25", while a host name stays as "name:25".
  text.append(ipv6 ? "[" : "").append(host).append(ipv6 ? "]:" : ":").append(std::to_string(port));
  text.append(" (TLS ").append(tlsSetting);
  text.append(", EHLO ").append(heloName);
  if (!loginUser.empty()) text.append(", login as ").append(loginUser);
  text += ") to ";
  if (message.Recipients.Empty()) {
    text += "no one";
  } else {
    // A flag is needed here because `text` already holds the start of the sentence, so the
    // emptiness test used in Joined would put a comma before the first address.
    bool first = true;
    for (const TNetEMailAddressItem& item : message.Recipients) {
      if (!first) text += ", ";
      text += item.Address;
      first = false;
    }
  }
  text.append("; subject \"").append(message.Subject).append("\"; ");
  std::size_t lines = 0;
  // Keeps its own copy of the first line, so that it can be quoted after the callback has
  // returned, whatever becomes of the view it was given.
  std::string first;
  ForEachBodyLine(message, [&](std::string_view line) {
    // The increment returns the old count, so only the very first line is copied while every line
    // is counted.
    if (lines++ == 0) first = line;
  });
  // No line at all and a single blank line both count as empty. Two blank lines do not: they are
  // reported as "body of 2 lines".
  if (lines == 0 || (lines == 1 && first.empty())) {
    text += "empty body";
  } else if (lines == 1) {
    text.append("body \"").append(first).append("\"");
  } else {
    text.append("body of ").append(std::to_string(lines)).append(" lines");
  }
  if (attachment.empty()) {
    text += "; no attachment";
  } else {
    text.append("; attachment ").append(attachment);
  }
  return text;
}

// The first name that is not empty wins. The last result describes in words an address not known
// until the connection stands; it is meant for display and is no name to greet a server with.
std::string HeloNameText(std::string_view setting, std::string_view machineName) {
  if (!setting.empty()) return std::string(setting);
  if (!machineName.empty()) return std::string(machineName);
  return "[the address of this end of the connection]";
}

std::string WouldSendQueuedText(std::string_view date, std::string_view subject,
                                const std::vector<std::string>& recipients) {
  std::string text = "Would send queued mail of " + std::string(date) + ": " + std::string(subject) + " to ";
  // The separator goes by index here, so each recipient after the first gets a comma in front,
  // even when the one before it is empty.
  for (std::size_t i = 0; i < recipients.size(); ++i) text.append(i == 0 ? "" : ", ").append(recipients[i]);
  return text;
}

// The matched message stands in quotes because it may hold spaces or be empty. Quotes inside it
// are not escaped, so the line is for reading and cannot be split back into its values reliably.
std::string WouldRunText(std::string_view command, std::string_view matchedMessage, int maxPriority,
                         std::string_view logFile) {
  std::string text = "Would run: ";
  text.append(command)
      .append(" (TESK_MAX_PRIORITY=")
      .append(std::to_string(maxPriority))
      .append(", TESK_MATCHED_MESSAGE=\"")
      .append(matchedMessage)
      .append("\", TESK_LOG_FILE=")
      .append(logFile)
      .append(")");
  return text;
}

std::string CannotWriteMessagesText(std::string_view reason) {
  return "cannot write the message lines: " + std::string(reason);
}

std::string UnknownOptionText(std::string_view option) { return "unknown option " + std::string(option); }

// The adjacent literals form one string, so each line needs its own "\n"; one left out would join
// two lines. Options and exit statuses are listed by hand and have to be kept in step with the
// code that parses and returns them.
std::string UsageText() {
  return "Usage: tesk-sysmsg [-S] [--headless] [--all] [--dry-run] [--settings=PATH] [LOGFILE]\n"
         "Reads the message log LOGFILE (default: the setting \"LogFile\", else teskvumsgs.log),\n"
         "shows its records and sends the alerts its settings ask for.\n"
         "\n"
         "  -S, /S            close about five seconds after start unless a new message is\n"
         "                    important or the message text was clicked\n"
         "  --headless        run without a window: the records new to this run to standard\n"
         "                    output (only what was appended since the last run is read when\n"
         "                    the log allows), status lines and errors to standard error\n"
         "  --all             with --headless: list every record of the log, reading it whole\n"
         "  --dry-run         a headless run that sends, runs and writes nothing: says on\n"
         "                    standard error which mails and which command a run would\n"
         "                    send and run, and leaves the settings file untouched\n"
         "  --settings=PATH   use this settings file instead of TeskSysMessage.INI\n"
         "  --help            show this text\n"
         "  --version         show the program's version\n"
         "\n"
         "Exit status of a headless or dry run:\n"
         "  0                 no error occurred\n"
         "  1                 an error occurred\n"
         "  2                 the command line cannot be used\n"
         "  75                every failure was a mail left waiting in the outbox, which a\n"
         "                    later run sends\n"
         "  78                the settings keep mails waiting in the outbox until they are\n"
         "                    mended (and every other failure was a mail left waiting)\n"
         "See man tesk-sysmsg for the settings keys.\n";
}

}  // namespace tesk
