// The run after an outage: every run of it queued an alert, two SMS mails and a push, each
// carrying what the one before did and more. The run that finds the server back sends the
// newest of each, and keeps the others in "failed"; a log replaced, or truncated and written
// anew, during the outage splits them, since the newer alerts no longer hold the older records.
// A run that finds the server back with a new record of its own sends its own alert of each
// kind instead, which stands for the waiting ones once it went whole.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "tests/support/HttpsPeer.h"
#include "tests/support/MimeParse.h"
#include "tests/support/SmtpCaptureServer.h"

namespace tesk::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 20;
constexpr std::string_view kReducedFirstLine =
    "This alert waited in the outbox behind a newer alert to the same recipients, which carries all of its records "
    "and the log: here are only its own new messages.";

class OutboxBurst : public ProgramFixture {
 protected:
  static std::string Disk(int run) { return "Disk full on volume " + std::to_string(run); }
  // A log past the bytes whose checksum tells a log that grew from one written anew.
  std::string LongLog() const {
    std::string text = logText;
    for (int id = 100; text.size() < 5000; ++id) text += Record(1, before - 7200, "Routine entry", id);
    return text;
  }
  // `runs` runs with the server down, each after a new record.
  void Outage(int runs, std::string& text) {
    for (int run = 1; run <= runs; ++run) {
      text += Record(5, start - 100 + run, Disk(run), 1000 + run);
      WriteFile(log, text);
      const ProgramResult down = Run();
      ASSERT_EQ(down.status, 75) << "run " << run << ": " << down.err;
    }
  }
  bool Has(const std::string& text, const std::string& part) const { return text.find(part) != std::string::npos; }
};

