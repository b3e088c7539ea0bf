// The alert dispatch and the one road into mail sending, SendAlertMail.
#include <ctime>
#include <exception>
#include <functional>

#include "app/AppTexts.h"
#include "app/AuthMethod.h"
#include "app/MailHost.h"
#include "app/PasswordCommand.h"
#include "app/SendFailure.h"
#include "app/SenderName.h"
#include "app/TForm1.h"
#include "mail/MailText.h"
#include "mail/MailboxSyntax.h"
#include "net/MachineName.h"
#include "platform/FileExists.h"
#include "platform/FileSize.h"
#include "platform/WipeString.h"
#include "smtp/SmtpExceptions.h"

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
  if (State.AutoSend) step([this] { SendQueuedMails(); });
  if (State.AutoSend && State.NewMessageSeen && State.MaxPriority >= State.MinPriSMS &&
      !FileExists(AwayFile.Text())) {
    step([this] { SendAlertMail(SMSMailTo.Text(), {State.MatchedMessage}, false, TSendKind::Automatic); });
    step([this] { SendAlertMail(SMSMailTo2.Text(), {State.MatchedMessage}, false, TSendKind::Automatic); });
    step([this] { SendPushes(); });
  }
  if (State.AutoSend && State.NewMessageSeen && State.MaxPriority >= State.MinPri)
    step([this] { SendAlertMail(EditMailTo.Text(), {{}, &MessageMemo}, true, TSendKind::Automatic); });
  if (RunExtProg.Checked() && State.NewMessageSeen && State.MaxPriority >= State.MinPri && State.MatchFound)
    step([this] { RunExtCommand(); });
}

void TForm1::BtnSendMailClick() { SendAlertMail(EditMailTo.Text(), {{}, &MessageMemo}, true, TSendKind::ByHand); }

// Fills the client and the message from the window, sends, and reports in StatusMemo. Errors
// of the dialogue become one "ERROR: " line; a mail of the dispatch that the server did not
// refuse for good then waits in the outbox. An error while filling in (an address text that
// cannot be parsed) passes to the caller.
void TForm1::SendAlertMail(const std::string& recipients, const TMailText& body, bool attachLog, TSendKind kind) {
  // An address box left empty asks for no mail: nothing to connect for, and no error.
  if (Trim(recipients).empty()) return;
  const bool automatic = kind == TSendKind::Automatic && !State.DryRun;
  const std::optional<TTLSMode> tls = ParseTLSSetting(State.TLS);
  ConfigureClient(tls);
  const std::string attachment = attachLog && FileExists(LogFileName.Text()) ? LogFileName.Text() : std::string();
  if (!ComposeMail(recipients, body, attachment)) return;
  if (const std::string reason = CannotSendReason(tls.has_value()); !reason.empty()) {
    StatusMemo.InsertAtTop(reason);
    if (automatic) QueueMail(reason.substr(kErrorPrefix.size()));
    return;
  }
  if (State.DryRun) {
    StatusMemo.InsertAtTop(WouldSendText(SMTP.Host, SMTP.Port, State.TLS, HeloNameText(State.HeloName, MessageIdDomain()),
                                         State.UseAuthentication ? State.UserName : std::string(), MailMessage,
                                         attachment));
    return;
  }
  if (automatic && !serverDown_.empty()) {
    QueueMail(serverDown_);
    return;
  }

  TAlertFitter fitter(MailMessage, attachment, SMTP.WriteOptions());
  TSendStage stage = TSendStage::Connect;
  try {
    SMTP.Connect(kConnectTimeoutMs);
    if (SMTP.Encrypted() && !SMTP.TLSVerify) StatusMemo.InsertAtTop(kCertificateNotVerified);
    stage = TSendStage::Login;
    LogIn();
    stage = TSendStage::Send;
    if (!attachment.empty()) FitAlertToServer(fitter, body);
    SMTP.Send(MailMessage);
  } catch (const std::exception& e) {
    std::string error = e.what();
    if (dynamic_cast<const ENetSMTPPlainAuthRefused*>(&e) != nullptr) error += kPlainAuthAdvice;
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + error);
    WipeString(SMTP.Password);
    // A server that fails before it takes a command will fail the same way for the next mail.
    if (stage == TSendStage::Connect && automatic) serverDown_ = OnOneLine(error);
    if (automatic && !(stage == TSendStage::Send && RefusedForGood(e))) QueueMail(OnOneLine(error));
    Disconnect(false);
    return;
  }
  WipeString(SMTP.Password);
  ReportSent(State.UseAuthentication);
  Disconnect(true);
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
  if (State.UseAuthentication) {
    SMTP.Password = State.Password;  // a PasswordCommand replaces it at login
    SMTP.Username = State.UserName;
  }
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
    StatusMemo.InsertAtTop(NotAMailAddressText(MailMessage.From.Address));
    usable = false;
  }
  for (int i = MailMessage.Recipients.Count() - 1; i >= 0; --i) {
    if (IsValidMailbox(MailMessage.Recipients[i].Address)) continue;
    StatusMemo.InsertAtTop(NotAMailAddressText(MailMessage.Recipients[i].Address));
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
  if (!State.PasswordCommand.empty()) {
    // The command may ask the user to unlock a keyring: not for a password that would then
    // not be sent.
    SMTP.CheckCredentialsMayBeSent();
    if (!noCoreDumps_) noCoreDumps_.emplace();
    SMTP.Password = RunPasswordCommand(State.PasswordCommand);
  }
  SMTP.Authenticate();
  WipeString(SMTP.Password);
  StatusMemo.InsertAtTop(kAuthenticated);
}

