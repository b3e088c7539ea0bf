// The writer on its own, without a connection: the passes that must agree (the size counted
// before MAIL FROM, the bytes written after DATA, a body read in pieces or held in lines) and
// the forms a body takes for a server with or without 8BITMIME.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "mail/BodyText.h"
#include "mail/TDotStuffedStream.h"
#include "mail/TMessageWriter.h"
#include "mail/TNetEncoder.h"
#include "mail/TNetEncoderQuotedPrintable.h"
#include "mail/TNetMessage.h"
#include "tests/support/MimeParse.h"
#include "tests/support/RandomText.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using namespace tesk::test;

namespace {

struct TMemoryStream : TNetOutputStream {
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// The C locale, as under cron: its charset is ASCII.
class CLocale {
 public:
  CLocale() : saved_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "C"); }
  ~CLocale() { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TMessageWriteOptions EightBitMime(bool offered) {
  TMessageWriteOptions options;
  options.EightBitMime = offered;
  return options;
}

std::string Written(TNetMessage& message, TMessageWriteOptions options = {}) {
  TMessageWriter writer(message, std::move(options));
  TMemoryStream out;
  writer.Write(out);
  return out.text;
}

void Fill(TNetMessage& message) {
  message.From.Address = "alert@example.com";
  message.Recipients.ReplaceFromText("ops@example.com");
  message.Subject = "System message alert";
  message.Date = 1173121389;
  message.MessageId = "<42.test@example.com>";
}

std::vector<std::string> Lines(const std::vector<std::string_view>& pieces) {
  std::vector<std::string> lines;
  const std::function<void(std::string_view)> take = [&lines](std::string_view line) { lines.emplace_back(line); };
  TLineSplitter splitter(take);
  for (std::string_view piece : pieces) splitter.Feed(piece);
  splitter.Finish();
  return lines;
}

TEST(TLineSplitter, CutsAsSetBodyTextWhereverThePiecesEnd) {
  for (const std::string text : {"", "a", "a\n", "a\r\nb", "a\rb\r", "\r\n\r\n", "x\r\r\ny\n\nz", "\n", "\r"}) {
    TNetMessage whole;
    whole.SetBodyText(text);
    EXPECT_EQ(Lines({text}), whole.Body) << text;
    for (std::size_t cut = 0; cut <= text.size(); ++cut)
      for (std::size_t second = cut; second <= text.size(); ++second) {
        const std::string_view t(text);
        EXPECT_EQ(Lines({t.substr(0, cut), t.substr(cut, second - cut), t.substr(second)}), whole.Body)
            << text << " cut at " << cut << ", " << second;
      }
  }
}

TEST(QuotedPrintableLine, SameAsTheStreamEncoder) {
  std::uint32_t seed = 7;
  for (int i = 0; i < 400; ++i) {
    const std::string line = RandomText(static_cast<std::size_t>(i % 170), "ab =\t.\xe9\x01xyz  \t==", seed);
    std::string fast;
    AppendQuotedPrintableLine(line, fast);
    EXPECT_EQ(fast, EncodeTextOnce<TNetEncoderQuotedPrintable>(line + "\r\n")) << '"' << line << '"';
  }
}

TEST(TDotStuffedStream, StuffsLineStartsWhereverThePiecesEnd) {
  const std::string text = ".a\r\n..b\r\nc.d\r\n.\r\n\r\n.";
  const std::string stuffed = "..a\r\n...b\r\nc.d\r\n..\r\n\r\n..";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    TMemoryStream out;
    TDotStuffedStream stream(out);
    stream.Write(std::string_view(text).substr(0, cut));
    stream.Write(std::string_view(text).substr(cut));
    EXPECT_EQ(out.text, stuffed) << "cut at " << cut;
  }
}

// The size declared in MAIL FROM is what the DATA phase then carries, unstuffed (RFC 1870, 3),
// for every shape of mail the program sends.
TEST(TMessageWriter, SizeIsWhatWriteWrites) {
  TempDir dir;
  const std::string sizes[] = {"", "x", std::string(57, 'y'), std::string(58, 'z'), std::string(100000, '\n')};
  for (bool eightBitMime : {true, false}) {
    for (const std::vector<std::string>& body : {std::vector<std::string>{},
                                                 {"plain", ".dot", ""},
                                                 {"Gr\xc3\xbc\xc3\x9f"
                                                  "e",
                                                  "caf\xe9"},
                                                 {std::string(1500, 'L')},
                                                 {"--=_NextPart_2rfktesksadvnqw3nerasdf"}}) {
      for (std::size_t attachments = 0; attachments <= 2; ++attachments) {
        TNetMessage message;
        Fill(message);
        message.Body = body;
        for (std::size_t a = 0; a < attachments; ++a)
          message.Parts.AddAttachment(dir.Write("log" + std::to_string(a), sizes[(a + body.size()) % 5]));
        TMessageWriter writer(message, EightBitMime(eightBitMime));
        const std::uint64_t size = writer.Size();
        TMemoryStream out;
        writer.Write(out);
        EXPECT_EQ(size, out.text.size()) << body.size() << " lines, " << attachments << " attachments";
      }
    }
  }
}

// A log that grows while the mail goes out is sent as long as it was when it was measured, so
// that the declared size holds.
TEST(TMessageWriter, AttachmentGoesOutAsLongAsMeasured) {
  TempDir dir;
  const std::string log = dir.Write("teskvumsgs.log", "first record\n");
  TNetMessage message;
  Fill(message);
  message.Parts.AddAttachment(log);
  TMessageWriter writer(message);
  const std::uint64_t size = writer.Size();
  dir.Write("teskvumsgs.log", "first record\nsecond record, written meanwhile\n");
  TMemoryStream out;
  writer.Write(out);
  EXPECT_EQ(out.text.size(), size);
  const ParsedMail parsed = ParseMime(out.text);
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_EQ(parsed.attachments[0].bytes, "first record\n");
}

TEST(TMessageWriter, BodyReadInPiecesIsWrittenAsTheSameLines) {
  const std::string text =
      "Pri 5:  line one\n.dotted\n\nGr\xc3\xbc\xc3\x9f"
      "e\r\nlast without break";
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{17}, text.size()}) {
    TNetMessage held;
    Fill(held);
    held.SetBodyText(text);
    TNetMessage pieces;
    Fill(pieces);
    pieces.BodyPieces = [&](const std::function<void(std::string_view)>& piece) {
      piece(std::string_view(text).substr(0, cut));
      piece(std::string_view(text).substr(cut));
    };
    EXPECT_EQ(Written(pieces), Written(held)) << "cut at " << cut;
  }
}

