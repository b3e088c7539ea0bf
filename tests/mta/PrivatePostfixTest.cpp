// The private Postfix itself: it refuses what strict providers refuse, delivers what they
// deliver, and leaves no process behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivatePostfix.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordLine.h"
#include "tests/support/SmtpDialogue.h"
#include "tests/support/TempDir.h"

using namespace tesk::test;
using namespace std::chrono_literals;

namespace {

// Starts a fresh mail server instance in each test and talks to it over real SMTP. The first and
// third tests feed tables of dialogues to RunDialogues, which compares the greeting and the last
// reply. The delivery test checks single replies by index, then the mailboxes and the server log.
// The last two end an instance, once in order and once by killing its launcher, and look for
// processes still working in its folder. Replies come back at once while delivery runs on in the
// background, so mails and log lines expected to appear are waited for.
constexpr const char* kEhlo = "EHLO client.tesk.test";
constexpr const char* kMailFrom = "MAIL FROM:<tesk@example.com>";
constexpr const char* kRcptOps = "RCPT TO:<ops@example.com>";
// AUTH PLAIN of "tesk" / "correct horse" and of "tesk" / "wrong" (RFC 4616).
constexpr const char* kAuthGood = "AUTH PLAIN AHRlc2sAY29ycmVjdCBob3JzZQ==";
// Well formed and for the same user as kAuthGood, so the refusal it draws is about the password
// and not the syntax.
constexpr const char* kAuthBad = "AUTH PLAIN AHRlc2sAd3Jvbmc=";

// Carries its own end-of-data line, so it goes through RawStep as the single step after DATA. The
// body is inserted without dot-stuffing: a line in it that starts with a dot would be changed or
// end the message early.
std::string Message(const std::string& body) {
  return "From: tesk@example.com\r\nTo: ops@example.com\r\nSubject: probe\r\n\r\n" + body + "\r\n.\r\n";
}

// One SMTP session. Replies to the steps before the last are not compared, so a case has to end at
// the very step whose answer it is about.
struct DialogueCase {
  const char* name;
  std::vector<std::string> steps;
  std::string lastReply;  // the reply to the last step starts with this
};

void RunDialogues(const PrivatePostfix& server, const std::vector<DialogueCase>& cases) {
  for (const DialogueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a session of its own on the shared server, so no login or half-finished
    // transaction carries over to the next case.
    const std::vector<std::string> replies = SmtpDialogue(server.Port(), server.CaFile(), c.steps);
    // Guards front() and back() below. A fatal failure here leaves only this function: the
    // remaining cases are skipped, but the calling test goes on.
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.front(), "220 mx.tesk.test ESMTP Postfix");
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // variable rest of the reply open.
    EXPECT_EQ(replies.back().rfind(c.lastReply, 0), 0u) << replies.back();
  }
}

