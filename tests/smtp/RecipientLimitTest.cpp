// A server with a limit of recipients per transaction (RFC 5321, 4.5.3.1.10): the application's
// sender, for a mail composed in memory and for one queued in a file alike, sends the rest the
// same mail in further transactions on the same connection, and leaves waiting only whom the
// server still defers. Each row is a scripted peer's whole dialogue after EHLO.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/send/TAlertSender.h"
#include "mail/TNetMessage.h"
#include "smtp/TNetSMTP.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using namespace tesk::test;

namespace {

using Steps = std::vector<PeerStep>;
using Clock = std::chrono::steady_clock;

Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Steps kGreetingAndEhlo = Transcript(
    "S: 220 peer.test ESMTP\n"
    "C: EHLO client.test\n"
    "S: 250-peer.test\n"
    "S: 250 SIZE 100000000\n");
const std::string kTooMany = "452 4.5.3 Error: too many recipients";
const Steps kQuit = Transcript("C: QUIT\n");

// RSET and MAIL FROM, then each recipient's RCPT TO with its reply: "address reply" per entry.
Steps Envelope(const std::vector<std::pair<std::string, std::string>>& recipients) {
  std::string text =
      "C: RSET\nS: 250 reset\n"
      "C: MAIL FROM:<alert@example.com> SIZE=*\nS: 250 ok\n";
  for (const auto& [address, reply] : recipients) text += "C: RCPT TO:<" + address + ">\nS: " + reply + "\n";
  return Transcript(text);
}

// DATA, the content, and `reply` to its end.
Steps Content(const std::string& reply = "250 2.0.0 queued") {
  return Transcript("C: DATA\nS: 354 go on\n") + Steps{ReadData()} + Transcript("S: " + reply + "\n");
}

struct Refusal {
  std::string address;
  int code;
  std::string text;
  TDelivery fate;
};

struct LimitCase {
  const char* name;
  std::vector<std::string> recipients;
  Steps dialogue;  // after EHLO
  std::vector<std::string> served;
  std::vector<Refusal> refused;
  std::size_t contents;  // the mail's contents sent, one per transaction that got as far
  int mailTimeoutMs = 0;
};

class RecipientLimit : public ::testing::Test {
 protected:
  static TDeliveryOutcome SendOnce(TNetSMTP& smtp, std::uint16_t port, const std::vector<std::string>& recipients,
                                   const std::string& file) {
    TAlertSender sender(smtp, {[port](TNetSMTP& client) {
                                 client.Host = "127.0.0.1";
                                 client.Port = port;
                               },
                               {},
                               {},
                               false});
    if (!file.empty()) return sender.SendFile("alert@example.com", recipients, file, ReadFile(file).size());
    TNetMessage message;
    message.From.Address = "alert@example.com";
    for (const std::string& address : recipients) message.Recipients.AddAddress().Address = address;
    message.Subject = "Alert";
    message.Date = 1173121389;
    message.SetBodyText("Disk full\r\n");
    // No Message-ID of its own: the writer makes one, and every transaction must carry the same.
    return sender.Send(message);
  }

  void Run(const LimitCase& c) {
    for (const bool queued : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (queued ? ", queued in a file" : ", composed in memory"));
      const std::string file = queued ? dir.Write("queued.eml",
                                                  "From: alert@example.com\r\nTo: ops@example.com\r\nSubject: Alert\r\n"
                                                  "Message-ID: <queued@client.test>\r\n\r\nDisk full\r\n")
                                      : std::string();
      LoopbackPeer peer(kGreetingAndEhlo + c.dialogue);
      TNetSMTP smtp;
      smtp.HeloName = "client.test";
      smtp.ReadTimeout = 5000;
      smtp.MailTimeout = c.mailTimeoutMs;
      const auto start = Clock::now();
      TDeliveryOutcome outcome = SendOnce(smtp, peer.Port(), c.recipients, file);
      if (c.mailTimeoutMs > 0) {
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(c.mailTimeoutMs + 1000));
      }
      smtp.Disconnect();
      EXPECT_EQ(peer.Finish(), "");
      EXPECT_TRUE(outcome.Sent()) << outcome.Error;
      EXPECT_EQ(outcome.Served(), c.served);
      ASSERT_EQ(outcome.Refused.size(), c.refused.size()) << c.name;
      std::vector<std::string> waiting;
      for (std::size_t i = 0; i < c.refused.size(); ++i) {
        SCOPED_TRACE(c.refused[i].address);
        EXPECT_EQ(outcome.Refused[i].Address, c.refused[i].address);
        EXPECT_EQ(outcome.Refused[i].Code, c.refused[i].code);
        EXPECT_EQ(outcome.Refused[i].Text, c.refused[i].text);
        EXPECT_EQ(outcome.Refused[i].Fate, c.refused[i].fate);
        if (c.refused[i].fate == TDelivery::Wait) waiting.push_back(c.refused[i].address);
      }
      EXPECT_EQ(outcome.Waiting(), waiting);
      // Every transaction carries the same mail: one Message-ID, as many times as it was taken in.
      std::vector<std::string> ids;
      for (const std::string& line : peer.DataLines()) {
        if (line.starts_with("Message-ID: ")) ids.push_back(line);
      }
      EXPECT_EQ(ids.size(), c.contents);
      for (const std::string& id : ids) EXPECT_EQ(id, ids.front());
    }
  }

  TempDir dir;
};

