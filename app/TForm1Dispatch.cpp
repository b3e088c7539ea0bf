// The alert dispatch and the one road into mail sending, SendAlertMail.
#include <exception>

#include "app/DryRun.h"
#include "app/MailHost.h"
#include "app/PasswordCommand.h"
#include "app/TForm1.h"
#include "app/TSettings.h"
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
  const MailHost server = ParseMailHost(EditMailHost.Text(), DefaultMailPort(State.UseAltPort, tls));
  SMTP.Host = server.Host;
  SMTP.Port = server.Port;
  SMTP.ReadTimeout = State.ReadTimeout;
  if (tls) SMTP.TLSMode = *tls;
  SMTP.TLSVerify = State.TLSVerify;
  SMTP.AllowPlainAuth = State.AllowPlainAuth;
  // Each mail carries the log once: parts and the content fields the writer derives from them
  // are not carried over from an earlier send of the run.
  MailMessage.Parts.Clear();
  MailMessage.ContentType.clear();
  MailMessage.CharSet.clear();
  MailMessage.ContentTransferEncoding.clear();
  MailMessage.From.Address = EditMailFrom.Text();
  MailMessage.Recipients.ReplaceFromText(recipients);
  MailMessage.Subject = EditMailSubject.Text();
  MailMessage.SetBodyText(body);
  if (State.UseAuthentication) {
    SMTP.Password = State.Password;  // a PasswordCommand replaces it at login
    SMTP.Username = State.UserName;
  }
  if (attachLog && FileExists(LogFileName.Text())) MailMessage.Parts.AddAttachment(LogFileName.Text());

  bool failed = false;
  try {
    if (!tls) {
      StatusMemo.InsertAtTop(UnknownTLSSettingText(State.TLS));
      return;
    }
    if (State.UseAuthentication && State.PasswordNotPrivate) {
      // No connection is made: the mail would go out unauthenticated or not at all, and the
      // user must learn why.
      StatusMemo.InsertAtTop(PasswordNotPrivateText(State.SettingsFileName));
      return;
    }
    if (State.DryRun) {
      StatusMemo.InsertAtTop(WouldSendText(SMTP.Host, SMTP.Port, State.TLS,
                                           State.UseAuthentication ? State.UserName : std::string(), MailMessage,
                                           attachLog && FileExists(LogFileName.Text()) ? LogFileName.Text()
                                                                                       : std::string()));
      return;
    }
    SMTP.Connect(kConnectTimeoutMs);
    if (SMTP.Encrypted() && !SMTP.TLSVerify) StatusMemo.InsertAtTop("WARNING: TLS certificate not verified");
    // LOGIN first; PLAIN (RFC 4616) when the server offers it and not LOGIN.
    if (State.UseAuthentication && (SMTP.IsAuthSchemeAdvertised(TAuthenticationType::atLogin) ||
                                    SMTP.IsAuthSchemeAdvertised(TAuthenticationType::atPlain))) {
      SMTP.SetAuthenticationType(TAuthenticationType::atLogin);
      if (!State.PasswordCommand.empty()) {
        // The command may ask the user to unlock a keyring: not for a password that would
        // then not be sent.
        SMTP.CheckCredentialsMayBeSent();
        SMTP.Password = RunPasswordCommand(State.PasswordCommand);
      }
      SMTP.Authenticate();
      StatusMemo.InsertAtTop("SMTP Authenticated");
    }
    SMTP.Send(MailMessage);
  } catch (const ENetSMTPPlainAuthRefused& e) {
    failed = true;
    StatusMemo.InsertAtTop(std::string("ERROR: ") + e.what() +
                           " Use a server with TLS, or set AllowPlainAuth=1 for a trusted network.");
  } catch (const std::exception& e) {
    failed = true;
    StatusMemo.InsertAtTop(std::string("ERROR: ") + e.what());
  }
  if (!State.PasswordCommand.empty()) SMTP.Password.clear();
  if (SMTP.Connected()) {
    SMTP.Disconnect();
    if (!failed) StatusMemo.InsertAtTop("Message Sent");
  }
}

}  // namespace tesk
