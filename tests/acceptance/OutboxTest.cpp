// The outbox of the built program: mails that a run could not send wait on disk and go out,
// oldest first, at the start of a later run's dispatch, exactly as they were composed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "tests/support/MimeParse.h"
#include "tests/support/SmtpCaptureServer.h"

using namespace tesk::test;

namespace {

class Outbox : public ProgramFixture {
 protected:
  // With the server still down and `limit` set: the older mail, tried again in vain, is moved to
  // "failed" as it was, with the run's "gave up" line; the younger one, not tried since it was
  // queued, stays. With the server back, it goes out as it was stored.
  void ExpectFirstGivenUpSecondSent(const std::vector<QueuedMail>& queued, const std::string& limit) {
    WriteSettings(ClosedLoopbackPort(), "MinPriSMS=9\n" + limit);
    SetSetting("LastMessageTime", std::to_string(start));
    const ProgramResult down = Run();
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(Lines(down.err), (std::vector<std::string>{
                                   "ERROR: Socket Error # 10061",
                                   "Connection refused.",
                                   "ERROR: gave up on queued mail of " + queued[0].Field("Date") +
                                       ": Tesk alert (Socket Error # 10061 Connection refused.)",
                               }));
    const std::vector<QueuedMail> failed = Failed();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].id, queued[0].id);
    EXPECT_EQ(failed[0].message, queued[0].message);

    SmtpCaptureServer server;
    WriteSettings(server.Port(), "MinPriSMS=9\n" + limit);
    SetSetting("LastMessageTime", std::to_string(start));
    const ProgramResult run = Run();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Lines(run.err), (std::vector<std::string>{
                                  std::string(kPlain),
                                  "Sent queued mail of " + queued[1].Field("Date") + ": Tesk alert to ops@example.com",
                              }));
    const std::vector<CapturedMail> mails = server.WaitForMails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].data, queued[1].message);
    EXPECT_EQ(Failed().size(), 1u);
  }

  // The log rotated: a new file in its place. An alert from it does not carry the records of
  // one from the old file, so that the two queued alerts are both kept.
  void RotateLog(const std::string& text) const {
    const std::string rotated = dir.Write("teskvumsgs.log.new", text);
    ASSERT_EQ(::rename(rotated.c_str(), log.c_str()), 0);
  }
};

