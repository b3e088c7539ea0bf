// The delivery policy: what becomes of a mail, or of one recipient, after each reply or
// failure. One row per reply that once lost an alert, beside the plain RFC 5321 classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/delivery/DeliveryPolicy.h"
#include "app/send/TAlertSender.h"
#include "net/NetExceptions.h"
#include "smtp/SmtpExceptions.h"

using namespace tesk;

namespace {

using enum TDelivery;
using enum TSendStage;

struct ReplyCase {
  const char* name;
  TSendStage stage;
  int code;
  std::string text;  // without the code, as the client keeps it
  bool atRecipient;
  TDelivery fate;
  bool heloAdvice = false;
};

TEST(DeliveryPolicy, EachReplyDecidesOnce) {
  const ReplyCase cases[] = {
      {"250 taken", Send, 250, "2.0.0 Ok: queued\r\n", false, Sent},
      {"421 closing", Send, 421, "4.3.2 Service shutting down\r\n", false, Wait},
      {"451 local error", Send, 451, "4.3.0 Error: queue file write error\r\n", false, Wait},
      {"554 for good", Send, 554, "5.7.1 Rejected by policy\r\n", false, RefusedForGood},
      {"550 sender refused at MAIL", Send, 550, "5.1.0 <a@b>: Sender address rejected\r\n", false, RefusedForGood},
      // Case 1: Postfix counts its own header and envelope against message_size_limit.
      {"552 5.3.4 after the upload: a smaller form", Send, 552, "5.3.4 Error: message file too big\r\n", false,
       Smaller},
      {"552 without an enhanced code", Send, 552, "Message size exceeds fixed maximum message size\r\n", false,
       Smaller},
      {"554 5.3.4 too big", Send, 554, "5.3.4 Message too big for system\r\n", false, Smaller},
      {"550 5.2.3 over the administrative limit", Send, 550, "5.2.3 Message length exceeds administrative limit\r\n",
       false, Smaller},
      // Case 3: a recipient refused for now waits, one refused for good does not.
      {"450 to RCPT", Send, 450, "4.2.0 <b@x>: Recipient address rejected: Greylisted\r\n", true, Wait},
      {"451 to RCPT", Send, 451, "4.3.0 <b@x>: Temporary lookup failure\r\n", true, Wait},
      {"550 to RCPT", Send, 550, "5.1.1 <a@x>: Recipient address rejected: User unknown\r\n", true, RefusedForGood},
      {"552 to RCPT is transient", Send, 552, "Too many recipients\r\n", true, Wait},
      // Whom no later transaction took: RFC 821's 552 for too many recipients, with its 5.5.3,
      // must not turn into a refusal for good.
      {"452 4.5.3 to RCPT", Send, 452, "4.5.3 Error: too many recipients\r\n", true, Wait},
      {"552 5.5.3 to RCPT", Send, 552, "5.5.3 Too many recipients\r\n", true, Wait},
      {"452 4.2.2 to RCPT, a full mailbox", Send, 452, "4.2.2 Mailbox full\r\n", true, Wait},
      {"a later transaction lost without a reply", Send, 0, "Connection Closed Gracefully.\r\n", true, Wait},
      {"5yz with a 4.x.x enhanced code: the milder holds", Send, 550, "4.7.1 Try again later\r\n", true, Wait},
      // RFC 5321, 4.2.1: the first digit decides; an enhanced code (RFC 3463) is optional.
      {"421 without an enhanced code at the greeting", Connect, 421, "Service not available\r\n", false, Wait},
      {"451 without an enhanced code to MAIL", Send, 451, "Try again later\r\n", false, Wait},
      {"450 without an enhanced code to RCPT", Send, 450, "Mailbox busy\r\n", true, Wait},
      {"550 without an enhanced code to RCPT", Send, 550, "No such user\r\n", true, RefusedForGood},
      {"554 without an enhanced code after DATA", Send, 554, "Transaction failed\r\n", false, RefusedForGood},
      // Case 8: the client's greeting name, refused at EHLO/HELO or, by Postfix, at RCPT.
      {"550 to EHLO", Connect, 550, "5.7.1 <bad>: Helo command rejected: Host not found\r\n", false, Wait, true},
      {"501 to HELO", Connect, 501, "Syntactically invalid HELO argument(s)\r\n", false, Wait, true},
      {"504 at RCPT for the HELO name", Send, 504,
       "5.5.2 <client>: Helo command rejected: need fully-qualified hostname\r\n", true, Wait, true},
      {"the same as the only recipient's refusal", Send, 504,
       "5.5.2 <client>: Helo command rejected: need fully-qualified hostname\r\n", false, Wait, true},
      {"554 greeting", Connect, 554, "No SMTP service here\r\n", false, Wait},
      {"535 login refused", Login, 535, "5.7.8 Authentication credentials invalid\r\n", false, Wait},
      {"an odd 354 where 250 was due", Send, 354, "go ahead\r\n", false, Wait},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeliveryOfReply(c.stage, c.code, c.text, c.atRecipient), c.fate);
    EXPECT_EQ(AdviceForReply(c.code, c.text).find("set HeloName") != std::string::npos, c.heloAdvice);
    if (!c.atRecipient) {
      EXPECT_EQ(DeliveryOfFailure(c.stage, ENetProtocolReplyError(c.code, c.text)), c.fate);
    }
  }
}

