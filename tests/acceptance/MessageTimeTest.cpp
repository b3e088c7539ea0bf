// Time fields of the log that are no time, or that lie far ahead of this machine's clock, never
// move LastMessageTime: one such record must not silence the alerts of the records after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "tests/support/SmtpCaptureServer.h"

using namespace tesk::test;

namespace {

class MessageTime : public ProgramFixture {};

struct BadTimeCase {
  const char* name;
  std::string time;  // the record's time field
  std::string end;   // its end field
  bool error;        // "ERROR: not a time: <text>" rather than the warning
};

TEST_F(MessageTime, BadTimesAreNotCountedAndLaterRecordsStillAlert) {
  constexpr std::int64_t kDay = 24 * 60 * 60;
  const std::string old = std::to_string((before - 10) * 1000);
  const BadTimeCase cases[] = {
      {"overflowing", "99999999999999999999999", "", true},
      {"overflowing below", "-99999999999999999999", "", true},
      {"garbage", "12:30", "", true},
      {"a time with a unit", std::to_string(first * 1000) + "ms", "", true},
      {"three days ahead", std::to_string((start + 3 * kDay) * 1000), "", false},
      {"ending three days ahead", old, std::to_string((start + 3 * kDay) * 1000), false},
      {"the largest number", "9223372036854775807", "", false},
  };
  SmtpCaptureServer server;
  std::size_t sent = 0;
  for (const BadTimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = "pri=5;src=storage;time=" + c.time + ";msg=Disk full on volume D;end=" + c.end + ";id=7\n";
    WriteFile(log, Record(1, before - 60, "Nightly export finished", 1) + bad);
    WriteSettings(server.Port());
    const ProgramResult run = Run({"--all"});  // the old record too
    EXPECT_EQ(run.status, c.error ? 1 : 0) << run.err;
    const std::string field = c.end.empty() ? c.time : c.end;
    if (c.error) {
      EXPECT_EQ(run.err, "ERROR: not a time: " + field + "\n");
    } else {
      // The time as the message line shows it.
      const std::string marker = c.end.empty() ? "Pri 5:  " : "Disk full on volume D End: ";
      const std::size_t at = run.out.find(marker);
      ASSERT_NE(at, std::string::npos) << run.out;
      const std::size_t begin = at + marker.size();
      const std::string shown = run.out.substr(begin, run.out.find(c.end.empty() ? " Disk" : "\n", begin) - begin);
      EXPECT_FALSE(shown.empty());
      EXPECT_EQ(run.err, "WARNING: message time " + shown + " is ahead of this machine's clock and was not counted\n");
    }
    EXPECT_EQ(LastMessageTime(), before);
    EXPECT_EQ(server.Mails().size(), sent) << "nothing new, nothing sent";

    const std::int64_t real = Now() - 30;
    WriteFile(log, ReadFile(log) + Record(5, real, "Disk full on volume E", 8));
    const ProgramResult later = Run();
    sent += 3;
    const std::vector<CapturedMail> mails = server.WaitForMails(sent);
    ASSERT_EQ(mails.size(), sent) << later.err;
    EXPECT_EQ(LastMessageTime(), real + 60);
    EXPECT_NE(mails[sent - 3].data.find("Disk full on volume E"), std::string::npos);
  }
}

}  // namespace
