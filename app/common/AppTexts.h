#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

class TNetMessage;

// Every status line, box text and usage text of the application, so that each has one home.
// Texts carry no "ERROR: " or "WARNING: ": a status line's kind gives it (see TStatusLine).

// Status lines of a send.
inline constexpr std::string_view kMessageSent = "Message Sent";
inline constexpr std::string_view kAuthenticated = "SMTP Authenticated";
inline constexpr std::string_view kCertificateNotVerified = "TLS certificate not verified";
inline constexpr std::string_view kPlainAuthAdvice =
    " Use a server with TLS, or set AllowPlainAuth=1 for a trusted network.";
// After a reply that refuses the name the program greets the server with.
inline constexpr std::string_view kSetHeloNameAdvice =
    "The server refuses the name this machine greets it with: set HeloName to a fully qualified name it accepts.";
std::string UnknownTLSSettingText(std::string_view setting);
std::string UnknownAuthMethodText(std::string_view setting);
// No sender address: no mail can go until EmailFrom names one.
inline constexpr std::string_view kEmailFromEmpty =
    "EmailFrom is empty: set the address the alert mails come from; until then no mail goes and the records stay new";
// A sender or recipient address that is no RFC 5321 Mailbox (see IsValidMailbox).
std::string NotAMailAddressText(std::string_view text);
// A send that would log in while the password sits in a file that others may read or change.
std::string PasswordNotPrivateText(const std::string& path);

// A settings file that others may change: `key` is not used.
std::string SettingsNotTrustedText(std::string_view path, std::string_view reason, std::string_view key,
                                   std::string_view fix);

// An alert mail made smaller to fit the server's SIZE limit: the status line, what the
// smaller forms leave out, and the first line of the smallest one's text.
std::string AlertReducedText(std::uint64_t limit, std::string_view leftOut);
std::string ReducedLogCompressedText();
std::string ReducedToNewMessagesText(bool newMessagesCut, std::uint64_t logBytesKept, std::uint64_t logSize);
// The first line of the smallest forms: `logAttached` says whether the end of the log went
// with it, as the mail must not claim an attachment it does not have.
std::string FullTextDidNotFitText(std::uint64_t limit, bool logAttached = true);
// A queued alert sent in its smaller form: the status line's part after AlertReducedText's
// "bytes: ", and the first line of its text; `keptIn`, where the full mail went when it had no
// new messages of its own to send instead.
std::string QueuedAlertReducedText(std::string_view date, std::string_view keptIn);
std::string QueuedAlertReducedBodyText(std::uint64_t limit);
std::string QueuedAlertTooBigBodyText(std::uint64_t limit, std::string_view date, std::string_view subject,
                                      std::string_view keptIn);
// The first line of a queued alert reduced because a newer one carries its records.
inline constexpr std::string_view kQueuedAlertSupersededBody =
    "This alert waited in the outbox behind a newer alert to the same recipients, which carries all of its "
    "records and the log: here are only its own new messages.";
// A recipient the server refused while the mail went to the others.
std::string RecipientRefusedText(std::string_view address, std::string_view replyText);
inline constexpr std::string_view kNoLoginOffered = "the server offers no login; the mail was sent without it";
inline constexpr std::string_view kNoStartTlsOffered = "the server offers no STARTTLS; the mail went unencrypted";

// The start-up and the window.
inline constexpr std::string_view kErrorCaption = "Error";
std::string NotIntegerText(std::string_view text);
// Log lines longer than the reader takes (1 MiB), cut there.
std::string LinesCutText(std::size_t count);
// A time field that is no time, and one so far ahead that it would silence the alerts to come.
std::string NotATimeText(std::string_view text);
std::string TimeAheadText(std::string_view shownTime);
std::string LogUnreadableText(std::string_view logFile);
// The last line of a mail's message list when the log could not be read again for it.
std::string LogNotReadAgainText(std::string_view logFile);
std::string RanOkText(std::string_view command);
// The status line and the box of a command that could not be started (two lines).
std::string CouldNotRunText(std::string_view command);
// A run that found no settings file where an installed program keeps it: where the file is
// expected and the keys that make a run send its alert mail.
std::string NoSettingsFileText(const std::string& path);

// "Alert held until 14:05: AlertInterval is 5 minutes": a run that would alert holds its
// alert until the local time of day `until`.
std::string AlertHeldText(std::string_view until, std::int32_t minutes);
// An AlertInterval that holds nothing, since MinPriStay makes every alert urgent.
std::string AlertIntervalHoldsNothingText(std::int32_t minPriStay);

// An away file that another user could have put there or could take away: it holds nothing.
std::string AwayFileNotTrustedText(std::string_view path, std::string_view reason, std::string_view fix);

// The newest message time kept in the user's state folder, since neither the settings file nor
// the outbox could take it.
std::string MessageTimeKeptText(std::string_view folder);

// The run lock and the outbox.
// A run that could not take the lock on the settings file in time.
std::string AnotherRunText(std::string_view settingsFile);
// "<lock file refusal>; not used: remove it (until then runs of this settings file may overlap)"
std::string LockFileRefusedText(std::string_view refusal);
// A mail that could not be sent and waits in the outbox; recipients joined with ", ".
std::string QueuedForNextRunText(std::string_view subject, const std::vector<std::string>& recipients,
                                 std::string_view error);
// A queued mail sent at last; `date` is its Date header.
std::string SentQueuedMailText(std::string_view date, std::string_view subject,
                               const std::vector<std::string>& recipients);
