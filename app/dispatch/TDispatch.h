#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/TextPieces.h"
#include "app/delivery/TSettleStep.h"
#include "app/dispatch/TDeliveryLedger.h"
#include "app/dispatch/TDispatchContext.h"
#include "app/dispatch/TOutboxFlush.h"
#include "mail/TNetMessage.h"

namespace tesk {

// What the dispatch of a run came to.
struct TDispatchResult {
  bool AlertGiven = false;  // an automatic alert was sent or queued, at AlertTime
  bool AlertLost = false;   // an automatic mail or push was neither sent nor queued
  bool AlertHeld = false;   // the alert waits for AlertInterval: its records must stay new
  std::int64_t AlertTime = 0;
  // Errors that ended a step; the steps after it still ran.
  std::vector<std::string> Errors;
};

// The deliveries of a run once the log has been read: the mails and pushes still waiting from
// earlier runs, the SMS mails and the pushes, then the alert mail, each under its own
// conditions, and what the outbox keeps of them. Everything it works with comes in the context.
class TDispatch {
 public:
  explicit TDispatch(TDispatchContext context);

  TDispatchResult Run();

  // A mail's text: a plain text (the SMS mails'), or the message list in pieces (the alert
  // mail's, however long the log).
  struct TMailText {
    std::string Text;
    TTextPieces Pieces;
    std::size_t PiecesSize = 0;
  };
  // Whether a failed mail waits in the outbox for the next run (the dispatch's mails) or is
  // only reported (the "Send Email" button's: the user is there).
  enum class TSendKind { Automatic, ByHand };
  // The one road into mail sending; the outcome is reported as status lines. An error while
  // filling in (an address text that cannot be parsed) passes to the caller.
  void SendAlertMail(const std::string& recipients, const TMailText& body, bool attachLog, TSendKind kind);
  // The alert mail to EmailTo with the message list and the log.
  TMailText AlertMailText() const {
    return {{}, context_.Messages, context_.MessagesSize ? context_.MessagesSize() : 0};
  }

 private:
  bool HoldAlert(TDispatchResult& result);
  void SendPushes();
  void Push(const TPushTarget& target, const TPushMessage& message);
  // Whether the mail as composed can go: not without a valid sender, nor with nobody left.
  enum class TComposed { Ready, NoSender, NoRecipients };
  TComposed ComposeMail(const std::string& recipients, const TMailText& body, bool attachLog);
  // The envelope kind of the mail as composed or sent (see TOutboxEnvelope::Kind).
  std::string DispatchKind(bool newMessages) const;
  // The mail as composed, as the settle step queues it; `newMessages`: the alert's, kept for a
  // smaller form.
  TDeliveryItem MailItem(bool automatic, const std::function<std::string()>& newMessages);

  TDispatchContext context_;
  TDeliveryLedger ledger_;
  TSettleStep settle_;
  TOutboxFlush flush_;
  // The message, reused by every send of the run.
  TNetMessage mail_;
};

}  // namespace tesk