// The message without the fields that make each mail unique.
std::string WithoutDateAndId(const std::string& message) {
  std::string kept;
  std::size_t start = 0;
  while (start < message.size()) {
    const std::size_t end = message.find("\r\n", start);
    const std::string line = message.substr(start, end == std::string::npos ? end : end + 2 - start);
    if (!line.starts_with("Date: ") && !line.starts_with("Message-ID: ")) kept += line;
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return kept;
}

// The same log and settings are run three ways: sent at once (what the run would send), then
// queued while the server is down, then sent from the outbox with no new record in the log.
TEST_F(Outbox, ServerDownThenUpDeliversEachQueuedMailOnceAsComposed) {
  SmtpCaptureServer server;
  WriteSettings(server.Port());
  const ProgramResult direct = Run({"--all"});
  ASSERT_EQ(direct.status, 0) << direct.err;
  const std::vector<CapturedMail> sentAtOnce = server.WaitForMails(3);
  ASSERT_EQ(sentAtOnce.size(), 3u);

  WriteSettings(ClosedLoopbackPort());
  const ProgramResult down = Run({"--all"});  // every record, as the alert shows them
  EXPECT_EQ(down.status, 75);
  const std::string refused = "Socket Error # 10061 Connection refused.";
  EXPECT_EQ(Lines(down.err), (std::vector<std::string>{
                                 "ERROR: Socket Error # 10061",
                                 "Connection refused.",
                                 "Queued for the next run: Tesk alert to sms1@example.com (" + refused + ")",
                                 "Queued for the next run: Tesk alert to sms2@example.com (" + refused + ")",
                                 "Queued for the next run: Tesk alert to ops@example.com (" + refused + ")",
                             }));
  EXPECT_EQ(LastMessageTime(), latest) << "the alerts are in the outbox: the records are not new any more";
  EXPECT_EQ(down.out, direct.out);
  const std::vector<QueuedMail> queued = Queued();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(OutboxNames().size(), 6u) << "one message and one envelope per mail, nothing else";
  struct stat folder {};
  ASSERT_EQ(::stat(outbox.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  const std::vector<std::string> to = {"sms1@example.com", "sms2@example.com", "ops@example.com"};
  for (std::size_t i = 0; i < queued.size(); ++i) {
    SCOPED_TRACE(to[i]);
    EXPECT_EQ(queued[i].messageMode, "600");
    EXPECT_EQ(queued[i].envelopeMode, "600");
    EXPECT_EQ(queued[i].Recipients(), std::vector<std::string>{to[i]});
    EXPECT_EQ(queued[i].Field("From"), "tesk@example.com");
    EXPECT_EQ(queued[i].Field("Attempts"), "1");
    EXPECT_EQ(queued[i].Field("Last-Error"), refused);
    EXPECT_EQ(queued[i].Field("Subject"), "Tesk alert");
    EXPECT_EQ(queued[i].Field("Date"), queued[i].Header("Date"));
    const std::int64_t failed = std::stoll(queued[i].Field("First-Failure"));
    EXPECT_GE(failed, start);
    EXPECT_LE(failed, Now());
    EXPECT_EQ(WithoutDateAndId(queued[i].message), WithoutDateAndId(sentAtOnce[i].data))
        << "queued as the run would have sent it";
  }

  WriteSettings(server.Port());
  SetSetting("LastMessageTime", std::to_string(latest));
  const ProgramResult up = Run();
  EXPECT_EQ(up.status, 0) << up.err;
  std::vector<std::string> sentLines;
  for (std::size_t i = 0; i < queued.size(); ++i) {
    sentLines.push_back(std::string(kPlain));
    sentLines.push_back("Sent queued mail of " + queued[i].Field("Date") + ": Tesk alert to " + to[i]);
  }
  const std::vector<CapturedMail> all = server.WaitForMails(6);
  ASSERT_EQ(all.size(), 6u);
  for (std::size_t i = 0; i < queued.size(); ++i) {
    SCOPED_TRACE(to[i]);
    const CapturedMail& mail = all[3 + i];
    EXPECT_EQ(mail.data, queued[i].message) << "the stored message, byte for byte: same Date and Message-ID";
    EXPECT_EQ(mail.mailFrom, "tesk@example.com");
    EXPECT_EQ(mail.rcptTos, std::vector<std::string>{to[i]});
  }
  const ParsedMail alert = ParseMime(all[5].data);
  EXPECT_EQ(alert.bodyText, down.out) << "the body is the message text of the run that queued it";
  ASSERT_EQ(alert.attachments.size(), 1u);
  EXPECT_EQ(alert.attachments[0].bytes, logText);
  EXPECT_TRUE(alert.defects.empty());
  EXPECT_EQ(Lines(up.err), sentLines);
  EXPECT_EQ(up.out.find("ThisMessageTime"), std::string::npos) << "no record is new: " << up.out;
  EXPECT_EQ(OutboxNames(), std::vector<std::string>{});
  EXPECT_EQ(Failed().size(), 0u);

  const ProgramResult again = Run();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(server.Mails().size(), 6u);
}

// The dialogue of an alert to two addresses up to their RCPTs, which get `ops` and `oncall`.
std::string UpToRecipients(const std::string& ops, const std::string& oncall) {
  return "S: 220 peer ready\n"
         "C: EHLO *\n"
         "S: 250 peer\n"
         "C: RSET\n"
         "S: 250 ok\n"
         "C: MAIL FROM:<tesk@example.com>\n"
         "S: 250 ok\n"
         "C: RCPT TO:<ops@example.com>\n"
         "S: " +
         ops +
         "\n"
         "C: RCPT TO:<oncall@example.com>\n"
         "S: " +
         oncall + "\n";
}

// Up to DATA's content, then `reply` to its end.
std::vector<PeerStep> AfterData(const std::string& reply) {
  return Steps({Transcript(UpToRecipients("250 ok", "250 ok") + "C: DATA\nS: 354 go\n"),
                {ReadData()},
                Transcript("S: " + reply + "\nC: QUIT\n")});
}

struct ReplyCase {
  const char* name;
  std::vector<PeerStep> dialogue;
  std::vector<std::string> lines;  // the run's status lines
  std::string lastError;           // the queued mail's; empty: nothing queued
  std::string extra = {};          // settings
  std::vector<std::string> waiting = {"ops@example.com", "oncall@example.com"};  // the queued mail's recipients
};

// A mail the server did not take waits in the outbox, unless the server refused it for good
// (RFC 5321, 4.2.1: a 5yz reply) at MAIL, at every RCPT or after DATA; a refused login (535)
// is a matter of the settings, not of the mail, and waits too. A mail that some recipients
// got waits for those refused for now alone; those refused for good are reported.
TEST_F(Outbox, ServerRepliesDecideWhatWaits) {
  const std::string queued = "Queued for the next run: Tesk alert to ops@example.com, oncall@example.com (";
  const std::string login =
      "MinPriSMS=9\nEmailTo=ops@example.com, oncall@example.com\n"
      "UseAuthentication=1\nUserName=tesk\nPassword=correct horse\n";
  const ReplyCase cases[] = {
      {"421 at the greeting",
       Steps({Transcript("S: 421 4.3.2 Service not available"), {ExpectClosed()}}),
       {"ERROR: 4.3.2 Service not available", queued + "4.3.2 Service not available)"},
       "4.3.2 Service not available"},
      {"4xx to MAIL",
       Transcript("S: 220 peer ready\nC: EHLO *\nS: 250 peer\nC: RSET\nS: 250 ok\n"
                  "C: MAIL FROM:<tesk@example.com>\nS: 451 4.7.1 greylisted, come back later\nC: QUIT\n"),
       {"ERROR: 4.7.1 greylisted, come back later", queued + "4.7.1 greylisted, come back later)"},
       "4.7.1 greylisted, come back later"},
      {"4xx to every RCPT",
       Transcript(UpToRecipients("450 4.2.1 ops busy", "451 4.3.0 oncall busy") + "C: QUIT\n"),
       {"ERROR: 4.2.1 ops busy", queued + "4.2.1 ops busy)"},
       "4.2.1 ops busy"},
      {"4xx after DATA",
       AfterData("451 4.3.0 queue file write error"),
       {"ERROR: 4.3.0 queue file write error", queued + "4.3.0 queue file write error)"},
       "4.3.0 queue file write error"},
      // RFC 5321, 4.2.1: the first digit decides; many servers send no enhanced code.
      {"4xx without an enhanced code to MAIL",
       Transcript("S: 220 peer ready\nC: EHLO *\nS: 250 peer\nC: RSET\nS: 250 ok\n"
                  "C: MAIL FROM:<tesk@example.com>\nS: 451 Try again later\nC: QUIT\n"),
       {"ERROR: Try again later", queued + "Try again later)"},
       "Try again later"},
      {"4xx without an enhanced code to every RCPT",
       Transcript(UpToRecipients("450 ops busy", "451 oncall busy") + "C: QUIT\n"),
       {"ERROR: ops busy", queued + "ops busy)"},
       "ops busy"},
      {"4xx without an enhanced code after DATA",
       AfterData("451 Requested action aborted: local error in processing"),
       {"ERROR: Requested action aborted: local error in processing",
        queued + "Requested action aborted: local error in processing)"},
       "Requested action aborted: local error in processing"},
      {"5xx without an enhanced code after DATA",
       AfterData("554 Transaction failed"),
       {"ERROR: Transaction failed"},
       ""},
      {"535 to AUTH",
       Transcript("S: 220 peer ready\nC: EHLO *\nS: 250-peer\nS: 250 AUTH LOGIN PLAIN\nC: AUTH LOGIN\n"
                  "S: 334 VXNlcm5hbWU6\nC: dGVzaw==\nS: 334 UGFzc3dvcmQ6\nC: Y29ycmVjdCBob3JzZQ==\n"
                  "S: 535 5.7.8 Authentication credentials invalid\nC: QUIT\n"),
       {"ERROR: 5.7.8 Authentication credentials invalid", queued + "5.7.8 Authentication credentials invalid)"},
       "5.7.8 Authentication credentials invalid",
       login},
      {"5xx to MAIL",
       Transcript("S: 220 peer ready\nC: EHLO *\nS: 250 peer\nC: RSET\nS: 250 ok\n"
                  "C: MAIL FROM:<tesk@example.com>\nS: 550 5.7.1 sender refused\nC: QUIT\n"),
       {"ERROR: 5.7.1 sender refused"},
       ""},
      {"5xx to every RCPT",
       Transcript(UpToRecipients("550 5.1.1 no such user ops", "550 5.1.1 no such user oncall") + "C: QUIT\n"),
       {"ERROR: 5.1.1 no such user ops"},
       ""},
      {"5xx after DATA", AfterData("554 5.6.0 message content refused"), {"ERROR: 5.6.0 message content refused"}, ""},
      {"one recipient refused for good",
       Steps({Transcript(UpToRecipients("250 ok", "550 5.1.1 no such user") + "C: DATA\nS: 354 go\n"),
              {ReadData()},
              Transcript("S: 250 queued\nC: QUIT\n")}),
       {"ERROR: oncall@example.com: 5.1.1 no such user", std::string(kPlain), "Message Sent"},
       ""},
      {"one recipient refused for now",
       Steps({Transcript(UpToRecipients("450 4.2.1 ops busy", "250 ok") + "C: DATA\nS: 354 go\n"),
              {ReadData()},
              Transcript("S: 250 queued\nC: QUIT\n")}),
       {"ERROR: ops@example.com: 4.2.1 ops busy", std::string(kPlain), "Message Sent",
        "Queued for the next run: Tesk alert to ops@example.com (4.2.1 ops busy)"},
       "4.2.1 ops busy",
       "",
       {"ops@example.com"}},
      {"5xx to the first RCPT, 4xx to the second",
       Transcript(UpToRecipients("550 5.1.1 no such user ops", "451 4.3.0 oncall busy") + "C: QUIT\n"),
       {"ERROR: 5.1.1 no such user ops",
        "Queued for the next run: Tesk alert to oncall@example.com (4.3.0 oncall busy)"},
       "4.3.0 oncall busy",
       "",
       {"oncall@example.com"}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(outbox);
    LoopbackPeer peer(c.dialogue);
    WriteSettings(peer.Port(),
                  c.extra.empty() ? "MinPriSMS=9\nEmailTo=ops@example.com, oncall@example.com\n" : c.extra);
    const ProgramResult run = Run();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(run.status, c.lastError.empty() ? 1 : 75) << "75 when every failure left a mail waiting";
    EXPECT_EQ(Lines(run.err), c.lines);
    EXPECT_EQ(LastMessageTime(), latest);
    const std::vector<QueuedMail> mails = Queued();
    if (c.lastError.empty()) {
      EXPECT_EQ(OutboxNames(), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Recipients(), c.waiting);
    EXPECT_EQ(mails[0].Field("Last-Error"), c.lastError);
    EXPECT_EQ(mails[0].Field("Attempts"), "1");
  }
}

// A mail that fails again waits, its attempts counted; one refused for good moves to "failed"
// unchanged; the others still go.
TEST_F(Outbox, QueuedMailsThatFailAgainWaitOrAreGivenUp) {
  WriteSettings(ClosedLoopbackPort());
  ASSERT_EQ(Run().status, 75);
  const std::vector<QueuedMail> queued = Queued();
  ASSERT_EQ(queued.size(), 3u);

  LoopbackPeer peer({MailDialogue({"sms1@example.com"}, "451 4.3.0 try again later"),
                     MailDialogue({"sms2@example.com"}, "250 2.0.0 queued"),
                     MailDialogue({"ops@example.com"}, "554 5.6.0 content refused")},
                    std::chrono::seconds(20));
  WriteSettings(peer.Port());
  SetSetting("LastMessageTime", std::to_string(latest));
  const ProgramResult run = Run();
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err),
            (std::vector<std::string>{
                "ERROR: 4.3.0 try again later",
                std::string(kPlain),
                "Sent queued mail of " + queued[1].Field("Date") + ": Tesk alert to sms2@example.com",
                "ERROR: 5.6.0 content refused",
                "ERROR: gave up on queued mail of " + queued[2].Field("Date") + ": Tesk alert (5.6.0 content refused)",
            }));
  const std::vector<QueuedMail> left = Queued();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, queued[0].id);
  EXPECT_EQ(left[0].message, queued[0].message);
  EXPECT_EQ(left[0].Field("Attempts"), "2");
  EXPECT_EQ(left[0].Field("Last-Error"), "4.3.0 try again later");
  EXPECT_EQ(left[0].Field("First-Failure"), queued[0].Field("First-Failure"));
  EXPECT_GE(std::stoll(left[0].Field("Last-Attempt")), std::stoll(queued[0].Field("Last-Attempt")));
  const std::vector<QueuedMail> failed = Failed();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].id, queued[2].id);
  EXPECT_EQ(failed[0].message, queued[2].message);
  EXPECT_EQ(failed[0].envelope, queued[2].envelope);
}

