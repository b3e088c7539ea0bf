#pragma once

#include "app/common/StatusLine.h"
#include "app/send/TPushRoad.h"
#include "app/settings/TSettings.h"

namespace tesk {

// Pushes over HTTP(S), with the settings' time limit and certificate check.
class THttpPushRoad : public TPushRoad {
 public:
  THttpPushRoad(const TSettings& settings, TStatusSink& sink) : settings_(settings), sink_(sink) {}
  TDeliveryOutcome Push(const TPushTarget& target, const TPushMessage& message) override;

 private:
  const TSettings& settings_;
  TStatusSink& sink_;
};

}  // namespace tesk
