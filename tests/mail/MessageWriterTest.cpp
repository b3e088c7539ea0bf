/*
 * Compares, byte for byte or by parsing, the mail a client sends over a loopback connection. The
 * fixture fills one message with a fixed date, identifier and time zone, so that whole mails can
 * be expected as literals; a test changes that message and calls Write(). Write() connects, sends,
 * disconnects and returns what the peer recorded, leaving a copy in `received` even if the write
 * failed. Tests that use the MIME parser remove the dot-stuffing first, as the recorded bytes are
 * those of the DATA phase.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "mail/TNetMessageClient.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/MimeParse.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using namespace tesk::test;

namespace {

// 69 bytes: Base64 puts 57 of them in a first line of 76 characters and the other 12 in a second
// line of 16, without padding.
const std::string kLogBytes = "pri=3;x;time=1173121389000;msg=Disk C: almost full;end=1173121389500\n";
const std::string kLogBase64 =
    "cHJpPTM7eDt0aW1lPTExNzMxMjEzODkwMDA7bXNnPURpc2sgQzogYWxtb3N0IGZ1bGw7ZW5kPTEx\r\n"
    "NzMxMjEzODk1MDAK\r\n";

// Removes the SMTP dot-stuffing (RFC 5321, 4.5.2), as a receiving server does.
std::string Unstuff(const std::string& wire) {
  std::string out;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    // Drops the first of two dots at a line start: "..hidden" becomes ".hidden". The second dot
    // stays because the byte before it is a dot and not a line feed.
    if (wire[i] == '.' && (i == 0 || wire[i - 1] == '\n') && i + 1 < wire.size() && wire[i + 1] == '.') continue;
    out += wire[i];
  }
  return out;
}

// A message as the alert sends it, the date and identifier fixed, written over a real
// loopback connection to a peer that records every byte.
class MessageWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* tz = getenv("TZ")) savedZone_ = tz;
    // Daylight time starts on the second Sunday in March, the 11th in 2007, so 5 March is still at
    // -0500. The rule is spelled out so that the test needs no time zone database.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    message.From.Address = "alert@example.com";
    message.Recipients.ReplaceFromText("ops@example.com, admin@example.com");
    message.Subject = "System message alert";
    // One line for each stuffing case: a lone dot, a leading dot, a dot inside a line, which stays
    // single, and an empty last line, which must still go out as a line break.
    message.Body = {"Disk C: almost full", ".", ".hidden", "a.b", ""};
    message.Date = 1173121389;  // Mon, 5 Mar 2007 14:03:09 -0500
    message.MessageId = "<42.test@example.com>";
  }
  void TearDown() override {
    // A TZ that was unset is removed again rather than set to an empty string, which is a
    // different setting.
    if (savedZone_)
      setenv("TZ", savedZone_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // Writes the message and returns the bytes the peer received. A failure of the write is
  // rethrown after the peer has seen the connection close.
  std::string Write(bool headersOnly = false) {
    LoopbackPeer peer({ExpectClosed()});
    // Holds the failure until the connection is closed and the peer has finished; leaving at once
    // would skip both the check on the peer and the copy into `received`.
    std::exception_ptr failure;
    {
      TNetMessageClient client;
      client.Host = "127.0.0.1";
      client.Port = peer.Port();
      client.Connect(-1);
      try {
        client.WriteMessage(message, headersOnly);
      } catch (...) {
        failure = std::current_exception();
      }
      // The peer's script waits for the connection to close, so this has to come before Finish().
      client.Disconnect();
    }
    EXPECT_EQ(peer.Finish(), "");
    // Stored before the rethrow, so that a test expecting a failure can still look at the bytes
    // sent until then.
    received = peer.Received();
    if (failure) std::rethrow_exception(failure);
    return received;
  }

  // The header is split in two because the Content-Type and MIME-Version lines, when a mail has
  // them, go between To and Date.
  const std::string kHeader =
      "From: alert@example.com\r\n"
      "Subject: System message alert\r\n"
      "To: ops@example.com, admin@example.com\r\n";
  const std::string kTrailer =
      "Date: Mon, 5 Mar 2007 14:03:09 -0500\r\n"
      "Message-ID: <42.test@example.com>\r\n"
      "X-Priority: 3\r\n"
      "X-Library: TeskMail 1.8\r\n"
      "\r\n";
  const std::string kStuffedBody = "Disk C: almost full\r\n..\r\n..hidden\r\na.b\r\n\r\n";
  // The leading line break belongs to the boundary delimiter after it, not to the part before. The
  // same text serves for each attachment because the boundary is fixed.
  const std::string kAttachmentPart =
      "\r\n"
      "--=_NextPart_2rfktesksadvnqw3nerasdf\r\n"
      "Content-Type: application/octet-stream;\r\n"
      "        name=\"teskvumsgs.log\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment;\r\n"
      "        filename=\"teskvumsgs.log\"\r\n"
      "\r\n" +
      kLogBase64 + "\r\n";

  TempDir dir;
  TNetMessage message;
  std::string received;

 private:
  // Empty when TZ was not set at all, which TearDown must tell apart from a TZ set to "".
  std::optional<std::string> savedZone_;
};

TEST_F(MessageWriterTest, TheTextOnlyMail) { EXPECT_EQ(Write(), kHeader + kTrailer + kStuffedBody); }

TEST_F(MessageWriterTest, TheMailWithAttachments) {
  const std::string log = dir.Write("teskvumsgs.log", kLogBytes);
  message.Parts.AddAttachment(log);
  // The same file twice must give two complete parts, so the second read has to start again at the
  // beginning of the file.
  message.Parts.AddAttachment(log);
  EXPECT_EQ(Write(), kHeader +
                         "Content-Type: multipart/mixed; boundary=\"=_NextPart_2rfktesksadvnqw3nerasdf\"\r\n"
                         "MIME-Version: 1.0\r\n" +
                         kTrailer +
                         "This is a multi-part message in MIME format\r\n"
                         "\r\n"
                         "--=_NextPart_2rfktesksadvnqw3nerasdf\r\n"
                         "Content-Type: text/plain\r\n"
                         "Content-Transfer-Encoding: 7bit\r\n"
                         "\r\n" +
                         kStuffedBody + kAttachmentPart + kAttachmentPart +
                         "--=_NextPart_2rfktesksadvnqw3nerasdf--\r\n");
}

TEST_F(MessageWriterTest, EmptyBodyAndEmptyFile) {
  // Without lines or parts the mail ends at the blank line after the headers. Once an attachment
  // is added below, the empty body still gets a text part of its own.
  message.Body.clear();
  EXPECT_EQ(Write(), kHeader + kTrailer);

  message.Parts.AddAttachment(dir.Write("empty.log", ""));
  const std::string mail = Write();
  // The three line breaks end the header line, form the blank line after the headers and introduce
  // the delimiter; nothing lies between them. The empty file below gives the same pattern.
  EXPECT_NE(mail.find("Content-Transfer-Encoding: 7bit\r\n\r\n\r\n--=_NextPart"), std::string::npos) << mail;
  EXPECT_NE(mail.find("filename=\"empty.log\"\r\n\r\n\r\n--=_NextPart_2rfktesksadvnqw3nerasdf--\r\n"),
            std::string::npos)
      << mail;
}

// Found by fuzzing: a file name with a line break or a double quote broke the part header.
TEST_F(MessageWriterTest, AttachmentFileNameIsQuotedSafely) {
  // The file on disk keeps a plain name; only the name in the headers is changed. The quote gets a
  // backslash, and CR and LF become one space each, hence the two spaces before "X-y.log".
  message.Parts.AddAttachment(dir.Write("log", "x")).PartFileName = "a\"b\r\nX-y.log";
  const std::string mail = Write();
  EXPECT_NE(mail.find("        name=\"a\\\"b  X-y.log\"\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("        filename=\"a\\\"b  X-y.log\"\r\n"), std::string::npos) << mail;
}

TEST_F(MessageWriterTest, EmptyFieldsLeaveTheirHeadersOut) {
  message.Subject.clear();
  message.Recipients.Clear();
  message.Priority = TNetMessagePriority::mpLowest;
  // Headers alone still end with the blank line. mpLowest is written as 5, while the fixture's
  // default priority gives 3.
  EXPECT_EQ(Write(true),
            "From: alert@example.com\r\n"
            "Date: Mon, 5 Mar 2007 14:03:09 -0500\r\n"
            "Message-ID: <42.test@example.com>\r\n"
            "X-Priority: 5\r\n"
            "X-Library: TeskMail 1.8\r\n"
            "\r\n");
}

TEST_F(MessageWriterTest, GeneratedMessageIdIsFreshForEveryWrite) {
  message.MessageId.clear();
  Write(true);
  // A copy, because the next Write() overwrites `received`.
  const std::string first = received;
  Write(true);
  auto idOf = [](const std::string& mail) {
    const std::size_t at = mail.find("Message-ID: <");
    return at == std::string::npos ? std::string() : mail.substr(at, mail.find("\r\n", at) - at);
  };
  // idOf returns an empty string when the header is missing, so this check keeps the comparison
  // below from passing on a missing identifier.
  EXPECT_NE(idOf(first), "");
  EXPECT_NE(idOf(first), idOf(received));
  EXPECT_NE(idOf(first).find('@'), std::string::npos);
  // The generated identifier is not stored in the message; if it were, the second write would send
  // it again.
  EXPECT_TRUE(message.MessageId.empty());
}

// Raw headers and body go out unchanged, but dot-stuffed like every line of the DATA phase: a
// line "." would end the mail there and let the rest run as commands.
TEST_F(MessageWriterTest, NoEncodeWritesRawHeadersAndBodyUnchanged) {
  message.NoEncode = true;
  // These replace the generated headers altogether: the fixture's sender, recipients, date and
  // identifier do not appear in the mail.
  message.RawHeaders.Lines = {"From: x@example.com", "Subject: raw"};
  EXPECT_EQ(Write(), "From: x@example.com\r\nSubject: raw\r\n\r\nDisk C: almost full\r\n..\r\n..hidden\r\na.b\r\n\r\n");
}

TEST_F(MessageWriterTest, EightBitBodyIsDeclaredWithCharset) {
  // The literal is split before the last "e" because that letter is a hex digit and would be read
  // as part of the escape \xe9. The byte 0xE9 followed by "r" is not valid UTF-8, so the charset
  // declared is not UTF-8.
  message.Body = {
      "Temp\xe9rature \xe9lev\xe9"
      "e"};
  const std::string mail = Write();
  EXPECT_EQ(mail, kHeader +
                      "Content-Type: text/plain; charset=ISO-8859-1\r\n"
                      "MIME-Version: 1.0\r\n"
                      "Content-Transfer-Encoding: 8bit\r\n" +
                      kTrailer +
                      "Temp\xe9rature \xe9lev\xe9"
                      "e\r\n");
  EXPECT_EQ(message.ContentType, "");  // declared for that write only
}

TEST_F(MessageWriterTest, OverlongLineMakesBodyQuotedPrintable) {
  // 1201 characters, beyond the 998 that RFC 5322 allows in a line. The leading dot makes the line
  // need stuffing as well as encoding.
  const std::string longLine = "." + std::string(1200, 'x');
  message.Body = {longLine, "short"};
  const std::string mail = Write();
  EXPECT_NE(mail.find("Content-Type: text/plain\r\nMIME-Version: 1.0\r\n"
                      "Content-Transfer-Encoding: quoted-printable\r\n"),
            std::string::npos);
  std::size_t longest = 0;
  // Measures each line without its CRLF, headers and stuffing dots included. The 76 allowed below
  // is the limit for quoted-printable lines, so the added dot must fit in it too.
  for (std::size_t start = 0, end; (end = mail.find("\r\n", start)) != std::string::npos; start = end + 2)
    longest = std::max(longest, end - start);
  EXPECT_LE(longest, 76u);
  const ParsedMail parsed = ParseMime(Unstuff(mail));
  EXPECT_EQ(parsed.bodyText, longLine + "\nshort\n");
}

// A text line that looks like the boundary delimiter must not end the text part: the text
// goes out quoted-printable, and a real reader finds the whole text and the one attachment.
TEST_F(MessageWriterTest, BoundaryLikeTextStaysInsideTheTextPart) {
  // Exactly the delimiter the writer uses; with "--" appended, as in the last body line, it is the
  // closing one.
  const std::string fake = "--=_NextPart_2rfktesksadvnqw3nerasdf";
  message.Body = {"before", fake, "Content-Type: text/html", "", "after", fake + "--"};
  message.Parts.AddAttachment(dir.Write("teskvumsgs.log", kLogBytes));
  const std::string mail = Write();
  // Encoding "=" as "=3D" is enough: the line on the wire no longer matches the delimiter, and
  // decoding restores it.
  EXPECT_NE(mail.find("Content-Transfer-Encoding: quoted-printable\r\n\r\nbefore\r\n--=3D_NextPart"), std::string::npos)
      << mail;
  const ParsedMail parsed = ParseMime(Unstuff(mail));
  EXPECT_EQ(parsed.bodyText, "before\n" + fake + "\nContent-Type: text/html\n\nafter\n" + fake + "--\n");
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_EQ(parsed.attachments[0].bytes, kLogBytes);
  EXPECT_TRUE(parsed.defects.empty());
}

TEST_F(MessageWriterTest, MissingFileFailsAfterThePartHeaders) {
  message.Parts.AddAttachment(dir.File("gone.log"));
  try {
    Write();
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    // rfind with position 0 tests for a prefix; what follows the path in the message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + dir.File("gone.log") + "\". ", 0), 0u) << e.what();
  }
  // The part headers are already out when opening the file fails, and nothing may follow them: no
  // data and no closing delimiter that would make the mail look complete.
  const std::string tail = "        filename=\"gone.log\"\r\n\r\n";
  // Guards the subtraction below, which would wrap around if fewer bytes had arrived.
  ASSERT_GE(received.size(), tail.size());
  EXPECT_EQ(received.substr(received.size() - tail.size()), tail);
}

TEST_F(MessageWriterTest, TextPartsAreQuotedPrintableAndStuffedOnTheWireOnly) {
  message.Parts.AddText({".dot", "caf\xe9"});
  // An encoding set on the part overrides the quoted-printable that the part above gets by
  // default.
  message.Parts.AddText({"plain"}).SetContentTransfer("7bit");
  const std::string mail = Write();
  EXPECT_NE(mail.find("--=_NextPart_2rfktesksadvnqw3nerasdf\r\n"
                      "Content-Type: text/plain\r\n"
                      "Content-Transfer-Encoding: quoted-printable\r\n"
                      "\r\n"
                      "..dot\r\ncaf=E9\r\n\r\n"
                      "--=_NextPart_2rfktesksadvnqw3nerasdf\r\n"
                      "Content-Type: text/plain\r\n"
                      "Content-Transfer-Encoding: 7bit\r\n"
                      "\r\n"
                      "plain\r\n\r\n"
                      "--=_NextPart_2rfktesksadvnqw3nerasdf--\r\n"),
            std::string::npos)
      << mail;
  // The cast holds because AddText created part 0. Its line still has one dot, so stuffing was
  // applied to the output and not to the stored text.
  EXPECT_EQ(static_cast<TNetText&>(message.Parts[0]).TextLines[0], ".dot");
}

// An independent MIME reader gets back exactly what was put in.
TEST_F(MessageWriterTest, RealParserReadsBackUtf8SubjectBodyAndAttachments) {
  // Copied into a string, because a later setlocale call may overwrite the buffer behind the
  // returned pointer.
  const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  std::string binary;
  // 131 is odd, so any 256 consecutive values of i give every byte value once, NUL, CR and LF
  // included.
  for (int i = 0; i < 5000; ++i) binary += static_cast<char>((i * 131) & 0xFF);
  const std::string subject = "Störung: Festplatte fast voll – Ölstand ≥ 95 %, Größe überschritten, bitte prüfen ✓";
  message.Subject = subject;
  message.From.Name = "Tesk Überwachung";
  message.Body = {"Grüße aus Köln", ".führender Punkt", "日本語のテキスト"};
  message.Parts.AddAttachment(dir.Write("teskvumsgs.log", kLogBytes));
  message.Parts.AddAttachment(dir.Write("data.bin", binary));
  std::string mail;
  // The locale belongs to the whole process, so it is restored on the failure path too, before the
  // exception leaves the test.
  try {
    mail = Write();
  } catch (...) {
    std::setlocale(LC_ALL, savedLocale.c_str());
    throw;
  }
  std::setlocale(LC_ALL, savedLocale.c_str());

  const ParsedMail parsed = ParseMime(Unstuff(mail));
  EXPECT_EQ(parsed.subject, subject);
  EXPECT_EQ(parsed.from, "Tesk Überwachung <alert@example.com>");
  EXPECT_EQ(parsed.bodyText, "Grüße aus Köln\n.führender Punkt\n日本語のテキスト\n");
  ASSERT_EQ(parsed.attachments.size(), 2u);
  EXPECT_EQ(parsed.attachments[0].filename, "teskvumsgs.log");
  EXPECT_EQ(parsed.attachments[0].bytes, kLogBytes);
  EXPECT_EQ(parsed.attachments[1].filename, "data.bin");
  EXPECT_EQ(parsed.attachments[1].bytes, binary);
  // front() is evaluated only if the check fails, when there is at least one defect to show.
  EXPECT_TRUE(parsed.defects.empty()) << parsed.defects.front();
  // Within a multipart mail the charset and encoding stand in the text part's own headers, next to
  // each other, with no MIME-Version between them.
  EXPECT_NE(mail.find("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n"),
            std::string::npos);
}

}  // namespace
