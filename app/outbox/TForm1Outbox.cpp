// The outbox: the dispatch's mails that could not be sent wait on disk and go out, oldest
// first, at the start of a later run's dispatch, so that a server down for a minute loses no
// alert.
#include <ctime>
#include <set>

#include "app/run/AppTexts.h"
#include "app/send/MailHost.h"
#include "app/outbox/QueuedAlertReduction.h"
#include "app/outbox/QueuedMailSupersession.h"
#include "app/send/SendFailure.h"
#include "app/send/TAlertSender.h"
#include "app/run/TForm1.h"
#include "mail/InternetDate.h"
#include "mail/TNetMessage.h"

namespace tesk {
namespace {

// The new messages an alert keeps for its smaller form: an envelope stays small.
constexpr std::size_t kMaxKeptNewMessages = 64 * 1024;

std::vector<std::string> AddressesOf(const TNetEMailAddressList& list) {
  std::vector<std::string> addresses;
  for (const TNetEMailAddressItem& item : list) addresses.push_back(item.Address);
  return addresses;
}

}  // namespace

TOutbox TForm1::Outbox() const {
  return TOutbox(OutboxFolderFor(State.SettingsFileName, State.Outbox), {State.OutboxMaxAge, State.OutboxMaxMB});
}

std::string TForm1::QueuedLogIdentity() const {
  if (State.LogSize < 0) return {};
  return LogIdentityText({State.LogFileDevice, State.LogFileInode, State.LogSize, State.LogFileHead});
}

// The mail as composed, written as it would go on the wire but in the form every server takes
// (8-bit text quoted-printable): the next run may meet another server, or one without 8BITMIME.
// Only the dispatch's mails are queued: the alert mail, its message list and the log; an SMS
// mail, one message as its text.
void TForm1::QueueMail(const std::string& error, std::vector<std::string> recipients,
                       const std::string& newMessages) {
  const std::int64_t now = std::time(nullptr);
  TOutboxEnvelope envelope;
  envelope.From = MailMessage.From.Address;
  envelope.Recipients = recipients.empty() ? AddressesOf(MailMessage.Recipients) : std::move(recipients);
  envelope.FirstFailure = now;
  envelope.LastAttempt = now;
  envelope.Attempts = 1;
  envelope.LastError = error;
  envelope.Subject = MailMessage.Subject;
  envelope.DateHeader = FormatInternetDate(false, MailMessage.Date);
  envelope.NewMessages = NewestLines(newMessages, kMaxKeptNewMessages);
  envelope.Kind = DispatchKind(!newMessages.empty());
  envelope.Log = QueuedLogIdentity();
  std::string id;
  try {
    TMessageWriteOptions options = SMTP.WriteOptions();
    options.EightBitMime = false;
    id = Outbox().Enqueue(envelope, [&](TNetOutputStream& out) { TMessageWriter(MailMessage, options).Write(out); });
  } catch (const std::exception& e) {
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what(), TStatusKind::Error);
    alertLost_ = true;
    return;
  }
  alertGiven_ = true;
  StatusMemo.InsertAtTop(QueuedForNextRunText(envelope.Subject, envelope.Recipients, error));
  if (envelope.Kind == kAlertEnvelopeKind) ReduceOlderAlerts(envelope, id);
}

// An alert stands for older ones only while it is whole: the message list as its body (a form
// made smaller for a server's limit holds only this run's new messages) and the log.
std::string TForm1::DispatchKind(bool newMessages) const {
  const bool wholeList = static_cast<bool>(MailMessage.BodyPieces);
  if (wholeList && !MailMessage.Parts.Empty()) return std::string(kAlertEnvelopeKind);
  if (!wholeList && MailMessage.Parts.Empty() && !newMessages) return std::string(kSmsEnvelopeKind);
  return {};
}

