// The alert dispatch and the one road into mail sending, SendAlertMail.
#include <exception>

#include "app/AppTexts.h"
#include "app/MailHost.h"
#include "app/PasswordCommand.h"
#include "app/TForm1.h"
#include "platform/FileExists.h"
#include "smtp/SmtpExceptions.h"

namespace tesk {
namespace {

constexpr int kConnectTimeoutMs = 1000;

}  // namespace

// After the log has been read: the SMS mails, the alert mail, then the external command, each
// step under its own conditions.
void TForm1::Dispatch() {
  if (State.AutoSend && State.NewMessageSeen && State.MaxPriority >= State.MinPriSMS &&
      !FileExists(AwayFile.Text())) {
    SendAlertMail(SMSMailTo.Text(), State.MatchedMessage, false);
    SendAlertMail(SMSMailTo2.Text(), State.MatchedMessage, false);
  }
  if (State.AutoSend && State.NewMessageSeen && State.MaxPriority >= State.MinPri)
    SendAlertMail(EditMailTo.Text(), MessageMemo.Text(), true);
  if (RunExtProg.Checked() && State.NewMessageSeen && State.MaxPriority >= State.MinPri && State.MatchFound)
    RunExtCommand();
}

void TForm1::BtnSendMailClick() { SendAlertMail(EditMailTo.Text(), MessageMemo.Text(), true); }

// Fills the client and the message from the window, sends, and reports in StatusMemo. Errors
// of the dialogue become one "ERROR: " line; an error while filling in (an address text that
// cannot be parsed) or from saying QUIT passes to the caller.
void TForm1::SendAlertMail(const std::string& recipients, const std::string& body, bool attachLog) {
  const std::optional<TTLSMode> tls = ParseTLSSetting(State.TLS);
  ConfigureClient(tls);
  const std::string attachment = attachLog && FileExists(LogFileName.Text()) ? LogFileName.Text() : std::string();
  ComposeMail(recipients, body, attachment);
  if (!MaySend(tls.has_value(), attachment)) return;

  bool failed = false;
  try {
    SMTP.Connect(kConnectTimeoutMs);
    if (SMTP.Encrypted() && !SMTP.TLSVerify) StatusMemo.InsertAtTop(kCertificateNotVerified);
    LogIn();
    SMTP.Send(MailMessage);
  } catch (const ENetSMTPPlainAuthRefused& e) {
    failed = true;
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what() + std::string(kPlainAuthAdvice));
  } catch (const std::exception& e) {
    failed = true;
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what());
  }
  if (!State.PasswordCommand.empty()) SMTP.Password.clear();
  if (SMTP.Connected()) {
    SMTP.Disconnect();
    if (!failed) StatusMemo.InsertAtTop(kMessageSent);
  }
}

// The server, its port and how it is reached, the limits, and the login.
void TForm1::ConfigureClient(std::optional<TTLSMode> tls) {
  const MailHost server = ParseMailHost(EditMailHost.Text(), DefaultMailPort(State.UseAltPort, tls));
  SMTP.Host = server.Host;
  SMTP.Port = server.Port;
  SMTP.ReadTimeout = State.ReadTimeout;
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
// are not carried over from an earlier send of the run.
void TForm1::ComposeMail(const std::string& recipients, const std::string& body, const std::string& attachment) {
  MailMessage.Parts.Clear();
  MailMessage.ContentType.clear();
  MailMessage.CharSet.clear();
  MailMessage.ContentTransferEncoding.clear();
  MailMessage.From.Address = EditMailFrom.Text();
  MailMessage.Recipients.ReplaceFromText(recipients);
  MailMessage.Subject = EditMailSubject.Text();
  MailMessage.SetBodyText(body);
  if (!attachment.empty()) MailMessage.Parts.AddAttachment(attachment);
}

// Whether the send may go ahead. It may not with a TLS setting that names no mode (a mistyped
// wish for encryption must not go out in plain text), nor when the login's password sits in a
// file that others may read: the mail would go out unauthenticated or not at all, and the user
// must learn why. A dry run shows what would be sent instead.
bool TForm1::MaySend(bool tlsKnown, const std::string& attachment) {
  if (!tlsKnown) {
    StatusMemo.InsertAtTop(UnknownTLSSettingText(State.TLS));
    return false;
  }
  if (State.UseAuthentication && !State.PasswordRefused.empty()) {
    StatusMemo.InsertAtTop(State.PasswordRefused);
    return false;
  }
  if (State.DryRun) {
    StatusMemo.InsertAtTop(WouldSendText(SMTP.Host, SMTP.Port, State.TLS,
                                         State.UseAuthentication ? State.UserName : std::string(), MailMessage,
                                         attachment));
    return false;
  }
  return true;
}

// LOGIN first; PLAIN (RFC 4616) when the server offers it and not LOGIN.
void TForm1::LogIn() {
  if (!State.UseAuthentication || !(SMTP.IsAuthSchemeAdvertised(TAuthenticationType::atLogin) ||
                                    SMTP.IsAuthSchemeAdvertised(TAuthenticationType::atPlain)))
    return;
  SMTP.SetAuthenticationType(TAuthenticationType::atLogin);
  if (!State.PasswordCommand.empty()) {
    // The command may ask the user to unlock a keyring: not for a password that would then
    // not be sent.
    SMTP.CheckCredentialsMayBeSent();
    SMTP.Password = RunPasswordCommand(State.PasswordCommand);
  }
  SMTP.Authenticate();
  StatusMemo.InsertAtTop(kAuthenticated);
}

}  // namespace tesk
