// The settle step on its own: an outcome in, status lines and the outbox's files out, for a
// mail and a push, the run's own and one that waited. No server, no settings file.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "ShownLines.h"
#include "app/common/AppTexts.h"
#include "app/delivery/TSettleStep.h"
#include "app/outbox/OutboxEnvelope.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using namespace tesk::test;

namespace {

// A push has a single recipient, this name, which stands in the envelope's Recipients as well as
// in the status lines.
constexpr const char* kPushName = "https://push.example/alerts";
const std::vector<std::string> kBoth = {"a@x", "b@x"};

// Attempts starts at 1 so that the table can tell a retry that was counted, which gives 2, from
// one that was not.
TOutboxEnvelope MailEnvelope() {
  TOutboxEnvelope e;
  e.From = "alert@x";
  e.Recipients = kBoth;
  e.Subject = "Disk full";
  e.DateHeader = "Tue, 16 Dec 2026 16:53:32 +0100";
  e.Attempts = 1;
  return e;
}

// The date is the same instant as the mail's, 16:53:32 +0100, written as 15:53:32Z. The status
// lines for queued items repeat this text as it stands, so the expected lines must use the format
// of their kind.
TOutboxEnvelope PushEnvelope() {
  TOutboxEnvelope e;
  e.Kind = kPushEnvelopeKind;
  e.Recipients = {kPushName};
  e.Subject = "Disk full";
  e.DateHeader = "2026-12-16T15:53:32Z";
  e.Attempts = 1;
  return e;
}

// The recipients default to the mail's two; a push case has to pass its own name instead.
TDeliveryOutcome Outcome(TDelivery fate, std::string error = {}, std::vector<TRecipientFate> refused = {},
                         std::vector<std::string> recipients = kBoth) {
  TDeliveryOutcome o;
  // A wait with no recipient refused is staged as a failure to connect, everything else as Send. A
  // push that waits after HTTP 503 therefore carries Connect as well.
  o.Stage = fate == TDelivery::Wait && refused.empty() ? TSendStage::Connect : TSendStage::Send;
  o.Fate = fate;
  o.Error = std::move(error);
  o.Refused = std::move(refused);
  o.Recipients = std::move(recipients);
  return o;
}

// Both refusals concern b@x, which leaves a@x as the one served when the mail itself was sent. The
// text keeps the CR LF of the reply, while the line about who waits is expected without it.
const TRecipientFate kLater{"b@x", 450, "4.2.0 Greylisted\r\n", TDelivery::Wait};
const TRecipientFate kNever{"b@x", 550, "5.1.1 User unknown\r\n", TDelivery::RefusedForGood};

// Expected errors go through the same ErrorLine and Shown that give a status line its final form,
// so the rows hold only the bare text.
std::string Error(const std::string& text) { return ErrorLine(text).Shown(); }

// One row: an item and its outcome, then the lines, outbox and result they must lead to. Rows are
// filled by position, and the three flags after the name are queued, push and mayWait; swapping
// two of these members would still compile and change the meaning of every row.
struct TCase {
  std::string name;
  bool queued;  // one that waited, or the run's own
  bool push;
  bool mayWait;
  TDeliveryOutcome outcome;
  std::vector<std::string> lines;
  // The outbox after: the recipients still waiting (empty: nothing waits), and whether one
  // moved to "failed".
  std::vector<std::string> waiting;
  bool failed;
  // Sent follows the outcome for own and queued items alike. Given is true just for the run's own
  // item that was sent or now waits, and false for a queued one whatever its fate. Lost is false
  // in the whole table; the test at the end covers it.
  TSettled settled;
};

// GoogleTest finds this through TCase's namespace, so the two must stay together; without it a
// failing case would be printed as raw bytes.
void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

// The order of the lines is part of the expectation: refused recipients first, then the success,
// then who waits. With b@x refused by a 450, an own mail gives the error for b@x, "Message Sent"
// and the notice that b@x waits. A queued mail gives no such notice, since it was waiting already.
// Being refused for good leaves a file in "failed" only for a queued item; the run's own is just
// reported.
std::vector<TCase> Cases() {
  // Just the recipients served follow this text: "a@x, b@x" when both were taken, "a@x" when b@x
  // has to wait on.
  const std::string queuedMail = "Sent queued mail of Tue, 16 Dec 2026 16:53:32 +0100: Disk full to ";
  return {
      {"own mail taken",
       false,
       false,
       true,
       Outcome(TDelivery::Sent),
       {"Message Sent"},
       {},
       false,
       {true, true, false}},
      {"own mail taken but for one refused for now, who waits alone",
       false,
       false,
       true,
       Outcome(TDelivery::Sent, {}, {kLater}),
       {Error(RecipientRefusedText("b@x", kLater.Text)), "Message Sent",
        QueuedForNextRunText("Disk full", {"b@x"}, "4.2.0 Greylisted")},
       {"b@x"},
       false,
       {true, true, false}},
      {"own mail taken but for one refused for good, who is only reported",
       false,
       false,
       true,
       Outcome(TDelivery::Sent, {}, {kNever}),
       {Error(RecipientRefusedText("b@x", kNever.Text)), "Message Sent"},
       {},
       false,
       {true, true, false}},
      {"own mail with the server down waits for everyone",
       false,
       false,
       true,
       Outcome(TDelivery::Wait, "connection refused"),
       {Error("connection refused"), QueuedForNextRunText("Disk full", kBoth, "connection refused")},
       kBoth,
       false,
       {false, true, false}},
      {"own mail refused for good waits for nobody",
       false,
       false,
       true,
       Outcome(TDelivery::RefusedForGood, "554 no"),
       {Error("554 no")},
       {},
       false,
       {false, false, false}},
      {"the user's own send is only reported",
       false,
       false,
       false,
       Outcome(TDelivery::Wait, "connection refused"),
       {Error("connection refused")},
       {},
       false,
       {false, false, false}},
      {"own push taken",
       false,
       true,
       true,
       Outcome(TDelivery::Sent, {}, {}, {kPushName}),
       {PushSentText(kPushName)},
       {},
       false,
       {true, true, false}},
      {"own push refused for now waits",
       false,
       true,
       true,
       Outcome(TDelivery::Wait, "HTTP 503", {}, {kPushName}),
       {Error(PushErrorText(kPushName, "HTTP 503")), QueuedPushText(kPushName, "HTTP 503")},
       {kPushName},
       false,
       {false, true, false}},
      {"own push refused for good",
       false,
       true,
       true,
       Outcome(TDelivery::RefusedForGood, "HTTP 404", {}, {kPushName}),
       {Error(PushErrorText(kPushName, "HTTP 404"))},
       {},
       false,
       {false, false, false}},
      {"queued mail taken leaves the outbox",
       true,
       false,
       true,
       Outcome(TDelivery::Sent),
       {queuedMail + "a@x, b@x"},
       {},
       false,
       {true, false, false}},
      {"queued mail taken but for one refused for now keeps only that one",
       true,
       false,
       true,
       Outcome(TDelivery::Sent, {}, {kLater}),
       {Error(RecipientRefusedText("b@x", kLater.Text)), queuedMail + "a@x"},
       {"b@x"},
       false,
       {true, false, false}},
      {"queued mail with the server down waits on",
       true,
       false,
       true,
       Outcome(TDelivery::Wait, "connection refused"),
       {Error("connection refused")},
       kBoth,
       false,
       {false, false, false}},
      {"queued mail refused for good moves to failed",
       true,
       false,
       true,
       Outcome(TDelivery::RefusedForGood, "554 no"),
       {Error("554 no"), Error(GaveUpQueuedMailText("Tue, 16 Dec 2026 16:53:32 +0100", "Disk full", "554 no"))},
       {},
       true,
       {false, false, false}},
      {"queued push taken leaves the outbox",
       true,
       true,
       true,
       Outcome(TDelivery::Sent, {}, {}, {kPushName}),
       {SentQueuedPushText("2026-12-16T15:53:32Z", kPushName)},
       {},
       false,
       {true, false, false}},
      {"queued push refused for good moves to failed",
       true,
       true,
       true,
       Outcome(TDelivery::RefusedForGood, "HTTP 404", {}, {kPushName}),
       {Error(PushErrorText(kPushName, "HTTP 404")),
        Error(GaveUpQueuedPushText("2026-12-16T15:53:32Z", kPushName, "HTTP 404"))},
       {},
       true,
       {false, false, false}},
  };
}

class SettleStepTable : public ::testing::TestWithParam<TCase> {};

// Settles one item over a fresh outbox, then checks the lines, the returned flags and the outbox
// listed anew, so that the files on disk are judged and not the item in memory.
TEST_P(SettleStepTable, LinesAndOutbox) {
  const TCase& c = GetParam();
  TempDir dir;
  TOutbox outbox(dir.File("outbox"));
  TShownLines lines;
  TSettleStep settle(outbox, lines, 200, [] { return TMessageWriteOptions{}; });
  TDeliveryItem item;
  item.Kind = c.push ? TDeliveryItem::TKind::Push : TDeliveryItem::TKind::Mail;
  item.Name = c.push ? kPushName : "";
  item.MayWait = c.mayWait;
  item.Envelope = c.push ? PushEnvelope() : MailEnvelope();
  item.WriteMessage = [](TNetOutputStream& out) { out.Write("Subject: Disk full\r\n\r\nDisk full\r\n"); };
  std::vector<TOutboxEntry> before;
  // Declared outside the block because item.Queued points into it: the vector must live,
  // unchanged, until Settle has returned.
  if (c.queued) {
    // A queued case goes through the real Enqueue and List, so Settle gets an entry with a file
    // behind it that it can rewrite, remove or move.
    outbox.Enqueue(item.Envelope, item.WriteMessage);
    before = outbox.List(std::time(nullptr)).Entries;
    ASSERT_EQ(before.size(), 1u);
    item.Queued = &before.front();
  }
  const TSettled settled = settle.Settle(item, c.outcome);
  EXPECT_EQ(lines.Shown, c.lines);
  EXPECT_EQ(settled.Sent, c.settled.Sent);
  EXPECT_EQ(settled.Given, c.settled.Given);
  EXPECT_EQ(settled.Lost, c.settled.Lost);
  const std::vector<TOutboxEntry> after = outbox.List(std::time(nullptr)).Entries;
  if (c.waiting.empty()) {
    EXPECT_TRUE(after.empty());
  } else {
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.front().Envelope.Recipients, c.waiting);
    // One that waited again, unsent, counts the attempt.
    if (c.queued) {
      // From the starting 1, a queued mail that met a dead server comes back with 2. One that was
      // sent to a@x and keeps b@x stays at 1, although b@x was refused.
      EXPECT_EQ(after.front().Envelope.Attempts, c.outcome.Sent() ? 1 : 2);
    }
  }
  // A missing folder and an empty one both mean that nothing failed. The test for existence has to
  // come first, since is_empty throws on a path that is not there.
  const bool failed =
      std::filesystem::exists(outbox.FailedFolder()) && !std::filesystem::is_empty(outbox.FailedFolder());
  EXPECT_EQ(failed, c.failed);
}

