// The whole dispatch of a run (the waiting mails and pushes, the SMS mails, the pushes, the
// alert mail, and what the outbox keeps) with scripted roads and an outbox folder of the
// test's own: no window, no settings file, no server.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/common/AppTexts.h"
#include "app/dispatch/TDispatch.h"
#include "app/outbox/QueuedMailSupersession.h"
#include "mail/TNetMessage.h"
#include "push/PushTarget.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using namespace tesk::test;

namespace {

constexpr const char* kPushUrl = "ntfys://push.example/alerts";

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// Answers every mail with what `fate` says for its recipients, and writes down what it was given.
struct TScriptedMailRoad : TMailRoad {
  std::function<TDeliveryOutcome(const std::vector<std::string>&)> Fate;
  std::vector<std::string> Calls;
  std::string Refusal;  // what the settings keep every mail for; empty: nothing

  std::string CannotSendReason() override { return Refusal; }
  TMessageWriteOptions WriteOptions() override { return {}; }
  const std::string& MessageIdDomain() override { return domain_; }
  std::string WouldSendText(const TNetMessage&, const std::string&) override { return "would send"; }
  TDeliveryOutcome Send(TNetMessage& message, TAlertFit*) override {
    std::vector<std::string> to;
    for (const TNetEMailAddressItem& item : message.Recipients) to.push_back(item.Address);
    Calls.push_back("mail to " + Joined(to) + (message.Parts.Empty() ? "" : " with the log"));
    return Fate(to);
  }
  TDeliveryOutcome SendFile(const std::string&, const std::vector<std::string>& to, const std::string&, std::uint64_t,
                            const TSmallerForm&) override {
    Calls.push_back("queued mail to " + Joined(to));
    return Fate(to);
  }
  void Disconnect() override {}

