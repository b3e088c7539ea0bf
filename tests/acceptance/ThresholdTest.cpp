// The priority thresholds of a run of the built program: a record reaches a threshold when its
// priority is at least the threshold, so a priority equal to one sends what it guards, and one
// below sends nothing of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "tests/support/HttpsPeer.h"
#include "tests/support/SmtpCaptureServer.h"

namespace tesk::test {
namespace {

class Thresholds : public ProgramFixture {};

struct ThresholdCase {
  int priority;      // of the one new record, which the phrase matches
  bool smsAndPush;   // MinPriSMS (2): the SMS mails and the push
  bool alertAndRun;  // MinPri (3): the alert mail and the external command
};

TEST_F(Thresholds, APriorityEqualToAThresholdReachesIt) {
  const ThresholdCase cases[] = {
      {3, true, true},    // equal to MinPri
      {2, true, false},   // equal to MinPriSMS, below MinPri
      {1, false, false},  // below MinPriSMS
  };
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE("priority " + std::to_string(c.priority));
    SmtpCaptureServer server;
    HttpsPeer push({{}, {}, {"200"}});
    const std::string hook = "127.0.0.1:" + std::to_string(push.Port()) + "/hook";
    WriteFile(log, Record(1, before - 60, "Nightly export finished", 1) +
                       Record(c.priority, first, "Disk full on volume D", 2));
    WriteSettings(server.Port(), "PushTo=json://" + hook + "\nRunExtProg=1\nExtCommand=/bin/true\n");
    const ProgramResult run = Run();
    EXPECT_EQ(run.status, 0) << run.err;

    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> recipients;
    if (c.smsAndPush) {
      // The webhook's only path segment may be its token: masked.
      lines = {std::string(kPlain), "Message Sent", std::string(kPlain), "Message Sent",
               "Push Sent: json 127.0.0.1:" + std::to_string(push.Port()) + "/***"};
      recipients = {{"sms1@example.com"}, {"sms2@example.com"}};
    }
    if (c.alertAndRun) {
      lines.insert(lines.end(), {std::string(kPlain), "Message Sent", "Ran OK: /bin/true"});
      recipients.push_back({"ops@example.com"});
    }
    EXPECT_EQ(Lines(run.err), lines);
    const std::vector<CapturedMail> mails =
        recipients.empty() ? server.Mails() : server.WaitForMails(recipients.size());
    ASSERT_EQ(mails.size(), recipients.size());
    for (std::size_t i = 0; i < mails.size(); ++i) EXPECT_EQ(mails[i].rcptTos, recipients[i]) << "mail " << i;
    EXPECT_EQ(push.Requests().size(), c.smsAndPush ? 1u : 0u);
    EXPECT_EQ(LastMessageTime(), first + 60) << "the record was seen, whatever it sent";
  }
}

}  // namespace
}  // namespace tesk::test
