#include "app/outbox/TOutboxUpkeep.h"

#include <ctime>
#include <set>

#include "app/common/AppTexts.h"
#include "app/outbox/QueuedAlertReduction.h"
#include "app/outbox/QueuedMailSupersession.h"
#include "mail/TNetMessage.h"

namespace tesk {

std::string QueuedWhat(const TOutboxEnvelope& e) {
  return IsQueuedPush(e) ? QueuedPushWhat(e.DateHeader, e.Recipients.front())
                         : QueuedMailWhat(e.DateHeader, e.Subject, e.Recipients);
}

void TOutboxUpkeep::ReportProblems(const std::vector<TOutboxProblem>& problems) {
  for (const TOutboxProblem& problem : problems)
    sink_.Report(ErrorLine(UnusableQueuedMailText(problem.Id, problem.Reason, problem.Folder)));
}

// Only once the new alert is on disk whole: until then the older ones are all there is. Each
// is rewritten in place (see TOutbox::ReplaceMessage), so that a crash leaves it whole in the
// one form or the other; its Subject, Date and Message-ID stay. The outbox may be another
// run's just now: the reduction then waits for a later alert.
void TOutboxUpkeep::ReduceOlderAlerts(const TOutboxEnvelope& newest, const std::string& newestId,
                                      TMessageWriteOptions options) {
  options.EightBitMime = false;
  try {
    for (const TOutboxEntry& older : outbox_.Peek().Entries) {
      if (older.Id >= newestId || older.Envelope.NewMessages.empty() || !Supersedes(newest, older.Envelope)) continue;
      TNetMessage reduced;
      ComposeSupersededQueuedAlert(reduced, older.Envelope, MessageIdOfFile(older.MessagePath));
      TMessageWriter writer(reduced, options);
      if (writer.Size() >= older.MessageSize) continue;  // reduced already, or no bigger than its messages
      outbox_.ReplaceMessage(older.Id, [&](TNetOutputStream& out) { writer.Write(out); });
    }
  } catch (const EOutboxError&) {
    // Held by another run, or a mail gone meanwhile: each older alert is still whole.
    return;
  }
  // The bound holds after the run's alert too, not only until the next run.
  try {
    ApplyLimits(outbox_.Peek().Entries);
  } catch (const EOutboxError& e) {
    sink_.Report(ErrorLine(e.what()));
  }
}

// The limits give up only what was tried again in vain, or what a newer one waiting carries
// (its line says so, and is no error: nothing is lost); never the newest alert waiting for its
// recipients, which carries them all.
void TOutboxUpkeep::ApplyLimits(const std::vector<TOutboxEntry>& listed) {
  const std::vector<std::size_t> supersededBy = SupersedingEntries(listed);
  std::set<std::string> superseded;
  std::set<std::string> newestAlerts;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (supersededBy[i] != kNotSuperseded) superseded.insert(listed[i].Id);
    if (IsNewestAlert(listed, i)) newestAlerts.insert(listed[i].Id);
  }
  TOutboxListing listing;
  try {
    listing = outbox_.ApplyLimits(std::time(nullptr), [&](const TOutboxEntry& entry) {
      return (entry.Envelope.Attempts > 1 || superseded.contains(entry.Id)) && !newestAlerts.contains(entry.Id);
    });
  } catch (const std::exception& e) {
    sink_.Report(ErrorLine(e.what()));
    return;
  }
  const auto what = [](const TOutboxEntry& entry) {
    return entry.Envelope.Recipients.empty() ? "mail " + entry.Id : QueuedWhat(entry.Envelope);
  };
  for (const TOutboxEntry& gone : listing.GaveUp) {
    const TOutboxEnvelope& e = gone.Envelope;
    if (superseded.contains(gone.Id)) {
      sink_.Report(InfoLine(MovedSupersededText(what(gone), outbox_.FailedFolder())));
      continue;
    }
    sink_.Report(ErrorLine(IsQueuedPush(e) ? GaveUpQueuedPushText(e.DateHeader, e.Recipients.front(), e.LastError)
                                           : GaveUpQueuedMailText(e.DateHeader, e.Subject, e.LastError)));
  }
  for (const TOutboxEntry& gone : listing.Deleted)
    sink_.Report(WarningLine(DeletedFromFailedText(what(gone), outbox_.FailedFolder(), maxMB_)));
  ReportProblems(listing.Problems);
}

// Not deleted: "failed" keeps them, within the outbox's bound. One that cannot be moved waits
// on, and the next run tries again.
void TOutboxUpkeep::MoveSuperseded(const TOutboxEntry& head, const std::vector<const TOutboxEntry*>& older) {
  std::size_t moved = 0;
  for (const TOutboxEntry* entry : older) {
    try {
      outbox_.GiveUp(entry->Id);
      ++moved;
    } catch (const std::exception& e) {
      sink_.Report(ErrorLine(e.what()));
    }
  }
  if (moved == 0) return;
  sink_.Report(InfoLine(SupersededQueuedText(QueuedWhat(head.Envelope), moved + 1, outbox_.FailedFolder())));
}

}  // namespace tesk
