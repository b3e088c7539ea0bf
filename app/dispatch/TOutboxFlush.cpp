#include "app/dispatch/TOutboxFlush.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <utility>

#include "app/common/AppTexts.h"
#include "app/common/OneLine.h"
#include "app/dispatch/PlannedAlerts.h"
#include "app/outbox/QueuedAlertReduction.h"
#include "app/outbox/QueuedMailSupersession.h"
#include "app/outbox/TOutboxUpkeep.h"
#include "mail/TNetMessage.h"
#include "platform/ReadRegularFile.h"
#include "push/PushExceptions.h"
#include "push/PushTarget.h"

namespace tesk {
namespace {

// A queued push's text is a log message: far below this.
constexpr std::size_t kMaxQueuedPushText = 1024 * 1024;

// The log as this run read it, held open, for the waiting alerts queued while it was small.
TRunLog RunLogOf(const TDispatchContext& context) {
  return TRunLog(ParseLogIdentity(QueuedLogIdentity(context.Findings)), context.Log);
}

// A waiting mail that a setting keeps from the server (said once for the run, see SendQueued).
void ReportKept(TStatusSink& sink, const TOutboxEntry& entry) {
  sink.Report({TStatusKind::SettingsError, QueuedMailKeptText(QueuedWhat(entry.Envelope))});
}

bool AnyMail(const std::vector<TOutboxEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const TOutboxEntry& e) { return !IsQueuedPush(e.Envelope); });
}

bool AnyMail(const std::vector<TRunAlert>& own) {
  return std::any_of(own.begin(), own.end(), [](const TRunAlert& a) { return !IsQueuedPush(a.Envelope); });
}

// The outbox's lock for one step of the run, let go when the step ends however it ends.
struct TOutboxLockHeld {
  TOutbox& outbox;
  ~TOutboxLockHeld() { outbox.ReleaseLock(); }
};

}  // namespace

// Once the server has failed at connect, TLS or greeting, the rest wait for the next run; the
// pushes among them still go, each to its own server. The outbox's limits apply after the
// retries, and only to mails tried since they were queued: a mail that the server, back now,
// takes is not given up before it is tried.
void TOutboxFlush::SendQueued(const std::vector<TRunAlert>& own) {
  TOutbox& outbox = context_.Outbox;
  const TOutboxLockHeld held(outbox);
  TOutboxUpkeep upkeep(outbox, context_.Sink, context_.Settings.OutboxMaxMB);
  TOutboxListing listing;
  try {
    listing = context_.DryRun ? outbox.Peek() : outbox.List(std::time(nullptr));
  } catch (const std::exception& e) {
    context_.Sink.Report(ErrorLine(e.what()));
    return;
  }
  upkeep.ReportProblems(listing.Problems);
  const std::vector<TOutboxEntry>& entries = listing.Entries;
  // A setting that keeps every mail from the server is said once, before the mails it keeps:
  // the waiting ones, each named where it would have gone, and the run's own, which wait too.
  // Its kind makes the run fail (EX_CONFIG): no later run sends them until the settings change.
  if (const std::string reason = context_.Mail.CannotSendReason();
      !reason.empty() && (AnyMail(entries) || AnyMail(own)))
    context_.Sink.Report({TStatusKind::SettingsError, SettingsKeepMailsText(reason)});
  const TRunLog runLog = RunLogOf(context_);
  std::vector<TOutboxEnvelope> ownEnvelopes;
  for (const TRunAlert& alert : own) ownEnvelopes.push_back(alert.Envelope);
  const std::vector<bool> forOwn = WaitingForOwn(entries, ownEnvelopes, &runLog);
  if (context_.DryRun) {
    // Each waiting one counted once, for the first of the run's own that stands for it.
    std::vector<std::size_t> count(own.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!forOwn[i]) continue;
      for (std::size_t o = 0; o < own.size(); ++o) {
        if (!Supersedes(own[o].Envelope, entries[i].Envelope, &runLog)) continue;
        ++count[o];
        break;
      }
    }
    for (std::size_t o = 0; o < own.size(); ++o)
      if (count[o] > 0)
        context_.Sink.Report(InfoLine(WouldRunSupersedeText(own[o].What, count[o], outbox.FailedFolder())));
  } else {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (forOwn[i]) ledger_.Deferred.insert(entries[i].Id);
  }
  Flush(entries, forOwn, true);
  if (!context_.DryRun) upkeep.ApplyLimits(entries);
}

