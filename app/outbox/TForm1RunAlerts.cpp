// The run's own alert, SMS mails and pushes stand for the waiting ones they supersede: after an
// outage, the run that finds the server back with news of its own sends one alert, one SMS mail
// per phone and one push per URL, not its own beside the newest waiting ones. The waiting ones
// wait for it, and move to "failed" only once it went whole to all of their recipients: a run
// whose own alert fails, waits, is held or goes in a smaller form loses none of them.
#include <ctime>
#include <utility>

#include "app/outbox/QueuedMailSupersession.h"
#include "app/run/AppTexts.h"
#include "app/run/TForm1.h"
#include "mail/MailboxSyntax.h"
#include "mail/TNetEMailAddressList.h"

namespace tesk {
namespace {

// The addresses a mail to `text` would go to (see ComposeMail); none when the text cannot be
// parsed, whose send then fails on its own.
std::vector<std::string> MailboxesIn(const std::string& text) {
  TNetEMailAddressList list;
  try {
    list.ReplaceFromText(text);
  } catch (const std::exception&) {
    return {};
  }
  std::vector<std::string> addresses;
  for (const TNetEMailAddressItem& item : list)
    if (IsValidMailbox(item.Address)) addresses.push_back(item.Address);
  return addresses;
}

}  // namespace

TForm1::TRunAlert TForm1::RunAlert(std::string_view kind, std::vector<std::string> recipients, std::string what,
                                   std::string priority) const {
  TRunAlert alert;
  alert.Envelope.Kind = kind;
  alert.Envelope.Recipients = std::move(recipients);
  alert.Envelope.Priority = std::move(priority);
  alert.Envelope.Log = QueuedLogIdentity();
  alert.What = std::move(what);
  return alert;
}

// As Dispatch sends them: the SMS mails and pushes, then the alert mail.
std::vector<TForm1::TRunAlert> TForm1::PlannedAlerts(bool smsDue, bool mailDue) const {
  std::vector<TRunAlert> planned;
  const auto mail = [&](std::string_view kind, const std::string& to) {
    std::vector<std::string> recipients = MailboxesIn(to);
    if (recipients.empty()) return;
    std::string what = RunMailWhat(EditMailSubject.Text(), recipients);
    planned.push_back(RunAlert(kind, std::move(recipients), std::move(what)));
  };
  if (smsDue) {
    mail(kSmsEnvelopeKind, SMSMailTo.Text());
    mail(kSmsEnvelopeKind, SMSMailTo2.Text());
    PlanPushes(planned);
  }
  if (mailDue) mail(kAlertEnvelopeKind, EditMailTo.Text());
  return planned;
}

// The outbox is listed again: another run on another settings file may have sent or moved some
// meanwhile. One that the run's own went whole for, to all its recipients, moves to "failed";
// one that a mail queued by this run stands for waits behind it; the others go now, as the
// outbox's mails would have gone before the run's own.
void TForm1::SettleDeferredMails() {
  const std::set<std::string> deferred = std::exchange(deferred_, {});
  const std::vector<TRunAlert> sent = std::exchange(sentWhole_, {});
  TOutbox outbox = Outbox();
  TOutboxListing listing;
  try {
    listing = outbox.List(std::time(nullptr));
  } catch (const std::exception& e) {
    // They wait, and the next run sends them.
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what(), TStatusKind::Error);
    return;
  }
  for (const TOutboxProblem& problem : listing.Problems)
    StatusMemo.InsertAtTop(UnusableQueuedMailText(problem.Id, problem.Reason, problem.Folder), TStatusKind::Error);
  std::vector<std::size_t> moved(sent.size(), 0);
  std::vector<TOutboxEntry> rest;
  for (TOutboxEntry& entry : listing.Entries) {
    std::size_t by = 0;
    while (by < sent.size() && !Supersedes(sent[by].Envelope, entry.Envelope)) ++by;
    if (deferred.contains(entry.Id) && by < sent.size()) {
      try {
        outbox.GiveUp(entry.Id);
        ++moved[by];
        continue;
      } catch (const std::exception& e) {
        StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what(), TStatusKind::Error);
      }
    }
    rest.push_back(std::move(entry));
  }
  for (std::size_t o = 0; o < sent.size(); ++o)
    if (moved[o] > 0) StatusMemo.InsertAtTop(RunSupersededText(sent[o].What, moved[o], outbox.FailedFolder()));
  std::vector<bool> skip;
  for (const TOutboxEntry& entry : rest) skip.push_back(!deferred.contains(entry.Id));
  FlushQueued(outbox, rest, skip, serverDown_.empty());
}

}  // namespace tesk
