// The AuthMethod setting through the dispatch, against scripted peers: the token command runs at
// every login and its token goes nowhere but the server; a value that names no method stops the
// send with an ERROR line and the mail waits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "FormTest.h"
#include "tests/support/LoopbackPeer.h"

using namespace tesk;
using namespace tesk::test;

namespace {

constexpr const char* kLog = "pri=5;src;time=1700000000000;msg=Disk full on /var;end=1700000060000;id=1\n";

class AuthMethodTest : public FormTest {
 protected:
  // SMS mails and the alert mail through `port`, logging in as alice; `extra` comes first and wins.
  void SendSettings(std::uint16_t port, const std::string& extra) {
    Settings("[Settings]\n" + extra +
             "EmailFrom=alert@example.com\nEmailTo=ops@example.com\n"
             "SMSTo=sms1@example.com\nSMSTo2=sms2@example.com\nEmailSubj=Tesk alert\n"
             "EmailHost=127.0.0.1:" +
             std::to_string(port) +
             "\n"
             "Autosend=1\nLastMessageTime=1600000000\nMinPri=3\nMinPriSMS=2\nMinPriStay=9\n"
             "MatchText=disk\nReadTimeout=10000\nUseAuthentication=1\nUserName=alice\n");
    dir.Write("messages.log", kLog);
  }

  std::string AllStatusText() const {
    std::string text;
    for (const std::string& line : form->StatusMemo.Lines()) text += line + "\n";
    return text;
  }
};

// One mail's dialogue with an XOAUTH2 login whose initial response is `response`.
PeerScript XOAuth2Session(const std::string& response, const std::string& recipient) {
  std::vector<PeerStep> steps = Transcript(
      "S: 220 peer.test\n"
      "C: EHLO *\n"
      "S: 250-peer.test\n"
      "S: 250 AUTH LOGIN PLAIN XOAUTH2\n"
      "C: AUTH XOAUTH2 " +
      response +
      "\n"
      "S: 235 2.7.0 Accepted\n"
      "C: RSET\nS: 250 ok\n"
      "C: MAIL FROM:<alert@example.com>\nS: 250 ok\n"
      "C: RCPT TO:<" +
      recipient +
      ">\nS: 250 ok\n"
      "C: DATA\nS: 354 go on\n");
  steps.push_back(ReadData());
  for (const PeerStep& step : Transcript("S: 250 queued\nC: QUIT\n")) steps.push_back(step);
  return steps;
}

// Three mails, three logins, three runs of the command: each token is the one just printed
// ("user=alice^Aauth=Bearer token-N^A^A"), and none of them is shown.
TEST_F(AuthMethodTest, TheTokenCommandRunsAtEveryLogin) {
  LoopbackPeer peer({XOAuth2Session("dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2tlbi0xAQE=", "sms1@example.com"),
                     XOAuth2Session("dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2tlbi0yAQE=", "sms2@example.com"),
                     XOAuth2Session("dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2tlbi0zAQE=", "ops@example.com")},
                    std::chrono::seconds(20));
  const std::string counter = dir.Write("counter", "0\n");
  dir.Write("token.sh", "n=$(($(cat '" + counter + "') + 1)); echo $n > '" + counter + "'; echo token-$n\n");
  SendSettings(peer.Port(), "AuthMethod=XOAuth2\nPasswordCommand=/bin/sh " + dir.File("token.sh") + "\n");
  Create({logPath});
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(AllStatusText().find("ERROR"), std::string::npos) << AllStatusText();
  EXPECT_EQ(AllStatusText().find("token-"), std::string::npos);
  EXPECT_TRUE(form->Run().MailClient().Password.empty());
}

TEST_F(AuthMethodTest, AValueThatNamesNoMethodStopsTheSendAndTheMailWaits) {
  const std::uint16_t port = ClosedLoopbackPort();  // never reached
  SendSettings(port, "AuthMethod=oauth2\nPassword=pw\nMinPriSMS=9\n");
  Create({logPath});
  EXPECT_NE(AllStatusText().find(
                "ERROR: the AuthMethod setting \"oauth2\" is not one of auto, login, plain, xoauth2, oauthbearer.\n"),
            std::string::npos)
      << AllStatusText();
  EXPECT_FALSE(std::filesystem::is_empty(dir.File("TeskSysMessage.outbox")));
}

}  // namespace

namespace {

// A token command that never answers holds the mail no longer than a reply may take
// (ReadTimeout): the login fails, the mail waits in the outbox, and the run goes on well
// before the command's own minute.
TEST_F(AuthMethodTest, ATokenCommandThatNeverAnswersEndsWithinTheMailsLimits) {
  PeerScript session = Transcript("S: 220 peer.test\nC: EHLO *\nS: 250-peer.test\nS: 250 AUTH XOAUTH2\n");
  session.push_back(ExpectClosed());
  LoopbackPeer peer(session, std::chrono::seconds(30));
  SendSettings(peer.Port(), "ReadTimeout=500\nMinPriSMS=9\nAuthMethod=XOAuth2\nPasswordCommand=exec sleep 600\n");
  const auto start = std::chrono::steady_clock::now();
  Create({logPath});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_NE(AllStatusText().find("Queued for the next run: Tesk alert to ops@example.com"), std::string::npos)
      << AllStatusText();
}

}  // namespace
