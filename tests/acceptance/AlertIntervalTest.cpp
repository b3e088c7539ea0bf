// AlertInterval: a log written every few seconds gives one alert per interval, and the records
// held meanwhile go with the next one. Each run sees a clock of the test's own that stands still
// (libfaketime): two minutes of runs take no two minutes, and a slow run shifts no hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "tests/support/SmtpCaptureServer.h"

using namespace tesk::test;

namespace {

constexpr std::int64_t kStart = 1797602400;  // 2026-12-18 14:00:00 UTC, on a whole minute
constexpr std::int64_t kStep = 6;            // seconds between runs: 20 runs in two minutes
constexpr int kRuns = 20;

class AlertInterval : public ProgramFixture {
 protected:
  // A log with one old record, and settings that have reported it.
  void Prepare(std::uint16_t port, const std::string& extra) {
    WriteFile(log, Record(5, kStart - 7200, "Disk full on volume C", 1));
    WriteSettings(port, extra);
    SetSetting("LastMessageTime", std::to_string(kStart - 7000));
  }
  // Record `n`, written just before the run at kStart + n * kStep; priority 9 reaches MinPriStay.
  void Append(int n, int priority) const {
    AppendFile(log, Record(priority, kStart + n * kStep - 1, "Disk full, write " + std::to_string(n), 100 + n));
  }
  ProgramResult RunAt(std::int64_t instant, const std::vector<std::string>& args = {}) {
    runEnvironment = FakeClockAt(instant);
    return Run(args);
  }
  // Record n's display line in a run's list of new records.
  static std::string Shown(int n) { return "Disk full, write " + std::to_string(n) + " End: "; }
  // The hold's status line after an alert at `alertAt` (TZ=UTC0): it ends on the next whole
  // minute the interval reaches.
  static std::string HeldLine(std::int64_t alertAt, int minutes) {
    const std::int64_t end = (alertAt + 60 * minutes + 59) / 60 * 60;
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", static_cast<int>(end / 3600 % 24), static_cast<int>(end / 60 % 60));
    return "Alert held until " + std::string(clock) + ": AlertInterval is " + std::to_string(minutes) +
           (minutes == 1 ? " minute" : " minutes");
  }

