#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mail/TNetMessage.h"
#include "net/NetExceptions.h"
#include "smtp/SmtpExceptions.h"
#include "smtp/TNetSMTP.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/RepeatText.h"

using namespace tesk;
using namespace tesk::test;

namespace {

// Base64 of "user" and "secret", as AUTH LOGIN sends them.
constexpr const char* kUser64 = "dXNlcg==";
constexpr const char* kPassword64 = "c2VjcmV0";

// Announces SIZE 1000, so cases that start with it expect SIZE= on MAIL FROM, and their messages
// must stay within 1000 bytes or the client would stop after RSET. LOGIN is offered but used only
// when a case sets that login type.
constexpr const char* kGreetingAndEhlo =
    "S: 220 peer.test ready\n"
    "C: EHLO client.test\n"
    "S: 250-peer.test\n"
    "S: 250-AUTH LOGIN PLAIN\n"
    "S: 250 SIZE 1000\n";

// Takes the left side by value, so the operands stay unchanged and can be shared between scripts.
std::vector<PeerStep> operator+(std::vector<PeerStep> a, const std::vector<PeerStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Date and Message-ID are fixed, so the mail does not depend on the clock or on this machine's
// name. Cases call it first and then replace the fields they test.
void FillMessage(TNetMessage& message) {
  message.From.Address = "alert@example.com";
  message.Recipients.ReplaceFromText("ops@example.com");
  message.Subject = "Alert";
  // Two lines start with a dot. The lone "." would end the data early if the client did not double
  // it.
  message.SetBodyText("Disk full\r\n.hidden\r\n.\r\n");
  message.Date = 1173121389;
  message.MessageId = "<fixed@client.test>";
}

struct DialogueCase {
  const char* name;
  // What the peer expects and answers. Empty means that the client must fail before it sends a
  // byte; Run then checks the received bytes instead of the script.
  std::string transcript;
  // Gets a client that is aimed at the peer but not connected. It may catch an exception to check
  // the state at that moment, but must rethrow it, since Run compares the text.
  std::function<void(TNetSMTP&)> run;  // what the client does after the client is set up
  std::string error;                   // expected message of the exception, empty for none
};

class TNetSMTPDialogue : public ::testing::Test {
 protected:
  // Runs one case against a scripted peer and checks that the whole transcript was used.
  void Run(const DialogueCase& c) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer(Transcript(c.transcript));
    TNetSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = peer.Port();
    smtp.HeloName = "client.test";
    smtp.ReadTimeout = 5000;
    std::string error;
    try {
      // Only ENetException is turned into text; an exception of another kind leaves Run and fails
      // the test.
      c.run(smtp);
    } catch (const ENetException& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    // Sends the QUIT that ends many of the scripts. Where the client has already closed the
    // connection, this call sends nothing, so it can run after every case.
    smtp.Disconnect();
    if (c.transcript.empty()) {
      EXPECT_EQ(peer.Received(), "") << "nothing may reach the peer";
    } else {
      EXPECT_EQ(peer.Finish(), "");
    }
  }
};

TEST_F(TNetSMTPDialogue, Transcripts) {
  const DialogueCase cases[] = {
      {"greeting refused: QUIT, closed, the greeting's text raised",
       "S: 554 no service here\n"
       "C: QUIT\n",
       [](TNetSMTP& smtp) {
         try {
           smtp.Connect(1000);
         } catch (const ENetProtocolReplyError& e) {
           EXPECT_EQ(e.ReplyCode, 554);
           EXPECT_FALSE(smtp.Connected());
           throw;
         }
       },
       "no service here\r\n"},
      {"EHLO refused, then HELO",
       "S: 220 old server\n"
       "C: EHLO client.test\n"
       "S: 502 not implemented\n"
       "C: HELO client.test\n"
       "S: 250 hello\n"
       "C: QUIT\n",
       [](TNetSMTP& smtp) {
         smtp.Connect(1000);
         EXPECT_TRUE(smtp.AdvertisedAuthSchemes().empty());
       },
       ""},
      {"UseEhlo off sends HELO only",
       "S: 220 hi\n"
       "C: HELO client.test\n"
       "S: 250 hello\n"
       "C: QUIT\n",
       [](TNetSMTP& smtp) {
         smtp.SetAuthenticationType(TAuthenticationType::atLogin);
         smtp.SetUseEhlo(false);
         EXPECT_EQ(smtp.AuthenticationType(), TAuthenticationType::atNone);
         smtp.Connect(1000);
       },
       ""},
      {"AUTH lines in both forms, each name once",
       "S: 220 hi\n"
       "C: EHLO client.test\n"
       "S: 250-Hello\n"
       "S: 250-AUTH LOGIN PLAIN\n"
       "S: 250-AUTH=LOGIN\n"
       "S: 250 SIZE 1000\n"
       "C: QUIT\n",
       [](TNetSMTP& smtp) {
         smtp.Connect(1000);
         EXPECT_EQ(smtp.AdvertisedAuthSchemes(), (std::vector<std::string>{"LOGIN", "PLAIN"}));
         EXPECT_TRUE(smtp.IsAuthSchemeAdvertised(TAuthenticationType::atLogin));
       },
       ""},
      {"lower-case AUTH line",
       "S: 220 hi\n"
       "C: EHLO client.test\n"
       "S: 250-hello\n"
       "S: 250 auth login cram-md5\n"
       "C: QUIT\n",
       [](TNetSMTP& smtp) {
         smtp.Connect(1000);
         EXPECT_EQ(smtp.AdvertisedAuthSchemes(), (std::vector<std::string>{"LOGIN", "CRAM-MD5"}));
       },
       ""},
      {"AUTH LOGIN refused with 535",
       std::string(kGreetingAndEhlo) +
           "C: AUTH LOGIN\n"
           "S: 334 VXNlcm5hbWU6\n"
           "C: " +
           kUser64 +
           "\n"
           "S: 334 UGFzc3dvcmQ6\n"
           "C: " +
           kPassword64 +
           "\n"
           "S: 535 5.7.8 Authentication credentials invalid\n"
           "C: QUIT\n",
       [](TNetSMTP& smtp) {
         smtp.Username = "user";
         smtp.Password = "secret";
         smtp.SetAuthenticationType(TAuthenticationType::atLogin);
         smtp.Connect(1000);
         try {
           smtp.Authenticate();
         } catch (const ENetProtocolReplyError&) {
           EXPECT_FALSE(smtp.AuthenticationDone());
           EXPECT_TRUE(smtp.Connected());
           throw;
         }
       },
       "5.7.8 Authentication credentials invalid\r\n"},
      {"implicit authentication inside Send, between RSET and MAIL FROM",
       std::string(kGreetingAndEhlo) +
           "C: RSET\n"
           "S: 250 reset\n"
           "C: AUTH LOGIN\n"
           "S: 334 VXNlcm5hbWU6\n"
           "C: " +
           kUser64 +
           "\n"
           "S: 334 UGFzc3dvcmQ6\n"
           "C: " +
           kPassword64 +
           "\n"
           "S: 235 ok\n"
           "C: MAIL FROM:<alert@example.com> SIZE=*\n"
           "S: 250 ok\n"
           "C: RCPT TO:<ops@example.com>\n"
           "S: 250 ok\n"
           "C: DATA\n"
           "S: 354 go on\n",
       [](TNetSMTP& smtp) {
         smtp.Username = "user";
         smtp.Password = "secret";
         smtp.SetAuthenticationType(TAuthenticationType::atLogin);
         smtp.Connect(1000);
         TNetMessage message;
         FillMessage(message);
         smtp.Send(message);
       },
       // The transcript ends after 354: the peer closes while the client writes the data.
       "Connection Closed Gracefully."},
      {"an explicit Authenticate is not repeated by Send; To, Cc, Bcc in order; 251 accepted",
       std::string(kGreetingAndEhlo) + "C: AUTH LOGIN\n"
                                       "S: 334 x\n"
                                       "C: *\n"
                                       "S: 334 y\n"
                                       "C: *\n"
                                       "S: 235 ok\n"
                                       "C: RSET\n"
                                       "S: 250 reset\n"
                                       "C: MAIL FROM:<alert@example.com> SIZE=*\n"
                                       "S: 250 ok\n"
                                       "C: RCPT TO:<to@example.com>\n"
                                       "S: 251 will forward\n"
                                       "C: RCPT TO:<cc@example.com>\n"
                                       "S: 250 ok\n"
                                       "C: RCPT TO:<bcc@example.com>\n"
                                       "S: 250 ok\n"
                                       "C: DATA\n"
                                       "S: 354 go on\n",
       [](TNetSMTP& smtp) {
         smtp.SetAuthenticationType(TAuthenticationType::atLogin);
         smtp.Connect(1000);
         EXPECT_TRUE(smtp.Authenticate());
         TNetMessage message;
         FillMessage(message);
         message.Recipients.ReplaceFromText("to@example.com");
         message.CCList.ReplaceFromText("cc@example.com");
         message.BccList.ReplaceFromText("bcc@example.com");
         smtp.Send(message);
       },
       "Connection Closed Gracefully."},
      {"550 for one recipient: the mail goes to the others, and the refusal is kept",
       std::string(kGreetingAndEhlo) + "C: RSET\n"
                                       "S: 250 reset\n"
                                       "C: MAIL FROM:<alert@example.com> SIZE=*\n"
                                       "S: 250 ok\n"
                                       "C: RCPT TO:<a@example.com>\n"
                                       "S: 250 ok\n"
                                       "C: RCPT TO:<b@example.com>\n"
                                       "S: 550 5.1.1 no such user\n"
                                       "C: RCPT TO:<c@example.com>\n"
                                       "S: 250 ok\n"
                                       "C: DATA\n"
                                       "S: 354 go on\n",
       [](TNetSMTP& smtp) {
         smtp.Connect(1000);
         TNetMessage message;
         FillMessage(message);
         message.Recipients.ReplaceFromText("a@example.com, b@example.com, c@example.com");
         try {
           smtp.Send(message);
         } catch (...) {
           ASSERT_EQ(smtp.RefusedRecipients().size(), 1u);
           EXPECT_EQ(smtp.RefusedRecipients()[0].Address, "b@example.com");
           EXPECT_EQ(smtp.RefusedRecipients()[0].Code, 550);
           EXPECT_EQ(smtp.RefusedRecipients()[0].Text, "5.1.1 no such user\r\n");
           throw;
         }
       },
       "Connection Closed Gracefully."},
      {"every recipient refused: the first refusal, and no DATA",
       std::string(kGreetingAndEhlo) + "C: RSET\n"
                                       "S: 250 reset\n"
                                       "C: MAIL FROM:<alert@example.com> SIZE=*\n"
                                       "S: 250 ok\n"
                                       "C: RCPT TO:<a@example.com>\n"
                                       "S: 450 4.2.1 mailbox busy\n"
                                       "C: RCPT TO:<b@example.com>\n"
                                       "S: 550 5.1.1 no such user\n"
                                       "C: QUIT\n",
       [](TNetSMTP& smtp) {
         smtp.Connect(1000);
         TNetMessage message;
         FillMessage(message);
         message.Recipients.ReplaceFromText("a@example.com, b@example.com");
         smtp.Send(message);
       },
       "4.2.1 mailbox busy\r\n"},
      {"421 to a recipient ends the send at once",
       std::string(kGreetingAndEhlo) + "C: RSET\n"
                                       "S: 250 reset\n"
                                       "C: MAIL FROM:<alert@example.com> SIZE=*\n"
                                       "S: 250 ok\n"
                                       "C: RCPT TO:<a@example.com>\n"
                                       "S: 250 ok\n"
                                       "C: RCPT TO:<b@example.com>\n"
                                       "S: 421 4.3.2 going down\n"
                                       "C: QUIT\n",
       [](TNetSMTP& smtp) {
         smtp.Connect(1000);
         TNetMessage message;
         FillMessage(message);
         message.Recipients.ReplaceFromText("a@example.com, b@example.com");
         smtp.Send(message);
       },
       "4.3.2 going down\r\n"},
      {"no recipients: DATA refused with 503",
       std::string(kGreetingAndEhlo) + "C: RSET\n"
                                       "S: 250 reset\n"
                                       "C: MAIL FROM:<alert@example.com> SIZE=*\n"
                                       "S: 250 ok\n"
                                       "C: DATA\n"
                                       "S: 503 5.5.1 need RCPT first\n"
                                       "C: QUIT\n",
       [](TNetSMTP& smtp) {
         smtp.Connect(1000);
         TNetMessage message;
         FillMessage(message);
         message.Recipients.Clear();
         smtp.Send(message);
       },
       "5.5.1 need RCPT first\r\n"},
      {"a line break in an envelope address is refused before anything is sent",
       std::string(kGreetingAndEhlo) + "C: QUIT\n",
       [](TNetSMTP& smtp) {
         smtp.Connect(1000);
         TNetMessage message;
         FillMessage(message);
         message.Recipients.AddAddress().Address = "x@example.com>\r\nRCPT TO:<victim@example.com";
         smtp.Send(message);
       },
       "The recipient address contains a line break or NUL character."},
      {"a line break in the HELO name is refused before connecting", "",
       [](TNetSMTP& smtp) {
         smtp.HeloName = "client.test\r\nMAIL FROM:<x@y>";
         smtp.Connect(1000);
       },
       "The HELO name contains a line break or NUL character."},
  };
  for (const auto& c : cases) Run(c);
}

TEST_F(TNetSMTPDialogue, SendsTheMessageDotStuffedAndEndsWithTheDot) {
  auto steps = Transcript(std::string(kGreetingAndEhlo) +
                          "C: RSET\n"
                          "S: 250 reset\n"
                          "C: MAIL FROM:<alert@example.com> SIZE=*\n"
                          "S: 250 ok\n"
                          "C: RCPT TO:<ops@example.com>\n"
                          "S: 250 ok\n"
                          "C: DATA\n"
                          "S: 354 go on\n");
  // The data step is added to the steps directly, between the 354 and the final reply; without it
  // the script would meet message lines where it expects QUIT.
  steps.push_back(ReadData());
  for (auto& step : Transcript("S: 250 queued\nC: QUIT\n")) steps.push_back(step);
  LoopbackPeer peer(steps);
  TNetSMTP smtp;
  smtp.Host = "127.0.0.1";
  smtp.Port = peer.Port();
  smtp.HeloName = "client.test";
  smtp.ReadTimeout = 5000;
  smtp.Connect(1000);
  TNetMessage message;
  FillMessage(message);
  smtp.Send(message);
  smtp.Disconnect();
  ASSERT_EQ(peer.Finish(), "");
  const auto data = peer.DataLines();
  // Guards the end() - 3 below, which would be out of range for fewer than three lines.
  ASSERT_GE(data.size(), 3u);
  // The peer keeps the lines as they came over the wire: ".hidden" arrives as "..hidden" and "."
  // as "..". The dot that ends the data is not among them.
  EXPECT_EQ(std::vector<std::string>(data.end() - 3, data.end()),
            (std::vector<std::string>{"Disk full", "..hidden", ".."}));
  // rfind with position 0 looks at the start of the line only, so "X-Mailer" inside a longer line
  // does not count; 0 means that the line starts with it.
  for (const auto& line : data) EXPECT_NE(line.rfind("X-Mailer", 0), 0u) << "no agent, no X-Mailer";
}

// RFC 5321, 4.1.1.1 and 4.1.3: without an explicit name the client greets with this machine's
// fully qualified name, else with the address literal of its end of the connection; the
// Message-ID takes the fully qualified name, else the sender's domain.
TEST(TNetSMTPGreetingName, EhloCarriesAFullyQualifiedNameOrAnAddressLiteral) {
  struct Case {
    const char* name;
    std::string heloName;        // set explicitly; empty: looked up
    std::string hostName;        // what gethostname() would say
    std::string canonicalName;   // what the resolver would say for it
    std::string greeting;        // the name on the EHLO line
    std::string messageIdRight;  // the Message-ID after its '@'
  };
  const Case cases[] = {
      {"explicit", "client.test", "unused", "unused", "client.test", "client.test>"},
      {"explicit but bare: sent as asked, not in the Message-ID", "relay", "unused", "unused", "relay", "example.com>"},
      {"a host name with a dot", "", "mail.example.org", "other.example.org", "mail.example.org", "mail.example.org>"},
      {"a bare host name with a canonical name", "", "vm", "vm.example.org", "vm.example.org", "vm.example.org>"},
      {"a bare host name without one", "", "vm", "vm", "[127.0.0.1]", "example.com>"},
      {"no names at all", "", "", "", "[127.0.0.1]", "example.com>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer(Transcript("S: 220 peer.test ready\n"
                                 "C: EHLO " +
                                 c.greeting +
                                 "\n"
                                 "S: 250 peer.test\n"
                                 "C: RSET\n"
                                 "S: 250 reset\n"
                                 "C: MAIL FROM:<alert@example.com>\n"
                                 "S: 250 ok\n"
                                 "C: RCPT TO:<ops@example.com>\n"
                                 "S: 250 ok\n"
                                 "C: DATA\n"
                                 "S: 354 go on\n") +
                      std::vector<PeerStep>{ReadData()} + Transcript("S: 250 queued\nC: QUIT\n"));
    TNetSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = peer.Port();
    smtp.ReadTimeout = 5000;
    smtp.HeloName = c.heloName;
    smtp.MachineNames = {[&] { return c.hostName; }, [&](const std::string&) { return c.canonicalName; }};
    smtp.Connect(1000);
    EXPECT_EQ(smtp.HeloNameInUse(), c.greeting);
    TNetMessage message;
    FillMessage(message);
    message.MessageId.clear();
    smtp.Send(message);
    smtp.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
    std::string messageId;
    for (const std::string& line : peer.DataLines()) {
      if (line.starts_with("Message-ID: ")) messageId = line;
    }
    EXPECT_TRUE(messageId.ends_with("@" + c.messageIdRight)) << messageId;
  }
}

TEST(TNetSMTPGreetingName, HeloAfterARefusedEhloCarriesTheSameName) {
  LoopbackPeer peer(
      Transcript("S: 220 old server\n"
                 "C: EHLO [127.0.0.1]\n"
                 "S: 502 not implemented\n"
                 "C: HELO [127.0.0.1]\n"
                 "S: 250 hello\n"
                 "C: QUIT\n"));
  TNetSMTP smtp;
  smtp.Host = "127.0.0.1";
  smtp.Port = peer.Port();
  smtp.ReadTimeout = 5000;
  smtp.MachineNames = {[] { return std::string("vm"); }, [](const std::string&) { return std::string(); }};
  smtp.Connect(1000);
  smtp.Disconnect();
  EXPECT_EQ(peer.Finish(), "");
}

// ReadTimeout 0 sets no limit on replies, but the greeting still has its own.
TEST(TNetSMTPGreetingWait, ASilentServerIsGivenUpAfter15sWithoutAReadTimeout) {
  LoopbackPeer peer({StaySilent()}, std::chrono::seconds(30));
  TNetSMTP smtp;
  smtp.Host = "127.0.0.1";
  smtp.Port = peer.Port();
  smtp.HeloName = "client.test";
  smtp.ReadTimeout = 0;
  // Started before Connect, so the measured time includes opening the connection. This test really
  // takes about 15 seconds to run.
  const auto start = std::chrono::steady_clock::now();
  try {
    smtp.Connect(1000);
    ADD_FAILURE() << "connected without a greeting";
  } catch (const ENetSMTPNoGreeting& e) {
    EXPECT_EQ(std::string(e.what()), "no greeting from 127.0.0.1:" + std::to_string(peer.Port()) +
                                         " within 15 s; for an implicit-TLS port (usually 465) set TLS=tls");
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // Both bounds matter: the lower one shows that the client does not give up early, the upper one
  // that ReadTimeout 0 does not let it wait on.
  EXPECT_GE(took, std::chrono::seconds(15));
  EXPECT_LT(took, std::chrono::seconds(16));
  EXPECT_FALSE(smtp.Connected());
  EXPECT_EQ(peer.Finish(), "");
}

TEST(TNetSMTPExceptions, TimeLimitTexts) {
  EXPECT_STREQ(
      ENetSMTPNoGreeting("mail.example.com", 587, 2500, false).what(),
      "no greeting from mail.example.com:587 within 2.5 s; for an implicit-TLS port (usually 465) set TLS=tls");
  // With TLS from the first byte already, the advice would be wrong.
  EXPECT_STREQ(ENetSMTPNoGreeting("mail.example.com", 465, 15000, true).what(),
               "no greeting from mail.example.com:465 within 15 s");
  EXPECT_STREQ(ENetSMTPMailTimeout(600000 + 16 * 1000).what(), "The mail was not sent within 616 s (MailTimeout)");
  EXPECT_STREQ(ENetSMTPMailTimeout(250).what(), "The mail was not sent within 0.25 s (MailTimeout)");
}

// The dialogue tests rely on this: they call Disconnect after every case, also when the client has
// closed the connection or never opened it.
TEST(TNetSMTP, DisconnectWhenClosedSendsNothingAndForgetsTheLogin) {
  TNetSMTP smtp;
  smtp.Disconnect();
  EXPECT_FALSE(smtp.Connected());
  EXPECT_FALSE(smtp.AuthenticationDone());
}

TEST(TNetSMTP, ReplyExchangeOnTheWire) {
  std::vector<PeerStep> steps = Transcript(
      "C: RSET\n"
      "S: 500 what\n"
      "C: RSET\n"
      "S: 500 what\n"
      "C: NOOP\n"
      "S: 250-first\n"
      "S: \n"  // a blank line inside a reply is skipped
      "S: 250-AUTH LOGIN PLAIN\n"
      "S: 250 \n"
      "C: NOOP\n");
  // Sent raw to control every byte: an empty line, a line of space and tab, a line ended by LF
  // alone, then the reply with blanks on both sides. The client must find "250 OK" in it.
  steps.push_back(Send("\r\n \t\r\n\n  250 OK \t\r\n"));
  steps.push_back(ExpectLine("NOOP"));
  steps.push_back(Send(Repeat("\r\n", 6) + "250 OK\r\n"));
  LoopbackPeer peer(std::move(steps));
  TNetSMTP smtp;
  smtp.Host = "127.0.0.1";
  smtp.Port = peer.Port();
  smtp.ReadTimeout = 5000;
  // Calls the base class, which opens the connection without waiting for a greeting or sending
  // EHLO. The script starts with RSET, so the client's own Connect would find no greeting.
  smtp.TNetTCPClient::Connect(1000);
  EXPECT_EQ(smtp.SendCommand("RSET"), 500);  // any code when no code is asked for
  try {
    // With an expected code, a different reply raises instead of being returned. The exception
    // carries the code and the text apart, so what() has no "500".
    smtp.SendCommand("RSET", 250);
    ADD_FAILURE() << "a 500 reply to a command that wants 250 must raise";
  } catch (const ENetProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyCode, 500);
    EXPECT_STREQ(e.what(), "what\r\n");
  }
  EXPECT_EQ(smtp.SendCommand("NOOP", 250), 250);
  // Three texts and not four: the blank line between the first two is dropped, while "250 " with
  // nothing after it counts as a line with empty text.
  EXPECT_EQ(smtp.LastReply().Text(), (std::vector<std::string>{"first", "AUTH LOGIN PLAIN", ""}));
  // Blank lines before a reply are skipped and the reply line is trimmed.
  EXPECT_EQ(smtp.SendCommand("NOOP", 250), 250);
  EXPECT_EQ(smtp.LastReply().Text(), (std::vector<std::string>{"OK"}));
  // The skipped lines count toward the reply's size, one byte each for their ends.
  smtp.MaxReplyLength = 12;
  // Six skipped lines count 1 byte each, and "250 OK" counts 6 plus 1 for its end: 13, one over
  // the limit of 12. Without the skipped lines it would be 7 and pass. The limit is set this late
  // because the longer replies above would exceed it.
  try {
    smtp.SendCommand("NOOP", 250);
    ADD_FAILURE() << "six empty lines and \"250 OK\" hold 13 bytes";
  } catch (const ENetReplyTooLong& e) {
    EXPECT_STREQ(e.what(), "Max reply length exceeded.");
  }
  EXPECT_EQ(peer.Finish(), "");
}

}  // namespace

