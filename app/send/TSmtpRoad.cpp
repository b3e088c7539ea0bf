#include "app/send/TSmtpRoad.h"

#include <algorithm>

#include "app/common/AppTexts.h"
#include "app/send/AuthMethod.h"
#include "app/send/MailHost.h"
#include "app/send/PasswordCommand.h"
#include "app/send/TAlertSender.h"
#include "mail/TNetMessage.h"
#include "net/MachineName.h"
#include "platform/WipeString.h"

namespace tesk {

TSmtpRoad::TSmtpRoad(const TSettings& settings, const std::string& passwordRefused, TStatusSink& sink,
                     std::function<void()> holdsSecret)
    : settings_(settings), passwordRefused_(passwordRefused), sink_(sink), holdsSecret_(std::move(holdsSecret)) {}

// Not with a TLS setting that names no mode (a mistyped wish for encryption must not go out in
// plain text), nor when the login's password may not be used: the mail would go out
// unauthenticated or not at all, and the user must learn why.
std::string TSmtpRoad::CannotSendReason() {
  if (!ParseTLSSetting(settings_.TLS)) return UnknownTLSSettingText(settings_.TLS);
  if (settings_.UseAuthentication && !passwordRefused_.empty()) return passwordRefused_;
  if (settings_.UseAuthentication && !ParseAuthMethod(settings_.AuthMethod))
    return UnknownAuthMethodText(settings_.AuthMethod);
  return {};
}

// The server, its port and how it is reached, the limits, and the login.
void TSmtpRoad::Configure(std::optional<TTLSMode> tls) {
  const MailHost server = ParseMailHost(settings_.EmailHost, DefaultMailPort(settings_.UseAltPort, tls));
  smtp_.Host = server.Host;
  smtp_.Port = server.Port;
  smtp_.ReadTimeout = settings_.ReadTimeout;
  smtp_.MailTimeout = settings_.MailTimeout;
  smtp_.HeloName = settings_.HeloName;
  if (tls) smtp_.TLSMode = *tls;
  smtp_.TLSVerify = settings_.TLSVerify;
  smtp_.AllowPlainAuth = settings_.AllowPlainAuth;
  if (settings_.UseAuthentication) smtp_.Username = settings_.UserName;
}

// As AuthMethod says (see ChooseLogin). The password, or the token of an OAuth login, comes
// from PasswordCommand at every login: such tokens live about an hour.
void TSmtpRoad::LogIn() {
  if (!settings_.UseAuthentication ||
      !ChooseLogin(smtp_, ParseAuthMethod(settings_.AuthMethod).value_or(TAuthMethod::Auto)))
    return;
  // The client holds the password for the login alone (the road wipes it however the send
  // ends); the run keeps its one copy in its settings for the logins still to come.
  WipeString(smtp_.Password);
  if (!settings_.PasswordCommand.empty()) {
    // The command may ask the user to unlock a keyring: not for a password that would then
    // not be sent.
    smtp_.CheckCredentialsMayBeSent();
    if (holdsSecret_) holdsSecret_();
    smtp_.Password = RunPasswordCommand(settings_.PasswordCommand, PasswordCommandLimit());
  } else {
    smtp_.Password = settings_.Password;
  }
  smtp_.Authenticate();
  WipeString(smtp_.Password);
  sink_.Report(InfoLine(std::string(kAuthenticated)));
}

// The sender lives until Disconnect: the connection stays open after a send the server took,
// so that the caller records that the mail went before a QUIT that may fail.
// A command that does not answer holds the run and its lock no longer than the mail may take:
// within ReadTimeout, as a reply, and within what is left of MailTimeout; a minute at most.
std::chrono::milliseconds TSmtpRoad::PasswordCommandLimit() const {
  std::chrono::milliseconds limit = kPasswordCommandLimit;
  if (settings_.ReadTimeout > 0) limit = std::min(limit, std::chrono::milliseconds(settings_.ReadTimeout));
  if (const int left = smtp_.MailTimeLeft(); left >= 0) limit = std::min(limit, std::chrono::milliseconds(left));
  return limit;
}

TAlertSender& TSmtpRoad::Sender(std::optional<TTLSMode> tls) {
  sender_.reset();
  sender_ = std::make_unique<TAlertSender>(
      smtp_, TSendRoad{[this, tls](TNetSMTP&) { Configure(tls); }, [this](TNetSMTP&) { LogIn(); },
                       [this](std::string_view text, TStatusKind kind) {
                         sink_.Report({kind, std::string(text)});
                       },
                       settings_.UseAuthentication});
  return *sender_;
}

const std::string& TSmtpRoad::MessageIdDomain() {
  if (!messageIdDomain_)
    messageIdDomain_ =
        IsFullyQualifiedDomainName(settings_.HeloName) ? settings_.HeloName : FullyQualifiedMachineName();
  return *messageIdDomain_;
}

std::string TSmtpRoad::WouldSendText(const TNetMessage& message, const std::string& attachment) {
  Configure(ParseTLSSetting(settings_.TLS));
  return tesk::WouldSendText(smtp_.Host, smtp_.Port, settings_.TLS, HeloNameText(settings_.HeloName, MessageIdDomain()),
                             settings_.UseAuthentication ? settings_.UserName : std::string(), message, attachment);
}

TDeliveryOutcome TSmtpRoad::Send(TNetMessage& message, TAlertFit* fit) {
  return Sender(ParseTLSSetting(settings_.TLS)).Send(message, fit);
}

TDeliveryOutcome TSmtpRoad::SendFile(const std::string& sender, const std::vector<std::string>& recipients,
                                     const std::string& path, std::uint64_t size, const TSmallerForm& smaller) {
  std::uint64_t reducedTo = 0;
  std::function<TNetMessage&(std::uint64_t)> form;
  if (smaller)
    form = [this, &smaller, &reducedTo](std::uint64_t limit) -> TNetMessage& {
      reducedTo = limit;
      TMessageWriteOptions options = smtp_.WriteOptions();
      options.EightBitMime = smtp_.EightBitMimeAdvertised();
      return smaller(limit, options);
    };
  TDeliveryOutcome outcome = Sender(ParseTLSSetting(settings_.TLS)).SendFile(sender, recipients, path, size, form);
  outcome.ReducedTo = reducedTo;
  return outcome;
}

void TSmtpRoad::Disconnect() { sender_.reset(); }

TSmtpRoad::~TSmtpRoad() = default;

}  // namespace tesk
