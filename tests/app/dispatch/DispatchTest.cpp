// The alert dispatch and SendAlertMail against real SMTP servers on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "FormTest.h"
#include "app/send/MailHost.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/MimeParse.h"
#include "tests/support/SmtpCaptureServer.h"

using namespace tesk;
using namespace tesk::test;

namespace {

// Two records: priority 5 matching "disk", then priority 2; both newer than 1600000000.
// The capture server offers no STARTTLS, and TLS=auto goes on without it, saying so.
constexpr const char* kPlain = "WARNING: the server offers no STARTTLS; the mail went unencrypted";

// The times are milliseconds. The first record counts up to its end, 1700000060 in whole seconds;
// the second has an empty end and counts at 1700000100, the newest second in the log. Only the
// first message holds the phrase "disk", and the highest priority is 5, so a test turns a
// threshold off by setting it above 5.
constexpr const char* kLog =
    "pri=5;src;time=1700000000000;msg=Disk full on /var;end=1700000060000;id=1\n"
    "pri=2;src;time=1700000100000;msg=Backup done;end=;id=2\n";

// Each test writes the settings first and then calls Create, which makes the form and does the
// whole run with it. By the time Create returns the status lines can be compared; the mails are
// then read from the server's side.
class DispatchTest : public FormTest {
 protected:
  // Settings for a run that sends through `port`; `extra` adds or overrides keys (the first
  // occurrence of a key counts).
  void SendSettings(std::uint16_t port, const std::string& extra = "") {
    // `extra` stands before the defaults because the first occurrence wins: "MinPri=6\n" hides the
    // "MinPri=3" further down. It has to end with a line break, or its last key would run into
    // "EmailFrom=" and spoil both.
    Settings("[Settings]\n" + extra +
             "EmailFrom=alert@example.com\nEmailTo=ops@example.com\n"
             "SMSTo=sms1@example.com\nSMSTo2=sms2@example.com\nEmailSubj=Tesk alert\n"
             "EmailHost=127.0.0.1:" +
             std::to_string(port) +
             "\n"
             "Autosend=1\nLastMessageTime=1600000000\nMinPri=3\nMinPriSMS=2\nMinPriStay=9\n"
             "MatchText=disk\nReadTimeout=10000\n");
    // The log is written together with the settings, so a test that calls this in a loop starts
    // each round from the same two records.
    dir.Write("messages.log", kLog);
  }

  std::vector<std::string> StatusLines() const { return form->StatusMemo.Lines(); }
};

TEST_F(DispatchTest, SmsMailsThenTheAlertMailWithTheLogOnce) {
  SmtpCaptureServer server;
  SendSettings(server.Port());
  Create({logPath});
  const auto mails = server.WaitForMails(3);
  // A fatal check, because the lines below index up to mails[2] and a shorter list would be read
  // past its end.
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"sms1@example.com"});
  EXPECT_EQ(mails[1].rcptTos, std::vector<std::string>{"sms2@example.com"});
  EXPECT_EQ(mails[2].rcptTos, std::vector<std::string>{"ops@example.com"});
  // The SMS mails come first and carry just the matched message: neither the second record's text
  // nor the log goes with them.
  for (int i = 0; i < 2; ++i) {
    const ParsedMail sms = ParseMime(mails[i].data);
    EXPECT_EQ(sms.bodyText, "Disk full on /var\n");
    EXPECT_TRUE(sms.attachments.empty());
    EXPECT_EQ(sms.subject, "Tesk alert");
  }
  const ParsedMail alert = ParseMime(mails[2].data);
  ASSERT_EQ(alert.attachments.size(), 1u);
  EXPECT_EQ(alert.attachments[0].filename, "messages.log");
  EXPECT_EQ(alert.attachments[0].bytes, kLog);
  EXPECT_NE(alert.bodyText.find("Pri 5:  "), std::string::npos) << alert.bodyText;
  // Each mail leaves its own pair of lines, so the warning about the missing encryption appears
  // three times and not once per run.
  EXPECT_EQ(StatusLines(),
            (std::vector<std::string>{"Message Sent", kPlain, "Message Sent", kPlain, "Message Sent", kPlain}));

  // "Send Email" by hand: the memo's text, and still the log only once.
  form->MessageMemo.SetText("typed by hand\n");
  form->BtnSendMail.Click();
  // The server keeps counting over the whole test: three mails came from the run, so the manual
  // one is the fourth, all[3].
  const auto all = server.WaitForMails(4);
  ASSERT_EQ(all.size(), 4u);
  const ParsedMail manual = ParseMime(all[3].data);
  EXPECT_EQ(manual.bodyText, "typed by hand\n");
  EXPECT_EQ(manual.attachments.size(), 1u);
}

