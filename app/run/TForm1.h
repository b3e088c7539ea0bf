#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/run/CmdLin.h"
#include "app/send/ReducedAlert.h"
#include "app/send/TAlertSender.h"
#include "app/outbox/TOutbox.h"
#include "app/run/Controls.h"
#include "app/run/TFormHost.h"
#include "app/log/TLogPosition.h"
#include "app/log/TLogSink.h"
#include "app/run/TMemo.h"
#include "app/run/TRunState.h"
#include "mail/TNetMessage.h"
#include "platform/LocalTime.h"
#include "platform/TFileLock.h"
#include "platform/TNoCoreDumps.h"
#include "push/PushSender.h"
#include "smtp/TNetSMTP.h"

namespace tesk {

class TIniFile;
class TLogReading;
struct TFileTrust;

inline constexpr const char* DefaultLogName = "teskvumsgs.log";

// The main window as a model: its controls with the texts, positions and hints of the window
// resource, the run state, the timer and every handler. A host shows it (TFormHost): the host
// constructs the form, attaches its observers, calls FormCreate() once, then forwards the
// user's actions (control Click/SetText/SetChecked, Activate, Timer1.Fire, TryClose). Every
// event bound here is guarded: an error escaping a handler goes to host.ShowException and the
// run goes on, as with the toolkit's standard error box.
class TForm1 : private TLogSink {
 public:
  // settingsFileName: the settings file this run reads and writes.
  TForm1(TFormHost& host, TCmdLin commandLine, std::string settingsFileName);
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;
  ~TForm1() override;

  // The window: outer size and screen position in pixels; the caption gains " - v<version>"
  // at start-up.
  int Left = 285;
  int Top = 151;
  int Width = 415;
  int Height = 638;
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  std::function<void()> OnViewChange;  // the caption changed

  // Controls in the order of the window resource.
  TLabel Status{"Status"};
  TLabel Host{"Host"};
  TLabel From{"From"};
  TLabel Subj{"Subj"};
  TLabel lbl_To{"lbl_To"};
  TLabel LblLogFileName{"LblLogFileName"};
  TLabel SendPriLbl{"SendPriLbl"};
  TLabel StayPriLabel{"StayPriLabel"};
  TLabel SMSLabel{"SMSLabel"};
  TLabel SMSpriLabel{"SMSpriLabel"};
  TLabel AwayFileName{"AwayFileName"};
  TButton BtnSendMail{"BtnSendMail"};
  TEdit EditMailFrom{"EditMailFrom"};
  TEdit EditMailTo{"EditMailTo"};
  TEdit EditMailHost{"EditMailHost"};
  TEdit EditMailSubject{"EditMailSubject"};
  TMemo StatusMemo{"StatusMemo"};
  TMemo MessageMemo{"MessageMemo"};
  TEdit LogFileName{"LogFileName"};
  TButton ExitBtn{"ExitBtn"};
  TCheckBox CK_autosend{"CK_autosend"};
  TEdit MinPriEmailEdit{"MinPriEmailEdit"};
  TEdit MatchText{"MatchText"};
  TCheckBox RunExtProg{"RunExtProg"};
  TButton TextExtBtn{"TextExtBtn"};
  TEdit MinPriStayEdit{"MinPriStayEdit"};
  TEdit SMSMailTo{"SMSMailTo"};
  TEdit MinPriSMSEdit{"MinPriSMSEdit"};
  TEdit SMSMailTo2{"SMSMailTo2"};
  TEdit AwayFile{"AwayFile"};

  // Interval 5000 ms, running from the window's creation until it closes.
  TTimer Timer1;

  TRunState State;

  // Set by a run without a window, before FormCreate: where the message lines go as they are
  // read when AutoSend is off. Then no mail can carry them and nobody can scroll back, so
  // MessageMemo does not keep them, and a long log costs no memory for its text.
  std::function<void(std::string_view)> StreamMessagesTo;
  // With StreamMessagesTo, MessageMemo never keeps the lines: a mail's message list is read
  // again from the log (TLogReading). Set by such a run, too: read only the records appended
  // since the position the last run remembered, when the log still matches it.
  bool ReadFromLastPosition = false;

  // The mail client and the message, owned for the whole run and reused by every send.
  TNetSMTP SMTP;
  TNetMessage MailMessage;

