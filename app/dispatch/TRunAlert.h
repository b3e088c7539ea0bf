#pragma once

#include <string>
#include <vector>

#include "app/outbox/OutboxEnvelope.h"

namespace tesk {

// The run's own alert mail, SMS mail or push as it stands for waiting ones: the envelope it
// would have (kind, recipients, log, push priority) and how a status line names it.
struct TRunAlert {
  TOutboxEnvelope Envelope;
  std::string What;
};

}  // namespace tesk