// Inside AlertInterval after the last alert: the run sends nothing and runs no command (both
// wait for the alert that will carry these records), saves nothing, and says until when. The
// user's "Send Email" still goes.
TEST_F(DispatchTest, AHeldRunSendsAndRunsNothingButSendEmailGoes) {
  SmtpCaptureServer server;
  // Thirty seconds ago is well inside the interval of 5 minutes, so a slow test machine still
  // finds the alert held.
  const std::int64_t lastAlert = static_cast<std::int64_t>(std::time(nullptr)) - 30;
  SendSettings(server.Port(), "AlertInterval=5\nLastAlertTime=" + std::to_string(lastAlert) +
                                  "\nRunExtProg=1\nExtCommand=/bin/true\n");
  // Taken before Create, so that the comparison after the run shows a single changed byte in the
  // settings.
  const std::string saved = SettingsText();
  Create({logPath});
  // The end of the interval is rounded up to a whole minute, so that the time shown is never too
  // early. A last alert at 22:13:20 gives 22:18:20 after 300 seconds, and adding 59 before the
  // division makes it 22:19.
  const std::int64_t end = (lastAlert + 300 + 59) / 60 * 60;
  char clock[8];
  // Hours and minutes are taken straight from the epoch seconds, which is UTC; the form has to
  // show its clock in the same zone for the texts to agree.
  std::snprintf(clock, sizeof clock, "%02d:%02d", static_cast<int>(end / 3600 % 24), static_cast<int>(end / 60 % 60));
  EXPECT_EQ(StatusLines(),
            std::vector<std::string>{"Alert held until " + std::string(clock) + ": AlertInterval is 5 minutes"});
  EXPECT_TRUE(server.Mails().empty());
  EXPECT_EQ(SettingsText(), saved);

  form->BtnSendMail.Click();
  const auto mails = server.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"ops@example.com"});
  form->TryClose();
  // Read after TryClose, so that anything saved at closing is covered too. The line breaks on both
  // sides of the key make the whole line match, not a part of a longer number.
  EXPECT_NE(SettingsText().find("\nLastAlertTime=" + std::to_string(lastAlert) + "\n"), std::string::npos)
      << "Send Email starts no interval";
  EXPECT_NE(SettingsText().find("\nLastMessageTime=1600000000\n"), std::string::npos) << "the held records stay new";
}

// Both SMS addresses are set in every case, so `sms` is 2 or 0, and the alert mail comes on top of
// it.
struct ThresholdCase {
  const char* name;
  std::string extra;  // settings keys that change the case
  bool awayFile;      // create the away file
  std::size_t sms;    // SMS mails expected
  bool alert;         // alert mail expected
};

