#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/common/StatusLine.h"
#include "app/delivery/TDeliveryItem.h"
#include "app/delivery/TDeliveryOutcome.h"
#include "app/outbox/TOutbox.h"
#include "mail/TMessageWriter.h"

namespace tesk {

// What became of an item once settled.
struct TSettled {
  bool Sent = false;   // the server has it, for some recipients at least
  bool Given = false;  // the run's own, sent or waiting: this run gave its alert
  bool Lost = false;   // the run's own, neither sent nor waiting: the next run must try again
};

// The one place that decides what follows a delivery's outcome, for mails and pushes, the run's
// own and the queued ones alike: which status lines say so, and what the outbox keeps. Whoever
// the server refused for now waits (the run's own is queued for them, a queued one keeps them
// and records the failure); whoever it refused for good is reported; a queued one that nobody
// waits for any more leaves the outbox, into "failed" when it was not sent.
class TSettleStep {
 public:
  // `options`: how the run's mails are written now, for the older alerts a queued one reduces.
  TSettleStep(TOutbox& outbox, TStatusSink& sink, std::int32_t outboxMaxMB,
              std::function<TMessageWriteOptions()> options)
      : outbox_(outbox), sink_(sink), outboxMaxMB_(outboxMaxMB), options_(std::move(options)) {}

  TSettled Settle(const TDeliveryItem& item, const TDeliveryOutcome& outcome);
  // The run's own, queued without a try (the server already failed in this run) for
  // `recipients` (empty: all of the envelope's), with `reason` as its last error.
  TSettled Queue(const TDeliveryItem& item, std::vector<std::string> recipients, const std::string& reason);

 private:
  TSettled SettleOwn(const TDeliveryItem& item, const TDeliveryOutcome& outcome);
  void SettleQueued(const TDeliveryItem& item, const TDeliveryOutcome& outcome);
  // The lines of a delivery that went out: the recipients refused while the server took it for
  // the others, and what was asked for but not offered.
  void ReportServed(const TDeliveryOutcome& outcome, bool mayWait, bool loginWarning);
  TStatusLine FailureLine(const TDeliveryItem& item, const TDeliveryOutcome& outcome, bool waits) const;

  TOutbox& outbox_;
  TStatusSink& sink_;
  std::int32_t outboxMaxMB_;
  std::function<TMessageWriteOptions()> options_;
};

// Why a delivery waits: the failure of the whole, or the first refusal for now of one of its
// recipients.
std::string WaitReason(const TDeliveryOutcome& outcome);

}  // namespace tesk
