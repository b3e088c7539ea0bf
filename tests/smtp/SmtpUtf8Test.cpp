// Addresses in UTF-8 (RFC 6531) against scripted peers: SMTPUTF8 on MAIL FROM when the server
// offers it, and without it the address left out with a clear refusal while the others are
// served.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/TNetMessage.h"
#include "net/NetExceptions.h"
#include "smtp/TNetSMTP.h"
#include "tests/support/LoopbackPeer.h"

using namespace tesk;
using namespace tesk::test;

namespace {

// Used in two shapes: with CR LF after it as a recipient's refusal text, and without CR LF after
// "address: " when the sender is the one refused.
constexpr const char* kNotOffered = "the server does not offer SMTPUTF8, which this address needs.";

// One send and its expected end. A case can have an empty error and still list refused recipients,
// when the mail went to the others.
struct Utf8Case {
  const char* name;
  std::string extensions;  // the EHLO reply's last line
  std::string from;
  std::string to;
  // Empty means that the client must stop after RSET: the loop then adds neither the data step nor
  // the final 250, and QUIT follows at once.
  std::string transcript;  // after RSET; the QUIT is added
  std::string error;
  std::vector<std::string> refused;
};

TEST(SmtpUtf8, Transcripts) {
  const std::string data = "C: DATA\nS: 354 go on\n";
  const Utf8Case cases[] = {
      {"a UTF-8 recipient with SMTPUTF8 offered",
       "SMTPUTF8",
       "alert@example.com",
       "運用@例え.jp",
       "C: MAIL FROM:<alert@example.com> SMTPUTF8\nS: 250 ok\nC: RCPT TO:<運用@例え.jp>\nS: 250 ok\n" + data,
       "",
       {}},
      {"a UTF-8 sender with SMTPUTF8 offered",
       "SMTPUTF8",
       "dépannage@exemple.fr",
       "ops@example.com",
       "C: MAIL FROM:<dépannage@exemple.fr> SMTPUTF8\nS: 250 ok\nC: RCPT TO:<ops@example.com>\nS: 250 ok\n" + data,
       "",
       {}},
      {"ASCII addresses: no SMTPUTF8 though offered",
       "SMTPUTF8",
       "alert@example.com",
       "ops@example.com",
       "C: MAIL FROM:<alert@example.com>\nS: 250 ok\nC: RCPT TO:<ops@example.com>\nS: 250 ok\n" + data,
       "",
       {}},
      {"without SMTPUTF8 the UTF-8 recipient is left out, the other served",
       "8BITMIME",
       "alert@example.com",
       "ops@example.com, 運用@例え.jp",
       "C: MAIL FROM:<alert@example.com>\nS: 250 ok\nC: RCPT TO:<ops@example.com>\nS: 250 ok\n" + data,
       "",
       {"運用@例え.jp"}},
      {"without SMTPUTF8 and only UTF-8 recipients nothing is sent",
       "8BITMIME",
       "alert@example.com",
       "運用@例え.jp",
       "",
       std::string(kNotOffered) + "\r\n",
       {"運用@例え.jp"}},
      {"without SMTPUTF8 a UTF-8 sender is refused",
       "8BITMIME",
       "dépannage@exemple.fr",
       "ops@example.com",
       "",
       std::string("dépannage@exemple.fr: ") + kNotOffered,
       {}},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PeerStep> steps = Transcript("S: 220 peer.test\nC: EHLO client.test\nS: 250-peer.test\nS: 250 " +
                                             c.extensions + "\nC: RSET\nS: 250 ok\n" + c.transcript);
    if (!c.transcript.empty()) steps.push_back(ReadData());
    for (const PeerStep& step : Transcript((c.transcript.empty() ? "" : "S: 250 queued\n") + std::string("C: QUIT\n")))
      steps.push_back(step);
    LoopbackPeer peer(steps);
    TNetSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = peer.Port();
    smtp.HeloName = "client.test";
    smtp.ReadTimeout = 5000;
    TNetMessage message;
    message.From.Address = c.from;
    message.Recipients.ReplaceFromText(c.to);
    message.Subject = "Alert";
    message.SetBodyText("Disk full\r\n");
    std::string error;
    try {
      smtp.Connect(1000);
      smtp.Send(message);
    } catch (const ENetException& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    std::vector<std::string> refused;
    for (const TRecipientRefusal& refusal : smtp.RefusedRecipients()) {
      refused.push_back(refusal.Address);
      EXPECT_EQ(refusal.Code, 553);
      EXPECT_EQ(refusal.Text, std::string(kNotOffered) + "\r\n");
    }
    EXPECT_EQ(refused, c.refused);
    smtp.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
  }
}

}  // namespace
