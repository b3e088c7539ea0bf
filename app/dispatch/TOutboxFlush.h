#pragma once

#include <vector>

#include "app/delivery/TSettleStep.h"
#include "app/dispatch/TDeliveryLedger.h"
#include "app/dispatch/TDispatchContext.h"
#include "app/dispatch/TRunAlert.h"

namespace tesk {

// The mails and pushes waiting in the outbox, sent again at the start of a run's dispatch,
// oldest first, so that a server down for a minute loses no alert: through the server the
// settings name now, each push to its own. Of those waiting for the same recipients only the
// newest goes, and the older ones it stands for move to "failed" once it has gone.
class TOutboxFlush {
 public:
  TOutboxFlush(TDispatchContext& context, TSettleStep& settle, TDeliveryLedger& ledger)
      : context_(context), settle_(settle), ledger_(ledger) {}

  // Before the run's own: the waiting ones that one of the run's own (`own`) would stand for
  // wait for it (see SettleDeferred) rather than go before it.
  void SendQueued(const std::vector<TRunAlert>& own);
  // After the run's own: the waiting ones it went whole for move to "failed"; the others go as
  // they would have before it, or wait behind a newer one.
  void SettleDeferred();

 private:
  // The entries but those `skip` names; `serverReached`: the server was not found down yet.
  void Flush(const std::vector<TOutboxEntry>& entries, const std::vector<bool>& skip, bool serverReached);
  // How a queued mail's attempt ended: whether the server could be reached (the rest may be
  // tried then), whether it took the mail (for some recipients at least), and whether as it was
  // stored rather than in a smaller form.
  struct TAttempt {
    bool ServerReached = true;
    bool Sent = false;
    bool Whole = false;
  };
  TAttempt SendQueuedMail(const TOutboxEntry& entry);
  bool SendQueuedPush(const TOutboxEntry& entry);

  TDispatchContext& context_;
  TSettleStep& settle_;
  TDeliveryLedger& ledger_;
};

}  // namespace tesk
