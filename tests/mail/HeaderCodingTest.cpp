/*
 * Checks the pieces that make header values fit for mail: encoded words for text outside ASCII,
 * rendered addresses, dates with a zone offset, the choice of character set, and the conversion
 * from Shift-JIS to ISO-2022-JP. Dates and character set depend on process-wide state, the TZ
 * variable and the C locale, so those tests change it and put it back. The other tests pass what
 * they need as arguments.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "mail/HeaderCoding.h"
#include "mail/InternetDate.h"
#include "tests/support/CaseName.h"
#include "tests/support/RepeatText.h"

using namespace tesk;
using tesk::test::Repeat;

namespace {

struct WordsCase {
  const char* name;
  std::string text;
  // 'Q' and 'B' select the two encodings of an encoded word; '8' leaves even 8-bit text as it is.
  char letter;
  std::string charSet;
  std::string expected;
};

// gtest shows a row by its name, not by its raw bytes.
void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class EncodeHeaderWordsTest : public testing::TestWithParam<WordsCase> {};

TEST_P(EncodeHeaderWordsTest, Encodes) {
  const WordsCase& c = GetParam();
  EXPECT_EQ(EncodeHeaderWords(c.text, "", c.letter, TTransfer::bit8, c.charSet), c.expected);
}

const std::string kLatinBegin = "=?ISO-8859-1?Q?";

// An encoded word holds at most 75 characters, and longer text continues in another one after CRLF
// and a tab. The Latin-1 frame takes 15 + 2, so 19 times "=E9" makes 74 and a 20th would make 77.
// In UTF-8 a character's bytes stay together: Q fits 10 characters of 6 columns (72 in all), B
// fits 22 two-byte characters, as 44 bytes become 60. Neighbouring words that need encoding share
// one run with "_" for the blank, because readers drop blanks between encoded words.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeHeaderWordsTest,
    testing::Values(WordsCase{"PlainWordsUnchanged", "a = b? c_d", 'Q', "ISO-8859-1", "a = b? c_d"},
                    WordsCase{"SeparateRuns",
                              "Gr\xfc\xdf"
                              "e aus K\xf6ln",
                              'Q', "ISO-8859-1", "=?ISO-8859-1?Q?Gr=FC=DFe?= aus =?ISO-8859-1?Q?K=F6ln?="},
                    WordsCase{"OneRun",
                              "\xc9"
                              "chec \xe9lev\xe9 d\xe9tect\xe9",
                              'Q', "ISO-8859-1", "=?ISO-8859-1?Q?=C9chec_=E9lev=E9_d=E9tect=E9?="},
                    WordsCase{"SplitAt75", std::string(30, '\xe9'), 'Q', "ISO-8859-1",
                              kLatinBegin + Repeat("=E9", 19) + "?=\r\n\t" + kLatinBegin + Repeat("=E9", 11) + "?="},
                    WordsCase{"Base64", "caf\xe9", 'B', "GB2312", "=?GB2312?B?Y2Fm6Q==?="},
                    WordsCase{"LetterEightUnchanged", "caf\xe9", '8', "ISO-8859-1", "caf\xe9"},
                    WordsCase{"Utf8QSplitsBetweenCharacters", Repeat("\xc3\xa9", 30), 'Q', "UTF-8",
                              "=?UTF-8?Q?" + Repeat("=C3=A9", 10) + "?=\r\n\t=?UTF-8?Q?" + Repeat("=C3=A9", 10) +
                                  "?=\r\n\t=?UTF-8?Q?" + Repeat("=C3=A9", 10) + "?="},
                    WordsCase{"Utf8BSplitsBetweenCharacters", Repeat("\xc3\xa9", 30), 'B', "UTF-8",
                              "=?UTF-8?B?w6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6k=?=\r\n\t"
                              "=?UTF-8?B?w6nDqcOpw6nDqcOpw6nDqQ==?="},
                    // A line break in a subject must not start a header of its own (found by fuzzing).
                    WordsCase{"LineBreakIsEncoded", "Alert\r\nBcc: x@example.com", 'Q', "ISO-8859-1",
                              "=?ISO-8859-1?Q?Alert=0D=0ABcc:?= x@example.com"},
                    WordsCase{"BareCrIsEncoded", "a\rb c", 'Q', "ISO-8859-1", "=?ISO-8859-1?Q?a=0Db?= c"},
                    WordsCase{"Utf8BThreeByteCharacters", Repeat("\xe2\x82\xac", 20), 'B', "UTF-8",
                              "=?UTF-8?B?" + Repeat("4oKs", 15) + "?=\r\n\t=?UTF-8?B?" + Repeat("4oKs", 5) + "?="}),
    tesk::test::CaseName());

struct RenderCase {
  const char* name;
  const char* displayName;
  const char* address;
  const char* expected;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderAddressTest : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderAddressTest, Renders) {
  TNetEMailAddressItem item;
  item.Name = GetParam().displayName;
  item.Address = GetParam().address;
  // The braces fill a THeaderCharset in the order transfer, encoding letter, character set.
  EXPECT_EQ(RenderAddressItem(item, {TTransfer::bit8, 'Q', "ISO-8859-1"}), GetParam().expected);
}

// Here a plain name is quoted even when it has no special character. A name with 8-bit characters
// becomes an encoded word without quotes, since encoded words are not decoded inside a quoted
// string; its full stop must then be written as "=2E".
INSTANTIATE_TEST_SUITE_P(Cases, RenderAddressTest,
                         testing::Values(RenderCase{"AddressOnly", "", "a@example.com", "a@example.com"},
                                         RenderCase{"NameQuoted", "John", "a@example.com", "\"John\" <a@example.com>"},
                                         RenderCase{"CommaNameQuoted", "Smith, John", "a@example.com",
                                                    "\"Smith, John\" <a@example.com>"},
                                         RenderCase{"QuotesInNameEscaped", "Say \"hi\"", "a@example.com",
                                                    "\"Say \\\"hi\\\"\" <a@example.com>"},
                                         RenderCase{"EightBitNameEncoded", "J. M\xfcller", "a@example.com",
                                                    "=?ISO-8859-1?Q?J=2E_M=FCller?= <a@example.com>"}),
                         tesk::test::CaseName());

// The empty list gives an empty string, and the separator stands between items only.
TEST(RenderAddressTest, ListJoinsWithCommaAndEmptyListIsEmpty) {
  TNetEMailAddressList list;
  const THeaderCharset cs{TTransfer::bit8, 'Q', "ISO-8859-1"};
  EXPECT_EQ(RenderAddressList(list, cs), "");
  list.ReplaceFromText("a@example.com, B <b@example.com>");
  EXPECT_EQ(RenderAddressList(list, cs), "a@example.com, \"B\" <b@example.com>");
}

// Sets TZ for one test and restores it afterwards.
class ZoneFixture : public testing::Test {
 protected:
  void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    // The C library takes over a changed TZ when tzset runs, so each change of the variable is
    // followed by it.
    tzset();
  }
  void TearDown() override {
    // Unset and empty are different states: an empty TZ selects UTC, an unset one the system's
    // zone. So a variable that was absent is removed again, not set to "".
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Read while the fixture is constructed, before a test body can call SetZone. The text is copied
  // because a later setenv may invalidate the pointer that getenv returned.
  std::optional<std::string> saved_ = getenv("TZ") ? std::optional<std::string>(getenv("TZ")) : std::nullopt;
};

struct DateCase {
  const char* name;
  const char* zone;
  TUnixTime time;
  const char* expected;
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes from WithParamInterface because ZoneFixture already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class InternetDateTest : public ZoneFixture, public testing::WithParamInterface<DateCase> {};

// The offset belongs to the formatted instant, not to today: in the same zone the March 2007 time,
// before the change on the 11th, gives -0500 and the July time -0400. POSIX zone strings count
// westward as positive, so "NST3:30" appears as -0330 and "IST-5:30" as +0530.
TEST_P(InternetDateTest, FormatsWithOffsetOfThatInstant) {
  SetZone(GetParam().zone);
  EXPECT_EQ(FormatInternetDate(false, GetParam().time), GetParam().expected);
}

// POSIX zone rules, so the cases do not depend on the installed zone data.
INSTANTIATE_TEST_SUITE_P(
    Cases, InternetDateTest,
    testing::Values(DateCase{"EasternWinter", "EST5EDT,M3.2.0,M11.1.0", 1173121389, "Mon, 5 Mar 2007 14:03:09 -0500"},
                    DateCase{"EasternSummer", "EST5EDT,M3.2.0,M11.1.0", 1183295103, "Sun, 1 Jul 2007 09:05:03 -0400"},
                    DateCase{"Utc", "UTC0", 1609459200, "Fri, 1 Jan 2021 00:00:00 +0000"},
                    DateCase{"HalfHourWest", "NST3:30", 1609459200, "Thu, 31 Dec 2020 20:30:00 -0330"},
                    DateCase{"HalfHourEast", "IST-5:30", 1609459200, "Fri, 1 Jan 2021 05:30:00 +0530"}),
    tesk::test::CaseName());

// The flag matters only at offset zero, where it selects "GMT" over "+0000". Hours and minutes are
// split from the magnitude: -12600 seconds is 3 hours 30 minutes with a minus sign, "-0330".
TEST(ZoneOffsetTest, Formats) {
  EXPECT_EQ(FormatZoneOffset(true, 0), "GMT");
  EXPECT_EQ(FormatZoneOffset(false, 0), "+0000");
  EXPECT_EQ(FormatZoneOffset(false, -5 * 3600), "-0500");
  EXPECT_EQ(FormatZoneOffset(true, -(3 * 3600 + 1800)), "-0330");
  EXPECT_EQ(FormatZoneOffset(false, 5 * 3600 + 45 * 60), "+0545");
}

TEST(ChooseHeaderCharsetTest, FollowsProcessLocale) {
  // Copied into a string, since later setlocale calls may overwrite the buffer behind the returned
  // pointer.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const THeaderCharset utf8 = ChooseHeaderCharset();
  std::setlocale(LC_ALL, "C");
  const THeaderCharset plain = ChooseHeaderCharset();
  // Restored before the expectations, which look only at the two stored results. If the C.UTF-8
  // locale is not installed, the assertion above ends the test with the locale unchanged.
  std::setlocale(LC_ALL, saved.c_str());

  EXPECT_EQ(utf8.CharSet, "UTF-8");
  EXPECT_EQ(utf8.Encoding, 'Q');
  EXPECT_EQ(utf8.Transfer, TTransfer::bit8);
  EXPECT_EQ(plain.CharSet, "ISO-8859-1");
  EXPECT_EQ(plain.Encoding, 'Q');
}

// ESC $ B switches to two-byte JIS and ESC ( B back to ASCII. The text must end in ASCII, so the
// second case gets the closing sequence although nothing follows. There, each kana and its sound
// mark merge into one full-width character: B6 DE becomes "%," and CA DF becomes "%Q". The "a" is
// a literal of its own because it would otherwise be read as part of the hex escape.
TEST(ToIso2022JpTest, ConvertsShiftJis) {
  // "日本" then ASCII, then half-width "ｶﾞ" (voiced) and "ﾊﾟ" (semi-voiced).
  EXPECT_EQ(ToIso2022Jp("\x93\xfa\x96\x7b"
                        "a"),
            "\x1b$BF|K\\\x1b(Ba");
  EXPECT_EQ(ToIso2022Jp("\xb6\xde\xca\xdf"), "\x1b$B%,%Q\x1b(B");
}

}  // namespace
