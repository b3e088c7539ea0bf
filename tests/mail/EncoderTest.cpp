/*
 * Checks the base64 and quoted-printable encoders, first on short texts and then through the
 * message encoder that reads a stream and writes finished lines to a TNetOutputStream. The
 * expected output for large inputs is built from single-line encodings, so the stream path is held
 * to the result of the simple one. The last tests look up an encoder by name and follow the
 * Content-Type it sets as parts are added to one message.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "mail/TNetEncoder3to4.h"
#include "mail/TNetEncoderQuotedPrintable.h"
#include "mail/TNetMessage.h"
#include "mail/TNetMessageEncoderInfo.h"
#include "net/NetExceptions.h"
#include "tests/support/CaseName.h"
#include "tests/support/RepeatText.h"

using namespace tesk;
using tesk::test::Repeat;

namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// gtest shows a row by its name, not by its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Base64Test : public testing::TestWithParam<Case> {};

TEST_P(Base64Test, Encodes) { EXPECT_EQ(EncodeTextOnce<TNetEncoderMIME>(GetParam().input), GetParam().expected); }

// The row with a NUL byte gives its length, since a plain literal would end at that byte. Its bits
// FF FE 00 regroup into the six-bit values 63, 63, 56, 0, which are "//4A".
INSTANTIATE_TEST_SUITE_P(Cases, Base64Test,
                         testing::Values(Case{"ThreeBytes", "abc", "YWJj"}, Case{"TwoBytesOnePad", "ab", "YWI="},
                                         Case{"OneByteTwoPads", "a", "YQ=="}, Case{"Empty", "", ""},
                                         Case{"HighAndNulBytes", std::string("\xff\xfe\x00", 3), "//4A"}),
                         tesk::test::CaseName());

// A count that is not a multiple of three would put padding in the middle of the output, so it is
// refused.
TEST(Base64Test, CountMustBeMultipleOfThree) {
  std::istringstream source(std::string(100, 'x'));
  TNetEncoderMIME encoder;
  try {
    encoder.EncodeStream(source, 4);
    FAIL() << "no exception";
  } catch (const ENetException& e) {
    EXPECT_STREQ(e.what(), "Uneven size in Encode.");
  }
  // The refused call must not have consumed any input. From 100 bytes, 57 give 19 groups of 4
  // characters, which is 76; the 43 left give 14 full groups and one padded group, which is 60.
  EXPECT_EQ(encoder.EncodeStream(source, 57).size(), 76u);
  EXPECT_EQ(encoder.EncodeStream(source, TNetEncoder::kToEnd).size(), 60u);  // 43 bytes left
}

class QuotedPrintableTest : public testing::TestWithParam<Case> {};

TEST_P(QuotedPrintableTest, Encodes) {
  EXPECT_EQ(EncodeTextOnce<TNetEncoderQuotedPrintable>(GetParam().input), GetParam().expected);
}

// A line of 71 characters stays whole, but a longer one is cut after 72 and closed with "=". An
// encoded character is not split: 24 times "=E9" fills exactly 72 columns and the 25th goes to the
// next line. Blanks and tabs are encoded only directly before a line break, so "end " at the end
// of the text keeps its blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedPrintableTest,
    testing::Values(Case{"EqualsSignEncoded", "a=b\r\n", "a=3Db\r\n"},
                    Case{"BlankBeforeBreakEncoded", "a \r\n", "a=20\r\n"},
                    Case{"TabBeforeBreakEncoded", "a\t\r\n", "a=09\r\n"}, Case{"InnerBlankKept", "a b\r\n", "a b\r\n"},
                    Case{"EightBitEncoded", "caf\xe9\r\n", "caf=E9\r\n"}, Case{"BlankAtEndKept", "end ", "end "},
                    Case{"LongLineSoftBroken", std::string(100, 'x') + "\r\n",
                         std::string(72, 'x') + "=\r\n" + std::string(28, 'x') + "\r\n"},
                    Case{"SeventyCharactersWhole", std::string(70, 'x') + "\r\n", std::string(70, 'x') + "\r\n"},
                    Case{"SeventyOneCharactersWhole", std::string(71, 'x') + "\r\n", std::string(71, 'x') + "\r\n"},
                    Case{"SoftBreakBetweenEncodedCharacters", std::string(25, '\xe9'), Repeat("=E9", 24) + "=\r\n=E9"},
                    // A blank that ends the 8192-byte read chunk still sees the line break after it.
                    Case{"BlankAtChunkEndSeesBreak", std::string(8191, '\n') + " \r\n",
                         std::string(8191, '\n') + "=20\r\n"}),
    tesk::test::CaseName());

// Collects what an encoder writes in memory, in the order of the calls, so a test can compare the
// complete output.
class MemoryOutput : public TNetOutputStream {
 public:
  void Write(std::string_view bytes) override { Bytes.append(bytes); }
  std::string Bytes;
};

class MimeMessageEncoderTest : public testing::TestWithParam<std::size_t> {};

TEST_P(MimeMessageEncoderTest, WritesLinesOf76Characters) {
  const std::size_t size = GetParam();
  std::string data;
  // The cast keeps the low eight bits. As 7 is odd, 256 consecutive values of i produce each byte
  // value once, so the larger sizes cover the whole alphabet.
  for (std::size_t i = 0; i < size; ++i) data += static_cast<char>(i * 7);
  std::istringstream source(data);
  MemoryOutput out;
  TNetMessageEncoderMIME().EncodeMessageStream(source, out);

  std::string expected;
  // Each 57 input bytes make one line of 76 characters plus CRLF. Because 57 is a multiple of
  // three, padding can occur only in the last line. Size 0 skips the loop, so empty input must
  // give no output, not even a line break.
  for (std::size_t i = 0; i < size; i += 57) expected += EncodeTextOnce<TNetEncoderMIME>(data.substr(i, 57)) + "\r\n";
  EXPECT_EQ(out.Bytes, expected);
}

// Sizes around a line and around the encoder's internal block of 1024 lines.
INSTANTIATE_TEST_SUITE_P(Sizes, MimeMessageEncoderTest, testing::Values(0, 1, 57, 58, 114, 58368, 58369, 200000),
                         testing::PrintToStringParamName());

TEST(MimeMessageEncoderTest, FiftyEightBytesGiveTwoLines) {
  std::istringstream source(std::string(58, 'a'));
  MemoryOutput out;
  TNetMessageEncoderMIME().EncodeMessageStream(source, out);
  // The first 57 bytes are 19 times "aaa", each "YWFh"; the last byte stands alone as "YQ==".
  EXPECT_EQ(out.Bytes, Repeat("YWFh", 19) + "\r\nYQ==\r\n");
}

TEST(MimeMessageEncoderTest, MissingFileRaisesOpenError) {
  MemoryOutput out;
  try {
    TNetMessageEncoderMIME().EncodeFile("/nonexistent/teskvumsgs.log", out);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    // Finding the text at position 0 makes this a prefix check; whatever reason follows the file
    // name is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"/nonexistent/teskvumsgs.log\". ", 0), 0u) << e.what();
  }
  EXPECT_EQ(out.Bytes, "");
}

TEST(EncoderRegistryTest, FindsMimeIgnoringCaseAndRejectsUnknown) {
  // Comparing addresses shows that both spellings lead to the same registered object, not to two
  // equal ones.
  EXPECT_EQ(&FindEncoder("mime"), &FindEncoder("MIME"));
  try {
    FindEncoder("QQQ");
    FAIL() << "no exception";
  } catch (const ENetException& e) {
    EXPECT_STREQ(e.what(), "Message encoder not found: QQQ");
  }
}

TEST(EncoderRegistryTest, PrepareMessageHeadersSetsMultipartType) {
  TNetMessage message;
  message.ContentType = "text/plain";
  const TNetMessageEncoderInfo& mime = FindEncoder("MIME");
  // The parts are recounted after each change and before the headers are prepared. With no parts,
  // the type set by the caller must stay.
  message.Parts.RecountParts();
  mime.PrepareMessageHeaders(message);
  EXPECT_EQ(message.ContentType, "text/plain");

  message.Parts.AddText({"hello"});
  message.Parts.RecountParts();
  mime.PrepareMessageHeaders(message);
  EXPECT_EQ(message.ContentType, "multipart/alternative; boundary=\"=_NextPart_2rfktesksadvnqw3nerasdf\"");

  // The same message keeps growing: one text part gives multipart/alternative, and an attachment
  // beside it turns that into multipart/mixed.
  message.Parts.AddAttachment("/tmp/x.log");
  message.Parts.RecountParts();
  mime.PrepareMessageHeaders(message);
  EXPECT_EQ(message.ContentType, "multipart/mixed; boundary=\"=_NextPart_2rfktesksadvnqw3nerasdf\"");

  // One attachment with a Content-ID is enough for multipart/related, although the earlier
  // attachment has none. This type has its own boundary, different from the one the other two
  // share.
  message.Parts.AddAttachment("/tmp/y.png").ExtraHeaders.SetHeader("Content-ID", "<img1>");
  message.Parts.RecountParts();
  mime.PrepareMessageHeaders(message);
  EXPECT_EQ(message.ContentType,
            "multipart/related; type=\"multipart/alternative\"; boundary=\"=_NextPart_2relrfksadvnqteskw3nerasdf\"");
}

}  // namespace
