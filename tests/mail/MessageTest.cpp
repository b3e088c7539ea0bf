/*
 * Exercises the message object in memory, without writing a mail: how setters, Clear and the part
 * list change what the accessors return afterwards. Each test builds its own message, so no state
 * passes between them.
 */
#include <gtest/gtest.h>

#include "mail/TNetMessage.h"
#include "net/NetExceptions.h"

using namespace tesk;

namespace {

TEST(MessageTest, AttachmentTakesFileNameWithoutOpeningTheFile) {
  TNetMessage message;
  // A backslash separates directories here as a slash does below, whatever the platform the test
  // runs on. SourcePath keeps the full path, and PartFileName gets the last component.
  const TNetAttachment& windows = message.Parts.AddAttachment("C:\\Logs\\teskvumsgs.log");
  EXPECT_EQ(windows.PartFileName, "teskvumsgs.log");
  EXPECT_EQ(windows.SourcePath, "C:\\Logs\\teskvumsgs.log");
  EXPECT_EQ(message.Parts.AddAttachment("/nonexistent/dir/teskvumsgs.log").PartFileName, "teskvumsgs.log");
}

TEST(MessageTest, ClearResetsFieldsButKeepsEncoding) {
  TNetMessage message;
  message.Date = 1173121389;
  message.Priority = TNetMessagePriority::mpHighest;
  message.Subject = "s";
  message.Recipients.ReplaceFromText("a@example.com");
  message.Body = {"x"};
  message.Parts.AddText({"t"});
  message.Clear();
  EXPECT_TRUE(message.UseNowForDate());
  EXPECT_EQ(message.Priority, TNetMessagePriority::mpNormal);
  EXPECT_EQ(message.Subject, "");
  EXPECT_TRUE(message.Recipients.Empty());
  EXPECT_TRUE(message.Body.empty());
  EXPECT_TRUE(message.Parts.Empty());
  EXPECT_EQ(message.Encoding(), TNetMessageEncoding::meMIME);
  EXPECT_EQ(message.AttachmentEncoding(), "MIME");
}

TEST(MessageTest, UnknownAttachmentEncodingKeepsThePreviousOne) {
  TNetMessage message;
  EXPECT_THROW(message.SetAttachmentEncoding("NOPE"), ENetException);
  EXPECT_EQ(message.AttachmentEncoding(), "MIME");
  EXPECT_THROW(message.SetEncoding(TNetMessageEncoding::meUU), ENetException);  // no UUE registered
  EXPECT_EQ(message.Encoding(), TNetMessageEncoding::meMIME);
  // The lookup ignores case, but the name is kept as given, so it reads back as "mime" and not
  // "MIME".
  message.SetAttachmentEncoding("mime");
  EXPECT_EQ(message.AttachmentEncoding(), "mime");
}

TEST(MessageTest, BodyTextSplitsAtEveryLineBreak) {
  TNetMessage message;
  // "\r\n" counts as one break, and the break at the end opens no further line: four lines, not
  // five.
  message.SetBodyText("a\r\nb\rc\nd\r\n");
  EXPECT_EQ(message.Body, (std::vector<std::string>{"a", "b", "c", "d"}));
  message.SetBodyText("a\n\nb");
  EXPECT_EQ(message.Body, (std::vector<std::string>{"a", "", "b"}));
}

TEST(MessageTest, RecountPartsCountsByKind) {
  TNetMessage message;
  message.Parts.AddText();
  message.Parts.AddAttachment("a");
  // A Content-ID makes this attachment a related part as well. It counts in both totals, which
  // gives 2 attachments and 1 related part.
  message.Parts.AddAttachment("b").ExtraHeaders.SetHeader("Content-ID", "<b>");
  message.Parts.RecountParts();
  EXPECT_EQ(message.Parts.NumTextParts, 1);
  EXPECT_EQ(message.Parts.NumAttachments, 2);
  EXPECT_EQ(message.Parts.NumRelatedParts, 1);
}

TEST(MessageTest, PartHeadersBackTheProperties) {
  TNetMessage message;
  TNetAttachment& part = message.Parts.AddAttachment("a");
  part.SetContentType("text/plain");
  part.SetDisposition("inline");
  EXPECT_EQ(part.PartHeaders.Lines,
            (std::vector<std::string>{"Content-Type: text/plain", "Content-Disposition: inline"}));
  // Clearing one header must leave the other in place, since both live in the same PartHeaders
  // list.
  part.SetContentType("");
  EXPECT_EQ(part.ContentType(), "");
  EXPECT_EQ(part.Disposition(), "inline");
}

}  // namespace
