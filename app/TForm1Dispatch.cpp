// The alert dispatch and the one road into mail sending, SendAlertMail.
#include <exception>

#include "app/MailHost.h"
#include "app/TForm1.h"
#include "app/TSettings.h"
#include "platform/FileExists.h"

namespace tesk {
namespace {

constexpr int kSmtpPort = 25;
constexpr int kSubmissionPort = 587;  // UseAltPort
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
  const MailHost server = ParseMailHost(EditMailHost.Text(), State.UseAltPort ? kSubmissionPort : kSmtpPort);
  SMTP.Host = server.Host;
  SMTP.Port = server.Port;
  SMTP.ReadTimeout = State.ReadTimeout;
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
    SMTP.Password = State.Password;
    SMTP.Username = State.UserName;
  }
  if (attachLog && FileExists(LogFileName.Text())) MailMessage.Parts.AddAttachment(LogFileName.Text());

  bool failed = false;
  try {
    if (State.UseAuthentication && State.PasswordNotPrivate) {
      // No connection is made: the mail would go out unauthenticated or not at all, and the
      // user must learn why.
      StatusMemo.InsertAtTop(PasswordNotPrivateText(State.SettingsFileName));
      return;
    }
    SMTP.Connect(kConnectTimeoutMs);
    if (State.UseAuthentication && SMTP.IsAuthSchemeAdvertised(TAuthenticationType::atLogin)) {
      SMTP.SetAuthenticationType(TAuthenticationType::atLogin);
      SMTP.Authenticate();
      StatusMemo.InsertAtTop("SMTP Authenticated");
    }
    SMTP.Send(MailMessage);
  } catch (const std::exception& e) {
    failed = true;
    StatusMemo.InsertAtTop(std::string("ERROR: ") + e.what());
  }
  if (SMTP.Connected()) {
    SMTP.Disconnect();
    if (!failed) StatusMemo.InsertAtTop("Message Sent");
  }
}

}  // namespace tesk