// A server that announces its limit (RFC 1870) gets an alert that fits it, rather than one
// it would refuse after the upload.
void TForm1::FitAlertToServer(TAlertFitter& fitter, const TMailText& body) {
  ExtendMailTimeout(FileSize(LogFileName.Text()) + (body.Memo != nullptr ? body.Memo->TextSize() : body.Text.size()));
  if (!SMTP.SizeAdvertised() || SMTP.SizeLimit() == 0) return;
  fitter.SetEightBitMime(SMTP.EightBitMimeAdvertised());
  const std::string leftOut = fitter.FitTo(SMTP.SizeLimit(), body.Memo != nullptr ? NewMessagesText(*body.Memo) : body.Text);
  if (!leftOut.empty()) StatusMemo.InsertAtTop(AlertReducedText(SMTP.SizeLimit(), leftOut));
}

// The lines of a mail that went out: the recipients the server refused while it took the
// others, and what was asked for but not offered.
void TForm1::ReportSent(bool loginWanted) {
  for (const TRecipientRefusal& refusal : SMTP.RefusedRecipients())
    StatusMemo.InsertAtTop(RecipientRefusedText(refusal.Address, refusal.Text));
  if (loginWanted && !SMTP.AuthenticationDone()) StatusMemo.InsertAtTop(kNoLoginOffered);
  if (SMTP.TLSMode == TTLSMode::tlsAuto && !SMTP.Encrypted()) StatusMemo.InsertAtTop(kNoStartTlsOffered);
}

// The server has the mail once it has said 250: that is said before QUIT, which only ends the
// session (RFC 5321, 4.1.1.10) and may fail with a server that has already gone.
void TForm1::Disconnect(bool sent) {
  if (sent) StatusMemo.InsertAtTop(kMessageSent);
  try {
    if (SMTP.Connected()) SMTP.Disconnect();
  } catch (const std::exception&) {
    // The mail was taken or its failure reported; a failed QUIT adds nothing to either.
  }
}

const std::string& TForm1::MessageIdDomain() {
  if (!messageIdDomain_)
    messageIdDomain_ = IsFullyQualifiedDomainName(State.HeloName) ? State.HeloName : FullyQualifiedMachineName();
  return *messageIdDomain_;
}

// MailTimeout grows by a second for every megabyte the mail holds.
void TForm1::ExtendMailTimeout(std::uint64_t mailBytes) {
  if (State.MailTimeout > 0) SMTP.ExtendMailTimeout(static_cast<int>(std::min<std::uint64_t>(mailBytes >> 20, 1u << 20) * 1000));
}

}  // namespace tesk