TEST_F(RecipientLimit, TheRestGoesInLaterTransactionsOnTheSameConnection) {
  const std::vector<std::string> five = {"a@x.test", "b@x.test", "c@x.test", "d@x.test", "e@x.test"};
  const LimitCase cases[] = {
      {"two a transaction: five recipients in three, nobody waits",
       five,
       Envelope({{"a@x.test", "250 ok"},
                 {"b@x.test", "250 ok"},
                 {"c@x.test", kTooMany},
                 {"d@x.test", kTooMany},
                 {"e@x.test", kTooMany}}) +
           Content() + Envelope({{"c@x.test", "250 ok"}, {"d@x.test", "250 ok"}, {"e@x.test", kTooMany}}) + Content() +
           Envelope({{"e@x.test", "250 ok"}}) + Content() + kQuit,
       five,
       {},
       3},
      {"RFC 821's 552 with 5.5.3 is the same limit",
       {"a@x.test", "b@x.test"},
       Envelope({{"a@x.test", "250 ok"}, {"b@x.test", "552 5.5.3 Too many recipients"}}) + Content() +
           Envelope({{"b@x.test", "250 ok"}}) + Content() + kQuit,
       {"a@x.test", "b@x.test"},
       {},
       2},
      // A server whose limit counts for the whole connection takes none in the third: that one
      // ends it, and whom it refused waits.
      {"a transaction that gets nobody through is the last",
       five,
       Envelope({{"a@x.test", "250 ok"},
                 {"b@x.test", "250 ok"},
                 {"c@x.test", kTooMany},
                 {"d@x.test", kTooMany},
                 {"e@x.test", kTooMany}}) +
           Content() + Envelope({{"c@x.test", "250 ok"}, {"d@x.test", kTooMany}, {"e@x.test", kTooMany}}) + Content() +
           Envelope({{"d@x.test", kTooMany}, {"e@x.test", kTooMany}}) + kQuit,
       {"a@x.test", "b@x.test", "c@x.test"},
       {{"d@x.test", 452, "4.5.3 Error: too many recipients\r\n", TDelivery::Wait},
        {"e@x.test", 452, "4.5.3 Error: too many recipients\r\n", TDelivery::Wait}},
       2},
      // RFC 3463, 3.3: a full mailbox will still be full in the next transaction.
      {"452 4.2.2 waits for a later run",
       {"a@x.test", "b@x.test"},
       Envelope({{"a@x.test", "250 ok"}, {"b@x.test", "452 4.2.2 Mailbox full"}}) + Content() + kQuit,
       {"a@x.test"},
       {{"b@x.test", 452, "4.2.2 Mailbox full\r\n", TDelivery::Wait}},
       1},
      {"452 without an enhanced code waits for a later run",
       {"a@x.test", "b@x.test"},
       Envelope({{"a@x.test", "250 ok"}, {"b@x.test", "452 Too many recipients"}}) + Content() + kQuit,
       {"a@x.test"},
       {{"b@x.test", 452, "Too many recipients\r\n", TDelivery::Wait}},
       1},
      {"other refusals stay as they were; a later one refused for good is reported",
       {"a@x.test", "b@x.test", "c@x.test", "d@x.test"},
       Envelope({{"a@x.test", "250 ok"},
                 {"b@x.test", "550 5.1.1 No such user"},
                 {"c@x.test", kTooMany},
                 {"d@x.test", kTooMany}}) +
           Content() + Envelope({{"c@x.test", "550 5.1.1 No such user"}, {"d@x.test", "250 ok"}}) + Content() + kQuit,
       {"a@x.test", "d@x.test"},
       {{"b@x.test", 550, "5.1.1 No such user\r\n", TDelivery::RefusedForGood},
        {"c@x.test", 550, "5.1.1 No such user\r\n", TDelivery::RefusedForGood}},
       2},
      {"an address named twice gets the mail once",
       {"a@x.test", "b@x.test", "a@x.test", "c@x.test"},
       Envelope({{"a@x.test", "250 ok"}, {"b@x.test", "250 ok"}, {"a@x.test", kTooMany}, {"c@x.test", kTooMany}}) +
           Content() + Envelope({{"c@x.test", "250 ok"}}) + Content() + kQuit,
       {"a@x.test", "b@x.test", "a@x.test", "c@x.test"},
       {},
       2},
  };
  for (const LimitCase& c : cases) Run(c);
}

