// Push notifications beside the SMS mails: every PushTo URL gets the SMS text, titled with the
// mail's subject. A push the server may take later waits in the outbox like a mail; the
// outbox keeps the target's URL masked and finds its secrets again in PushTo when it goes.
#include <ctime>
#include <optional>

#include "app/run/AppTexts.h"
#include "app/run/TForm1.h"
#include "net/MachineName.h"
#include "platform/ReadRegularFile.h"
#include "push/PushExceptions.h"

namespace tesk {
namespace {

// A queued push's text is a log message: far below this.
constexpr std::size_t kMaxQueuedPushText = 1024 * 1024;

constexpr std::string_view kUrgent = "urgent";
constexpr std::string_view kHigh = "high";

std::string MachineHostName() {
  try {
    return SystemMachineNames().HostName();
  } catch (const std::exception&) {
    return {};
  }
}

std::string PushPriority(bool urgent) { return std::string(urgent ? kUrgent : kHigh); }

}  // namespace

TPushOptions TForm1::PushOptions() const { return {State.ReadTimeout, State.TLSVerify}; }

// As SendPushes will send them: a URL that cannot be read sends nothing.
void TForm1::PlanPushes(std::vector<TRunAlert>& planned) const {
  for (const std::string_view url : SplitPushList(State.PushTo)) {
    try {
      const TPushTarget target = ParsePushTarget(url);
      planned.push_back(RunAlert(kPushEnvelopeKind, {target.MaskedUrl()}, RunPushWhat(target.Name()),
                                 PushPriority(State.MaxPriority >= State.MinPriStay)));
    } catch (const EPushUrlError&) {
      // reported by the push itself
    }
  }
}

void TForm1::SendPushes() {
  const std::vector<std::string_view> urls = SplitPushList(State.PushTo);
  if (urls.empty()) return;
  TPushMessage message;
  message.Title = EditMailSubject.Text();
  message.Text = State.MatchedMessage.empty() ? PushWithoutMatchText(State.MaxPriority) : State.MatchedMessage;
  message.Urgent = State.MaxPriority >= State.MinPriStay;
  message.NewestMessageTime = State.LastMessageTime;
  message.HostName = MachineHostName();
  for (const std::string_view url : urls) {
    try {
      Push(ParsePushTarget(url), message);
    } catch (const EPushUrlError& e) {
      // A URL that cannot be read is the settings' fault: no later run would do better.
      StatusMemo.InsertAtTop(PushErrorText(MaskedPushText(url), e.what()), TStatusKind::Error);
    }
  }
}

void TForm1::Push(const TPushTarget& target, const TPushMessage& message) {
  if (State.DryRun) {
    StatusMemo.InsertAtTop(WouldPushText(target.Name(), message.Title, message.Urgent, message.Text));
    return;
  }
  const TPushResult result = SendPushNow(target, message);
  if (result.Outcome == TPushResult::TOutcome::Sent) {
    alertGiven_ = true;
    sentWhole_.push_back(
        RunAlert(kPushEnvelopeKind, {target.MaskedUrl()}, RunPushWhat(target.Name()), PushPriority(message.Urgent)));
    StatusMemo.InsertAtTop(PushSentText(target.Name()));
    return;
  }
  const bool waits = result.Outcome == TPushResult::TOutcome::Wait;
  StatusMemo.InsertAtTop(PushErrorText(target.Name(), result.Reply), waits ? TStatusKind::MailWaits : TStatusKind::Error);
  if (waits) QueuePush(target, message, result.Reply);
}

// As the mail's login: no password or token crosses the network in the clear unless the
// settings allow it; such a push waits, as a mail would, until they do.
TPushResult TForm1::SendPushNow(const TPushTarget& target, const TPushMessage& message) {
  if (target.SecretInClear() && !State.AllowPlainAuth) {
    TPushResult refused;
    refused.Reply = std::string(kPushSecretInClear) + std::string(kPlainAuthAdvice);
    return refused;
  }
  const TPushResult result = SendPush(BuildPushRequest(target, message), PushOptions());
  if (result.CertificateNotVerified) StatusMemo.InsertAtTop(kCertificateNotVerified, TStatusKind::Warning);
  return result;
}

// The text as the message file; the rest, and the target's URL without its secrets, in the
// envelope. The host is named again when the push goes.
void TForm1::QueuePush(const TPushTarget& target, const TPushMessage& message, const std::string& error) {
  const std::int64_t now = std::time(nullptr);
  TOutboxEnvelope envelope;
  envelope.Kind = kPushEnvelopeKind;
  envelope.Recipients = {target.MaskedUrl()};
  envelope.FirstFailure = now;
  envelope.LastAttempt = now;
  envelope.Attempts = 1;
  envelope.LastError = error;
  envelope.Subject = message.Title;
  envelope.DateHeader = IsoTimeUtc(message.NewestMessageTime);
  envelope.Priority = PushPriority(message.Urgent);
  envelope.Log = QueuedLogIdentity();
  try {
    Outbox().Enqueue(envelope, [&](TNetOutputStream& out) { out.Write(message.Text); });
  } catch (const std::exception& e) {
    // Neither pushed nor waiting: the run must not count the alert as given.
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what(), TStatusKind::Error);
    alertLost_ = true;
    return;
  }
  alertGiven_ = true;
  StatusMemo.InsertAtTop(QueuedPushText(target.Name(), error));
}