TEST_F(DispatchTest, ThresholdsAutoSendAndAwayFile) {
  // The highest priority in the log is 5. With MinPri=6 the alert mail stays away while
  // MinPriSMS=2 is still met; LastMessageTime=1800000000 is later than both records, so neither is
  // new.
  const ThresholdCase cases[] = {
      {"SMS threshold met, alert threshold not", "MinPri=6\n", false, 2, false},
      {"away file suppresses the SMS mails only", "", true, 0, true},
      {"AutoSend off sends nothing", "Autosend=0\n", false, 0, false},
      {"nothing new sends nothing", "LastMessageTime=1800000000\n", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server in each round starts with no mails, so the counts of one case can't leak into
    // the next.
    SmtpCaptureServer server;
    // The setting names the away file in each case; only whether the file exists makes the
    // difference, and an empty one is enough.
    const std::string away = dir.File("away");
    SendSettings(server.Port(), "AwayFile=" + away + "\n" + c.extra);
    if (c.awayFile) dir.Write("away", "");
    Create({logPath});
    const std::size_t expected = c.sms + (c.alert ? 1 : 0);
    // With no mail expected there is nothing to wait for, so the list is taken as it stands after
    // the run.
    const auto mails = expected > 0 ? server.WaitForMails(expected) : server.Mails();
    ASSERT_EQ(mails.size(), expected);
    // The SMS mails fill the first places and the alert mail the last, which is why back() is the
    // one with the log.
    for (std::size_t i = 0; i < c.sms; ++i) EXPECT_TRUE(ParseMime(mails[i].data).attachments.empty());
    if (c.alert) {
      EXPECT_EQ(ParseMime(mails.back().data).attachments.size(), 1u);
    }
    ::unlink(away.c_str());
  }
}

TEST_F(DispatchTest, NoMatchSendsSmsWithEmptyBody) {
  SmtpCaptureServer server;
  // MinPri=6 keeps the alert mail out, which leaves the two SMS mails. They are sent for the
  // priority alone; the phrase only supplies their text, so without a match the body is empty.
  SendSettings(server.Port(), "MatchText=nothing like it\nMinPri=6\n");
  Create({logPath});
  const auto mails = server.WaitForMails(2);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(ParseMime(mails[0].data).bodyText, "");
}

TEST_F(DispatchTest, AuthenticatesWithAPrivateSettingsFile) {
  SmtpCaptureServer server({.requireAuth = true, .user = "alice", .password = "pw 1"});
  // MinPriSMS=9 is above the log's highest priority, so only the alert mail goes. The password
  // holds a blank, which has to survive the reading of the settings.
  SendSettings(server.Port(), "MinPriSMS=9\nUseAuthentication=1\nUserName=alice\nPassword=pw 1\n");
  Create({logPath});
  const auto mails = server.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].authUser, "alice");
  EXPECT_EQ(StatusLines(), (std::vector<std::string>{"Message Sent", kPlain, "SMTP Authenticated"}));
}

TEST_F(DispatchTest, RefusesToUseAPasswordFromAFileOthersCanRead) {
  SmtpCaptureServer server({.requireAuth = true, .user = "alice", .password = "pw"});
  SendSettings(server.Port(), "MinPriSMS=9\nUseAuthentication=1\nUserName=alice\nPassword=pw\n");
  ::chmod(settingsPath.c_str(), 0644);
  Create({logPath});
  EXPECT_TRUE(server.Mails().empty());
  const std::string refusal =
      "settings file " + settingsPath + " holds a password and must be private: chmod 600 " + settingsPath;
  // The mail is not lost: it is queued with the refusal as its reason, and the same reason is
  // given again for the settings as a whole.
  EXPECT_EQ(StatusLines(),
            (std::vector<std::string>{"Queued for the next run: Tesk alert to ops@example.com (" + refusal + ")",
                                      "ERROR: " + refusal,
                                      "ERROR: no mail can be sent until the settings are mended: " + refusal}));
}

TEST_F(DispatchTest, RefusedRecipientIsReportedAndTheConnectionQuit) {
  // The S lines are what the peer answers and the C lines what the client has to say, in this
  // order. No DATA may follow the refused recipient: the next command is QUIT.
  LoopbackPeer peer(
      Transcript("S: 220 peer ready\n"
                 "C: EHLO *\n"
                 "S: 250 peer\n"
                 "C: RSET\n"
                 "S: 250 ok\n"
                 "C: MAIL FROM:<alert@example.com>\n"
                 "S: 250 ok\n"
                 "C: RCPT TO:<ops@example.com>\n"
                 "S: 550 5.1.1 mailbox unavailable\n"
                 "C: QUIT\n"));
  SendSettings(peer.Port(), "MinPriSMS=9\n");
  Create({logPath});
  EXPECT_EQ(peer.Finish(), "");
  // No "Queued" line here, unlike an unreachable server: a 550 is a final answer, so the mail does
  // not wait for another run.
  EXPECT_EQ(StatusLines(), (std::vector<std::string>{"ERROR: 5.1.1 mailbox unavailable"}));
}