 private:
  std::string domain_ = "client.example";
};

struct TScriptedPushRoad : TPushRoad {
  TDelivery Fate = TDelivery::Sent;
  std::vector<std::string> Calls;
  TDeliveryOutcome Push(const TPushTarget& target, const TPushMessage& message) override {
    Calls.push_back("push to " + target.Name() + ": " + message.Text);
    TDeliveryOutcome outcome;
    outcome.Stage = TSendStage::Send;
    outcome.Fate = Fate;
    outcome.Recipients = {target.MaskedUrl()};
    if (Fate != TDelivery::Sent) outcome.Error = "HTTP 503";
    return outcome;
  }
};

struct TLines : TStatusSink {
  std::vector<std::string> Shown;
  std::vector<TStatusKind> Kinds;
  void Report(const TStatusLine& line) override {
    Shown.push_back(line.Shown());
    Kinds.push_back(line.Kind);
  }
  // The kinds of the lines that are shown as `shown`; none when there is no such line.
  std::vector<TStatusKind> KindsOf(const std::string& shown) const {
    std::vector<TStatusKind> kinds;
    for (std::size_t i = 0; i < Shown.size(); ++i)
      if (Shown[i] == shown) kinds.push_back(Kinds[i]);
    return kinds;
  }
};

TDeliveryOutcome Taken(const std::vector<std::string>& to) {
  TDeliveryOutcome o;
  o.Stage = TSendStage::Send;
  o.Recipients = to;
  return o;
}

TDeliveryOutcome ServerDown(const std::vector<std::string>& to) {
  TDeliveryOutcome o;
  o.Fate = TDelivery::Wait;
  o.Error = "connection refused";
  o.Recipients = to;
  return o;
}

class WholeDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.AutoSend = true;
    settings.EmailFrom = "alert@example.com";
    settings.EmailTo = "ops@example.com";
    settings.SMSTo = "sms@example.com";
    settings.EmailSubj = "Tesk alert";
    settings.PushTo = kPushUrl;
    settings.MinPri = 3;
    settings.MinPriSMS = 3;
    settings.MinPriStay = 9;
    findings.NewMessageSeen = true;
    findings.MaxPriority = 5;
    findings.NewMaxPriority = 5;
    findings.MatchFound = true;
    findings.MatchedMessage = "Disk full on /var";
    findings.LastMessageTime = 1700000000;
    findings.LogSize = static_cast<std::int64_t>(log.size());
    findings.LogFileDevice = 1;
    findings.LogFileInode = 2;
    findings.LogFileHead = 3;
  }

  // An alert, an SMS mail and a push that an earlier run left waiting, from the same log.
  void EarlierRunLeftItsAlertsWaiting() {
    const std::string logIdentity = LogIdentityText({1, 2, findings.LogSize, 3});
    const auto queue = [&](std::string kind, std::string to) {
      TOutboxEnvelope e;
      e.Kind = std::move(kind);
      e.From = "alert@example.com";
      e.Recipients = {std::move(to)};
      e.Subject = "Tesk alert";
      e.DateHeader = e.Kind == kPushEnvelopeKind ? "2026-12-16T15:53:32Z" : "Tue, 16 Dec 2026 16:53:32 +0100";
      e.Priority = e.Kind == kPushEnvelopeKind ? "high" : "";
      e.Log = logIdentity;
      e.FirstFailure = e.LastAttempt = std::time(nullptr) - 600;
      e.Attempts = 1;
      e.LastError = "connection refused";
      outbox.Enqueue(e, [](TNetOutputStream& out) { out.Write("Subject: Tesk alert\r\n\r\nDisk full\r\n"); });
    };
    queue(std::string(kAlertEnvelopeKind), "ops@example.com");
    queue(std::string(kSmsEnvelopeKind), "sms@example.com");
    queue(std::string(kPushEnvelopeKind), ParsePushTarget(kPushUrl).MaskedUrl());
  }

  TDispatchResult Dispatch() {
    TDispatch dispatch(TDispatchContext{settings, findings, logFile, heldLog,
                                        [this](const TPieceSink& piece) { piece(log); }, [this] { return log.size(); },
                                        mail, pushes, outbox, lines, false});
    return dispatch.Run();
  }

  std::size_t Waiting() { return outbox.Peek().Entries.size(); }
  std::size_t Failed() const {
    if (!std::filesystem::exists(outbox.FailedFolder())) return 0;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(outbox.FailedFolder()))
      files += entry.path().extension() == ".eml" ? 1 : 0;
    return files;
  }

  TempDir dir;
  std::string log = "LastMessageTime: 1700000000\nPri 5: Disk full on /var\n--------------\n";
  std::string logFile = dir.Write("messages.log", log);
  // The log as the run read it.
  std::shared_ptr<const THeldFile> heldLog =
      std::make_shared<const THeldFile>(::open(logFile.c_str(), O_RDONLY | O_CLOEXEC), log.size(), logFile);
  TSettings settings;
  TLogFindings findings;
  TScriptedMailRoad mail;
  TScriptedPushRoad pushes;
  TOutbox outbox{dir.File("outbox")};
  TLines lines;
};

// After an outage the run with news of its own sends one of each, and the waiting ones it went
// whole for move to "failed": nobody gets the same alert twice.
TEST_F(WholeDispatch, TheRunsOwnStandForTheWaitingOnesOnceTheyWentWhole) {
  EarlierRunLeftItsAlertsWaiting();
  mail.Fate = Taken;
  const TDispatchResult result = Dispatch();
  EXPECT_EQ(mail.Calls, (std::vector<std::string>{"mail to sms@example.com", "mail to ops@example.com with the log"}));
  EXPECT_EQ(pushes.Calls, std::vector<std::string>{"push to ntfy push.example/alerts: Disk full on /var"});
  EXPECT_TRUE(result.AlertGiven);
  EXPECT_FALSE(result.AlertLost);
  EXPECT_EQ(Waiting(), 0u);
  EXPECT_EQ(Failed(), 3u);
  const std::vector<std::string> expected = {
      RunSupersededText(RunMailWhat("Tesk alert", {"sms@example.com"}), 1, outbox.FailedFolder()),
      RunSupersededText(RunPushWhat(ParsePushTarget(kPushUrl).Name()), 1, outbox.FailedFolder()),
      RunSupersededText(RunMailWhat("Tesk alert", {"ops@example.com"}), 1, outbox.FailedFolder())};
  for (const std::string& line : expected)
    EXPECT_NE(std::find(lines.Shown.begin(), lines.Shown.end(), line), lines.Shown.end()) << line;
}