// Once the server fails before it takes a command, the other queued mails wait for the next
// run without another try, and so do the run's own new mails.
TEST_F(Outbox, ServerThatFailsAtTheGreetingLeavesTheRestWaiting) {
  WriteSettings(ClosedLoopbackPort());
  ASSERT_EQ(Run().status, 75);
  const std::vector<QueuedMail> queued = Queued();
  ASSERT_EQ(queued.size(), 3u);
  // A new log file: the run's own stand for none of the waiting ones, which are tried first.
  RotateLog(logText + Record(5, start - 60, "Disk full on volume E", 4));

  LoopbackPeer peer(Steps({Transcript("S: 421 4.3.2 Service not available"), {ExpectClosed()}}));
  WriteSettings(peer.Port());
  SetSetting("LastMessageTime", std::to_string(latest));
  const ProgramResult run = Run();
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(run.status, 75);
  const std::string later = " (4.3.2 Service not available)";
  EXPECT_EQ(Lines(run.err), (std::vector<std::string>{
                                "ERROR: 4.3.2 Service not available",
                                "Queued for the next run: Tesk alert to sms1@example.com" + later,
                                "Queued for the next run: Tesk alert to sms2@example.com" + later,
                                "Queued for the next run: Tesk alert to ops@example.com" + later,
                            }));
  const std::vector<QueuedMail> now = Queued();
  ASSERT_EQ(now.size(), 6u);
  EXPECT_EQ(now[0].Field("Attempts"), "2");
  EXPECT_EQ(now[0].Field("Last-Error"), "4.3.2 Service not available");
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(now[i].envelope, queued[i].envelope) << "not tried again";
  for (std::size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(now[i].Field("Attempts"), "1");
    EXPECT_NE(now[i].message.find("Disk full on volume E"), std::string::npos);
  }
}

