// The outbox's limits as a run applies them, on a folder of the test's own: what they may give
// up, and the line each one gets.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "ShownLines.h"
#include "app/common/AppTexts.h"
#include "app/outbox/QueuedMailSupersession.h"
#include "app/outbox/TOutboxUpkeep.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using namespace tesk::test;

namespace {

// Past the age limit, the bound gives up what was tried again in vain and what a newer one
// waiting carries (no error: nothing is lost), never what was not tried since it was queued,
// and never the newest alert for its recipients.
TEST(OutboxUpkeep, TheAgeLimitGivesUpOnlyWhatIsTriedInVainOrCarried) {
  TempDir dir;
  TOutbox outbox(dir.File("outbox"), {1, 200});
  const std::int64_t old = std::time(nullptr) - 3 * 24 * 60 * 60;
  const auto queue = [&](std::string_view kind, const std::string& to, int attempts, const std::string& subject) {
    TOutboxEnvelope e;
    e.Kind = kind;
    e.From = "alert@example.com";
    e.Recipients = {to};
    e.Subject = subject;
    e.DateHeader = "Tue, 16 Dec 2026 16:53:32 +0100";
    e.Log = LogIdentityText({1, 2, 100, 3});
    e.FirstFailure = e.LastAttempt = old;
    e.Attempts = attempts;
    e.LastError = "connection refused";
    outbox.Enqueue(e, [](TNetOutputStream& out) { out.Write("Subject: x\r\n\r\nx\r\n"); });
  };
  queue(kAlertEnvelopeKind, "ops@example.com", 1, "older alert");
  queue(kAlertEnvelopeKind, "ops@example.com", 3, "newest alert");
  queue(kSmsEnvelopeKind, "sms@example.com", 1, "untried sms");
  queue(kSmsEnvelopeKind, "pager@example.com", 2, "tried sms");
  TShownLines lines;
  TOutboxUpkeep(outbox, lines, 200).ApplyLimits(outbox.Peek().Entries);

  std::vector<std::string> waiting;
  for (const TOutboxEntry& entry : outbox.Peek().Entries) waiting.push_back(entry.Envelope.Subject);
  EXPECT_EQ(waiting, (std::vector<std::string>{"newest alert", "untried sms"}));
  const std::vector<std::string> expected = {
      InfoLine(
          MovedSupersededText(QueuedMailWhat("Tue, 16 Dec 2026 16:53:32 +0100", "older alert", {"ops@example.com"}),
                              outbox.FailedFolder()))
          .Shown(),
      ErrorLine(GaveUpQueuedMailText("Tue, 16 Dec 2026 16:53:32 +0100", "tried sms", "connection refused")).Shown()};
  EXPECT_EQ(lines.Shown, expected);
}

}  // namespace
