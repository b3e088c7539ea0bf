#pragma once

#include "app/delivery/TDeliveryOutcome.h"
#include "push/PushRequest.h"
#include "push/PushTarget.h"

namespace tesk {

// The road to the push services, beside the mail road: a real one (THttpPushRoad), or a test's
// script.
class TPushRoad {
 public:
  virtual ~TPushRoad() = default;
  // One push to one target; its fate in the vocabulary of every delivery, its recipient the
  // target's masked URL.
  virtual TDeliveryOutcome Push(const TPushTarget& target, const TPushMessage& message) = 0;
};

}  // namespace tesk