// Once the first transaction is taken, the mail has gone out: a later one that fails leaves its
// own recipients waiting (or refused, as its reply says), and nobody else.
TEST_F(RecipientLimit, ALaterTransactionFailsForItsOwnRecipientsAlone) {
  const auto firstTakesOne = [](const std::vector<std::string>& rest) {
    std::vector<std::pair<std::string, std::string>> rcpts = {{"a@x.test", "250 ok"}};
    for (const std::string& address : rest) rcpts.push_back({address, kTooMany});
    return Envelope(rcpts) + Content();
  };
  const LimitCase cases[] = {
      {"its content refused for now",
       {"a@x.test", "b@x.test"},
       firstTakesOne({"b@x.test"}) + Envelope({{"b@x.test", "250 ok"}}) + Content("451 4.3.0 queue file write error") +
           kQuit,
       {"a@x.test"},
       {{"b@x.test", 451, "4.3.0 queue file write error\r\n", TDelivery::Wait}},
       2},
      {"its content refused for good",
       {"a@x.test", "b@x.test"},
       firstTakesOne({"b@x.test"}) + Envelope({{"b@x.test", "250 ok"}}) + Content("554 5.6.0 content refused") + kQuit,
       {"a@x.test"},
       {{"b@x.test", 554, "5.6.0 content refused\r\n", TDelivery::RefusedForGood}},
       2},
      {"421 to one of its RCPTs: the one after it is never asked for",
       {"a@x.test", "b@x.test", "c@x.test", "d@x.test"},
       firstTakesOne({"b@x.test", "c@x.test", "d@x.test"}) +
           Envelope({{"b@x.test", "250 ok"}, {"c@x.test", "550 5.1.1 No such user"}}) +
           Transcript("C: RCPT TO:<d@x.test>\nS: 421 4.3.2 Service shutting down\n") + Steps{Close()},
       {"a@x.test"},
       {{"c@x.test", 550, "5.1.1 No such user\r\n", TDelivery::RefusedForGood},
        {"b@x.test", 421, "4.3.2 Service shutting down\r\n", TDelivery::Wait},
        {"d@x.test", 421, "4.3.2 Service shutting down\r\n", TDelivery::Wait}},
       1},
      {"the connection closed at its RSET",
       {"a@x.test", "b@x.test"},
       firstTakesOne({"b@x.test"}) + Transcript("C: RSET\n") + Steps{Close()},
       {"a@x.test"},
       {{"b@x.test", 0, "Connection Closed Gracefully.\r\n", TDelivery::Wait}},
       1},
      // MailTimeout covers the whole connection: the later transactions get no limit of their
      // own, and ReadTimeout (5 s) would come far later.
      {"MailTimeout passing while it waits for a reply",
       {"a@x.test", "b@x.test"},
       firstTakesOne({"b@x.test"}) + Transcript("C: RSET\n") + Steps{StaySilent()},
       {"a@x.test"},
       {{"b@x.test", 0, "The mail was not sent within 1.5 s (MailTimeout)\r\n", TDelivery::Wait}},
       1,
       1500},
  };
  for (const LimitCase& c : cases) Run(c);
}

}  // namespace