  static void AppendFile(const std::string& path, const std::string& text) { WriteFile(path, ReadFile(path) + text); }
};

struct BusyLogCase {
  const char* name;
  int interval;            // AlertInterval, minutes
  int urgent;              // the run whose record reaches MinPriStay; -1: none
  std::set<int> alerting;  // the runs that send the alert
};

std::set<int> AllRuns() {
  std::set<int> runs;
  for (int n = 0; n < kRuns; ++n) runs.insert(n);
  return runs;
}

// 20 runs, each after a new record of priority 5 (SMS mails and the alert mail), then a run at
// the end of the second minute with no new record: the held records must go then too.
TEST_F(AlertInterval, BusyLogSendsOneAlertPerIntervalWithTheHeldRecords) {
  const BusyLogCase cases[] = {
      {"one minute: the first run alerts, the next alert carries what was held", 1, -1, {0, 10, 20}},
      {"an urgent record inside the interval goes at once and starts it anew", 1, 4, {0, 4, 20}},
      {"two minutes: the held records of both go at the end", 2, -1, {0, 20}},
      {"AlertInterval=0: every run with a new record alerts, as without the key", 0, -1, AllRuns()},
  };
  for (const BusyLogCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpCaptureServer server;
    Prepare(server.Port(), "AlertInterval=" + std::to_string(c.interval) + "\n");
    std::size_t mails = 0;
    int lastAlert = -1;
    for (int n = 0; n <= kRuns; ++n) {
      SCOPED_TRACE("run " + std::to_string(n));
      if (n < kRuns) Append(n, n == c.urgent ? 9 : 5);
      const std::int64_t at = kStart + n * kStep;
      const std::int64_t savedBefore = LastMessageTime();
      const bool alerts = c.alerting.contains(n);
      if (n == 5) {
        const ProgramResult dry = RunAt(at, {"--dry-run"});
        EXPECT_EQ(dry.status, 0) << dry.err;
        const bool saysHeld = dry.err.find(HeldLine(kStart + lastAlert * kStep, c.interval)) != std::string::npos;
        EXPECT_EQ(saysHeld, !alerts) << dry.err;
      }
      const ProgramResult run = RunAt(at);
      EXPECT_EQ(run.status, 0) << run.err;
      if (!alerts && n == kRuns) {
        EXPECT_EQ(run.err, "");  // nothing new, nothing held
        continue;
      }
      if (!alerts) {
        EXPECT_EQ(run.err, HeldLine(kStart + lastAlert * kStep, c.interval) + "\n");
        EXPECT_EQ(LastMessageTime(), savedBefore) << "the held records stay new";
        EXPECT_EQ(server.Mails().size(), mails);
        continue;
      }
      mails += 3;
      const std::vector<CapturedMail> got = server.WaitForMails(mails);
      ASSERT_EQ(got.size(), mails) << run.err;
      const int newest = std::min(n, kRuns - 1);
      EXPECT_EQ(got[mails - 3].rcptTos, std::vector<std::string>{"sms1@example.com"});
      EXPECT_NE(got[mails - 3].data.find("Disk full, write " + std::to_string(newest)), std::string::npos);
      EXPECT_EQ(got[mails - 1].rcptTos, std::vector<std::string>{"ops@example.com"});
      EXPECT_NE(got[mails - 1].data.find(Shown(newest)), std::string::npos);
      // The run's new records: every one since the last alert, the held ones among them.
      for (int k = 0; k < kRuns; ++k)
        EXPECT_EQ(run.out.find(Shown(k)) != std::string::npos, k > lastAlert && k <= n) << k << "\n" << run.out;
      EXPECT_EQ(LastMessageTime(), kStart + newest * kStep - 1 + 60);
      lastAlert = n;
    }
    EXPECT_EQ(server.Mails().size(), mails);
  }
}

// A run killed after the server took its first mail, before it saved anything: the next run
// is not held by the alert that did not count, and sends it all again. One mail went twice;
// none was lost. The run after it is held again.
TEST_F(AlertInterval, KilledAfterSendingGivesAtMostOneAlertMoreAndNeverNone) {
  const std::string settingsKeys = "AlertInterval=1\n";
  {
    SmtpCaptureServer server;
    Prepare(server.Port(), settingsKeys);
    Append(0, 5);
    ASSERT_EQ(RunAt(kStart).status, 0);
    ASSERT_EQ(server.WaitForMails(3).size(), 3u);
  }
  Append(10, 5);
  const std::int64_t saved = LastMessageTime();
  {
    // The first SMS mail goes; the run is killed while it waits for the greeting of the next.
    LoopbackPeer peer({Steps({Transcript(UpToData({"sms1@example.com"})), {ReadData(), SendLine("250 2.0.0 queued")}}),
                       PeerScript{Hold()}},
                      std::chrono::seconds(30));
    SetSetting("EmailHost", "127.0.0.1:" + std::to_string(peer.Port()));
    runEnvironment = FakeClockAt(kStart + 10 * kStep);
    const std::unique_ptr<StartedRun> run = Start();
    ASSERT_TRUE(peer.WaitUntilHolding()) << run->Kill().err << peer.Finish();
    run->Kill();
    EXPECT_EQ(peer.Finish(), "");
  }
  EXPECT_EQ(LastMessageTime(), saved);
  SmtpCaptureServer server;
  SetSetting("EmailHost", "127.0.0.1:" + std::to_string(server.Port()));
  const ProgramResult again = RunAt(kStart + 11 * kStep);
  EXPECT_EQ(again.status, 0) << again.err;
  const std::vector<CapturedMail> got = server.WaitForMails(3);
  ASSERT_EQ(got.size(), 3u) << again.err;
  EXPECT_NE(got[2].data.find(Shown(10)), std::string::npos) << "the alert of the killed run";

  Append(12, 5);
  const ProgramResult held = RunAt(kStart + 12 * kStep);
  EXPECT_EQ(held.status, 0);
  EXPECT_EQ(held.err, HeldLine(kStart + 11 * kStep, 1) + "\n");
  EXPECT_EQ(server.Mails().size(), 3u);
}

// The interval counts from an alert queued for a server that is down, so that a busy log does
// not fill the outbox; the mails already waiting still go while the run holds its own.
TEST_F(AlertInterval, AQueuedAlertStartsTheIntervalAndWaitingMailsStillGo) {
  Prepare(ClosedLoopbackPort(), "AlertInterval=5\n");
  Append(0, 5);
  const ProgramResult down = RunAt(kStart);
  EXPECT_EQ(down.status, 75) << down.err;
  ASSERT_EQ(Queued().size(), 3u);

  SmtpCaptureServer server;
  SetSetting("EmailHost", "127.0.0.1:" + std::to_string(server.Port()));
  Append(1, 5);
  const ProgramResult held = RunAt(kStart + kStep);
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_NE(held.err.find(HeldLine(kStart, 5) + "\n"), std::string::npos) << held.err;
  EXPECT_EQ(server.WaitForMails(3).size(), 3u) << held.err;
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(server.Mails().size(), 3u) << "the queued mails, and no alert of this run";
}

}  // namespace