// Of the alerts, SMS mails and pushes waiting for the same recipients, only the newest goes: it
// tells them all that the older ones would (see Supersedes). Once it has gone, the older ones
// move to "failed"; while it waits, they wait with it, and the bound may give them up.
void TOutboxFlush::Flush(const std::vector<TOutboxEntry>& entries, const std::vector<bool>& skip, bool serverReached) {
  TOutbox& outbox = context_.Outbox;
  const TRunLog runLog = RunLogOf(context_);
  const std::vector<std::size_t> supersededBy = SupersedingEntries(entries, &runLog);
  const bool settingsKeepMails = !context_.Mail.CannotSendReason().empty();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TOutboxEntry& entry = entries[i];
    if (skip[i]) continue;
    const TOutboxEnvelope& e = entry.Envelope;
    if (settingsKeepMails && !IsQueuedPush(e)) {
      // Each one named, those that a newer one stands for too: they all wait. None is tried, so
      // no attempt counts, and OutboxMaxAge gives up none for the settings' fault.
      ReportKept(context_.Sink, entry);
      continue;
    }
    if (supersededBy[i] != kNotSuperseded) continue;
    std::vector<const TOutboxEntry*> older;
    for (std::size_t j = 0; j < i; ++j)
      if (supersededBy[j] == i) older.push_back(&entries[j]);
    bool sent = false;
    if (IsQueuedPush(e)) {
      sent = SendQueuedPush(entry);
    } else if (context_.DryRun) {
      context_.Sink.Report(InfoLine(WouldSendQueuedText(e.DateHeader, e.Subject, e.Recipients)));
    } else if (serverReached) {
      const TAttempt attempt = SendQueuedMail(entry);
      serverReached = attempt.ServerReached;
      sent = attempt.Whole;
      // In the smaller form it carries only its own new messages: each older one goes too,
      // made as small as its own by the reduction when it was queued.
      if (attempt.Sent && !attempt.Whole) {
        for (const TOutboxEntry* one : older)
          if (serverReached) serverReached = SendQueuedMail(*one).ServerReached;
        continue;
      }
    }
    if (older.empty()) continue;
    if (context_.DryRun) {
      context_.Sink.Report(InfoLine(WouldSupersedeQueuedText(QueuedWhat(e), older.size() + 1, outbox.FailedFolder())));
    } else if (sent) {
      TOutboxUpkeep(outbox, context_.Sink, context_.Settings.OutboxMaxMB).MoveSuperseded(entry, older);
    }
  }
}

// One queued mail; the server not reached when it cannot be reached or will not take the
// login, and the rest must wait.
TOutboxFlush::TAttempt TOutboxFlush::SendQueuedMail(const TOutboxEntry& entry) {
  if (!context_.Mail.CannotSendReason().empty()) {  // Flush names them before; never one in silence
    ReportKept(context_.Sink, entry);
    return {false, false, false};
  }
  // A mail too big for this server goes in a smaller form, with its Date and Message-ID: an
  // alert is never given up for its size. One without new messages to send instead goes as a
  // notice, and the full mail is kept in "failed".
  TNetMessage reduced;
  const bool notice = entry.Envelope.NewMessages.empty();
  const TSmallerForm smaller = [&](std::uint64_t limit, const TMessageWriteOptions& options) -> TNetMessage& {
    ComposeReducedQueuedAlert(reduced, entry.Envelope, entry.Envelope.Recipients, MessageIdOfFile(entry.MessagePath),
                              limit, notice ? context_.Outbox.FailedFolder() : std::string(), options);
    return reduced;
  };
  const TDeliveryOutcome outcome = context_.Mail.SendFile(entry.Envelope.From, entry.Envelope.Recipients,
                                                          entry.MessagePath, entry.MessageSize, smaller);
  TDeliveryItem item;
  item.Queued = &entry;
  settle_.Settle(item, outcome);
  context_.Mail.Disconnect();
  if (outcome.ServerDown()) ledger_.ServerDown = OnOneLine(outcome.Error);
  return {outcome.Sent() || outcome.Stage == TSendStage::Send, outcome.Sent(),
          outcome.Sent() && outcome.ReducedTo == 0};
}