// Only once the new alert is on disk whole: until then the older ones are all there is. Each
// is rewritten in place (see TOutbox::ReplaceMessage), so that a crash leaves it whole in the
// one form or the other; its Subject, Date and Message-ID stay. The outbox may be another
// run's just now: the reduction then waits for a later alert.
void TForm1::ReduceOlderAlerts(const TOutboxEnvelope& newest, const std::string& newestId) {
  TOutbox outbox = Outbox();
  try {
    for (const TOutboxEntry& older : outbox.Peek().Entries) {
      if (older.Id >= newestId || older.Envelope.NewMessages.empty() || !Supersedes(newest, older.Envelope)) continue;
      TNetMessage reduced;
      ComposeSupersededQueuedAlert(reduced, older.Envelope, MessageIdOfFile(older.MessagePath));
      TMessageWriteOptions options = SMTP.WriteOptions();
      options.EightBitMime = false;
      TMessageWriter writer(reduced, options);
      if (writer.Size() >= older.MessageSize) continue;  // reduced already, or no bigger than its messages
      outbox.ReplaceMessage(older.Id, [&](TNetOutputStream& out) { writer.Write(out); });
    }
  } catch (const EOutboxError&) {
    // Held by another run, or a mail gone meanwhile: each older alert is still whole.
    return;
  }
  // The bound holds after the run's alert too, not only until the next run.
  try {
    ApplyOutboxLimits(outbox, outbox.Peek().Entries);
  } catch (const EOutboxError& e) {
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what(), TStatusKind::Error);
  }
}

// Before the run's own mails, through the server the settings name now. Once the server has
// failed at connect, TLS or greeting, the rest wait for the next run; the pushes among them
// still go, each to its own server. The outbox's limits apply after the retries, and only to
// mails tried since they were queued: a mail that the server, back now, takes is not given up
// before it is tried.
//
// The run's own alert, SMS mails and pushes (`own`) are newer than all that waits: the waiting
// ones that one of them would stand for wait for it (see SettleDeferredMails) rather than go
// before it, so that the run after an outage that has news of its own sends one of each too.
void TForm1::SendQueuedMails(const std::vector<TRunAlert>& own) {
  TOutbox outbox = Outbox();
  TOutboxListing listing;
  try {
    listing = State.DryRun ? outbox.Peek() : outbox.List(std::time(nullptr));
  } catch (const std::exception& e) {
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what(), TStatusKind::Error);
    return;
  }
  for (const TOutboxProblem& problem : listing.Problems)
    StatusMemo.InsertAtTop(UnusableQueuedMailText(problem.Id, problem.Reason, problem.Folder), TStatusKind::Error);
  const std::vector<TOutboxEntry>& entries = listing.Entries;
  std::vector<TOutboxEnvelope> ownEnvelopes;
  for (const TRunAlert& alert : own) ownEnvelopes.push_back(alert.Envelope);
  const std::vector<bool> forOwn = WaitingForOwn(entries, ownEnvelopes);
  if (State.DryRun) {
    // Each waiting one counted once, for the first of the run's own that stands for it.
    std::vector<std::size_t> count(own.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!forOwn[i]) continue;
      for (std::size_t o = 0; o < own.size(); ++o) {
        if (!Supersedes(own[o].Envelope, entries[i].Envelope)) continue;
        ++count[o];
        break;
      }
    }
    for (std::size_t o = 0; o < own.size(); ++o)
      if (count[o] > 0) StatusMemo.InsertAtTop(WouldRunSupersedeText(own[o].What, count[o], outbox.FailedFolder()));
  } else {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (forOwn[i]) deferred_.insert(entries[i].Id);
  }
  FlushQueued(outbox, entries, forOwn, true);
  if (State.DryRun) return;
  ApplyOutboxLimits(outbox, entries);
}