// A recipient refused for now waits with the mail; the others have it and do not get it again.
TEST_F(Outbox, QueuedMailWaitsForTheRecipientsTheServerDeferred) {
  WriteSettings(ClosedLoopbackPort(), "MinPriSMS=9\nEmailTo=ops@example.com, oncall@example.com\n");
  ASSERT_EQ(Run().status, 75);
  const std::vector<QueuedMail> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);

  LoopbackPeer peer(Steps({Transcript(UpToRecipients("250 ok", "450 4.2.1 oncall busy") + "C: DATA\nS: 354 go\n"),
                           {ReadData()},
                           Transcript("S: 250 queued\nC: QUIT\n")}));
  WriteSettings(peer.Port(), "MinPriSMS=9\nEmailTo=ops@example.com, oncall@example.com\n");
  SetSetting("LastMessageTime", std::to_string(latest));
  const ProgramResult partly = Run();
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(partly.status, 75);
  EXPECT_EQ(
      Lines(partly.err),
      (std::vector<std::string>{"ERROR: oncall@example.com: 4.2.1 oncall busy", std::string(kPlain),
                                "Sent queued mail of " + queued[0].Field("Date") + ": Tesk alert to ops@example.com"}));
  std::vector<QueuedMail> left = Queued();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Recipients(), std::vector<std::string>{"oncall@example.com"});
  EXPECT_EQ(left[0].message, queued[0].message);

  SmtpCaptureServer server;
  WriteSettings(server.Port(), "MinPriSMS=9\nEmailTo=ops@example.com, oncall@example.com\n");
  SetSetting("LastMessageTime", std::to_string(latest));
  const ProgramResult rest = Run();
  EXPECT_EQ(rest.status, 0) << rest.err;
  const std::vector<CapturedMail> mails = server.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"oncall@example.com"});
  EXPECT_EQ(mails[0].data, queued[0].message);
  EXPECT_EQ(OutboxNames(), std::vector<std::string>{});
}

