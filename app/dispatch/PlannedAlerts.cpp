// The run's own alert, SMS mails and pushes stand for the waiting ones they supersede: after an
// outage, the run that finds the server back with news of its own sends one alert, one SMS mail
// per phone and one push per URL, not its own beside the newest waiting ones. The waiting ones
// wait for it, and move to "failed" only once it went whole to all of their recipients: a run
// whose own alert fails, waits, is held or goes in a smaller form loses none of them.
#include "app/dispatch/PlannedAlerts.h"

#include <utility>

#include "app/common/AppTexts.h"
#include "app/outbox/QueuedMailSupersession.h"
#include "mail/MailboxSyntax.h"
#include "mail/TNetEMailAddressList.h"
#include "push/PushExceptions.h"
#include "push/PushTarget.h"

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

std::string QueuedLogIdentity(const TLogFindings& f) {
  if (f.LogSize < 0) return {};
  return LogIdentityText({f.LogFileDevice, f.LogFileInode, f.LogSize, f.LogFileHead});
}

TRunAlert RunAlert(std::string_view kind, std::vector<std::string> recipients, std::string what, std::string priority,
                   const TLogFindings& findings) {
  TRunAlert alert;
  alert.Envelope.Kind = kind;
  alert.Envelope.Recipients = std::move(recipients);
  alert.Envelope.Priority = std::move(priority);
  alert.Envelope.Log = QueuedLogIdentity(findings);
  alert.What = std::move(what);
  return alert;
}

std::vector<TRunAlert> PlannedAlerts(const TSettings& settings, const TLogFindings& findings, bool smsDue,
                                     bool mailDue) {
  std::vector<TRunAlert> planned;
  const auto mail = [&](std::string_view kind, const std::string& to) {
    std::vector<std::string> recipients = MailboxesIn(to);
    if (recipients.empty()) return;
    std::string what = RunMailWhat(settings.EmailSubj, recipients);
    planned.push_back(RunAlert(kind, std::move(recipients), std::move(what), {}, findings));
  };
  if (smsDue) {
    mail(kSmsEnvelopeKind, settings.SMSTo);
    mail(kSmsEnvelopeKind, settings.SMSTo2);
    for (const std::string_view url : SplitPushList(settings.PushTo)) {
      try {
        const TPushTarget target = ParsePushTarget(url);
        planned.push_back(RunAlert(kPushEnvelopeKind, {target.MaskedUrl()}, RunPushWhat(target.Name()),
                                   PushPriority(findings.MaxPriority >= settings.MinPriStay), findings));
      } catch (const EPushUrlError&) {
        // reported by the push itself
      }
    }
  }
  if (mailDue) mail(kAlertEnvelopeKind, settings.EmailTo);
  return planned;
}

}  // namespace tesk