// Of the alerts, SMS mails and pushes waiting for the same recipients, only the newest goes: it
// tells them all that the older ones would (see Supersedes). Once it has gone, the older ones
// move to "failed"; while it waits, they wait with it, and the bound may give them up.
void TForm1::FlushQueued(TOutbox& outbox, const std::vector<TOutboxEntry>& entries, const std::vector<bool>& skip,
                         bool serverReached) {
  const std::vector<std::size_t> supersededBy = SupersedingEntries(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TOutboxEntry& entry = entries[i];
    if (skip[i] || supersededBy[i] != kNotSuperseded) continue;
    std::vector<const TOutboxEntry*> older;
    for (std::size_t j = 0; j < i; ++j)
      if (supersededBy[j] == i) older.push_back(&entries[j]);
    const TOutboxEnvelope& e = entry.Envelope;
    bool sent = false;
    if (IsQueuedPush(e)) {
      sent = SendQueuedPush(outbox, entry);
    } else if (State.DryRun) {
      StatusMemo.InsertAtTop(WouldSendQueuedText(e.DateHeader, e.Subject, e.Recipients));
    } else if (serverReached) {
      const TQueuedAttempt attempt = SendQueuedMail(outbox, entry);
      serverReached = attempt.ServerReached;
      sent = attempt.Whole;
      // In the smaller form it carries only its own new messages: each older one goes too,
      // made as small as its own by the reduction when it was queued.
      if (attempt.Sent && !attempt.Whole) {
        for (const TOutboxEntry* one : older)
          if (serverReached) serverReached = SendQueuedMail(outbox, *one).ServerReached;
        continue;
      }
    }
    if (older.empty()) continue;
    if (State.DryRun) {
      StatusMemo.InsertAtTop(WouldSupersedeQueuedText(IsQueuedPush(e) ? QueuedPushWhat(e.DateHeader, e.Recipients.front())
                                                                       : QueuedMailWhat(e.DateHeader, e.Subject, e.Recipients),
                                                      older.size() + 1, outbox.FailedFolder()));
    } else if (sent) {
      MoveSuperseded(outbox, entry, older);
    }
  }
}

// The limits give up only what was tried again in vain, or what a newer one waiting carries
// (its line says so, and is no error: nothing is lost); never the newest alert waiting for its
// recipients, which carries them all. `listed`: the queued mails as the run found them.
void TForm1::ApplyOutboxLimits(TOutbox& outbox, const std::vector<TOutboxEntry>& listed) {
  const std::vector<std::size_t> supersededBy = SupersedingEntries(listed);
  std::set<std::string> superseded;
  std::set<std::string> newestAlerts;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (supersededBy[i] != kNotSuperseded) superseded.insert(listed[i].Id);
    if (IsNewestAlert(listed, i)) newestAlerts.insert(listed[i].Id);
  }
  TOutboxListing listing;
  try {
    listing = outbox.ApplyLimits(std::time(nullptr), [&](const TOutboxEntry& entry) {
      return (entry.Envelope.Attempts > 1 || superseded.contains(entry.Id)) && !newestAlerts.contains(entry.Id);
    });
  } catch (const std::exception& e) {
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what(), TStatusKind::Error);
    return;
  }
  const auto what = [](const TOutboxEntry& entry) {
    const TOutboxEnvelope& e = entry.Envelope;
    return e.Recipients.empty() ? "mail " + entry.Id
           : IsQueuedPush(e)    ? QueuedPushWhat(e.DateHeader, e.Recipients.front())
                                : QueuedMailWhat(e.DateHeader, e.Subject, e.Recipients);
  };
  for (const TOutboxEntry& gone : listing.GaveUp) {
    const TOutboxEnvelope& e = gone.Envelope;
    if (superseded.contains(gone.Id)) {
      StatusMemo.InsertAtTop(MovedSupersededText(what(gone), outbox.FailedFolder()));
      continue;
    }
    StatusMemo.InsertAtTop(IsQueuedPush(e) ? GaveUpQueuedPushText(e.DateHeader, e.Recipients.front(), e.LastError)
                                           : GaveUpQueuedMailText(e.DateHeader, e.Subject, e.LastError),
                           TStatusKind::Error);
  }
  for (const TOutboxEntry& gone : listing.Deleted)
    StatusMemo.InsertAtTop(DeletedFromFailedText(what(gone), outbox.FailedFolder(), State.OutboxMaxMB),
                           TStatusKind::Warning);
  for (const TOutboxProblem& problem : listing.Problems)
    StatusMemo.InsertAtTop(UnusableQueuedMailText(problem.Id, problem.Reason, problem.Folder), TStatusKind::Error);
}

