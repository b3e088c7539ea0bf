// The alert dispatch and the one road into mail sending, SendAlertMail.
#include <ctime>
#include <exception>
#include <functional>

#include "app/send/AlertHold.h"
#include "app/run/AppTexts.h"
#include "app/send/AuthMethod.h"
#include "app/send/MailHost.h"
#include "app/send/PasswordCommand.h"
#include "app/send/SendFailure.h"
#include "app/send/SenderName.h"
#include "app/send/TAlertSender.h"
#include "app/run/TForm1.h"
#include "mail/MailText.h"
#include "mail/MailboxSyntax.h"
#include "net/MachineName.h"
#include "platform/FileExists.h"
#include "platform/FileSize.h"
#include "platform/WipeString.h"

namespace tesk {

// After the log has been read: the mails and pushes still waiting from earlier runs, the SMS
// mails and the pushes, the alert mail, then the external command, each step under its own
// conditions. An error that ends a step (a QUIT the server no longer takes, an address text
// that cannot be parsed) goes to `errors`, and the steps after it still run: their alerts must
// not be lost for it.
void TForm1::Dispatch(std::vector<std::string>& errors) {
  const auto step = [&errors](const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& e) {
      errors.emplace_back(e.what());
    }
  };
  // An alert that ends in such an error was neither sent nor queued.
  const auto send = [this, &step](const std::string& recipients, const TMailText& body, bool attachLog) {
    step([&] {
      try {
        SendAlertMail(recipients, body, attachLog, TSendKind::Automatic);
      } catch (...) {
        alertLost_ = true;
        throw;
      }
    });
  };
  const bool smsDue = State.AutoSend && State.NewMessageSeen && State.MaxPriority >= State.MinPriSMS &&
                      !FileExists(AwayFile.Text());
  const bool mailDue = State.AutoSend && State.NewMessageSeen && State.MaxPriority >= State.MinPri;
  // Decided before the waiting mails go: they wait for the run's own alert that stands for
  // them, and a held alert stands for none.
  const bool held = (smsDue || mailDue) && HoldAlert();
  if (State.AutoSend)
    step([&] { SendQueuedMails(held ? std::vector<TRunAlert>{} : PlannedAlerts(smsDue, mailDue)); });
  // A held alert's records stay new, and the external command would otherwise run for them at
  // every run until the alert goes: it waits with the alert, and runs once with it.
  if (held) return;
  if (smsDue) {
    send(SMSMailTo.Text(), {State.MatchedMessage}, false);
    send(SMSMailTo2.Text(), {State.MatchedMessage}, false);
    step([this] { SendPushes(); });
  }
  if (mailDue) send(EditMailTo.Text(), {{}, &MessageMemo}, true);
  if (!deferred_.empty()) step([this] { SettleDeferredMails(); });
  if (RunExtProg.Checked() && State.NewMessageSeen && State.MaxPriority >= State.MinPri && State.MatchFound)
    step([this] { RunExtCommand(); });
}

// With AlertInterval over 0, an alert less than that long after the last one waits (see
// AlertHold.h); the status line says until when. The interval counts from an alert sent or
// queued: a server that is down must not have every run queue another one.
bool TForm1::HoldAlert() {
  alertTime_ = std::time(nullptr);
  if (AlertIntervalHoldsNothing(State))
    StatusMemo.InsertAtTop(AlertIntervalHoldsNothingText(State.MinPriStay), TStatusKind::Warning);
  const std::optional<std::int64_t> end = AlertHoldEnd(State, alertTime_);
  if (!end) return false;
  alertHeld_ = true;
  StatusMemo.InsertAtTop(AlertHeldText(LocalClockText(*end), State.AlertInterval), TStatusKind::Information);
  return true;
}

// The user's own send is never held, nor does it start an interval.
void TForm1::BtnSendMailClick() { SendAlertMail(EditMailTo.Text(), {{}, &MessageMemo}, true, TSendKind::ByHand); }