// One waiting push, to the PushTo URL that masks to the one it was queued for: the secrets were
// never written to the outbox. The envelope's URL is masked again as this version masks, for
// one that an earlier version wrote showing more (a json webhook's only path segment). True
// when the push went.
bool TOutboxFlush::SendQueuedPush(const TOutboxEntry& entry) {
  const TOutboxEnvelope& envelope = entry.Envelope;
  const std::string masked = MaskedPushText(envelope.Recipients.front());
  std::optional<TPushTarget> target;
  for (const std::string_view url : SplitPushList(context_.Settings.PushTo)) {
    try {
      TPushTarget candidate = ParsePushTarget(url);
      if (candidate.MaskedUrl() != masked) continue;
      target = std::move(candidate);
      break;
    } catch (const EPushUrlError&) {
      // reported by the run's own pushes
    }
  }
  const std::string name = target ? target->Name() : masked;
  if (context_.DryRun) {
    context_.Sink.Report(InfoLine(WouldSendQueuedPushText(envelope.DateHeader, name)));
    return false;
  }
  TDeliveryOutcome outcome;
  if (!target) {
    outcome.Fate = TDelivery::Wait;
    outcome.Error = std::string(kPushTargetGone);
    outcome.Recipients = {masked};
  } else {
    const TFileContents text = ReadRegularFile(entry.MessagePath, kMaxQueuedPushText, false);
    if (text.status != TFileContents::Status::Read) {
      context_.Sink.Report(
          ErrorLine(UnusableQueuedMailText(entry.Id, "its message cannot be read", context_.Outbox.Folder())));
      return false;
    }
    TPushMessage message;
    message.Title = envelope.Subject;
    message.Text = text.data;
    message.Urgent = envelope.Priority == kUrgentPush;
    // The time as queued; a text that is none gives 0 rather than a guess.
    std::tm tm{};
    if (::strptime(envelope.DateHeader.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) != nullptr)
      message.NewestMessageTime = ::timegm(&tm);
    outcome = context_.Pushes.Push(*target, message);
  }
  TDeliveryItem item;
  item.Kind = TDeliveryItem::TKind::Push;
  item.Queued = &entry;
  item.Name = name;
  settle_.Settle(item, outcome);
  return outcome.Sent();
}

// The outbox is listed again: another run on another settings file may have sent or moved some
// meanwhile. One that the run's own went whole for, to all its recipients, moves to "failed";
// one that a mail queued by this run stands for waits behind it; the others go now, as the
// outbox's mails would have gone before the run's own.
void TOutboxFlush::SettleDeferred() {
  const std::set<std::string> deferred = std::exchange(ledger_.Deferred, {});
  const std::vector<TRunAlert> sent = std::exchange(ledger_.SentWhole, {});
  TOutbox& outbox = context_.Outbox;
  const TOutboxLockHeld held(outbox);
  TOutboxListing listing;
  try {
    listing = outbox.List(std::time(nullptr));
  } catch (const std::exception& e) {
    // They wait, and the next run sends them.
    context_.Sink.Report(ErrorLine(e.what()));
    return;
  }
  TOutboxUpkeep(outbox, context_.Sink, context_.Settings.OutboxMaxMB).ReportProblems(listing.Problems);
  std::vector<std::size_t> moved(sent.size(), 0);
  std::vector<TOutboxEntry> rest;
  const TRunLog runLog = RunLogOf(context_);
  for (TOutboxEntry& entry : listing.Entries) {
    std::size_t by = 0;
    while (by < sent.size() && !Supersedes(sent[by].Envelope, entry.Envelope, &runLog)) ++by;
    if (deferred.contains(entry.Id) && by < sent.size()) {
      try {
        outbox.GiveUp(entry.Id);
        ++moved[by];
        continue;
      } catch (const std::exception& e) {
        context_.Sink.Report(ErrorLine(e.what()));
      }
    }
    rest.push_back(std::move(entry));
  }
  for (std::size_t o = 0; o < sent.size(); ++o)
    if (moved[o] > 0) context_.Sink.Report(InfoLine(RunSupersededText(sent[o].What, moved[o], outbox.FailedFolder())));
  std::vector<bool> skip;
  for (const TOutboxEntry& entry : rest) skip.push_back(!deferred.contains(entry.Id));
  Flush(rest, skip, ledger_.ServerDown.empty());
}

}  // namespace tesk