// UTF-8 text is declared UTF-8 however the locale was set: cron's C locale would have called
// it ISO-8859-1. Text that is not UTF-8 keeps the locale's charset.
TEST(TMessageWriter, Utf8TextIsDeclaredUtf8WithoutALocale) {
  const CLocale c;
  TNetMessage message;
  Fill(message);
  message.Subject = "Tesk St\xc3\xb6rung";
  message.From.Name = "\xe7\x9b\xa3\xe8\xa6\x96";  // CJK: Base64 words
  message.Body = {"Datentr\xc3\xa4ger voll", "\xe2\x9c\x93 ok"};
  const std::string mail = Written(message);
  EXPECT_NE(mail.find("Subject: Tesk =?UTF-8?Q?St=C3=B6rung?=\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("From: =?UTF-8?B?55uj6KaW?= <alert@example.com>\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos) << mail;
  const ParsedMail parsed = ParseMime(mail);
  EXPECT_EQ(parsed.subject, "Tesk St\xc3\xb6rung");
  EXPECT_EQ(parsed.bodyText, "Datentr\xc3\xa4ger voll\n\xe2\x9c\x93 ok\n");

  message.Subject = "Temp\xe9rature";
  message.Body = {"caf\xe9"};
  const std::string latin = Written(message);
  EXPECT_NE(latin.find("Subject: =?ISO-8859-1?Q?Temp=E9rature?=\r\n"), std::string::npos) << latin;
  EXPECT_NE(latin.find("charset=ISO-8859-1\r\n"), std::string::npos) << latin;
}

// Without 8BITMIME not one 8-bit byte goes out (RFC 6152, 3): the text is quoted-printable
// and reads back the same.
TEST(TMessageWriter, EightBitTextWithout8BitMimeGoesQuotedPrintable) {
  TempDir dir;
  for (bool attachment : {false, true}) {
    TNetMessage message;
    Fill(message);
    message.Body = {
        "Gr\xc3\xbc\xc3\x9f"
        "e aus K\xc3\xb6ln",
        ".f\xc3\xbchrend"};
    if (attachment) message.Parts.AddAttachment(dir.Write("teskvumsgs.log", "log\n"));
    TMessageWriter writer(message, EightBitMime(false));
    EXPECT_FALSE(writer.EightBitBody());
    TMemoryStream out;
    writer.Write(out);
    for (char ch : out.text) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << out.text;
    EXPECT_NE(out.text.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
    EXPECT_EQ(ParseMime(out.text).bodyText,
              "Gr\xc3\xbc\xc3\x9f"
              "e aus K\xc3\xb6ln\n.f\xc3\xbchrend\n");

    TMessageWriter eightBit(message, EightBitMime(true));
    EXPECT_TRUE(eightBit.EightBitBody());
  }
}

// A NUL from the log never reaches the server: U+FFFD in UTF-8 text, "?" in other text.
TEST(TMessageWriter, NulBecomesReplacementCharacterOrQuestionMark) {
  TNetMessage message;
  Fill(message);
  message.Body = {std::string("disk\0full", 9)};
  EXPECT_NE(Written(message).find("\r\n\r\ndisk?full\r\n"), std::string::npos);
  message.Body = {std::string("Platte\0voll \xc3\xa4", 14)};
  const std::string mail = Written(message);
  EXPECT_EQ(mail.find('\0'), std::string::npos);
  EXPECT_EQ(ParseMime(mail).bodyText, "Platte\xef\xbf\xbdvoll \xc3\xa4\n");

  // Two bytes more per NUL still keep every line within 998 bytes (RFC 5322, 2.1.1).
  message.Body = {std::string(995, 'a') + std::string(1, '\0') + "\xc3\xa4"};
  const std::string grown = Written(message);
  EXPECT_NE(grown.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
  EXPECT_EQ(ParseMime(grown).bodyText, std::string(995, 'a') + "\xef\xbf\xbd\xc3\xa4\n");
}

}  // namespace