TEST(DeliveryPolicy, FailuresWithoutAReplyWait) {
  EXPECT_EQ(DeliveryOfFailure(Connect, ENetConnectTimeout()), Wait);
  EXPECT_EQ(DeliveryOfFailure(Send, ENetSocketError(10054)), Wait);
  EXPECT_EQ(DeliveryOfFailure(Login, ENetSMTPPlainAuthRefused("192.0.2.1")), Wait);
  EXPECT_EQ(DeliveryOfFailure(Send, ENetSMTPMessageTooLarge(300000, 200000)), Smaller);
}

// Whom a mail waits for, from the sender's outcome: case 3 for the run's own mail and a queued
// one alike, and a recipient refused for good never waits.
TEST(DeliveryPolicy, TheMailWaitsForWhomTheServerRefusedForNow) {
  struct Case {
    const char* name;
    TDelivery mailFate;
    std::vector<TRecipientFate> refused;
    std::vector<std::string> waiting;
    std::vector<std::string> served;
  };
  const TRecipientFate later{"b@x", 450, "4.2.0 Greylisted\r\n", Wait};
  const TRecipientFate never{"a@x", 550, "5.1.1 User unknown\r\n", RefusedForGood};
  const Case cases[] = {
      {"all taken", Sent, {}, {}, {"a@x", "b@x"}},
      {"450 to the second: it alone waits", Sent, {later}, {"b@x"}, {"a@x"}},
      {"550 to the first, 451 to the second: the second waits", Wait, {never, later}, {"b@x"}, {}},
      {"the server down: everyone waits", Wait, {}, {"a@x", "b@x"}, {}},
      {"refused for good: nobody waits", RefusedForGood, {}, {}, {}},
      {"550 to the first while the second was taken", Sent, {never}, {}, {"b@x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDeliveryOutcome outcome;
    outcome.Stage = Send;
    outcome.Fate = c.mailFate;
    outcome.Refused = c.refused;
    outcome.Recipients = {"a@x", "b@x"};
    EXPECT_EQ(outcome.Waiting(), c.waiting);
    EXPECT_EQ(outcome.Served(), c.served);
  }
}

}  // namespace

namespace {

// A push's HTTP reply has the fates of a mail's SMTP reply: RFC 9110, 15 (a reply that may
// change: 408, 429, 5xx) and no reply at all wait; any other refusal is final, and a redirect
// is never followed.
TEST(DeliveryPolicy, PushRepliesHaveTheFatesOfMailReplies) {
  struct Case {
    long status;
    TDelivery fate;
  };
  const Case cases[] = {
      {200, TDelivery::Sent},           {204, TDelivery::Sent},           {0, TDelivery::Wait},
      {408, TDelivery::Wait},           {429, TDelivery::Wait},           {500, TDelivery::Wait},
      {503, TDelivery::Wait},           {301, TDelivery::RefusedForGood}, {400, TDelivery::RefusedForGood},
      {401, TDelivery::RefusedForGood}, {404, TDelivery::RefusedForGood}, {413, TDelivery::RefusedForGood},
  };
  for (const Case& c : cases) EXPECT_EQ(DeliveryOfHttpStatus(c.status), c.fate) << c.status;
}

}  // namespace