// An address that is no mailbox never reaches a RCPT command ("RCPT TO:<x@y>z>" would name
// another mailbox than the user wrote); the other recipients still get the mail.
TEST_F(DispatchTest, AnAddressThatIsNoMailboxIsLeftOut) {
  SmtpCaptureServer server;
  // The bad entries stand beside a good one in the same box, so the test shows that each is judged
  // on its own.
  SendSettings(server.Port(), "MinPriSMS=9\nEmailTo=ops@example.com, x@y>z, foo@bar@baz\n");
  Create({logPath});
  const auto mails = server.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"ops@example.com"});
  const std::vector<std::string> lines = StatusLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR: not a mail address: x@y>z"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR: not a mail address: foo@bar@baz"), lines.end());
  EXPECT_EQ(lines.front(), "Message Sent");
}

// An SMS box left empty asks for no mail: no connection, no error.
TEST_F(DispatchTest, AnEmptyAddressBoxSendsNothing) {
  SmtpCaptureServer server;
  // The empty value stands first and so hides the default SMSTo2; a key that is present but empty
  // counts as set.
  SendSettings(server.Port(), "SMSTo2=\n");
  Create({logPath});
  const auto mails = server.WaitForMails(2);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"sms1@example.com"});
  EXPECT_EQ(mails[1].rcptTos, std::vector<std::string>{"ops@example.com"});
  EXPECT_EQ(StatusLines(), (std::vector<std::string>{"Message Sent", kPlain, "Message Sent", kPlain}));
}

// A login asked for where the server offers none: the mail goes, and the user learns it went
// without the login.
TEST_F(DispatchTest, ALoginAskedForButNotOfferedSaysSo) {
  SmtpCaptureServer server;
  SendSettings(server.Port(), "MinPriSMS=9\nUseAuthentication=1\nUserName=alice\nPassword=pw\n");
  Create({logPath});
  ASSERT_EQ(server.WaitForMails(1).size(), 1u);
  EXPECT_EQ(StatusLines(),
            (std::vector<std::string>{"Message Sent", kPlain,
                                      "WARNING: the server offers no login; the mail was sent without it"}));
}

TEST_F(DispatchTest, UnreachableServerGivesTheSocketError) {
  // Nothing listens on this port, so the connection is refused at once and no timeout has to pass.
  SendSettings(ClosedLoopbackPort(), "MinPriSMS=9\n");
  Create({logPath});
  EXPECT_EQ(StatusLines(),
            (std::vector<std::string>{"Queued for the next run: Tesk alert to ops@example.com (Socket Error # 10061 "
                                      "Connection refused.)",
                                      "ERROR: Socket Error # 10061", "Connection refused."}));
  // The run still moves on to the second record's time, 1700000100, because the queued mail now
  // carries the alert; with the old time the next run would find the same records new again.
  EXPECT_NE(SettingsText().find("LastMessageTime=1700000100\n"), std::string::npos);
}

TEST(ParseMailHost, PortSuffix) {
  // A suffix is a port only if it is all digits and between 1 and 65535; otherwise the whole text
  // stays the host and the default port holds, as for "host:65536". Brackets come off only around
  // an IPv6 address that is well formed to the end. Without brackets "::1:2525" is all address,
  // since its last part can't be told from a port.
  struct Case {
    const char* text;
    const char* host;
    int port;
  } const cases[] = {
      {"mail.example.com", "mail.example.com", 25},
      {"mail.example.com:2525", "mail.example.com", 2525},
      {"127.0.0.1:587", "127.0.0.1", 587},
      {"host:", "host:", 25},
      {"host:0", "host:0", 25},
      {"host:65536", "host:65536", 25},
      {"host:12ab", "host:12ab", 25},
      {"", "", 25},
      {"[2001:db8::25]:587", "2001:db8::25", 587},
      {"[::1]", "::1", 25},
      {"::1", "::1", 25},
      {"::1:2525", "::1:2525", 25},
      {"[::1]:", "[::1]:", 25},
      {"[::1]x", "[::1]x", 25},
      {"[::1", "[::1", 25},
      {"[mail.example.com]:25", "[mail.example.com]:25", 25},
  };
  for (const auto& c : cases) {
    const MailHost parsed = ParseMailHost(c.text, 25);
    EXPECT_EQ(parsed.Host, c.host) << c.text;
    EXPECT_EQ(parsed.Port, c.port) << c.text;
  }
  // The default port is the caller's, not a fixed 25.
  EXPECT_EQ(ParseMailHost("relay", 587).Port, 587);
}

}  // namespace