  const std::vector<TControl*>& Controls() const { return controls_; }

  // Entry points for the host.
  void FormCreate();  // the start-up sequence; call once (the window runs it once it first shows)
  void Activate();    // the window became the active one (guarded FormActivate)
  // A close the user asked for (title bar): runs FormClose; false, after showing the error,
  // when the settings could not be saved and the window stays.
  bool TryClose();

  // Request the window to close: FormClose runs (its error passes to the caller) and then,
  // unless the start-up sequence is still running, the host closes the window.
  void Close();

  // Handlers, by the names they are bound under.
  void FormActivate();
  void FormClose();
  void Timer1Timer();
  void ExitBtnClick();
  void MessageMemoClick();
  void CK_autosendClick();
  void MinPriEmailEditChange();
  void MinPriSMSEditChange();
  void MinPriStayEditChange();
  void TextExtBtnClick();
  void RunExtCommand();
  void BtnSendMailClick();

  // A mail's text: a plain text (the SMS mails'), or a memo's lines, read where the memo keeps
  // them (the alert mail's, however long the log).
  struct TMailText {
    std::string Text;
    const TMemo* Memo = nullptr;
  };
  // Whether a failed mail waits in the outbox for the next run (the dispatch's mails) or is
  // only reported (the "Send Email" button's: the user is there).
  enum class TSendKind { Automatic, ByHand };
  // The one road into mail sending; the outcome is reported in StatusMemo.
  void SendAlertMail(const std::string& recipients, const TMailText& body, bool attachLog,
                     TSendKind kind = TSendKind::ByHand);

 private:
  void PlaceControls();
  void BindEvents();
  std::function<void()> Guarded(void (TForm1::*handler)());
  void LoadSettingsIntoWindow();
  void ReadSettingsFile();
  void UpdateSettingsFile(TIniFile& file);
  void KeepMessageTimeBesideOutbox();
  void RefuseCommandsOthersMayChange(const TFileTrust& trust);
  void ReadLogFile();
  void SaveNewMessageTime(std::int64_t before);
  void Dispatch(std::vector<std::string>& errors);
  bool HoldAlert();
  void ThresholdChanged(const TEdit& box, std::int32_t& threshold);
  // The steps of SendAlertMail.
  void ConfigureClient(std::optional<TTLSMode> tls);
  bool ComposeMail(const std::string& recipients, const TMailText& body, const std::string& attachment);
  std::string CannotSendReason(bool tlsKnown) const;
  void LogIn();
  TAlertSender Sender(std::optional<TTLSMode> tls);
  static std::string WaitReason(const TSendOutcome& outcome);
  void ReportSent(const TSendOutcome& outcome, bool loginWanted, bool queuing);
  // Where this machine's mails name themselves (EHLO and Message-IDs), for a mail composed
  // before its connection.
  const std::string& MessageIdDomain();

  // The outbox (TForm1Outbox.cpp): mails that could not be sent wait there for a later run.
  TOutbox Outbox() const;
  // `recipients` empty: all of the mail's.
  // `newMessages`: an alert's, kept for a smaller form should a later server not take it whole.
  void QueueMail(const std::string& error, std::vector<std::string> recipients = {},
                 const std::string& newMessages = {});
  // The log this run read, for an envelope's "Log"; empty when it could not be read.
  std::string QueuedLogIdentity() const;
  // A new alert queued: the older ones it carries become as small as their own new messages.
  void ReduceOlderAlerts(const TOutboxEnvelope& newest, const std::string& newestId);
  // The run's own alert mail, SMS mails and pushes as they stand for waiting ones
  // (TForm1RunAlerts.cpp): the envelope each would have (kind, recipients, log, push priority)
  // and how a status line names it.
  struct TRunAlert {
    TOutboxEnvelope Envelope;
    std::string What;
  };
  TRunAlert RunAlert(std::string_view kind, std::vector<std::string> recipients, std::string what,
                     std::string priority = {}) const;
  // What the run is about to send, before the outbox's mails go.
  std::vector<TRunAlert> PlannedAlerts(bool smsDue, bool mailDue) const;
  void PlanPushes(std::vector<TRunAlert>& planned) const;
  // The envelope kind of MailMessage as composed or sent (see TOutboxEnvelope::Kind);
  // `newMessages`: it keeps an alert's new messages.
  std::string DispatchKind(bool newMessages) const;
  // After the run's own: the waiting mails it went whole for move to "failed"; the others go
  // as the outbox's mails would have, or wait behind a newer one.
  void SettleDeferredMails();
  // `own`: what the run is about to send; the waiting ones that it stands for wait for it.
  void SendQueuedMails(const std::vector<TRunAlert>& own = {});
  // The outbox's mails of `entries` but those `skip` names; `serverReached`: the server was
  // not found down yet in this run.
  void FlushQueued(TOutbox& outbox, const std::vector<TOutboxEntry>& entries, const std::vector<bool>& skip,
                   bool serverReached);
  // How a queued mail's attempt ended: whether the server could be reached (the rest may be
  // tried then), whether the server took the mail (for some recipients at least), and whether
  // as it was stored rather than in a smaller form.
  struct TQueuedAttempt {
    bool ServerReached = true;
    bool Sent = false;
    bool Whole = false;
  };
  TQueuedAttempt SendQueuedMail(TOutbox& outbox, const TOutboxEntry& entry);
  // TOutbox::ApplyLimits with what this program may give up, and the run's lines.
  void ApplyOutboxLimits(TOutbox& outbox, const std::vector<TOutboxEntry>& listed);
  // The mails that `head` supersedes move to "failed", with the run's line.
  void MoveSuperseded(TOutbox& outbox, const TOutboxEntry& head, const std::vector<const TOutboxEntry*>& older);