// A server that resets the connection right after it took a mail (250): the QUIT after it
// cannot be sent, which changes nothing for the mail. Each mail, queued or new, goes once and
// none is left behind.
TEST_F(Outbox, ResetAfterTheServerTookAMailLosesAndRepeatsNothing) {
  WriteSettings(ClosedLoopbackPort());
  ASSERT_EQ(Run().status, 75);
  const std::vector<QueuedMail> queued = Queued();
  ASSERT_EQ(queued.size(), 3u);
  // A new log file: the run's own stand for none of the waiting ones, and both go.
  RotateLog(logText + Record(5, start - 60, "Disk full on volume E", 4));

  const auto takenThenReset = [](const std::string& recipient) {
    std::vector<PeerStep> steps = MailDialogue({recipient}, "250 queued");
    steps.pop_back();  // no QUIT awaited: the connection is gone
    steps.push_back(Reset());
    return steps;
  };
  LoopbackPeer peer({takenThenReset("sms1@example.com"), MailDialogue({"sms2@example.com"}, "250 queued"),
                     MailDialogue({"ops@example.com"}, "250 queued"), takenThenReset("sms1@example.com"),
                     MailDialogue({"sms2@example.com"}, "250 queued"), MailDialogue({"ops@example.com"}, "250 queued")},
                    std::chrono::seconds(30));
  WriteSettings(peer.Port());
  SetSetting("LastMessageTime", std::to_string(latest));
  const ProgramResult run = Run();
  EXPECT_EQ(peer.Finish(), "") << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Sent queued"); }), 3)
      << run.err;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Message Sent"), 3) << run.err;
  EXPECT_EQ(OutboxNames(), std::vector<std::string>{});
  EXPECT_EQ(LastMessageTime(), start);

  SmtpCaptureServer server;
  WriteSettings(server.Port());
  SetSetting("LastMessageTime", std::to_string(start));
  const ProgramResult next = Run();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(server.Mails().size(), 0u) << "nothing went twice";
}

// Replaces the value of an envelope's field in its file.
void SetEnvelopeField(const std::string& path, const std::string& key, const std::string& value) {
  std::string text = ReadFile(path);
  const std::size_t at = text.find("\n" + key + ": ");
  ASSERT_NE(at, std::string::npos) << key;
  const std::size_t begin = at + key.size() + 3;
  text.replace(begin, text.find('\n', begin) - begin, value);
  WriteFile(path, text);
}

