#include "app/send/TAlertSender.h"

#include <algorithm>
#include <exception>

#include "app/common/AppTexts.h"
#include "app/delivery/DeliveryPolicy.h"
#include "mail/TNetMessage.h"
#include "platform/WipeString.h"
#include "smtp/SmtpExceptions.h"

namespace tesk {
namespace {

// A failure's text with what the user must change, after the reply's own lines.
std::string WithAdvice(std::string text, const std::string& advice) {
  if (advice.empty()) return text;
  if (!text.empty() && !text.ends_with('\n')) text += ' ';
  return text + advice;
}

TAlertForm Smaller(TAlertForm form) {
  return form == TAlertForm::NewMessagesOnly ? form : static_cast<TAlertForm>(static_cast<int>(form) + 1);
}

}  // namespace

void TAlertSender::Note(std::string_view text, TStatusKind kind) const {
  if (road_.Note) road_.Note(text, kind);
}

void TAlertSender::Disconnect() {
  try {
    if (smtp_.Connected()) smtp_.Disconnect();
  } catch (const std::exception&) {
    // The mail was taken or its failure reported; a failed QUIT adds nothing to either.
  }
}

template <typename Transfer>
TDeliveryOutcome TAlertSender::Run(std::vector<std::string> recipients, std::uint64_t contentBytes, Transfer transfer) {
  TDeliveryOutcome outcome;
  outcome.Recipients = std::move(recipients);
  road_.Configure(smtp_);
  const auto refusals = [&] {
    for (const TRecipientRefusal& refusal : smtp_.RefusedRecipients()) {
      const std::string advice = AdviceForReply(refusal.Code, refusal.Text);
      outcome.Refused.push_back({refusal.Address, refusal.Code, WithAdvice(refusal.Text, advice),
                                 DeliveryOfReply(TSendStage::Send, refusal.Code, refusal.Text, true)});
    }
  };
  try {
    smtp_.Connect(kConnectTimeoutMs);
    if (smtp_.Encrypted() && !smtp_.TLSVerify) Note(kCertificateNotVerified, TStatusKind::Warning);
    // MailTimeout grows by a second for every megabyte the mail holds.
    if (smtp_.MailTimeout > 0)
      smtp_.ExtendMailTimeout(static_cast<int>(std::min<std::uint64_t>(contentBytes >> 20, 1u << 20) * 1000));
    outcome.Stage = TSendStage::Login;
    if (road_.LogIn) road_.LogIn(smtp_);
    outcome.Stage = TSendStage::Send;
    transfer();
  } catch (const std::exception& e) {
    WipeString(smtp_.Password);
    outcome.Fate = DeliveryOfFailure(outcome.Stage, e);
    std::string advice;
    if (const auto* reply = dynamic_cast<const ENetProtocolReplyError*>(&e); reply != nullptr) {
      advice = AdviceForReply(reply->ReplyCode, reply->what());
      // Every recipient refused: the mail waits for those refused for now.
      if (outcome.Stage == TSendStage::Send) refusals();
      if (std::any_of(outcome.Refused.begin(), outcome.Refused.end(),
                      [](const TRecipientFate& r) { return r.Fate == TDelivery::Wait; }))
        outcome.Fate = TDelivery::Wait;
    }
    if (dynamic_cast<const ENetSMTPPlainAuthRefused*>(&e) != nullptr) advice = std::string(kPlainAuthAdvice).substr(1);
    // An alert is never given up for its size: with no smaller form left, it waits.
    if (outcome.Fate == TDelivery::Smaller) outcome.Fate = TDelivery::Wait;
    outcome.Error = WithAdvice(e.what(), advice);
    Disconnect();
    return outcome;
  }
  WipeString(smtp_.Password);
  refusals();
  outcome.LoginNotOffered = road_.LoginWanted && !smtp_.AuthenticationDone();
  outcome.StartTlsNotOffered = smtp_.TLSMode == TTLSMode::tlsAuto && !smtp_.Encrypted();
  return outcome;
}

void TAlertSender::Fit(TAlertFit& fit, std::uint64_t limit, TAlertForm from) {
  const std::string leftOut = fit.Fitter.FitTo(limit, fit.NewMessages ? fit.NewMessages() : std::string(), from);
  if (!leftOut.empty()) Note(AlertReducedText(limit, leftOut), TStatusKind::Information);
}

TDeliveryOutcome TAlertSender::Send(TNetMessage& message, TAlertFit* fit) {
  return Run(message.Recipients.Addresses(), fit != nullptr ? fit->ContentBytes : 0, [&] {
    if (fit == nullptr) {
      smtp_.Send(message);
      return;
    }
    // A server that announces its limit (RFC 1870) gets an alert that fits it, rather than one
    // it would refuse after the upload; one that refuses it for its size all the same gets the
    // next smaller form, on the same connection.
    fit->Fitter.SetEightBitMime(smtp_.EightBitMimeAdvertised());
    std::uint64_t limit = smtp_.SizeAdvertised() ? smtp_.SizeLimit() : 0;
    if (limit > 0) Fit(*fit, limit, TAlertForm::Full);
    for (;;) {
      try {
        smtp_.Send(message);
        return;
      } catch (const std::exception& e) {
        if (DeliveryOfFailure(TSendStage::Send, e) != TDelivery::Smaller ||
            fit->Fitter.Form() == TAlertForm::NewMessagesOnly)
          throw;
        // A server without a limit of its own, or one that counts more than it said, refused
        // this size: the next form must be smaller than it.
        const std::uint64_t refused = fit->Fitter.Size();
        if (limit == 0 || RoomUnder(limit) >= refused) limit = refused;
        Fit(*fit, limit, Smaller(fit->Fitter.Form()));
      }
    }
  });
}

TDeliveryOutcome TAlertSender::SendFile(const std::string& sender, const std::vector<std::string>& recipients,
                                        const std::string& path, std::uint64_t size,
                                        const std::function<TNetMessage&(std::uint64_t limit)>& smaller) {
  return Run(recipients, size, [&] {
    try {
      smtp_.SendFile(sender, recipients, path);
    } catch (const std::exception& e) {
      if (!smaller || DeliveryOfFailure(TSendStage::Send, e) != TDelivery::Smaller) throw;
      // The limit the server announced, or, when it counted more than it said or said nothing,
      // the size it refused.
      const std::uint64_t announced = smtp_.SizeAdvertised() ? smtp_.SizeLimit() : 0;
      smtp_.Send(smaller(announced > 0 && announced < size ? announced : size));
    }
  });
}

}  // namespace tesk