// One waiting push, to the PushTo URL that masks to the one it was queued for: the secrets
// were never written to the outbox.
bool TForm1::SendQueuedPush(TOutbox& outbox, const TOutboxEntry& entry) {
  const TOutboxEnvelope& envelope = entry.Envelope;
  const std::string& masked = envelope.Recipients.front();
  std::optional<TPushTarget> target;
  for (const std::string_view url : SplitPushList(State.PushTo)) {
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
  if (State.DryRun) {
    StatusMemo.InsertAtTop(WouldSendQueuedPushText(envelope.DateHeader, name));
    return false;
  }
  TPushResult result;
  if (!target) {
    result.Reply = std::string(kPushTargetGone);
  } else {
    const TFileContents text = ReadRegularFile(entry.MessagePath, kMaxQueuedPushText, false);
    if (text.status != TFileContents::Status::Read) {
      StatusMemo.InsertAtTop(UnusableQueuedMailText(entry.Id, "its message cannot be read", outbox.Folder()),
                             TStatusKind::Error);
      return false;
    }
    TPushMessage message;
    message.Title = envelope.Subject;
    message.Text = text.data;
    message.Urgent = envelope.Priority == kUrgent;
    message.HostName = MachineHostName();
    // The time as queued; a text that is none gives 0 rather than a guess.
    std::tm tm{};
    if (::strptime(envelope.DateHeader.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) != nullptr)
      message.NewestMessageTime = ::timegm(&tm);
    result = SendPushNow(*target, message);
  }
  try {
    switch (result.Outcome) {
      case TPushResult::TOutcome::Sent:
        // The server has it: it leaves the outbox at once, and no later run sends it again.
        StatusMemo.InsertAtTop(SentQueuedPushText(envelope.DateHeader, name));
        outbox.Remove(entry.Id);
        return true;
      case TPushResult::TOutcome::Wait:
        StatusMemo.InsertAtTop(PushErrorText(name, result.Reply), TStatusKind::MailWaits);
        outbox.RecordFailure(entry.Id, result.Reply, std::time(nullptr));
        return false;
      case TPushResult::TOutcome::Refused:
        StatusMemo.InsertAtTop(PushErrorText(name, result.Reply), TStatusKind::Error);
        outbox.GiveUp(entry.Id);
        StatusMemo.InsertAtTop(GaveUpQueuedPushText(envelope.DateHeader, name, result.Reply), TStatusKind::Error);
        return false;
    }
  } catch (const std::exception& e) {
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what(), TStatusKind::Error);
  }
  return false;
}

}  // namespace tesk
