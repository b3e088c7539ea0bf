// The smaller form of a queued alert that a later server will not take whole: what it keeps
// of the stored mail, and what it is cut to.
#include <gtest/gtest.h>

#include <string>

#include "app/fit/ReducedAlert.h"
#include "app/outbox/OutboxEnvelope.h"
#include "app/outbox/QueuedAlertReduction.h"
#include "mail/TNetMessage.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using namespace tesk::test;

namespace {

// Collects everything written to it, appending across calls, so a test can search the message in
// the form the writer emits it.
struct MemoryStream : TNetOutputStream {
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// The id comes back with its angle brackets and without the fold's line break and space. The
// search ends at the blank line after the header, so a matching line in the body gives an empty
// id.
TEST(QueuedAlertReduction, MessageIdFromTheStoredHeader) {
  TempDir dir;
  const struct {
    const char* name;
    std::string file;
    std::string id;
  } cases[] = {
      {"plain", "From: a@example.com\r\nMessage-ID: <1.2@host>\r\nSubject: x\r\n\r\nbody\r\n", "<1.2@host>"},
      {"folded, name in other case", "message-id:\r\n <1.2@host>\r\nSubject: x\r\n\r\n", "<1.2@host>"},
      {"only in the body", "Subject: x\r\n\r\nMessage-ID: <body@host>\r\n", ""},
      {"none", "Subject: x\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageIdOfFile(dir.Write("m.eml", c.file)), c.id);
  }
  // A file that does not exist gives the same empty id as a mail without the header, so a caller
  // cannot tell the two apart.
  EXPECT_EQ(MessageIdOfFile(dir.File("missing.eml")), "");
}

TEST(QueuedAlertReduction, NewestLinesStartAtALine) {
  EXPECT_EQ(NewestLines("one\ntwo\nthree\n", 100), "one\ntwo\nthree\n");
  // "two\nthree\n" is exactly 10 bytes, so it just fits; at 9 the cut would fall inside "two", and
  // that whole line is dropped.
  EXPECT_EQ(NewestLines("one\ntwo\nthree\n", 10), "two\nthree\n");
  EXPECT_EQ(NewestLines("one\ntwo\nthree\n", 9), "three\n");
  // No line starts within the last 5 bytes, so nothing is kept rather than a fragment.
  EXPECT_EQ(NewestLines("a long line without end", 5), "");
}

// However many new messages were kept, the smaller form fits under the limit with its room,
// keeps the newest of them, and carries the stored Date and Message-ID.
TEST(QueuedAlertReduction, CutToTheLimitKeepingTheNewest) {
  TOutboxEnvelope envelope;
  envelope.From = "tesk@example.com";
  envelope.Subject = "Tesk alert";
  envelope.DateHeader = "Tue, 16 Dec 2026 16:53:32 +0100";
  // These lines come to 91890 bytes, well over the 20000 limit and well under 200000, so one case
  // must cut and the other must not.
  for (int i = 0; i < 3000; ++i) envelope.NewMessages += "Message number " + std::to_string(i) + " of the run\n";
  const struct {
    std::uint64_t limit;
    bool allFit;
  } cases[] = {{20000, false}, {200000, true}};
  for (const auto& [limit, allFit] : cases) {
    SCOPED_TRACE(limit);
    TNetMessage message;
    ComposeReducedQueuedAlert(message, envelope, {"ops@example.com"}, "<7.8@host>", limit, "", {});
    TMessageWriter writer(message, {});
    EXPECT_LE(writer.Size(), RoomUnder(limit));
    std::string text;
    for (const std::string& line : message.Body) text += line + "\n";
    EXPECT_TRUE(text.starts_with("This alert waited in the outbox and was reduced")) << text.substr(0, 200);
    EXPECT_NE(text.find("Message number 2999 of the run\n"), std::string::npos);
    // The oldest message survives only when nothing was cut; the leading newline ties the match to
    // a line's start.
    EXPECT_EQ(text.find("\nMessage number 0 of") != std::string::npos, allFit);
    const std::size_t secondLine = text.find('\n') + 1;
    EXPECT_TRUE(text.substr(secondLine).starts_with("Message number ")) << "cut at a line's start";
    MemoryStream out;
    writer.Write(out);
    const std::string& written = out.text;
    // Checked in the written bytes, with the line breaks on both sides, so that the whole header
    // line must match.
    EXPECT_NE(written.find("\r\nDate: Tue, 16 Dec 2026 16:53:32 +0100\r\n"), std::string::npos);
    EXPECT_NE(written.find("\r\nMessage-ID: <7.8@host>\r\n"), std::string::npos);
  }
}

}  // namespace