// Fills the client and the message from the window, sends, and reports in StatusMemo. Errors
// of the dialogue become one "ERROR: " line; a mail of the dispatch then waits in the outbox
// for the recipients the server did not refuse for good. An error while filling in (an
// address text that cannot be parsed) passes to the caller.
void TForm1::SendAlertMail(const std::string& recipients, const TMailText& body, bool attachLog, TSendKind kind) {
  // An address box left empty asks for no mail: nothing to connect for, and no error.
  if (Trim(recipients).empty()) return;
  const bool automatic = kind == TSendKind::Automatic && !State.DryRun;
  const std::optional<TTLSMode> tls = ParseTLSSetting(State.TLS);
  ConfigureClient(tls);
  const std::string attachment = attachLog && FileExists(LogFileName.Text()) ? LogFileName.Text() : std::string();
  if (!ComposeMail(recipients, body, attachment)) return;
  // An alert with its log keeps its new messages in the outbox, for a smaller form.
  const auto newMessages = [&body, &attachment] {
    return attachment.empty() ? std::string() : body.Memo != nullptr ? NewMessagesText(*body.Memo) : body.Text;
  };
  if (const std::string reason = CannotSendReason(tls.has_value()); !reason.empty()) {
    StatusMemo.InsertAtTop(reason, automatic ? TStatusKind::MailWaits : TStatusKind::Error);
    if (automatic) QueueMail(reason.substr(kErrorPrefix.size()), {}, newMessages());
    return;
  }
  if (State.DryRun) {
    StatusMemo.InsertAtTop(WouldSendText(SMTP.Host, SMTP.Port, State.TLS, HeloNameText(State.HeloName, MessageIdDomain()),
                                         State.UseAuthentication ? State.UserName : std::string(), MailMessage,
                                         attachment));
    return;
  }
  if (automatic && !serverDown_.empty()) {
    QueueMail(serverDown_, {}, newMessages());
    return;
  }

  TAlertFitter fitter(MailMessage, attachment, SMTP.WriteOptions());
  const std::uint64_t textBytes = body.Memo != nullptr ? body.Memo->TextSize() : body.Text.size();
  TAlertFit fit{fitter, [&body] { return body.Memo != nullptr ? NewMessagesText(*body.Memo) : body.Text; },
                (attachment.empty() ? 0 : FileSize(attachment)) + textBytes};
  TAlertSender sender = Sender(tls);
  const TSendOutcome outcome = sender.Send(MailMessage, attachment.empty() ? nullptr : &fit);
  if (outcome.Sent()) {
    if (automatic) alertGiven_ = true;
    // Whole (not made smaller for the server's limit), it stands for the waiting ones it
    // supersedes, for whom the server took it.
    if (const std::string whole = automatic ? DispatchKind(!attachment.empty()) : std::string(); !whole.empty())
      sentWhole_.push_back(RunAlert(whole, outcome.Served(), RunMailWhat(MailMessage.Subject, outcome.Served())));
    ReportSent(outcome, State.UseAuthentication, automatic);
    StatusMemo.InsertAtTop(kMessageSent);
  } else {
    const bool waits = automatic && !outcome.Waiting().empty();
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + outcome.Error,
                           waits ? TStatusKind::MailWaits : TStatusKind::Error);
    // A server that fails before it takes a command will fail the same way for the next mail.
    if (automatic && outcome.ServerDown()) serverDown_ = OnOneLine(outcome.Error);
  }
  // A mail of the dispatch waits in the outbox for whom the server did not refuse for good,
  // and for them alone: the others have it.
  if (const std::vector<std::string> waiting = outcome.Waiting(); automatic && !waiting.empty())
    QueueMail(OnOneLine(WaitReason(outcome)), waiting, newMessages());
  sender.Disconnect();
}

// The road to the server for this run's settings.
TAlertSender TForm1::Sender(std::optional<TTLSMode> tls) {
  return TAlertSender(SMTP, {[this, tls](TNetSMTP&) { ConfigureClient(tls); }, [this](TNetSMTP&) { LogIn(); },
                             [this](std::string_view text, TStatusKind kind) { StatusMemo.InsertAtTop(text, kind); }});
}

// Why a mail waits: the failure of the whole mail, or the first refusal for now of one of its
// recipients.
std::string TForm1::WaitReason(const TSendOutcome& outcome) {
  if (!outcome.Sent() && outcome.Fate == TDelivery::Wait && outcome.Refused.empty()) return outcome.Error;
  for (const TRecipientFate& refusal : outcome.Refused)
    if (refusal.Fate == TDelivery::Wait) return refusal.Text;
  return outcome.Error;
}

// The server, its port and how it is reached, the limits, and the login.
void TForm1::ConfigureClient(std::optional<TTLSMode> tls) {
  const MailHost server = ParseMailHost(EditMailHost.Text(), DefaultMailPort(State.UseAltPort, tls));
  SMTP.Host = server.Host;
  SMTP.Port = server.Port;
  SMTP.ReadTimeout = State.ReadTimeout;
  SMTP.MailTimeout = State.MailTimeout;
  SMTP.HeloName = State.HeloName;
  if (tls) SMTP.TLSMode = *tls;
  SMTP.TLSVerify = State.TLSVerify;
  SMTP.AllowPlainAuth = State.AllowPlainAuth;
  if (State.UseAuthentication) SMTP.Username = State.UserName;
}

