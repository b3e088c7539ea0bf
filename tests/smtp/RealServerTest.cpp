// The client against a real SMTP server (python3-aiosmtpd) on loopback.
#include <gtest/gtest.h>

#include <string>

#include "mail/TNetMessage.h"
#include "net/NetExceptions.h"
#include "smtp/TNetSMTP.h"
#include "tests/support/MimeParse.h"
#include "tests/support/SmtpCaptureServer.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using namespace tesk::test;

namespace {

// Sets only the endpoint and a 10 s read limit. It doesn't connect, so each test adds what else it
// needs, such as a login, and then calls Connect itself.
void Aim(TNetSMTP& smtp, const SmtpCaptureServer& server) {
  smtp.Host = "127.0.0.1";
  smtp.Port = server.Port();
  smtp.ReadTimeout = 10000;
}

TEST(TNetSMTPRealServer, AuthenticatedMailWithAttachmentArrivesIntact) {
  SmtpCaptureServer server({.requireAuth = true, .user = "alice", .password = "s3cret pass"});
  TempDir dir;
  std::string logBytes;
  for (int i = 0; i < 300; ++i)
    logBytes += "pri=3;x;time=" + std::to_string(1700000000000 + i) + ";msg=line " + std::to_string(i) + ";end=0;\r\n";
  // The explicit length of 15 is needed because the text starts with a NUL: built from the bare
  // literal, the string would be empty. The tail also leaves the attachment without a final line
  // end and with bytes that are not text.
  logBytes += std::string("\0\x01\xff binary tail", 15);
  const std::string logPath = dir.Write("teskvumsgs.log", logBytes);

  TNetSMTP smtp;
  Aim(smtp, server);
  smtp.Username = "alice";
  smtp.Password = "s3cret pass";
  TNetMessage message;
  message.From.Address = "alert@example.com";
  message.Recipients.ReplaceFromText("ops@example.com, oncall@example.com");
  message.Subject = "Tesk alert";
  // The second line starts with a dot, which SMTP requires the client to double and the server to
  // strip again. The row of dashes resembles a MIME boundary but must stay part of the body.
  message.SetBodyText("Pri 3:  first message\r\n.dotted line\r\n--------------\r\n");
  message.Parts.AddAttachment(logPath);

  smtp.Connect(1000);
  // What the server offers is known only once Connect has read its EHLO reply. The assertion ends
  // the test here if LOGIN is missing, before a login that could only fail confusingly.
  ASSERT_TRUE(smtp.IsAuthSchemeAdvertised(TAuthenticationType::atLogin));
  smtp.SetAuthenticationType(TAuthenticationType::atLogin);
  smtp.Authenticate();
  smtp.Send(message);
  smtp.Disconnect();

  const auto mails = server.WaitForMails(1);
  // Must stop the test on a wrong count, since mails[0] is read next.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].authUser, "alice");
  EXPECT_EQ(mails[0].mailFrom, "alert@example.com");
  // The single comma-separated text has to become two envelope recipients, in the order given.
  EXPECT_EQ(mails[0].rcptTos, (std::vector<std::string>{"ops@example.com", "oncall@example.com"}));
  const ParsedMail parsed = ParseMime(mails[0].data);
  EXPECT_TRUE(parsed.defects.empty());
  EXPECT_EQ(parsed.from, "alert@example.com");
  EXPECT_EQ(parsed.to, "ops@example.com, oncall@example.com");
  EXPECT_EQ(parsed.subject, "Tesk alert");
  // The parsed body has LF where CRLF was sent, while the attachment below must match byte for
  // byte, CRLFs included.
  EXPECT_EQ(parsed.bodyText, "Pri 3:  first message\n.dotted line\n--------------\n");
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_EQ(parsed.attachments[0].filename, "teskvumsgs.log");
  EXPECT_EQ(parsed.attachments[0].bytes, logBytes);
}

TEST(TNetSMTPRealServer, RefusesMailWithoutLoginWhenTheServerRequiresIt) {
  SmtpCaptureServer server({.requireAuth = true, .user = "alice", .password = "pw"});
  TNetSMTP smtp;
  Aim(smtp, server);
  TNetMessage message;
  message.From.Address = "alert@example.com";
  message.Recipients.ReplaceFromText("ops@example.com");
  smtp.Connect(1000);
  try {
    smtp.Send(message);
    // Reached only if Send returns normally; an exception of another type leaves the try block and
    // fails the test too.
    ADD_FAILURE() << "MAIL FROM without AUTH must be refused";
  } catch (const ENetProtocolReplyError& e) {
    // 530 is SMTP's reply for "authentication required", so a refusal for another reason doesn't
    // pass.
    EXPECT_EQ(e.ReplyCode, 530);
  }
  EXPECT_TRUE(smtp.Connected()) << "a refused step leaves the connection usable for QUIT";
  smtp.Disconnect();
  EXPECT_TRUE(server.Mails().empty());
}

TEST(TNetSMTPRealServer, TwoHundredMessagesOnOneConnection) {
  SmtpCaptureServer server;
  TNetSMTP smtp;
  Aim(smtp, server);
  TNetMessage message;
  message.From.Address = "alert@example.com";
  message.Recipients.ReplaceFromText("ops@example.com");
  smtp.Connect(1000);
  // One message object serves all the rounds, with just its subject and body replaced, so anything
  // left over from an earlier Send would be carried into the next.
  for (int i = 0; i < 200; ++i) {
    message.Subject = "message " + std::to_string(i);
    message.SetBodyText("body " + std::to_string(i));
    smtp.Send(message);
  }
  smtp.Disconnect();
  const auto mails = server.WaitForMails(200);
  ASSERT_EQ(mails.size(), 200u);
  // Index 199 is the last of 200, so its subject also shows that the mails arrived in sending
  // order up to the end.
  EXPECT_EQ(ParseMime(mails[199].data).subject, "message 199");
}

}  // namespace
