#pragma once

#include <string>
#include <vector>

#include "app/common/StatusLine.h"
#include "app/outbox/TOutbox.h"
#include "mail/TMessageWriter.h"

namespace tesk {

// What a run does to the outbox besides sending from it, each with its status lines: the
// limits, the supersession of older alerts and mails, and the unusable entries it met.
class TOutboxUpkeep {
 public:
  TOutboxUpkeep(TOutbox& outbox, TStatusSink& sink, std::int32_t maxMB) : outbox_(outbox), sink_(sink), maxMB_(maxMB) {}

  // The entries a listing could not use.
  void ReportProblems(const std::vector<TOutboxProblem>& problems);
  // A new alert queued (`newestId`): the older ones it carries become as small as their own new
  // messages, written as `options` says; then the limits apply.
  void ReduceOlderAlerts(const TOutboxEnvelope& newest, const std::string& newestId, TMessageWriteOptions options);
  // TOutbox::ApplyLimits with what this program may give up, and the run's lines. `listed`: the
  // queued mails as the run found them.
  void ApplyLimits(const std::vector<TOutboxEntry>& listed);
  // The mails that `head` supersedes move to "failed", with the run's line.
  void MoveSuperseded(const TOutboxEntry& head, const std::vector<const TOutboxEntry*>& older);

 private:
  TOutbox& outbox_;
  TStatusSink& sink_;
  std::int32_t maxMB_;
};

// How a status line names a waiting mail or push.
std::string QueuedWhat(const TOutboxEnvelope& envelope);

}  // namespace tesk