// A mail first refused more than OutboxMaxAge days ago is given up: it moves to "failed" as it
// was, and the run says so; a younger one still goes.
TEST_F(Outbox, MailsOlderThanOutboxMaxAgeAreGivenUpNotDeleted) {
  WriteSettings(ClosedLoopbackPort(), "MinPriSMS=9\n");
  ASSERT_EQ(Run().status, 75);
  RotateLog(logText + Record(5, start - 60, "Disk full on volume E", 4));
  ASSERT_EQ(Run().status, 75);
  const std::vector<QueuedMail> queued = Queued();
  ASSERT_EQ(queued.size(), 2u);
  constexpr std::int64_t kDay = 24 * 60 * 60;
  SetEnvelopeField(outbox + "/" + queued[0].id + ".env", "First-Failure", std::to_string(Now() - kDay - 5));
  // Younger than the limit by a minute: it stays.
  SetEnvelopeField(outbox + "/" + queued[1].id + ".env", "First-Failure", std::to_string(Now() - kDay + 60));

  ExpectFirstGivenUpSecondSent(queued, "OutboxMaxAge=1\n");
  const std::vector<QueuedMail> failed = Failed();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Field("Attempts"), "3");
  EXPECT_EQ(failed[0].messageMode, "600");
  EXPECT_EQ(OutboxNames(), std::vector<std::string>{});
}

// Queued mails beyond OutboxMaxMB: the oldest tried ones are given up until the rest fit, and
// since "failed" counts towards the bound too, they do not stay there. The bound holds once the
// run has queued its own alert.
TEST_F(Outbox, OldestMailsGoWhenTheOutboxOutgrowsOutboxMaxMB) {
  // Each alert carries the log as its body and as its attachment: well over 512 KiB.
  std::string big = logText;
  for (int id = 10; big.size() < 400 * 1024; ++id) big += Record(1, before - 7200, "Routine entry of a long log", id);
  WriteFile(log, big);
  WriteSettings(ClosedLoopbackPort(), "MinPriSMS=9\nOutboxMaxMB=1\n");
  ASSERT_EQ(Run().status, 75);
  const std::vector<QueuedMail> first = Queued();
  ASSERT_EQ(first.size(), 1u);
  RotateLog(big + Record(5, start - 60, "Disk full on volume E", 4));
  const ProgramResult secondRun = Run();
  EXPECT_EQ(secondRun.status, 1);
  const std::string refused = "Socket Error # 10061 Connection refused.";
  EXPECT_EQ(
      Lines(secondRun.err),
      (std::vector<std::string>{
          "ERROR: Socket Error # 10061",
          "Connection refused.",
          "Queued for the next run: Tesk alert to ops@example.com (" + refused + ")",
          "ERROR: gave up on queued mail of " + first[0].Field("Date") + ": Tesk alert (" + refused + ")",
          "WARNING: deleted the given-up mail of " + first[0].Field("Date") + ": Tesk alert to ops@example.com from " +
              outbox + "/failed (the outbox and that folder together are over OutboxMaxMB=1)",
      }));
  const std::vector<QueuedMail> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].id, first[0].id);
  ASSERT_GT(queued[0].message.size() + first[0].message.size(), 1024u * 1024);
  EXPECT_EQ(Failed().size(), 0u);

  SmtpCaptureServer server;
  WriteSettings(server.Port(), "MinPriSMS=9\nOutboxMaxMB=1\n");
  SetSetting("LastMessageTime", std::to_string(start));
  const ProgramResult up = Run();
  EXPECT_EQ(up.status, 0) << up.err;
  const std::vector<CapturedMail> mails = server.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].data, queued[0].message);
}

// The limits apply after the run's retries, and never to a mail not tried since it was queued:
// an alert queued while the server was down goes out at the next run, however far it is over
// OutboxMaxMB and OutboxMaxAge.
TEST_F(Outbox, LimitsNeverGiveUpAMailBeforeItIsTriedAgain) {
  std::string big = logText;
  for (int id = 10; big.size() < 700 * 1024; ++id) big += Record(1, before - 7200, "Routine entry of a long log", id);
  WriteFile(log, big);
  WriteSettings(ClosedLoopbackPort(), "MinPriSMS=9\nOutboxMaxMB=1\nOutboxMaxAge=1\n");
  ASSERT_EQ(Run().status, 75);
  const std::vector<QueuedMail> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  ASSERT_GT(queued[0].message.size(), 1024u * 1024);
  SetEnvelopeField(outbox + "/" + queued[0].id + ".env", "First-Failure", std::to_string(Now() - 3 * 24 * 60 * 60));

  SmtpCaptureServer server;
  WriteSettings(server.Port(), "MinPriSMS=9\nOutboxMaxMB=1\nOutboxMaxAge=1\n");
  SetSetting("LastMessageTime", std::to_string(start));
  const ProgramResult run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<CapturedMail> mails = server.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].data, queued[0].message);
  EXPECT_EQ(Failed().size(), 0u);
  EXPECT_EQ(OutboxNames(), std::vector<std::string>{});
}