// The case's words as one name: "own mail taken" is OwnMailTaken.
std::string Identifier(const std::string& words) {
  std::string name;
  bool upper = true;
  for (const char c : words) {
    // GoogleTest takes only letters, digits and underscores in a case name. Any other character
    // ends a word, the apostrophe too: "the user's own send" becomes TheUserSOwnSend. The cast
    // matters because isalnum is undefined for a negative char.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

// The names must differ within the suite, so two rows may not have names that differ in
// punctuation alone.
INSTANTIATE_TEST_SUITE_P(Cases, SettleStepTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return Identifier(info.param.name); });

// The run's own that cannot wait where the outbox is: neither sent nor waiting, which the run
// must know, so that the next run finds its records new again.
TEST(SettleStep, AnOwnOneTheOutboxCannotTakeIsLost) {
  TempDir dir;
  // A plain file stands where the folder would be, so no entry can be created beneath it. This
  // holds for root as well, which taking away permissions would not.
  const std::string notAFolder = dir.Write("outbox", "a file");
  TOutbox outbox(notAFolder);
  TShownLines lines;
  TSettleStep settle(outbox, lines, 200, [] { return TMessageWriteOptions{}; });
  TDeliveryItem item;
  item.Envelope = MailEnvelope();
  item.WriteMessage = [](TNetOutputStream& out) { out.Write("x\r\n"); };
  // The same outcome as in the table's row with the server down, where the mail ends up waiting
  // and Given is true. Here the outbox cannot keep it, and Lost takes the place of Given.
  const TSettled settled = settle.Settle(item, Outcome(TDelivery::Wait, "connection refused"));
  EXPECT_TRUE(settled.Lost);
  EXPECT_FALSE(settled.Given);
  ASSERT_EQ(lines.Shown.size(), 2u);
  EXPECT_EQ(lines.Shown[0], Error("connection refused"));
  // Where that row has the notice of waiting, an error must appear. Only its prefix is compared,
  // which leaves the wording after it free.
  EXPECT_TRUE(lines.Shown[1].starts_with("ERROR: ")) << lines.Shown[1];
}

}  // namespace