// Not deleted: "failed" keeps them, within the outbox's bound. One that cannot be moved waits
// on, and the next run tries again.
void TForm1::MoveSuperseded(TOutbox& outbox, const TOutboxEntry& head, const std::vector<const TOutboxEntry*>& older) {
  std::size_t moved = 0;
  for (const TOutboxEntry* entry : older) {
    try {
      outbox.GiveUp(entry->Id);
      ++moved;
    } catch (const std::exception& e) {
      StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what(), TStatusKind::Error);
    }
  }
  if (moved == 0) return;
  const TOutboxEnvelope& e = head.Envelope;
  StatusMemo.InsertAtTop(SupersededQueuedText(IsQueuedPush(e) ? QueuedPushWhat(e.DateHeader, e.Recipients.front())
                                                              : QueuedMailWhat(e.DateHeader, e.Subject, e.Recipients),
                                              moved + 1, outbox.FailedFolder()));
}

// One queued mail; the server not reached when it cannot be reached or will not take the
// login, and the rest must wait.
TForm1::TQueuedAttempt TForm1::SendQueuedMail(TOutbox& outbox, const TOutboxEntry& entry) {
  const std::optional<TTLSMode> tls = ParseTLSSetting(State.TLS);
  if (!CannotSendReason(tls.has_value()).empty()) return {false, false};  // the run's own mails say why
  TAlertSender sender = Sender(tls);
  // A mail too big for this server goes in a smaller form, with its Date and Message-ID: an
  // alert is never given up for its size. One without new messages to send instead goes as a
  // notice, and the full mail is kept in "failed".
  TNetMessage reduced;
  std::uint64_t reducedTo = 0;
  const bool notice = entry.Envelope.NewMessages.empty();
  const auto smaller = [&](std::uint64_t limit) -> TNetMessage& {
    reducedTo = limit;
    TMessageWriteOptions options = SMTP.WriteOptions();
    options.EightBitMime = SMTP.EightBitMimeAdvertised();
    ComposeReducedQueuedAlert(reduced, entry.Envelope, entry.Envelope.Recipients, MessageIdOfFile(entry.MessagePath),
                              limit, notice ? outbox.FailedFolder() : std::string(), options);
    return reduced;
  };
  const TSendOutcome outcome =
      sender.SendFile(entry.Envelope.From, entry.Envelope.Recipients, entry.MessagePath, entry.MessageSize, smaller);
  const std::string error = OnOneLine(outcome.Error);
  // Once the server has the mail, it leaves the queue before a QUIT that the server may no
  // longer take. Whoever was refused for now waits with the mail; whoever was refused for
  // good is reported, and a mail nobody waits for any more moves to "failed".
  const std::vector<std::string> waiting = outcome.Waiting();
  if (!outcome.Sent())
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + outcome.Error,
                           waiting.empty() ? TStatusKind::Error : TStatusKind::MailWaits);
  try {
    if (outcome.Sent() && reducedTo > 0 && notice && waiting.empty()) {
      outbox.GiveUp(entry.Id);
    } else if (outcome.Sent()) {
      outbox.UpdateRecipients(entry.Id, waiting);
    } else if (waiting.empty()) {
      outbox.GiveUp(entry.Id);
      StatusMemo.InsertAtTop(GaveUpQueuedMailText(entry.Envelope.DateHeader, entry.Envelope.Subject, error),
                             TStatusKind::Error);
    } else {
      if (waiting != entry.Envelope.Recipients) outbox.UpdateRecipients(entry.Id, waiting);
      outbox.RecordFailure(entry.Id, error, std::time(nullptr));
    }
  } catch (const std::exception& e) {
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what(), TStatusKind::Error);
  }
  if (outcome.Sent()) {
    if (reducedTo > 0)
      StatusMemo.InsertAtTop(AlertReducedText(reducedTo, QueuedAlertReducedText(entry.Envelope.DateHeader,
                                                                              notice ? outbox.FailedFolder() : "")));
    ReportSent(outcome, false, true);
    StatusMemo.InsertAtTop(SentQueuedMailText(entry.Envelope.DateHeader, entry.Envelope.Subject, outcome.Served()));
  }
  sender.Disconnect();
  if (outcome.ServerDown()) serverDown_ = error;
  return {outcome.Sent() || outcome.Stage == TSendStage::Send, outcome.Sent(), outcome.Sent() && reducedTo == 0};
}

}  // namespace tesk