TEST_F(OutboxBurst, AfterAnOutageTheNewestOfEachGoesAndTheRestWaitInFailed) {
  const struct {
    const char* name;
    int replacedAt;         // the run before which the log is replaced by a new file; 0: never
    bool inPlace;           // ... by the same file truncated and written anew, past its old size
    std::vector<int> last;  // the last run of each log: its alert, SMS mails and push go
    bool ownRecord;         // the run that finds the server back has a new record: its own go
  } cases[] = {
      {"one log", 0, false, {kRuns}, false},
      {"the log replaced between", 11, false, {10, kRuns}, false},
      {"the log truncated in place and regrown past its old size between", 11, true, {10, kRuns}, false},
      {"a new record in the run that finds the server back", 0, false, {kRuns}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(outbox);
    fs::remove(log);
    const std::uint16_t pushPort = ClosedLoopbackPort();
    WriteSettings(ClosedLoopbackPort(), "PushTo=json://127.0.0.1:" + std::to_string(pushPort) + "/hook\n");
    // The log as each run found it, by run.
    std::map<int, std::string> logAt;
    std::string text = LongLog();
    for (int run = 1; run <= kRuns; ++run) {
      text += Record(5, start - 100 + run, Disk(run), 1000 + run);
      if (run == c.replacedAt && c.inPlace) {
        // Its first bytes changed: the older records are not known to be in it.
        text = Record(1, before - 7200, "Log restarted", 999) + text;
        WriteFile(log, text);
      } else if (run == c.replacedAt) {
        const std::string fresh = dir.Write("teskvumsgs.log.new", text);
        ASSERT_EQ(::rename(fresh.c_str(), log.c_str()), 0);
      } else {
        WriteFile(log, text);
      }
      logAt[run] = text;
      const ProgramResult down = Run();
      ASSERT_EQ(down.status, 75) << "run " << run << ": " << down.err;
    }

    // Waiting: all of them, the older alerts of each log as small as their own new messages.
    const std::vector<QueuedMail> queued = Queued();
    ASSERT_EQ(queued.size(), 4u * kRuns);
    std::vector<const QueuedMail*> alerts;
    for (const QueuedMail& mail : queued)
      if (mail.Field("Kind") == "alert") alerts.push_back(&mail);
    ASSERT_EQ(alerts.size(), static_cast<std::size_t>(kRuns));
    for (int run = 1; run <= kRuns; ++run) {
      SCOPED_TRACE("the alert of run " + std::to_string(run));
      const QueuedMail& alert = *alerts[static_cast<std::size_t>(run - 1)];
      const bool full = std::find(c.last.begin(), c.last.end(), run) != c.last.end();
      if (!full && run != 1 && run != kRuns - 1) {  // the parser is slow to start: the rest by their size
        EXPECT_TRUE(Has(alert.message, "\r\n\r\nThis alert waited in the outbox behind")) << alert.message;
        EXPECT_FALSE(Has(alert.message, "multipart")) << "no attachment";
        continue;
      }
      const ParsedMail mail = ParseMime(alert.message);
      EXPECT_TRUE(mail.defects.empty());
      EXPECT_EQ(mail.rawHeaders.at("date"), alert.Field("Date"));
      EXPECT_NE(alert.Header("Message-ID"), "<none>");
      if (full) {
        ASSERT_EQ(mail.attachments.size(), 1u);
        EXPECT_EQ(mail.attachments[0].bytes, logAt[run]);
      } else {
        EXPECT_EQ(mail.attachments.size(), 0u);
        EXPECT_TRUE(mail.bodyText.starts_with(kReducedFirstLine)) << mail.bodyText;
        EXPECT_TRUE(Has(mail.bodyText, Disk(run) + " End:")) << mail.bodyText;
        EXPECT_FALSE(Has(mail.bodyText, Disk(run + 1) + " End:")) << "no later record";
      }
    }

    const int newest = c.ownRecord ? kRuns + 1 : kRuns;
    if (c.ownRecord) {
      text += Record(5, start - 100 + newest, Disk(newest), 1000 + newest);
      WriteFile(log, text);
      logAt[newest] = text;
    }

    // A dry run says what the run would do, and changes nothing.
    const std::string before = OutboxSnapshot();
    const ProgramResult dry = Run({"--dry-run"});
    const std::string wouldAlert =
        c.ownRecord
            ? "This run's mail: Tesk alert to ops@example.com would stand for " + std::to_string(kRuns) +
                  " waiting: once it went whole, they would move to " + outbox + "/failed as superseded"
            : "Queued mail of " + alerts.back()->Field("Date") + ": Tesk alert to ops@example.com would stand for " +
                  std::to_string(kRuns - (c.last.size() > 1 ? c.last[0] : 0)) + " waiting: ";
    EXPECT_TRUE(Has(dry.err, wouldAlert)) << wouldAlert << "\n" << dry.err;
    EXPECT_EQ(Has(dry.err, "Would send queued"), !c.ownRecord) << dry.err;
    EXPECT_EQ(OutboxSnapshot(), before);

    SmtpCaptureServer server;
    HttpsPeer push(HttpsPeer::Options{{}, {}, {"200", "200", "200"}, pushPort});
    SetSetting("EmailHost", "127.0.0.1:" + std::to_string(server.Port()));
    const ProgramResult up = Run();
    EXPECT_EQ(up.status, 0) << up.err;
    const std::size_t groups = c.last.size();
    const std::vector<CapturedMail> mails = server.WaitForMails(3 * groups);
    ASSERT_EQ(mails.size(), 3 * groups) << up.err;
    EXPECT_EQ(push.WaitForRequests(groups).size(), groups);
    const std::vector<std::string> lines = Lines(up.err);
    for (std::size_t g = 0; g < groups; ++g) {
      const int last = c.last[g];
      const int first = g == 0 ? 1 : c.last[g - 1] + 1;
      // The run's own carry its new record too.
      const int upTo = c.ownRecord ? newest : last;
      SCOPED_TRACE("the log of runs " + std::to_string(first) + " to " + std::to_string(upTo));
      std::map<std::string, std::string> bodyTo;
      for (std::size_t m = 3 * g; m < 3 * g + 3; ++m) {
        ASSERT_EQ(mails[m].rcptTos.size(), 1u);
        const ParsedMail mail = ParseMime(mails[m].data);
        EXPECT_TRUE(mail.defects.empty());
        bodyTo[mails[m].rcptTos[0]] = mail.bodyText;
        if (mails[m].rcptTos[0] == "ops@example.com") {
          ASSERT_EQ(mail.attachments.size(), 1u);
          EXPECT_EQ(mail.attachments[0].bytes, logAt[upTo]);
          if (!c.ownRecord) {
            EXPECT_EQ(mails[m].data, queued[4 * static_cast<std::size_t>(last - 1) + 3].message) << "as stored";
          }
        }
      }
      ASSERT_EQ(bodyTo.size(), 3u) << "one alert and one SMS mail to each phone";
      for (int run = first; run <= upTo; ++run) EXPECT_TRUE(Has(bodyTo["ops@example.com"], Disk(run) + " End:")) << run;
      EXPECT_EQ(bodyTo["sms1@example.com"], Disk(upTo) + "\n");
      EXPECT_EQ(bodyTo["sms2@example.com"], Disk(upTo) + "\n");
      EXPECT_TRUE(Has(push.Requests()[g].body, "\"message\":\"" + Disk(upTo) + "\"")) << push.Requests()[g].body;

      if (c.ownRecord) {
        const std::string standsFor =
            " stands for " + std::to_string(kRuns) + " waiting: they moved to " + outbox + "/failed as superseded";
        for (const char* to : {"sms1@example.com", "sms2@example.com", "ops@example.com"}) {
          const std::string line = "This run's mail: Tesk alert to " + std::string(to) + standsFor;
          EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << up.err;
        }
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                  return line.starts_with("This run's push to ") && line.ends_with(standsFor);
                                }),
                  1)
            << up.err;
        continue;
      }

      // Each run queued its SMS mails, its push and its alert in that order.
      const std::string count = std::to_string(last - first + 1);
      const std::string older = std::to_string(last - first);
      const std::string standsFor =
          " stands for " + count + " waiting: " + older + " older ones moved to " + outbox + "/failed as superseded";
      const QueuedMail* newest = &queued[4 * static_cast<std::size_t>(last - 1)];
      for (const char* phone : {"sms1@example.com", "sms2@example.com"}) {
        const std::string line = "Queued mail of " + newest->Field("Date") + ": Tesk alert to " + phone + standsFor;
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << up.err;
        ++newest;
      }
      const std::string pushLine =
          "Queued push of " + newest->Field("Date") + " to " + newest->Recipients()[0] + standsFor;
      EXPECT_NE(std::find(lines.begin(), lines.end(), pushLine), lines.end()) << pushLine << "\n" << up.err;
      const std::string alertLine =
          "Queued mail of " + (++newest)->Field("Date") + ": Tesk alert to ops@example.com" + standsFor;
      EXPECT_NE(std::find(lines.begin(), lines.end(), alertLine), lines.end()) << alertLine << "\n" << up.err;
    }

    // The others are kept in "failed" as they waited; nothing waits any more.
    EXPECT_EQ(OutboxNames(), std::vector<std::string>{});
    const std::vector<QueuedMail> failed = Failed();
    EXPECT_EQ(failed.size(), queued.size() - (c.ownRecord ? 0 : 4 * groups));
    std::set<std::string> waited;
    for (const QueuedMail& mail : queued) waited.insert(mail.id + mail.message);
    for (const QueuedMail& mail : failed) EXPECT_TRUE(waited.contains(mail.id + mail.message)) << mail.id;

    const ProgramResult again = Run();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(server.Mails().size(), 3 * groups) << "nothing goes twice";
  }
}

