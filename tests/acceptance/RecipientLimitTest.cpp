// The built program against a server that takes two recipients per transaction and answers
// 452 4.5.3 to the rest (RFC 5321, 4.5.3.1.10): an alert to five goes out in three transactions
// on one connection, the run's own and one waiting in the outbox alike, and only whom the server
// still defers waits.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ProgramFixture.h"

namespace tesk::test {
namespace {

class RecipientLimitRun : public ProgramFixture {};

const std::vector<std::string> kFive = {"a@example.com", "b@example.com", "c@example.com", "d@example.com",
                                        "e@example.com"};
const std::string kTooMany = "452 4.5.3 Error: too many recipients";

// RSET and MAIL FROM, then each recipient's RCPT TO with its reply.
PeerScript Envelope(const std::vector<std::pair<std::string, std::string>>& recipients) {
  std::string text = "C: RSET\nS: 250 ok\nC: MAIL FROM:<tesk@example.com>\nS: 250 ok\n";
  for (const auto& [address, reply] : recipients) text += "C: RCPT TO:<" + address + ">\nS: " + reply + "\n";
  return Transcript(text);
}

PeerScript Content() { return Steps({Transcript("C: DATA\nS: 354 go\n"), {ReadData()}, Transcript("S: 250 ok\n")}); }

// Three transactions: two recipients taken in each of the first two, and in the third the one
// left, or, when the limit counts for the whole connection, nobody.
PeerScript TwoATransaction(bool thirdTakesNone) {
  const PeerScript last = thirdTakesNone
                              ? Steps({Envelope({{"e@example.com", kTooMany}}), Transcript("C: QUIT\n")})
                              : Steps({Envelope({{"e@example.com", "250 ok"}}), Content(), Transcript("C: QUIT\n")});
  return Steps({Transcript("S: 220 peer ready\nC: EHLO *\nS: 250 peer\n"),
                Envelope({{"a@example.com", "250 ok"},
                          {"b@example.com", "250 ok"},
                          {"c@example.com", kTooMany},
                          {"d@example.com", kTooMany},
                          {"e@example.com", kTooMany}}),
                Content(),
                Envelope({{"c@example.com", "250 ok"}, {"d@example.com", "250 ok"}, {"e@example.com", kTooMany}}),
                Content(), last});
}

struct LimitCase {
  const char* name;
  bool queued;  // the alert waits in the outbox from an earlier run, and this run sends it
  bool thirdTakesNone;
  std::vector<std::string> lines;    // the run's status lines; "{date}" stands for the queued mail's
  std::vector<std::string> waiting;  // whom the outbox keeps the alert for
  std::size_t contents;              // transactions that carried the mail
};

TEST_F(RecipientLimitRun, AnAlertToFiveGoesInThreeTransactionsOnOneConnection) {
  const std::string tooMany = "4.5.3 Error: too many recipients";
  const LimitCase cases[] = {
      {"the run's own alert", false, false, {std::string(kPlain), "Message Sent"}, {}, 3},
      {"a queued alert",
       true,
       false,
       {std::string(kPlain),
        "Sent queued mail of {date}: Tesk alert to a@example.com, b@example.com, c@example.com, "
        "d@example.com, e@example.com"},
       {},
       3},
      {"the run's own alert, the third transaction taking nobody",
       false,
       true,
       {"ERROR: e@example.com: " + tooMany, std::string(kPlain), "Message Sent",
        "Queued for the next run: Tesk alert to e@example.com (" + tooMany + ")"},
       {"e@example.com"},
       2},
      {"a queued alert, the third transaction taking nobody",
       true,
       true,
       {"ERROR: e@example.com: " + tooMany, std::string(kPlain),
        "Sent queued mail of {date}: Tesk alert to a@example.com, b@example.com, c@example.com, d@example.com"},
       {"e@example.com"},
       2},
  };
  std::string to;
  for (const std::string& address : kFive) to += (to.empty() ? "" : ", ") + address;
  const std::string settings = "MinPriSMS=9\nEmailTo=" + to + "\n";
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(outbox);
    std::string date;
    std::string messageId;
    if (c.queued) {
      WriteSettings(ClosedLoopbackPort(), settings);
      ASSERT_EQ(Run().status, 75);
      const std::vector<QueuedMail> queued = Queued();
      ASSERT_EQ(queued.size(), 1u);
      ASSERT_EQ(queued[0].Recipients(), kFive);
      date = queued[0].Field("Date");
      messageId = queued[0].Header("Message-ID");
    }
    LoopbackPeer peer(TwoATransaction(c.thirdTakesNone));
    WriteSettings(peer.Port(), settings);
    if (c.queued) SetSetting("LastMessageTime", std::to_string(latest));
    const ProgramResult run = Run();
    EXPECT_EQ(peer.Finish(), "") << "each recipient taken once, on one connection";
    EXPECT_EQ(run.status, c.waiting.empty() ? 0 : 75) << run.err;
    std::vector<std::string> lines = c.lines;
    for (std::string& line : lines) {
      if (const std::size_t at = line.find("{date}"); at != std::string::npos) line.replace(at, 6, date);
    }
    EXPECT_EQ(Lines(run.err), lines);
    // The same mail in every transaction.
    std::vector<std::string> ids;
    for (const std::string& line : peer.DataLines()) {
      if (line.starts_with("Message-ID: ")) ids.push_back(line.substr(12));
    }
    ASSERT_EQ(ids.size(), c.contents);
    for (const std::string& id : ids) EXPECT_EQ(id, c.queued ? messageId : ids.front());
    if (c.waiting.empty()) {
      EXPECT_EQ(OutboxNames(), std::vector<std::string>{});
    } else {
      const std::vector<QueuedMail> left = Queued();
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].Recipients(), c.waiting);
      if (!c.queued) {
        EXPECT_EQ(left[0].Field("Last-Error"), tooMany);
      }
    }
    EXPECT_EQ(Failed().size(), 0u);
  }
}

}  // namespace
}  // namespace tesk::test
