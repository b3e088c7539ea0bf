/*
 * Turns the outcome of one delivery into status lines and outbox changes. An item without an
 * outbox entry is reported and, if it may wait, queued for the recipients still waiting; one with
 * an entry has that entry narrowed, kept or given up. Both paths take the waiting recipients from
 * the outcome and report to the same sink. An exception from storing or updating an entry becomes
 * an error line.
 */
#include "app/delivery/TSettleStep.h"

#include <ctime>

#include "app/common/AppTexts.h"
#include "app/common/OneLine.h"
#include "app/outbox/TOutboxUpkeep.h"

namespace tesk {

std::string WaitReason(const TDeliveryOutcome& outcome) {
  if (!outcome.Sent() && outcome.Fate == TDelivery::Wait && outcome.Refused.empty()) return outcome.Error;
  // A mail that was sent can still wait for one recipient, and Error is empty then, so the first
  // refusal for now supplies the reason.
  for (const TRecipientFate& refusal : outcome.Refused)
    if (refusal.Fate == TDelivery::Wait) return refusal.Text;
  return outcome.Error;
}

TSettled TSettleStep::Settle(const TDeliveryItem& item, const TDeliveryOutcome& outcome) {
  if (item.Queued == nullptr) return SettleOwn(item, outcome);
  SettleQueued(item, outcome);
  return {outcome.Sent(), false, false};
}

TStatusLine TSettleStep::FailureLine(const TDeliveryItem& item, const TDeliveryOutcome& outcome, bool waits) const {
  const TStatusKind kind = waits ? TStatusKind::MailWaits : TStatusKind::Error;
  if (!item.IsPush()) return {kind, outcome.Error};
  // A queued push without a name is shown by its envelope's first recipient, so that list must not
  // be empty.
  const std::string& name =
      item.Queued != nullptr && item.Name.empty() ? item.Queued->Envelope.Recipients.front() : item.Name;
  return {kind, PushErrorText(name, outcome.Error)};
}

void TSettleStep::ReportServed(const TDeliveryOutcome& outcome, bool mayWait, bool loginWarning) {
  // When the item may not wait, even a refusal for now is a plain error, because no later run will
  // try it again.
  for (const TRecipientFate& refusal : outcome.Refused)
    sink_.Report({mayWait && refusal.Fate == TDelivery::Wait ? TStatusKind::MailWaits : TStatusKind::Error,
                  RecipientRefusedText(refusal.Address, refusal.Text)});
  if (loginWarning && outcome.LoginNotOffered) sink_.Report(WarningLine(std::string(kNoLoginOffered)));
  if (outcome.StartTlsNotOffered) sink_.Report(WarningLine(std::string(kNoStartTlsOffered)));
}

// The run's own: reported, and kept in the outbox for whom the server did not refuse for good,
// and for them alone: the others have it.
TSettled TSettleStep::SettleOwn(const TDeliveryItem& item, const TDeliveryOutcome& outcome) {
  TSettled settled;
  // An empty list here does two things below: the failure is shown as an error rather than as
  // waiting, and nothing is queued.
  const std::vector<std::string> waiting = item.MayWait ? outcome.Waiting() : std::vector<std::string>{};
  if (outcome.Sent()) {
    settled.Sent = true;
    settled.Given = item.MayWait;
    if (item.IsPush()) {
      sink_.Report(InfoLine(PushSentText(item.Name)));
    } else {
      ReportServed(outcome, item.MayWait, true);
      sink_.Report(InfoLine(std::string(kMessageSent)));
    }
  } else {
    sink_.Report(FailureLine(item, outcome, !waiting.empty()));
  }
  if (waiting.empty()) return settled;
  const TSettled queued = Queue(item, waiting, OnOneLine(WaitReason(outcome)));
  // A mail sent to a, with b refused for now, stays Given even if queuing it for b fails; Lost
  // then records that failure.
  settled.Given = settled.Given || queued.Given;
  settled.Lost = queued.Lost;
  return settled;
}

TSettled TSettleStep::Queue(const TDeliveryItem& item, std::vector<std::string> recipients, const std::string& reason) {
  const std::int64_t now = std::time(nullptr);
  TOutboxEnvelope envelope = item.Envelope;
  // Runs before the recipients and failure fields are set, so those override whatever it writes to
  // them.
  if (item.CompleteEnvelope) item.CompleteEnvelope(envelope);
  if (!recipients.empty()) envelope.Recipients = std::move(recipients);
  envelope.FirstFailure = now;
  envelope.LastAttempt = now;
  // The delivery that just failed counts as the first attempt.
  envelope.Attempts = 1;
  envelope.LastError = reason;
  std::string id;
  try {
    id = outbox_.Enqueue(envelope, item.WriteMessage);
  } catch (const std::exception& e) {
    sink_.Report(ErrorLine(e.what()));
    return {false, false, true};
  }
  sink_.Report(InfoLine(item.IsPush() ? QueuedPushText(item.Name, reason)
                                      : QueuedForNextRunText(envelope.Subject, envelope.Recipients, reason)));
  // Needs the id of the new entry, so it comes after Enqueue has succeeded.
  if (envelope.Kind == kAlertEnvelopeKind)
    TOutboxUpkeep(outbox_, sink_, outboxMaxMB_).ReduceOlderAlerts(envelope, id, options_());
  outbox_.ReleaseLock();
  return {false, true, false};
}

// One that waited: once the server has it, it leaves the queue (before a QUIT that the server
// may no longer take). Whoever was refused for now waits with it; whoever was refused for good
// is reported, and one nobody waits for any more moves to "failed".
void TSettleStep::SettleQueued(const TDeliveryItem& item, const TDeliveryOutcome& outcome) {
  const TOutboxEntry& entry = *item.Queued;
  // Refers into the queued entry, which must outlive the outbox calls because the reports after
  // them still read it.
  const TOutboxEnvelope& e = entry.Envelope;
  const std::string name = item.Name.empty() && item.IsPush() ? e.Recipients.front() : item.Name;
  const std::vector<std::string> waiting = outcome.Waiting();
  const std::string error = OnOneLine(outcome.Error);
  // One too big for this server that had no new messages of its own went as a notice: the
  // full one is kept in "failed".
  const bool notice = !item.IsPush() && e.NewMessages.empty();
  if (!outcome.Sent()) sink_.Report(FailureLine(item, outcome, !waiting.empty()));
  try {
    if (outcome.Sent() && outcome.ReducedTo > 0 && notice && waiting.empty()) {
      outbox_.GiveUp(entry.Id);
    } else if (outcome.Sent()) {
      // The list is empty when nobody is left waiting.
      outbox_.UpdateRecipients(entry.Id, waiting);
    } else if (waiting.empty()) {
      outbox_.GiveUp(entry.Id);
      sink_.Report(ErrorLine(item.IsPush() ? GaveUpQueuedPushText(e.DateHeader, name, error)
                                           : GaveUpQueuedMailText(e.DateHeader, e.Subject, error)));
    } else {
      // With a and b queued and b refused for good, the entry is narrowed to a before the failure
      // is recorded; an unchanged list is not written again.
      if (waiting != e.Recipients) outbox_.UpdateRecipients(entry.Id, waiting);
      outbox_.RecordFailure(entry.Id, error, std::time(nullptr));
    }
  } catch (const std::exception& x) {
    // A failed outbox change does not end the step: a mail the server took is still reported as
    // sent below.
    sink_.Report(ErrorLine(x.what()));
  }
  if (!outcome.Sent()) return;
  if (item.IsPush()) {
    sink_.Report(InfoLine(SentQueuedPushText(e.DateHeader, name)));
    return;
  }
  if (outcome.ReducedTo > 0)
    sink_.Report(InfoLine(AlertReducedText(
        outcome.ReducedTo, QueuedAlertReducedText(e.DateHeader, notice ? outbox_.FailedFolder() : ""))));
  // The missing login offer is not warned about for queued mail, while refusals for now still show
  // as waiting.
  ReportServed(outcome, true, false);
  sink_.Report(InfoLine(SentQueuedMailText(e.DateHeader, e.Subject, outcome.Served())));
}

}  // namespace tesk
