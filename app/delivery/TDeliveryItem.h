#pragma once

#include <functional>
#include <string>

#include "app/outbox/OutboxEnvelope.h"
#include "app/outbox/TOutbox.h"
#include "net/TNetOutputStream.h"

namespace tesk {

// One thing a run delivers, as the settle step decides about it: the run's own alert mail, SMS
// mail or push, or one waiting in the outbox.
struct TDeliveryItem {
  enum class TKind { Mail, Push };
  TKind Kind = TKind::Mail;
  // One waiting in the outbox: its entry. None for the run's own.
  const TOutboxEntry* Queued = nullptr;
  // The run's own: whether it may wait in the outbox for a later run (the dispatch's), or is
  // only reported (the user's own send, the user is there).
  bool MayWait = true;
  // The run's own: the envelope it waits with (its recipients are set when it is queued), and
  // its message as the outbox file holds it.
  TOutboxEnvelope Envelope;
  // Fills in the rest of the envelope as the item stands when it is queued (a mail made
  // smaller for a server's limit is queued as it is now); may be empty.
  std::function<void(TOutboxEnvelope&)> CompleteEnvelope;
  std::function<void(TNetOutputStream&)> WriteMessage;
  // A push: its target's name, secrets masked.
  std::string Name;

  bool IsPush() const { return Kind == TKind::Push; }
};

}  // namespace tesk