// Each mail carries the log once: parts and the content fields the writer derives from them
// are not carried over from an earlier send of the run. The date and the Message-ID are fixed
// here, so that a mail that has to wait in the outbox keeps them. An address that is no
// mailbox (RFC 5321, 4.1.2) never reaches a command line; the other recipients still get the
// mail. False when there is nobody left to send to, or no valid sender.
bool TForm1::ComposeMail(const std::string& recipients, const TMailText& body, const std::string& attachment) {
  MailMessage.Parts.Clear();
  MailMessage.ContentType.clear();
  MailMessage.CharSet.clear();
  MailMessage.ContentTransferEncoding.clear();
  SetSender(MailMessage.From, EditMailFrom.Text());
  MailMessage.Recipients.ReplaceFromText(recipients);
  MailMessage.Subject = EditMailSubject.Text();
  if (body.Memo != nullptr) {
    MailMessage.Body.clear();
    const TMemo* memo = body.Memo;
    MailMessage.BodyPieces = [memo](const std::function<void(std::string_view)>& piece) {
      memo->ForEachTextPiece(piece);
    };
  } else {
    MailMessage.SetBodyText(body.Text);
  }
  if (!attachment.empty()) MailMessage.Parts.AddAttachment(attachment);
  MailMessage.Date = std::time(nullptr);
  MailMessage.MessageId = NewMessageId(MessageIdDomain(), MailMessage.From.Address);

  bool usable = true;
  if (!IsValidMailbox(MailMessage.From.Address)) {
    StatusMemo.InsertAtTop(NotAMailAddressText(MailMessage.From.Address), TStatusKind::Error);
    usable = false;
  }
  for (int i = MailMessage.Recipients.Count() - 1; i >= 0; --i) {
    if (IsValidMailbox(MailMessage.Recipients[i].Address)) continue;
    StatusMemo.InsertAtTop(NotAMailAddressText(MailMessage.Recipients[i].Address), TStatusKind::Error);
    MailMessage.Recipients.Delete(i);
  }
  return usable && !MailMessage.Recipients.Empty();
}

// Why the send may not go ahead, as its status line; empty when it may. Not with a TLS setting
// that names no mode (a mistyped wish for encryption must not go out in plain text), nor when
// the login's password may not be used: the mail would go out unauthenticated or not at all,
// and the user must learn why.
std::string TForm1::CannotSendReason(bool tlsKnown) const {
  if (!tlsKnown) return UnknownTLSSettingText(State.TLS);
  if (State.UseAuthentication && !State.PasswordRefused.empty()) return State.PasswordRefused;
  if (State.UseAuthentication && !ParseAuthMethod(State.AuthMethod)) return UnknownAuthMethodText(State.AuthMethod);
  return {};
}

// As AuthMethod says (see ChooseLogin). The password, or the token of an OAuth login, comes
// from PasswordCommand at every login: such tokens live about an hour.
void TForm1::LogIn() {
  if (!State.UseAuthentication || !ChooseLogin(SMTP, ParseAuthMethod(State.AuthMethod).value_or(TAuthMethod::Auto)))
    return;
  // The client holds the password for the login alone (the road wipes it however the send
  // ends); the run keeps its one copy in State for the logins still to come.
  WipeString(SMTP.Password);
  if (!State.PasswordCommand.empty()) {
    // The command may ask the user to unlock a keyring: not for a password that would then
    // not be sent.
    SMTP.CheckCredentialsMayBeSent();
    if (!noCoreDumps_) noCoreDumps_.emplace();
    SMTP.Password = RunPasswordCommand(State.PasswordCommand);
  } else {
    SMTP.Password = State.Password;
  }
  SMTP.Authenticate();
  WipeString(SMTP.Password);
  StatusMemo.InsertAtTop(kAuthenticated);
}

// The lines of a mail that went out: the recipients the server refused while it took the
// others (`queuing`: those refused for now wait in the outbox), and what was asked for but not
// offered.
void TForm1::ReportSent(const TSendOutcome& outcome, bool loginWanted, bool queuing) {
  for (const TRecipientFate& refusal : outcome.Refused)
    StatusMemo.InsertAtTop(RecipientRefusedText(refusal.Address, refusal.Text),
                           queuing && refusal.Fate == TDelivery::Wait ? TStatusKind::MailWaits : TStatusKind::Error);
  if (loginWanted && !SMTP.AuthenticationDone()) StatusMemo.InsertAtTop(kNoLoginOffered, TStatusKind::Warning);
  if (SMTP.TLSMode == TTLSMode::tlsAuto && !SMTP.Encrypted())
    StatusMemo.InsertAtTop(kNoStartTlsOffered, TStatusKind::Warning);
}

const std::string& TForm1::MessageIdDomain() {
  if (!messageIdDomain_)
    messageIdDomain_ = IsFullyQualifiedDomainName(State.HeloName) ? State.HeloName : FullyQualifiedMachineName();
  return *messageIdDomain_;
}

}  // namespace tesk