// The message a peer read in its last DATA, dot-stuffing undone; `skip` lines of earlier ones.
std::string LastData(const LoopbackPeer& peer, std::size_t skip) {
  std::string data;
  const std::vector<std::string> lines = peer.DataLines();
  for (std::size_t i = skip; i < lines.size(); ++i)
    data += (lines[i].starts_with("..") ? lines[i].substr(1) : lines[i]) + "\r\n";
  return data;
}

// An alert queued in full while the server was down meets a server it is too big for (over
// the SIZE it announces, or refused for its size after the upload): a smaller form goes, once,
// with the stored Date, Message-ID and subject, and the queued mail leaves the outbox. One
// queued by an older version, which kept no new messages beside it, goes as a notice naming
// it, and the full mail is kept in "failed".
TEST_F(Outbox, QueuedAlertTooBigForALaterServerGoesReduced) {
  std::string big = logText;
  for (int id = 10; big.size() < 200 * 1024; ++id) big += Record(1, before - 7200, "Routine entry of a long log", id);
  WriteFile(log, big);
  constexpr std::uint64_t kLimit = 100000;
  const std::string failedFolder = outbox + "/failed";
  const std::string upToData =
      "S: 250 ok\nC: MAIL FROM:<tesk@example.com>\nS: 250 ok\nC: RCPT TO:<ops@example.com>\nS: 250 ok\n"
      "C: DATA\nS: 354 go\n";
  const struct {
    const char* name;
    bool olderEnvelope;     // without its New-Messages line
    bool refusedAfterData;  // by a peer that announces no SIZE, rather than over the announced one
  } cases[] = {
      {"over SIZE", false, false}, {"queued by an older version", true, false}, {"552 after the upload", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(outbox);
    WriteSettings(ClosedLoopbackPort(), "MinPriSMS=9\n");
    ASSERT_EQ(Run().status, 75);
    const std::vector<QueuedMail> queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    ASSERT_GT(queued[0].message.size(), kLimit);
    const std::string envelopePath = outbox + "/" + queued[0].id + ".env";
    if (c.olderEnvelope) {
      std::string text = ReadFile(envelopePath);
      const std::size_t at = text.find("\nNew-Messages: ");
      ASSERT_NE(at, std::string::npos);
      text.erase(at + 1, text.find('\n', at + 1) - at);
      WriteFile(envelopePath, text);
    }

    std::unique_ptr<SmtpCaptureServer> server;
    std::unique_ptr<LoopbackPeer> peer;
    if (c.refusedAfterData) {
      peer = std::make_unique<LoopbackPeer>(
          Steps({Transcript("S: 220 peer ready\nC: EHLO *\nS: 250 peer\nC: RSET\n" + upToData),
                 {ReadData()},
                 Transcript("S: 552 5.3.4 message too big\nC: RSET\n" + upToData),
                 {ReadData()},
                 Transcript("S: 250 queued\nC: QUIT\n")}));
    } else {
      server = std::make_unique<SmtpCaptureServer>(SmtpCaptureOptions{.sizeLimit = kLimit});
    }
    WriteSettings(peer ? peer->Port() : server->Port(), "MinPriSMS=9\n");
    SetSetting("LastMessageTime", std::to_string(latest));
    const ProgramResult run = Run();
    EXPECT_EQ(run.status, 0) << run.err;
    std::string data;
    if (peer) {
      EXPECT_EQ(peer->Finish(), "");
      const std::string& stored = queued[0].message;
      data = LastData(*peer, static_cast<std::size_t>(std::count(stored.begin(), stored.end(), '\n')));
    } else {
      const std::vector<CapturedMail> mails = server->WaitForMails(1);
      ASSERT_EQ(mails.size(), 1u);
      EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"ops@example.com"});
      data = mails[0].data;
    }
    const std::uint64_t limit = c.refusedAfterData ? queued[0].message.size() : kLimit;
    EXPECT_LE(data.size(), limit);
    const std::string date = queued[0].Field("Date");
    const std::string reducedLine =
        "Alert mail reduced to fit the server's limit of " + std::to_string(limit) + " bytes: the queued alert of " +
        date +
        (c.olderEnvelope ? " went without its log and text, as a notice; the full mail is in " + failedFolder
                         : std::string(" went without its log, with only its new messages"));
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{reducedLine, std::string(kPlain),
                                        "Sent queued mail of " + date + ": Tesk alert to ops@example.com"}));
    const ParsedMail mail = ParseMime(data);
    EXPECT_TRUE(mail.defects.empty());
    EXPECT_EQ(mail.rawHeaders.at("date"), queued[0].Header("Date"));
    EXPECT_EQ(mail.headers.at("message-id"), queued[0].Header("Message-ID"));
    EXPECT_EQ(mail.subject, "Tesk alert");
    EXPECT_EQ(mail.attachments.size(), 0u);
    if (c.olderEnvelope) {
      EXPECT_NE(mail.bodyText.find("The alert of " + date + ", \"Tesk alert\", waited in the outbox"),
                std::string::npos)
          << mail.bodyText;
      const std::vector<QueuedMail> failed = Failed();
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].message, queued[0].message);
    } else {
      EXPECT_TRUE(mail.bodyText.starts_with("This alert waited in the outbox and was reduced")) << mail.bodyText;
      for (const char* text : {"Disk full on volume D", "Link restored"})
        EXPECT_NE(mail.bodyText.find(text), std::string::npos) << text;
      EXPECT_EQ(mail.bodyText.find("Routine entry"), std::string::npos) << "only the new messages";
      EXPECT_EQ(Failed().size(), 0u);
    }
    EXPECT_EQ(OutboxNames(), std::vector<std::string>{});

    const ProgramResult again = Run();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "") << "nothing waits, nothing goes twice";
  }
}