// The run's own alert refused for now: it waits, and the waiting alerts wait behind it, while
// its SMS mails went whole and stand for theirs. The next run sends the newest alert, which
// carries every record: none is lost on the way.
TEST_F(OutboxBurst, TheRunsOwnAlertRefusedLeavesTheWaitingOnesWaiting) {
  constexpr int kDown = 3;
  WriteSettings(ClosedLoopbackPort());
  std::string text = LongLog();
  Outage(kDown, text);
  ASSERT_EQ(Queued().size(), 3u * kDown);

  text += Record(5, start - 100 + kDown + 1, Disk(kDown + 1), 1000 + kDown + 1);
  WriteFile(log, text);
  LoopbackPeer peer({MailDialogue({"sms1@example.com"}, "250 ok"), MailDialogue({"sms2@example.com"}, "250 ok"),
                     MailDialogue({"ops@example.com"}, "451 4.3.0 try again later")},
                    std::chrono::seconds(20));
  SetSetting("EmailHost", "127.0.0.1:" + std::to_string(peer.Port()));
  const ProgramResult own = Run();
  EXPECT_EQ(peer.Finish(), "") << own.err;
  EXPECT_EQ(own.status, 75) << own.err;
  const std::vector<QueuedMail> queued = Queued();
  ASSERT_EQ(queued.size(), kDown + 1u) << own.err;
  for (const QueuedMail& mail : queued) EXPECT_EQ(mail.Field("Kind"), "alert");
  EXPECT_EQ(Failed().size(), 2u * kDown) << "the SMS mails the run's own stand for";
  EXPECT_FALSE(Has(own.err, "This run's mail: Tesk alert to ops@example.com")) << own.err;

  SmtpCaptureServer server;
  SetSetting("EmailHost", "127.0.0.1:" + std::to_string(server.Port()));
  const ProgramResult up = Run();
  EXPECT_EQ(up.status, 0) << up.err;
  const std::vector<CapturedMail> mails = server.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u) << up.err;
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"ops@example.com"});
  const ParsedMail mail = ParseMime(mails[0].data);
  for (int run = 1; run <= kDown + 1; ++run) EXPECT_TRUE(Has(mail.bodyText, Disk(run) + " End:")) << run;
  EXPECT_EQ(OutboxNames(), std::vector<std::string>{});
  EXPECT_EQ(Failed().size(), 3u * kDown);
}

