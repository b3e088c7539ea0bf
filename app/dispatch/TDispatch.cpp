#include "app/dispatch/TDispatch.h"

#include <ctime>
#include <exception>
#include <functional>

#include "app/common/AppTexts.h"
#include "app/common/OneLine.h"
#include "app/dispatch/AwayFile.h"
#include "app/dispatch/PlannedAlerts.h"
#include "app/fit/ReducedAlert.h"
#include "app/outbox/QueuedAlertReduction.h"
#include "app/send/AlertHold.h"
#include "app/send/SenderName.h"
#include "app/send/TAlertSender.h"
#include "mail/InternetDate.h"
#include "mail/MailText.h"
#include "mail/MailboxSyntax.h"
#include "push/PushExceptions.h"
#include "push/PushRequest.h"

namespace tesk {
namespace {

// The new messages an alert keeps for its smaller form: an envelope stays small.
constexpr std::size_t kMaxKeptNewMessages = 64 * 1024;

}  // namespace

TDispatch::TDispatch(TDispatchContext context)
    : context_(std::move(context)),
      settle_(context_.Outbox, context_.Sink, context_.Settings.OutboxMaxMB,
              [this] { return context_.Mail.WriteOptions(); }),
      flush_(context_, settle_, ledger_) {}

// An error that ends a step (a QUIT the server no longer takes, an address text that cannot be
// parsed) goes to the result's errors, and the steps after it still run: their alerts must not
// be lost for it.
TDispatchResult TDispatch::Run() {
  const TSettings& s = context_.Settings;
  const TLogFindings& f = context_.Findings;
  TDispatchResult result;
  const auto step = [&result](const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& e) {
      result.Errors.emplace_back(e.what());
    }
  };
  // An alert that ends in such an error was neither sent nor queued.
  const auto send = [this, &step](const std::string& recipients, const TMailText& body, bool attachLog) {
    step([&] {
      try {
        SendAlertMail(recipients, body, attachLog, TSendKind::Automatic);
      } catch (...) {
        ledger_.AlertLost = true;
        throw;
      }
    });
  };
  const bool smsDue =
      s.AutoSend && f.NewMessageSeen && f.MaxPriority >= s.MinPriSMS && !AwayFileInForce(s.AwayFile, &context_.Sink);
  const bool mailDue = s.AutoSend && f.NewMessageSeen && f.MaxPriority >= s.MinPri;
  // Decided before the waiting mails go: they wait for the run's own alert that stands for
  // them, and a held alert stands for none.
  const bool held = (smsDue || mailDue) && HoldAlert(result);
  if (s.AutoSend)
    step([&] { flush_.SendQueued(held ? std::vector<TRunAlert>{} : PlannedAlerts(s, f, smsDue, mailDue)); });
  if (!held) {
    if (smsDue) {
      send(s.SMSTo, {f.MatchedMessage, {}, 0}, false);
      send(s.SMSTo2, {f.MatchedMessage, {}, 0}, false);
      step([this] { SendPushes(); });
    }
    if (mailDue) send(s.EmailTo, AlertMailText(), true);
    if (!ledger_.Deferred.empty()) step([this] { flush_.SettleDeferred(); });
  }
  result.AlertGiven = ledger_.AlertGiven;
  result.AlertLost = ledger_.AlertLost;
  return result;
}

// With AlertInterval over 0, an alert less than that long after the last one waits (see
// AlertHold.h); the status line says until when. The interval counts from an alert sent or
// queued: a server that is down must not have every run queue another one.
bool TDispatch::HoldAlert(TDispatchResult& result) {
  const TSettings& s = context_.Settings;
  result.AlertTime = std::time(nullptr);
  if (AlertIntervalHoldsNothing(s)) context_.Sink.Report(WarningLine(AlertIntervalHoldsNothingText(s.MinPriStay)));
  const std::optional<std::int64_t> end = AlertHoldEnd(s, context_.Findings.NewMaxPriority, result.AlertTime);
  if (!end) return false;
  result.AlertHeld = true;
  context_.Sink.Report(InfoLine(AlertHeldText(LocalClockText(*end), s.AlertInterval)));
  return true;
}

