// Alerts that wait in the outbox across runs of the built program, for a setting that keeps every
// mail from the server or for a server that is down, on a log still under the 4 KiB that a
// queued alert's checksum covers (a new or freshly rotated one). Each row ends with every alert
// delivered once, one of each kind standing for the runs it carries, or with each waiting mail
// named at every run and a run that fails: never a mail waiting without a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "tests/support/MimeParse.h"
#include "tests/support/SmtpCaptureServer.h"

namespace tesk::test {
namespace {

constexpr int kRuns = 6;

std::string Disk(int run) { return "Disk full on volume " + std::to_string(run); }

std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class StuckAlerts : public ProgramFixture {};

TEST_F(StuckAlerts, EachRowEndsDeliveredOnceOrNamedAtEveryRun) {
  const struct {
    const char* name;
    std::string keeps;   // settings that keep the mails from the server; empty: the server is down
    std::string reason;  // ... and what the runs say of them
    int rewrittenAt;     // the run before which the log is truncated in place and written anew; 0: never
    bool pastHead;       // the log grows past the bytes a checksum covers during the runs
    bool ownRecord;      // the run that can send has a new record of its own
    std::string mend;    // "Key=value" that mends the settings; empty for a server that is down, or never
    int alerts;          // alert mails, and SMS mails to each phone, that go once they can
  } cases[] = {
      {"TLS names no mode, then mended", "TLS=sometimes\n",
       "the TLS setting \"sometimes\" is not one of auto, starttls, tls, off.", 0, false, false, "TLS=auto", 1},
      {"AuthMethod names no method, never mended",
       "UseAuthentication=1\nUserName=tesk\nPassword=secret\nAuthMethod=oauth2\n",
       "the AuthMethod setting \"oauth2\" is not one of auto, login, plain, xoauth2, oauthbearer.", 0, false, false, "",
       0},
      {"the server down over a small log", "", "", 0, false, false, "", 1},
      {"the server down over a small log, back with a record of its own", "", "", 0, false, true, "", 1},
      {"the server down over a small log that grows past 4 KiB", "", "", 0, true, false, "", 1},
      // The log no longer begins with what the first runs saw: their alerts go on their own.
      {"the server down over a small log truncated in place and written anew", "", "", 4, false, false, "", 3 + 1},
  };
  // A row that fails an assertion ends there; the next one still runs.
  const auto row = [&](const auto& c) {
    std::filesystem::remove_all(outbox);
    std::filesystem::remove(log);
    SmtpCaptureServer server;
    const bool settingsKeep = !c.keeps.empty();
    WriteSettings(settingsKeep ? server.Port() : ClosedLoopbackPort(), c.keeps);
    std::string text = logText;
    const auto runAndCheck = [&](const std::string& when) {
      SCOPED_TRACE(when);
      const std::vector<QueuedMail> waiting = Queued();
      const ProgramResult result = Run();
      const std::vector<std::string> lines = Lines(result.err);
      if (!settingsKeep) {
        EXPECT_EQ(result.status, 75) << result.err;
        return;
      }
      EXPECT_EQ(result.status, 78) << result.err;
      EXPECT_EQ(Count(lines, "ERROR: no mail can be sent until the settings are mended: " + c.reason), 1u)
          << result.err;
      // Runs within one second give their mails the same Date: each is named once all the same.
      std::vector<std::string> named;
      for (const QueuedMail& mail : waiting)
        named.push_back("ERROR: Queued mail of " + mail.Field("Date") + ": Tesk alert to " + mail.Recipients()[0] +
                        " waits until the settings are mended");
      for (const std::string& line : named)
        EXPECT_EQ(Count(lines, line), Count(named, line)) << line << "\n" << result.err;
      EXPECT_GE(Queued().size(), waiting.size()) << "none given up";
    };
    for (int run = 1; run <= kRuns; ++run) {
      if (run == c.rewrittenAt) text = Record(1, before - 7200, "Log restarted", 999) + text;
      if (c.pastHead && run == kRuns / 2)
        for (int id = 100; text.size() <= 4096; ++id) text += Record(1, before - 7200, "Routine entry", id);
      text += Record(5, start - 100 + run, Disk(run), 1000 + run);
      WriteFile(log, text);
      runAndCheck("run " + std::to_string(run));
    }
    ASSERT_EQ(Queued().size(), 3u * kRuns);
    EXPECT_TRUE(server.Mails().empty());
    if (settingsKeep) {
      for (const QueuedMail& mail : Queued()) EXPECT_EQ(mail.Field("Attempts"), "1") << "never tried";
      if (c.mend.empty()) {
        runAndCheck("a run without a record of its own");
        EXPECT_TRUE(server.Mails().empty());
        return;
      }
      const std::size_t equals = c.mend.find('=');
      SetSetting(c.mend.substr(0, equals), c.mend.substr(equals + 1));
    } else {
      SetSetting("EmailHost", "127.0.0.1:" + std::to_string(server.Port()));
    }
    const int newest = c.ownRecord ? kRuns + 1 : kRuns;
    if (c.ownRecord) {
      text += Record(5, start - 100 + newest, Disk(newest), 1000 + newest);
      WriteFile(log, text);
    }

    const ProgramResult up = Run();
    EXPECT_EQ(up.status, 0) << up.err;
    const std::size_t expected = 3u * static_cast<std::size_t>(c.alerts);
    const std::vector<CapturedMail> mails = server.WaitForMails(expected);
    ASSERT_EQ(mails.size(), expected) << up.err;
    std::set<std::string> ids;
    std::vector<std::string> alertBodies;
    std::size_t toPhones = 0;
    for (const CapturedMail& mail : mails) {
      ASSERT_EQ(mail.rcptTos.size(), 1u);
      const ParsedMail parsed = ParseMime(mail.data);
      EXPECT_TRUE(ids.insert(parsed.rawHeaders.at("message-id")).second) << "each alert once";
      if (mail.rcptTos[0] == "ops@example.com") {
        alertBodies.push_back(parsed.bodyText);
        ASSERT_EQ(parsed.attachments.size(), 1u);
      } else {
        ++toPhones;
      }
    }
    EXPECT_EQ(alertBodies.size(), static_cast<std::size_t>(c.alerts)) << up.err;
    EXPECT_EQ(toPhones, 2u * static_cast<std::size_t>(c.alerts)) << up.err;
    for (int run = 1; run <= newest; ++run) {
      const bool carried = std::any_of(alertBodies.begin(), alertBodies.end(), [&](const std::string& body) {
        return body.find(Disk(run) + " End:") != std::string::npos;
      });
      EXPECT_TRUE(carried) << "the record of run " << run << " reached nobody\n" << up.err;
    }
    EXPECT_EQ(OutboxNames(), std::vector<std::string>{});

    const ProgramResult again = Run();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(server.Mails().size(), expected) << "nothing goes twice";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    row(c);
  }
}

}  // namespace
}  // namespace tesk::test