// The newest waiting alert too big for the server that is back goes in its smaller form, which
// holds only its own new messages: the older ones, not carried, go too, each as small as its own.
TEST_F(OutboxBurst, ANewestAlertSentSmallerStandsForNone) {
  constexpr int kDown = 3;
  WriteSettings(ClosedLoopbackPort(), "MinPriSMS=9\n");
  std::string text = LongLog();
  Outage(kDown, text);
  ASSERT_EQ(Queued().size(), static_cast<std::size_t>(kDown));

  SmtpCaptureServer server(SmtpCaptureOptions{.sizeLimit = 6000});
  SetSetting("EmailHost", "127.0.0.1:" + std::to_string(server.Port()));
  const ProgramResult up = Run();
  EXPECT_EQ(up.status, 0) << up.err;
  const std::vector<CapturedMail> mails = server.WaitForMails(kDown);
  ASSERT_EQ(mails.size(), static_cast<std::size_t>(kDown)) << up.err;
  for (int run = 1; run <= kDown; ++run) {
    const bool carried = std::any_of(mails.begin(), mails.end(), [&](const CapturedMail& mail) {
      return Has(ParseMime(mail.data).bodyText, Disk(run) + " End:");
    });
    EXPECT_TRUE(carried) << run << "\n" << up.err;
  }
  EXPECT_FALSE(Has(up.err, "as superseded")) << up.err;
  EXPECT_EQ(OutboxNames(), std::vector<std::string>{});
  EXPECT_EQ(Failed().size(), 0u);
}

// An alert made smaller for a server's limit before the server deferred it holds only this
// run's new messages: it waits as a plain mail, never taken to stand for an older alert.
TEST_F(OutboxBurst, AnAlertQueuedInASmallerFormWaitsAsAPlainMail) {
  std::string text = logText;
  for (int id = 10; text.size() < 200 * 1024; ++id) text += Record(1, before - 7200, "Routine entry of a long log", id);
  WriteFile(log, text);
  LoopbackPeer peer(Steps({Transcript("S: 220 peer ready\nC: EHLO *\nS: 250-peer\nS: 250 SIZE 20000\nC: RSET\n"
                                      "S: 250 ok\nC: MAIL FROM:<tesk@example.com>*\nS: 250 ok\n"
                                      "C: RCPT TO:<ops@example.com>\nS: 250 ok\nC: DATA\nS: 354 go\n"),
                           {ReadData()},
                           Transcript("S: 451 4.3.0 try again later\nC: QUIT\n")}));
  WriteSettings(peer.Port(), "MinPriSMS=9\n");
  const ProgramResult result = Run();
  EXPECT_EQ(peer.Finish(), "") << result.err;
  EXPECT_EQ(result.status, 75) << result.err;
  const std::vector<QueuedMail> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_FALSE(Has(queued[0].message, "Routine entry")) << "the smaller form";
  EXPECT_EQ(queued[0].Field("Kind"), "<none>");
  EXPECT_NE(queued[0].Field("Log"), "<none>");
}

}  // namespace
}  // namespace tesk::test