namespace {

// The extensions the mail needs: SIZE= with the exact size of what DATA then carries (RFC 1870),
// BODY=8BITMIME for 8-bit text where offered (RFC 6152), quoted-printable and no 8-bit byte where
// not, and a mail over the announced limit never uploaded.
TEST(TNetSMTPExtensions, SizeAndBodyTypeAsTheServerOffers) {
  struct Case {
    const char* name;
    std::string extensions;  // the EHLO reply's lines after the first
    std::string body;
    std::string mailFrom;  // what follows "MAIL FROM:<alert@example.com>" ("*": anything)
    bool eightBitOnTheWire;
  };
  const std::string eightBit = "Datentr\xc3\xa4ger voll\r\n.f\xc3\xbchrend\r\n";
  const Case cases[] = {
      {"neither", "", "plain\r\n.dot\r\n", "", false},
      {"SIZE without a limit, 7-bit text", "S: 250-SIZE\nS: 250 8BITMIME\n", "plain\r\n.dot\r\n", " SIZE=*", false},
      {"8-bit text where 8BITMIME is offered", "S: 250-SIZE 100000\nS: 250 8BITMIME\n", eightBit, " SIZE=*", true},
      {"8-bit text where it is not", "S: 250 SIZE 100000\n", eightBit, " SIZE=*", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer(Transcript("S: 220 peer.test ready\n"
                                 "C: EHLO client.test\n"
                                 "S: 250" +
                                 std::string(c.extensions.empty() ? " " : "-") + "peer.test\n" + c.extensions +
                                 "C: RSET\n"
                                 "S: 250 reset\n"
                                 "C: MAIL FROM:<alert@example.com>" +
                                 c.mailFrom +
                                 "\n"
                                 "S: 250 ok\n"
                                 "C: RCPT TO:<ops@example.com>\n"
                                 "S: 250 ok\n"
                                 "C: DATA\n"
                                 "S: 354 go on\n") +
                      std::vector<PeerStep>{ReadData()} + Transcript("S: 250 queued\nC: QUIT\n"));
    TNetSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = peer.Port();
    smtp.HeloName = "client.test";
    smtp.ReadTimeout = 5000;
    smtp.Connect(1000);
    TNetMessage message;
    FillMessage(message);
    message.SetBodyText(c.body);
    smtp.Send(message);
    smtp.Disconnect();
    ASSERT_EQ(peer.Finish(), "");

    // What the server keeps: the lines unstuffed, each with its CR LF (RFC 1870, 3).
    std::uint64_t kept = 0;
    bool eightBitSeen = false;
    for (const std::string& line : peer.DataLines()) {
      kept += line.size() - (line.starts_with("..") ? 1 : 0) + 2;
      for (char ch : line) eightBitSeen = eightBitSeen || static_cast<unsigned char>(ch) >= 0x80;
    }
    EXPECT_EQ(eightBitSeen, c.eightBitOnTheWire);
    for (const std::string& line : peer.ReceivedLines()) {
      if (line.starts_with("MAIL FROM:") && c.mailFrom.starts_with(" SIZE=")) {
        EXPECT_EQ(line, "MAIL FROM:<alert@example.com> SIZE=" + std::to_string(kept) +
                            (c.eightBitOnTheWire ? " BODY=8BITMIME" : ""));
      }
    }
  }
}

TEST(TNetSMTPExtensions, AMailOverTheLimitIsNotUploaded) {
  LoopbackPeer peer(
      Transcript("S: 220 peer.test ready\n"
                 "C: EHLO client.test\n"
                 "S: 250-peer.test\n"
                 "S: 250 SIZE 100\n"
                 "C: RSET\n"
                 "S: 250 reset\n"
                 "C: QUIT\n"));
  TNetSMTP smtp;
  smtp.Host = "127.0.0.1";
  smtp.Port = peer.Port();
  smtp.HeloName = "client.test";
  smtp.ReadTimeout = 5000;
  smtp.Connect(1000);
  EXPECT_TRUE(smtp.SizeAdvertised());
  EXPECT_EQ(smtp.SizeLimit(), 100u);
  TNetMessage message;
  FillMessage(message);
  try {
    smtp.Send(message);
    ADD_FAILURE() << "sent";
  } catch (const ENetSMTPMessageTooLarge& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with(" bytes is larger than the server's limit of 100 bytes.")) << e.what();
  }
  smtp.Disconnect();
  EXPECT_EQ(peer.Finish(), "");
}

}  // namespace