// The run's own mail as it waits in the outbox: written as it would go on the wire but in the
// form every server takes (8-bit text quoted-printable), since the next run may meet another
// server, or one without 8BITMIME; an alert with its log keeps its new messages, for a smaller
// form should a later server not take it whole.
TDeliveryItem TDispatch::MailItem(bool automatic, const std::function<std::string()>& newMessages) {
  TDeliveryItem item;
  item.MayWait = automatic;
  item.CompleteEnvelope = [this, newMessages](TOutboxEnvelope& envelope) {
    const std::string kept = newMessages();
    envelope.From = mail_.From.Address;
    envelope.Recipients = mail_.Recipients.Addresses();
    envelope.Subject = mail_.Subject;
    envelope.DateHeader = FormatInternetDate(false, mail_.Date);
    envelope.NewMessages = NewestLines(kept, kMaxKeptNewMessages);
    envelope.Kind = DispatchKind(!kept.empty());
    envelope.Log = QueuedLogIdentity(context_.Findings);
  };
  item.WriteMessage = [this](TNetOutputStream& out) {
    TMessageWriteOptions options = context_.Mail.WriteOptions();
    options.EightBitMime = false;
    TMessageWriter(mail_, options).Write(out);
  };
  return item;
}

// Fills the message, sends, and reports. A mail of the dispatch then waits in the outbox for
// the recipients the server did not refuse for good.
void TDispatch::SendAlertMail(const std::string& recipients, const TMailText& body, bool attachLog, TSendKind kind) {
  // An address box left empty asks for no mail: nothing to connect for, and no error.
  if (Trim(recipients).empty()) return;
  const bool automatic = kind == TSendKind::Automatic && !context_.DryRun;
  // The log as this run read it, never opened again by its name.
  const std::string attachment = attachLog && context_.Log ? context_.LogFile : std::string();
  if (const TComposed composed = ComposeMail(recipients, body, !attachment.empty()); composed != TComposed::Ready) {
    // No sender, so no mail can go as the settings stand: neither sent nor waiting, the records
    // stay new and the next run, with the sender set, sends the alert rather than none. (An
    // address that is none is the user's choice of nobody, and is only reported.)
    if (automatic && composed == TComposed::NoSender) ledger_.AlertLost = true;
    return;
  }
  const std::function<std::string()> newMessages = [&body] {
    return body.Pieces ? NewMessagesText(body.Pieces) : body.Text;
  };
  // An alert with its log keeps its new messages in the outbox, for a smaller form.
  const std::function<std::string()> kept = [&] { return attachment.empty() ? std::string() : newMessages(); };
  if (const std::string reason = context_.Mail.CannotSendReason(); !reason.empty()) {
    TDeliveryOutcome refused;
    refused.Fate = TDelivery::Wait;
    refused.Error = reason;
    refused.Recipients = mail_.Recipients.Addresses();
    ledger_.Add(settle_.Settle(MailItem(automatic, kept), refused));
    return;
  }
  if (context_.DryRun) {
    context_.Sink.Report(InfoLine(context_.Mail.WouldSendText(mail_, attachment)));
    return;
  }
  if (automatic && !ledger_.ServerDown.empty()) {
    ledger_.Add(settle_.Queue(MailItem(automatic, kept), {}, ledger_.ServerDown));
    return;
  }

  TAlertFitter fitter(mail_, context_.Log, context_.LogFile, context_.Mail.WriteOptions());
  const std::uint64_t textBytes = body.Pieces ? body.PiecesSize : body.Text.size();
  TAlertFit fit{fitter, newMessages, (attachment.empty() ? 0 : context_.Log->Size()) + textBytes};
  const TDeliveryOutcome outcome = context_.Mail.Send(mail_, attachment.empty() ? nullptr : &fit);
  const TSettled settled = settle_.Settle(MailItem(automatic, kept), outcome);
  ledger_.Add(settled);
  // Whole (not made smaller for the server's limit), it stands for the waiting ones it
  // supersedes, for whom the server took it.
  if (const std::string whole = automatic && outcome.Sent() ? DispatchKind(!attachment.empty()) : std::string();
      !whole.empty())
    ledger_.SentWhole.push_back(
        RunAlert(whole, outcome.Served(), RunMailWhat(mail_.Subject, outcome.Served()), {}, context_.Findings));
  // A server that fails before it takes a command will fail the same way for the next mail.
  if (automatic && outcome.ServerDown()) ledger_.ServerDown = OnOneLine(outcome.Error);
  context_.Mail.Disconnect();
}

