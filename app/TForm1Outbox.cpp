// The outbox: the dispatch's mails that could not be sent wait on disk and go out, oldest
// first, at the start of a later run's dispatch, so that a server down for a minute loses no
// alert. And the run lock that keeps two runs on one settings file apart.
#include <ctime>

#include "app/AppTexts.h"
#include "app/MailHost.h"
#include "app/SendFailure.h"
#include "app/SettingsLocation.h"
#include "app/TForm1.h"
#include "mail/InternetDate.h"
#include "platform/PlatformErrors.h"
#include "platform/TIniFile.h"
#include "platform/WipeString.h"
#include "smtp/SmtpExceptions.h"

namespace tesk {
namespace {

std::vector<std::string> AddressesOf(const TNetEMailAddressList& list) {
  std::vector<std::string> addresses;
  for (const TNetEMailAddressItem& item : list) addresses.push_back(item.Address);
  return addresses;
}

}  // namespace

TOutbox TForm1::Outbox() const {
  return TOutbox(OutboxFolderFor(State.SettingsFileName, State.Outbox), {State.OutboxMaxAge, State.OutboxMaxMB});
}

// The mail as composed, written as it would go on the wire but in the form every server takes
// (8-bit text quoted-printable): the next run may meet another server, or one without 8BITMIME.
void TForm1::QueueMail(const std::string& error) {
  const std::int64_t now = std::time(nullptr);
  TOutboxEnvelope envelope;
  envelope.From = MailMessage.From.Address;
  envelope.Recipients = AddressesOf(MailMessage.Recipients);
  envelope.FirstFailure = now;
  envelope.LastAttempt = now;
  envelope.Attempts = 1;
  envelope.LastError = error;
  envelope.Subject = MailMessage.Subject;
  envelope.DateHeader = FormatInternetDate(false, MailMessage.Date);
  try {
    TMessageWriteOptions options = SMTP.WriteOptions();
    options.EightBitMime = false;
    Outbox().Enqueue(envelope, [&](TNetOutputStream& out) { TMessageWriter(MailMessage, options).Write(out); });
  } catch (const std::exception& e) {
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what());
    return;
  }
  StatusMemo.InsertAtTop(QueuedForNextRunText(envelope.Subject, envelope.Recipients, error));
}

// Before the run's own mails, through the server the settings name now. Once the server has
// failed at connect, TLS or greeting, the rest wait for the next run; the pushes among them
// still go, each to its own server.
void TForm1::SendQueuedMails() {
  TOutbox outbox = Outbox();
  TOutboxListing listing;
  try {
    listing = State.DryRun ? outbox.Peek() : outbox.ApplyLimits(std::time(nullptr));
  } catch (const std::exception& e) {
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what());
    return;
  }
  for (const TOutboxEntry& gone : listing.GaveUp) {
    const TOutboxEnvelope& e = gone.Envelope;
    StatusMemo.InsertAtTop(IsQueuedPush(e) ? GaveUpQueuedPushText(e.DateHeader, e.Recipients.front(), e.LastError)
                                           : GaveUpQueuedMailText(e.DateHeader, e.Subject, e.LastError));
  }
  for (const TOutboxProblem& problem : listing.Problems)
    StatusMemo.InsertAtTop(UnusableQueuedMailText(problem.Id, problem.Reason, problem.Folder));
  bool serverReached = true;
  for (const TOutboxEntry& entry : listing.Entries) {
    if (IsQueuedPush(entry.Envelope)) {
      SendQueuedPush(outbox, entry);
      continue;
    }
    if (State.DryRun) {
      StatusMemo.InsertAtTop(WouldSendQueuedText(entry.Envelope.DateHeader, entry.Envelope.Subject,
                                                 entry.Envelope.Recipients));
      continue;
    }
    if (serverReached) serverReached = SendQueuedMail(outbox, entry);
  }
}

// One queued mail; false when the server cannot be reached and the rest must wait.
bool TForm1::SendQueuedMail(TOutbox& outbox, const TOutboxEntry& entry) {
  const std::optional<TTLSMode> tls = ParseTLSSetting(State.TLS);
  if (!CannotSendReason(tls.has_value()).empty()) return false;  // the run's own mails say why
  ConfigureClient(tls);
  TSendStage stage = TSendStage::Connect;
  try {
    SMTP.Connect(kConnectTimeoutMs);
    ExtendMailTimeout(entry.MessageSize);
    stage = TSendStage::Login;
    LogIn();
    stage = TSendStage::Send;
    SMTP.SendFile(entry.Envelope.From, entry.Envelope.Recipients, entry.MessagePath);
  } catch (const std::exception& e) {
    const std::string error = OnOneLine(e.what());
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what());
    WipeString(SMTP.Password);
    const bool forGood = stage == TSendStage::Send && RefusedForGood(e);
    try {
      if (forGood) {
        outbox.GiveUp(entry.Id);
        StatusMemo.InsertAtTop(GaveUpQueuedMailText(entry.Envelope.DateHeader, entry.Envelope.Subject, error));
      } else {
        outbox.RecordFailure(entry.Id, error, std::time(nullptr));
      }
    } catch (const std::exception& f) {
      StatusMemo.InsertAtTop(std::string(kErrorPrefix) + f.what());
    }
    Disconnect(false);
    if (stage == TSendStage::Connect) serverDown_ = error;
    return stage == TSendStage::Send;
  }
  WipeString(SMTP.Password);
  // The server has the mail: it leaves the queue before a QUIT that the server may no longer
  // take. A recipient refused for now (4yz) waits with the mail; one refused for good is
  // reported.
  std::vector<std::string> later;
  std::vector<std::string> served = entry.Envelope.Recipients;
  for (const TRecipientRefusal& refusal : SMTP.RefusedRecipients()) {
    if (refusal.Code >= 400 && refusal.Code < 500) later.push_back(refusal.Address);
    std::erase(served, refusal.Address);
  }
  try {
    outbox.UpdateRecipients(entry.Id, later);
  } catch (const std::exception& e) {
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what());
  }
  ReportSent(false);
  StatusMemo.InsertAtTop(SentQueuedMailText(entry.Envelope.DateHeader, entry.Envelope.Subject, served));
  Disconnect(false);
  return true;
}

// The wait for another run is as long as for a server's reply; the limit is read before the
// settings are, since they are read under the lock. A lock file that cannot be made (a folder
// that cannot be written) leaves the run unguarded rather than stopping its alerts.
bool TForm1::LockRun() {
  if (State.DryRun || runLockRefused_) return true;
  try {
    if (!runLock_) runLock_.emplace(RunLockPathFor(State.SettingsFileName));
  } catch (const ELockFileRefused& e) {
    // A lock that another user controls is not taken: it could keep every run out.
    StatusMemo.InsertAtTop(LockFileRefusedText(e.what()));
    runLockRefused_ = true;
    return true;
  } catch (const EPlatformError&) {
    return true;
  }
  const std::int64_t timeout = TIniFile(State.SettingsFileName).ReadInteger("Settings", "ReadTimeout", 60000);
  return runLock_->Acquire(timeout >= 0 && timeout <= INT32_MAX ? static_cast<int>(timeout) : 60000);
}

void TForm1::UnlockRun() {
  if (runLock_) runLock_->Release();
}

}  // namespace tesk