// The server down at the first mail: the run's other mails are not tried again but wait, the
// push goes its own way (and waits too), and the older ones wait with the newer ones: every
// alert is still in the outbox, none given up.
TEST_F(WholeDispatch, WithTheServerDownEverythingWaitsAndNothingIsGivenUp) {
  EarlierRunLeftItsAlertsWaiting();
  mail.Fate = ServerDown;
  pushes.Fate = TDelivery::Wait;
  const TDispatchResult result = Dispatch();
  EXPECT_EQ(mail.Calls, std::vector<std::string>{"mail to sms@example.com"});
  EXPECT_EQ(pushes.Calls.size(), 1u);
  EXPECT_TRUE(result.AlertGiven);
  EXPECT_FALSE(result.AlertLost);
  EXPECT_EQ(Waiting(), 6u);
  EXPECT_EQ(Failed(), 0u);
  EXPECT_NE(std::find(lines.Shown.begin(), lines.Shown.end(),
                      QueuedForNextRunText("Tesk alert", {"ops@example.com"}, "connection refused")),
            lines.Shown.end());
}

// A held alert stands for nothing: the waiting ones go on their own, and the run's own wait
// for the end of the interval.
TEST_F(WholeDispatch, AHeldRunSendsTheWaitingOnesAndNothingOfItsOwn) {
  EarlierRunLeftItsAlertsWaiting();
  settings.AlertInterval = 60;
  settings.LastAlertTime = std::time(nullptr) - 60;
  mail.Fate = Taken;
  const TDispatchResult result = Dispatch();
  EXPECT_TRUE(result.AlertHeld);
  EXPECT_FALSE(result.AlertGiven);
  EXPECT_EQ(mail.Calls, (std::vector<std::string>{"queued mail to ops@example.com", "queued mail to sms@example.com"}));
  EXPECT_EQ(pushes.Calls.size(), 1u);
  EXPECT_EQ(Waiting(), 0u);
  EXPECT_EQ(Failed(), 0u);
}

// A setting that keeps every mail from the server: each run says why once, and names each
// waiting mail as it would have gone, as a settings error; none is tried, so none counts an
// attempt towards its age. The pushes go their own way. A run with news of its own queues it,
// and the waiting ones it would stand for are named all the same.
TEST_F(WholeDispatch, ASettingThatKeepsTheMailsNamesEachWaitingOneAndTriesNone) {
  EarlierRunLeftItsAlertsWaiting();
  mail.Fate = Taken;
  mail.Refusal = UnknownTLSSettingText("sometimes");
  const std::vector<TOutboxEntry> earlier = outbox.Peek().Entries;
  ASSERT_EQ(earlier.size(), 3u);
  const std::string why = "ERROR: " + SettingsKeepMailsText(mail.Refusal);
  const auto named = [](const TOutboxEntry& entry) {
    return "ERROR: " + QueuedMailKeptText(QueuedMailWhat(entry.Envelope.DateHeader, entry.Envelope.Subject,
                                                         entry.Envelope.Recipients));
  };
  const std::vector<TStatusKind> once = {TStatusKind::SettingsError};
  for (const bool newRecord : {false, true}) {
    SCOPED_TRACE(newRecord ? "a run with a record of its own" : "a run without");
    findings.NewMessageSeen = newRecord;
    lines = {};
    const TDispatchResult result = Dispatch();
    EXPECT_EQ(mail.Calls, std::vector<std::string>{});
    EXPECT_EQ(lines.Shown.at(0), why);
    EXPECT_EQ(lines.KindsOf(why), once);
    EXPECT_EQ(lines.KindsOf(named(earlier[0])), once) << "the alert";
    EXPECT_EQ(lines.KindsOf(named(earlier[1])), once) << "the SMS mail";
    EXPECT_FALSE(result.AlertLost);
    EXPECT_EQ(result.AlertGiven, newRecord) << "queued";
    for (const TOutboxEntry& entry : outbox.Peek().Entries) {
      if (entry.Id > earlier[1].Id) continue;  // the run's own
      EXPECT_EQ(entry.Envelope.Attempts, 1) << "not tried";
    }
  }
  EXPECT_EQ(pushes.Calls.size(), 2u) << "the waiting push, then the run's own";
  EXPECT_EQ(Waiting(), 4u) << "the two that waited, and the run's alert and SMS mail";
  EXPECT_EQ(Failed(), 0u);
}

}  // namespace