// An alert that can be neither sent nor queued (the outbox's path is taken by a file) leaves
// LastMessageTime where it was, so that the next run, with the outbox usable, queues it.
TEST_F(Outbox, AnAlertNeitherSentNorQueuedIsTriedAgainByTheNextRun) {
  const std::string blocker = dir.Write("not-a-folder", "x");
  WriteSettings(ClosedLoopbackPort(), "MinPriSMS=9\nOutbox=" + blocker + "\n");
  const std::int64_t was = LastMessageTime();
  const ProgramResult run = Run();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.find("Queued for the next run"), std::string::npos) << run.err;
  EXPECT_EQ(LastMessageTime(), was) << run.err;

  WriteSettings(ClosedLoopbackPort(), "MinPriSMS=9\n");
  SetSetting("LastMessageTime", std::to_string(was));
  ASSERT_NE(Run().status, 0);
  EXPECT_EQ(Queued().size(), 1u);
  EXPECT_EQ(LastMessageTime(), latest);
}

// A dry run says which queued mails a run would send, and sends, moves and rewrites nothing:
// not even a mail it cannot use, nor a folder open to others that a run would refuse.
TEST_F(Outbox, DryRunListsQueuedMailsAndChangesNothing) {
  WriteSettings(ClosedLoopbackPort());
  ASSERT_EQ(Run().status, 75);
  const std::vector<QueuedMail> queued = Queued();
  ASSERT_EQ(queued.size(), 3u);
  const std::string unusable = "00000000000000000001-0badf00d";
  dir.Write("TeskSysMessage.outbox/" + unusable + ".eml", "Subject: x\r\n\r\nbody\r\n");
  dir.Write("TeskSysMessage.outbox/" + unusable + ".env", "not an envelope\n");
  ::chmod((outbox + "/" + unusable + ".eml").c_str(), 0600);
  ::chmod((outbox + "/" + unusable + ".env").c_str(), 0600);
  ::chmod(outbox.c_str(), 0750);

  SmtpCaptureServer server;
  WriteSettings(server.Port());
  SetSetting("LastMessageTime", std::to_string(latest));
  const std::string settingsBefore = Settings();
  const std::string outboxBefore = OutboxSnapshot();
  const ProgramResult dry = Run({"--dry-run"});
  const std::vector<std::string> lines = Lines(dry.err);
  for (std::size_t i = 0; i < queued.size(); ++i) {
    const std::string would =
        "Would send queued mail of " + queued[i].Field("Date") + ": Tesk alert to " + queued[i].Recipients()[0];
    EXPECT_NE(std::find(lines.begin(), lines.end(), would), lines.end()) << would << "\n" << dry.err;
  }
  const std::string problem = "ERROR: queued mail " + unusable + " cannot be used (";
  EXPECT_NE(dry.err.find(problem), std::string::npos) << dry.err;
  EXPECT_NE(dry.err.find("; its files are in " + outbox + "\n"), std::string::npos) << dry.err;
  EXPECT_EQ(OutboxSnapshot(), outboxBefore);
  EXPECT_EQ(Settings(), settingsBefore);
  EXPECT_EQ(server.Mails().size(), 0u);
}

// Without Autosend the queued mails wait: such a run sends nothing at all.
TEST_F(Outbox, WithoutAutosendQueuedMailsWait) {
  WriteSettings(ClosedLoopbackPort());
  ASSERT_EQ(Run().status, 75);
  SmtpCaptureServer server;
  WriteSettings(server.Port(), "Autosend=0\n");
  SetSetting("LastMessageTime", std::to_string(latest));
  const std::string outboxBefore = OutboxSnapshot();
  const ProgramResult run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(OutboxSnapshot(), outboxBefore);
  EXPECT_EQ(server.Mails().size(), 0u);
}

}  // namespace