// Each mail carries the log once: parts and the content fields the writer derives from them
// are not carried over from an earlier send of the run. The date and the Message-ID are fixed
// here, so that a mail that has to wait in the outbox keeps them. An address that is no
// mailbox (RFC 5321, 4.1.2) never reaches a command line; the other recipients still get the
// mail.
TDispatch::TComposed TDispatch::ComposeMail(const std::string& recipients, const TMailText& body, bool attachLog) {
  mail_.Parts.Clear();
  mail_.ContentType.clear();
  mail_.CharSet.clear();
  mail_.ContentTransferEncoding.clear();
  SetSender(mail_.From, context_.Settings.EmailFrom);
  mail_.Recipients.ReplaceFromText(recipients);
  mail_.Subject = context_.Settings.EmailSubj;
  if (body.Pieces) {
    mail_.Body.clear();
    mail_.BodyPieces = body.Pieces;
  } else {
    mail_.BodyPieces = nullptr;
    mail_.SetBodyText(body.Text);
  }
  if (attachLog) mail_.Parts.AddAttachment(context_.LogFile, context_.Log);
  mail_.Date = std::time(nullptr);
  mail_.MessageId = NewMessageId(context_.Mail.MessageIdDomain(), mail_.From.Address);

  bool usable = true;
  if (mail_.From.Address.empty()) {
    context_.Sink.Report(ErrorLine(std::string(kEmailFromEmpty)));
    usable = false;
  } else if (!IsValidMailbox(mail_.From.Address)) {
    context_.Sink.Report(ErrorLine(NotAMailAddressText(mail_.From.Address)));
    usable = false;
  }
  for (int i = mail_.Recipients.Count() - 1; i >= 0; --i) {
    if (IsValidMailbox(mail_.Recipients[i].Address)) continue;
    context_.Sink.Report(ErrorLine(NotAMailAddressText(mail_.Recipients[i].Address)));
    mail_.Recipients.Delete(i);
  }
  if (!usable) return TComposed::NoSender;
  return mail_.Recipients.Empty() ? TComposed::NoRecipients : TComposed::Ready;
}

// An alert stands for older ones only while it is whole: the message list as its body (a form
// made smaller for a server's limit holds only this run's new messages) and the log.
std::string TDispatch::DispatchKind(bool newMessages) const {
  const bool wholeList = static_cast<bool>(mail_.BodyPieces);
  if (wholeList && !mail_.Parts.Empty()) return std::string(kAlertEnvelopeKind);
  if (!wholeList && mail_.Parts.Empty() && !newMessages) return std::string(kSmsEnvelopeKind);
  return {};
}

// Push notifications beside the SMS mails: every PushTo URL gets the SMS text, titled with the
// mail's subject. A push the server may take later waits in the outbox like a mail; the outbox
// keeps the target's URL masked and finds its secrets again in PushTo when it goes.
void TDispatch::SendPushes() {
  const TSettings& s = context_.Settings;
  const TLogFindings& f = context_.Findings;
  const std::vector<std::string_view> urls = SplitPushList(s.PushTo);
  if (urls.empty()) return;
  TPushMessage message;
  message.Title = s.EmailSubj;
  message.Text = f.MatchedMessage.empty() ? PushWithoutMatchText(f.MaxPriority) : f.MatchedMessage;
  message.Urgent = f.MaxPriority >= s.MinPriStay;
  message.NewestMessageTime = f.LastMessageTime;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    try {
      Push(ParsePushTarget(urls[i]), message);
    } catch (const EPushUrlError& e) {
      // A URL that cannot be read is the settings' fault: no later run would do better. It is
      // named by its place in PushTo: where the parse stopped, any part may be a secret's.
      context_.Sink.Report(ErrorLine(PushUrlNotValidText(i + 1, KnownPushScheme(urls[i]), e.what())));
    }
  }
}

// The text as the message file; the rest, and the target's URL without its secrets, in the
// envelope. The host is named again when the push goes.
void TDispatch::Push(const TPushTarget& target, const TPushMessage& message) {
  if (context_.DryRun) {
    context_.Sink.Report(InfoLine(WouldPushText(target.Name(), message.Title, message.Urgent, message.Text)));
    return;
  }
  TDeliveryItem item;
  item.Kind = TDeliveryItem::TKind::Push;
  item.Name = target.Name();
  item.Envelope.Kind = kPushEnvelopeKind;
  item.Envelope.Recipients = {target.MaskedUrl()};
  item.Envelope.Subject = message.Title;
  item.Envelope.DateHeader = IsoTimeUtc(message.NewestMessageTime);
  item.Envelope.Priority = PushPriority(message.Urgent);
  item.Envelope.Log = QueuedLogIdentity(context_.Findings);
  item.WriteMessage = [&message](TNetOutputStream& out) { out.Write(message.Text); };
  const TDeliveryOutcome outcome = context_.Pushes.Push(target, message);
  ledger_.Add(settle_.Settle(item, outcome));
  if (outcome.Sent())
    ledger_.SentWhole.push_back(RunAlert(kPushEnvelopeKind, {target.MaskedUrl()}, RunPushWhat(target.Name()),
                                         PushPriority(message.Urgent), context_.Findings));
}

}  // namespace tesk