// Port 25 of a strict provider: anyone may deliver to its mailboxes, in proper SMTP only;
// relaying needs a login, and the login needs TLS.
TEST(PrivatePostfix, RefusesWhatStrictProvidersRefuse) {
  // The limit sits between the sizes used below: SIZE=20001 is one byte over it and refused at
  // MAIL, while the body of 21000 bytes is sent undeclared and refused only after the data.
  PrivatePostfix server({.auth = PrivatePostfixOptions::Auth::kOffered, .messageSizeLimit = 20000});
  RunDialogues(
      server,
      {
          {"no EHLO", {kMailFrom}, "503 5.5.1 Error: send HELO/EHLO first"},
          // RFC 5321, 4.1.1.1: the name is a fully qualified domain name. Refused at RCPT, as usual.
          {"EHLO without a dot",
           {"EHLO vm", kMailFrom, kRcptOps},
           "504 5.5.2 <vm>: Helo command rejected: need fully-qualified hostname"},
          {"EHLO with a bad name",
           {"EHLO bad_name!", kMailFrom, kRcptOps},
           "501 5.5.2 <bad_name!>: Helo command rejected"},
          {"address without brackets", {kEhlo, "MAIL FROM:tesk@example.com"}, "501 5.1.7 Bad sender address syntax"},
          {"sender without a domain",
           {kEhlo, "MAIL FROM:<tesk>", kRcptOps},
           "504 5.5.2 <tesk>: Sender address rejected"},
          {"unknown mailbox",
           {kEhlo, kMailFrom, "RCPT TO:<nobody@example.com>"},
           "550 5.1.1 <nobody@example.com>: Recipient address rejected: User unknown in virtual mailbox table"},
          {"relay without login",
           {kEhlo, kMailFrom, "RCPT TO:<someone@other.test>"},
           "554 5.7.1 <someone@other.test>: Relay access denied"},
          {"AUTH before STARTTLS", {kEhlo, kAuthGood}, "503 5.5.1 Error: authentication not enabled"},
          {"declared size over the limit",
           {kEhlo, "MAIL FROM:<tesk@example.com> SIZE=20001"},
           "552 5.3.4 Message size exceeds fixed limit"},
          {"message over the limit",
           {kEhlo, kMailFrom, kRcptOps, "DATA", RawStep(Message(std::string(21000, 'x')))},
           "552 5.3.4 Error: message file too big"},
          // RFC 5321, 2.3.8: a bare LF is no line end.
          {"bare LF in the message",
           {kEhlo, kMailFrom, kRcptOps, "DATA", RawStep("Subject: probe\n\r\nbody\r\n.\r\n")},
           "550 5.5.2 mx.tesk.test Error: bare <LF> received"},
          {"wrong password", {kEhlo, "STARTTLS", kEhlo, kAuthBad}, "535 5.7.8 Error: authentication failed"},
      });
  // Two of the cases get as far as sending data to this mailbox, the oversized message and the
  // bare LF, and neither may leave a mail.
  EXPECT_TRUE(server.Mails("ops@example.com").empty());
}