// A queued mail moved to the outbox's "failed" folder by its limits.
std::string GaveUpQueuedMailText(std::string_view date, std::string_view subject, std::string_view lastError);
// A queued mail or push that stands for older ones waiting for the same recipients, which moved
// to `failedFolder` as superseded; `what` names it: "mail of <date>: <subject> to <recipients>"
// (QueuedMailWhat) or "push of <time> to <name>" (QueuedPushWhat). `count` counts it too.
std::string SupersededQueuedText(std::string_view what, std::size_t count, std::string_view failedFolder);
std::string WouldSupersedeQueuedText(std::string_view what, std::size_t count, std::string_view failedFolder);
// One such older one moved by the outbox's limits while the newer one still waits.
std::string MovedSupersededText(std::string_view what, std::string_view failedFolder);
std::string QueuedMailWhat(std::string_view date, std::string_view subject, const std::vector<std::string>& recipients);
// A setting that keeps every mail from the server (`reason`, see TMailRoad::CannotSendReason):
// said once by each run that has mails to send, and each waiting mail named (`what` as above).
std::string SettingsKeepMailsText(std::string_view reason);
std::string QueuedMailKeptText(std::string_view what);
std::string QueuedPushWhat(std::string_view time, std::string_view name);
// This run's own alert mail, SMS mail or push, which went whole, stands for waiting ones that
// it supersedes: they moved to `failedFolder`. `what` names it: "mail: <subject> to
// <recipients>" (RunMailWhat) or "push to <name>" (RunPushWhat); `count` counts the waiting ones.
std::string RunSupersededText(std::string_view what, std::size_t count, std::string_view failedFolder);
std::string WouldRunSupersedeText(std::string_view what, std::size_t count, std::string_view failedFolder);
std::string RunMailWhat(std::string_view subject, const std::vector<std::string>& recipients);
std::string RunPushWhat(std::string_view name);
// A mail given up earlier, removed from the outbox's "failed" folder to keep the outbox and that
// folder together within OutboxMaxMB; `what` as above, or "mail <id>" when its envelope is unusable.
std::string DeletedFromFailedText(std::string_view what, std::string_view failedFolder, std::int32_t maxMB);
// A queued mail whose files cannot be used (TOutboxProblem).
std::string UnusableQueuedMailText(std::string_view id, std::string_view reason, std::string_view folder);

// Push notifications (PushTo); `name` is the target's short form with its secrets masked.
std::string PushSentText(std::string_view name);
std::string PushErrorText(std::string_view name, std::string_view reply);
// A PushTo URL that does not parse, named by its place in the list (from 1) and its scheme when
// it is one of the services' (`scheme` empty otherwise), never by its text: where the parse
// stopped, any part of it may be a password or token. "the 2nd PushTo URL (ntfy) is not valid:
// bad port (a number from 1 to 65535)".
std::string PushUrlNotValidText(std::size_t position, std::string_view scheme, std::string_view reason);
std::string QueuedPushText(std::string_view name, std::string_view error);
// A waiting push sent at last, or given up; `time` is that of its newest message.
std::string SentQueuedPushText(std::string_view time, std::string_view name);
std::string GaveUpQueuedPushText(std::string_view time, std::string_view name, std::string_view lastError);
std::string WouldPushText(std::string_view name, std::string_view title, bool urgent, std::string_view text);
std::string WouldSendQueuedPushText(std::string_view time, std::string_view name);
// A login or token that plain HTTP would carry over the network (kPlainAuthAdvice follows).
inline constexpr std::string_view kPushSecretInClear = "its password or token would cross the network unencrypted.";
// A push's text when no message matched the phrase: a push service may refuse an empty one.
std::string PushWithoutMatchText(int maxPriority);
// A waiting push whose target no URL of PushTo names any more.
inline constexpr std::string_view kPushTargetGone = "no longer in PushTo";

// Dry runs.
inline constexpr std::string_view kDryRunNotice = "Dry run: nothing is sent, run or written";
// The settings file and the settings in effect, one "Key=value" line each.
std::string SettingsInEffectText(std::string_view path, std::string_view settings);
// What a send would do: the server and how it would be reached, the recipients as parsed, the
// subject, the body (quoted when it is one line, else its line count) and the attachment
// (empty: none). `loginUser` is empty when the send would not log in.
std::string WouldSendText(std::string_view host, int port, std::string_view tlsSetting, std::string_view heloName,
                          std::string_view loginUser, const TNetMessage& message, std::string_view attachment);
// The name a run greets the server with: HeloName, else the machine's fully qualified name, else
// (decided only once connected) the address of its end of the connection.
std::string HeloNameText(std::string_view setting, std::string_view machineName);
// A queued mail a dry run would send; `date` is its Date header.
std::string WouldSendQueuedText(std::string_view date, std::string_view subject,
                                const std::vector<std::string>& recipients);
// What the external command would get: the command and the environment it is given.
std::string WouldRunText(std::string_view command, std::string_view matchedMessage, int maxPriority,
                         std::string_view logFile);

// Headless runs.
inline constexpr std::string_view kHeadlessErrorPrefix = "Error: ";
std::string CannotWriteMessagesText(std::string_view reason);

// The command line.
inline constexpr std::string_view kSettingsNeedsName = "--settings= needs a file name";
std::string UnknownOptionText(std::string_view option);
// The --help text, ending in a line break.
std::string UsageText();

}  // namespace tesk