  // Push notifications (TForm1Push.cpp): each PushTo URL gets the SMS text; a push that may
  // go later waits in the outbox like a mail.
  void SendPushes();
  void Push(const TPushTarget& target, const TPushMessage& message);
  TPushResult SendPushNow(const TPushTarget& target, const TPushMessage& message);
  void QueuePush(const TPushTarget& target, const TPushMessage& message, const std::string& error);
  // True when the push went.
  bool SendQueuedPush(TOutbox& outbox, const TOutboxEntry& entry);
  TPushOptions PushOptions() const;

  // One run at a time on a settings file: the lock is held from loading the settings until
  // the dispatch and the save of LastMessageTime are over, and again for the save at close.
  bool LockRun();
  void UnlockRun();

  // TLogSink: the log reading writes into the window.
  void ClearMessages() override;
  void AddMessageLine(std::string_view line) override;
  void AddMessageLines(std::string_view lines, std::size_t count) override;
  void AddStatusLine(std::string_view line, TStatusKind kind = TStatusKind::Error) override;
  void PhraseMatched() override;
  void LogUnreadable() override;

  TFormHost& host_;
  const TCmdLin commandLine_;
  std::string caption_ = "Tesk System Message";
  std::vector<TControl*> controls_;
  TLocalTimeFormatter timeFormatter_;
  bool creating_ = false;
  std::optional<TFileLock> runLock_;
  bool runLockRefused_ = false;  // the lock file is another user's: the run goes on without it
  // Another run held the lock: this one reads, sends and saves nothing.
  bool lockedOut_ = false;
  // Why the server failed at connect, TLS or greeting in this run: the run's other mails are
  // not tried again but wait in the outbox. Empty while it has not.
  std::string serverDown_;
  // An automatic mail of this run was neither sent nor queued: LastMessageTime must not move,
  // so that the next run tries its alert again.
  bool alertLost_ = false;
  // An automatic alert of this run (mail, SMS mail or push) was sent or queued: its time,
  // alertTime_, becomes LastAlertTime.
  bool alertGiven_ = false;
  std::int64_t alertTime_ = 0;
  // This run's alert is held (AlertInterval): its records must stay new for the next run.
  bool alertHeld_ = false;
  // The waiting mails and pushes (ids) that wait for this run's own alert, SMS mails or
  // pushes, and those of the run's own that went whole, to the recipients they were served to.
  std::set<std::string> deferred_;
  std::vector<TRunAlert> sentWhole_;
  std::optional<std::string> messageIdDomain_;
  // While the program holds a password, no core dump may keep it.
  std::optional<TNoCoreDumps> noCoreDumps_;
  // This run's reading of the log, kept while a mail may need the message list again.
  std::unique_ptr<TLogReading> logReading_;
  bool logPositionMoved_ = false;
  TLogPositionKeys positionBefore_;  // as the settings held them before the reading
};

}  // namespace tesk