TEST(PrivatePostfix, DeliversOverStartTlsWithLoginToAMaildir) {
  PrivatePostfix server({.auth = PrivatePostfixOptions::Auth::kOffered});
  // Two transactions in one session. EHLO is repeated after STARTTLS because the TLS handshake
  // discards what was said before it. The first mail has two recipients and the second one, hence
  // two mails for ops and one for sms1 below.
  const std::vector<std::string> replies =
      SmtpDialogue(server.Port(), server.CaFile(),
                   {kEhlo, "STARTTLS", kEhlo, kAuthGood, kMailFrom, kRcptOps, "RCPT TO:<sms1@example.com>", "DATA",
                    RawStep(Message("first")), kMailFrom, kRcptOps, "DATA", RawStep(Message("second")), "QUIT"});
  // The greeting is replies[0], so step n answers in replies[n]: 14 steps give 15 replies, with
  // the two queued messages at 9 and 13. The count must hold before anything is indexed.
  ASSERT_EQ(replies.size(), 15u);
  EXPECT_NE(replies[1].find("\n250-STARTTLS\n"), std::string::npos) << replies[1];
  EXPECT_EQ(replies[1].find("AUTH"), std::string::npos) << "no AUTH before TLS: " << replies[1];
  EXPECT_NE(replies[3].find("\n250-AUTH PLAIN LOGIN\n"), std::string::npos) << replies[3];
  EXPECT_EQ(replies[4], "235 2.7.0 Authentication successful");
  EXPECT_EQ(replies[9].rfind("250 2.0.0 Ok: queued as ", 0), 0u) << replies[9];
  EXPECT_EQ(replies[13].rfind("250 2.0.0 Ok: queued as ", 0), 0u) << replies[13];

  // "Queued" only means accepted; the mail reaches the Maildir later.
  const std::vector<std::string> mails = server.WaitForMails("ops@example.com", 2);
  ASSERT_EQ(mails.size(), 2u);
  // Postfix delivers queued mails side by side: the second may well land first.
  const bool inOrder = mails[0].find("\nfirst\n") != std::string::npos;
  // If mails[0] lacks "first", the indexes swap and mails[1] must hold it. If neither does, this
  // check fails.
  EXPECT_NE(mails[inOrder ? 0 : 1].find("\nfirst\n"), std::string::npos) << mails[0];
  EXPECT_NE(mails[inOrder ? 1 : 0].find("\nsecond\n"), std::string::npos) << mails[1];
  // The header checks from here on hold for either mail, since both came through the same
  // authenticated TLS session.
  EXPECT_EQ(mails[0].rfind("Return-Path: <tesk@example.com>\n", 0), 0u) << mails[0];
  EXPECT_NE(mails[0].find("(using TLSv1.3 with cipher"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("(Authenticated sender: tesk)"), std::string::npos) << mails[0];
  EXPECT_EQ(mails[0].find("Message-Id:"), std::string::npos) << "headers stay as the client wrote them";
  EXPECT_EQ(server.WaitForMails("sms1@example.com", 1).size(), 1u);
  EXPECT_TRUE(server.WaitForLog("status=sent (delivered to maildir)"));
  EXPECT_NE(server.Log().find("Anonymous TLS connection established from unknown[127.0.0.1]"), std::string::npos);
}

// Port 587 of a provider: nothing at all without TLS, nothing without a login.
TEST(PrivatePostfix, RequiredLoginRefusesEveryUnauthenticatedMail) {
  // logDialogue puts the client's commands into the log, which the last check of this test reads.
  PrivatePostfix server({.auth = PrivatePostfixOptions::Auth::kRequired, .logDialogue = true});
  RunDialogues(server,
               {
                   {"MAIL before STARTTLS", {kEhlo, kMailFrom}, "530 5.7.0 Must issue a STARTTLS command first"},
                   {"local mailbox without login",
                    {kEhlo, "STARTTLS", kEhlo, kMailFrom, kRcptOps},
                    "554 5.7.1 <ops@example.com>: Recipient address rejected: Access denied"},
                   {"with login",
                    {kEhlo, "STARTTLS", kEhlo, kAuthGood, "MAIL FROM:<tesk@example.com> SIZE=100 BODY=8BITMIME",
                     kRcptOps, "DATA", RawStep(Message("sent"))},
                    "250 2.0.0 Ok: queued as "},
               });
  // Of the three cases only the one with a login may deliver, so exactly one mail is expected.
  EXPECT_EQ(server.WaitForMails("ops@example.com", 1).size(), 1u);
  EXPECT_TRUE(server.WaitForLog("< unknown[127.0.0.1]: MAIL FROM:<tesk@example.com> SIZE=100 BODY=8BITMIME\n"))
      << "the dialogue is logged with the parameters of MAIL";
}

TEST(PrivatePostfix, StopEndsEveryProcessOfTheInstance) {
  PrivatePostfix server({.auth = PrivatePostfixOptions::Auth::kRequired});
  const std::string dir = server.Directory();
  // Without this, the emptiness check after Stop would also pass if the search never found
  // anything.
  ASSERT_FALSE(ProcessesWorkingIn(dir).empty()) << "Postfix's and Dovecot's daemons work in the folder";
  std::string why;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(server.Stop(&why)) << why;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_TRUE(ProcessesWorkingIn(dir).empty());
  // Postfix's master and Dovecot carry the folder on their command lines.
  const ProgramResult pgrep = RunProgram({"/usr/bin/pgrep", "-f", dir}, {});
  // pgrep exits with 1 when nothing matched, 0 on a match and higher on an error, so a failed
  // search does not pass as success.
  EXPECT_EQ(pgrep.status, 1) << pgrep.out;
}

// What ChildProcess does at a deadline: SIGKILL to the launcher's process group, which holds
// Postfix and Dovecot too.
TEST(PrivatePostfix, KilledLauncherLeavesNoProcessBehind) {
  // Declared before the launcher and therefore destroyed after it, so the folder outlasts the
  // ChildProcess object.
  TempDir dir;
  std::vector<std::string> argv = PythonScriptArgv("tests/support/private_postfix.py");
  argv.insert(argv.end(), {"--dir", dir.Path(), "--mailbox", "ops@example.com"});
  ChildProcess launcher(argv, {});
  std::string ready;
  // Waits until the launcher reports READY, so that the kill meets a running instance and not one
  // still starting.
  ASSERT_TRUE(launcher.ReadStdoutLine(ready, std::chrono::steady_clock::now() + 45s));
  ASSERT_EQ(ParseRecordLine(ready).tag, "READY") << ready;
  ASSERT_FALSE(ProcessesWorkingIn(dir.Path()).empty());
  launcher.Kill();
  // Nothing to wake us when the last process is gone: look again until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!ProcessesWorkingIn(dir.Path()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // The loop also ends at the deadline, so this last look decides the result.
  EXPECT_TRUE(ProcessesWorkingIn(dir.Path()).empty());
}

}  // namespace
