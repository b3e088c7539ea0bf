/*
 * Checks TNetHeaderList, which keeps a message header as raw lines, where a line that begins with
 * a blank or tab continues the one before it. The table covers folding a long line into such
 * pieces; the other tests cover replacing, removing and reading a header by name with its
 * continuations.
 */
#include <gtest/gtest.h>

#include "mail/TNetHeaderList.h"
#include "tests/support/CaseName.h"

using namespace tesk;

namespace {

using Lines = std::vector<std::string>;

struct FoldCase {
  const char* name;
  std::string line;
  Lines expected;
};

// gtest shows a row by its name, not by its raw bytes.
void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }

class FoldTest : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldTest, FoldsAtSeventyEightColumns) {
  TNetHeaderList list;
  EXPECT_EQ(list.FoldHeaderLine(GetParam().line), GetParam().expected);
}

const std::string kHundred(100, 'x');

// The 78 columns are a goal, not a hard limit. Three addresses fill 63 columns and a fourth would
// reach 83, so the break comes before it. Text without a usable blank stays longer: the hundred
// x's move whole to a second line of 101 characters. A blank inside quotes is no place to break,
// and a break already present is kept with its tab.
INSTANTIATE_TEST_SUITE_P(
    Cases, FoldTest,
    testing::Values(
        FoldCase{"SixAddresses",
                 "To: user00@example.com, user01@example.com, user02@example.com, user03@example.com, "
                 "user04@example.com, user05@example.com",
                 {"To: user00@example.com, user01@example.com, user02@example.com,",
                  " user03@example.com, user04@example.com, user05@example.com"}},
        FoldCase{"HundredCharacterSubject", "Subject: " + kHundred, {"Subject:", " " + kHundred}},
        FoldCase{"ShortLineStaysWhole", "X-Priority: 3", {"X-Priority: 3"}},
        FoldCase{"NoBreakCharacterStaysWhole", "X:" + kHundred, {"X:" + kHundred}},
        FoldCase{"ExistingBreakKept", "Subject: =?a?Q?x?=\r\n\t=?a?Q?y?=", {"Subject: =?a?Q?x?=", "\t=?a?Q?y?="}},
        FoldCase{"NothingBrokenInsideQuotes",
                 "Content-Type: multipart/mixed; boundary=\"" + std::string(70, 'b') + " c\"; x=1",
                 {"Content-Type: multipart/mixed;", " boundary=\"" + std::string(70, 'b') + " c\";", " x=1"}},
        // A stretch of control characters between tabs would trim to an empty line and end
        // the header there.
        FoldCase{
            "NoEmptyLineFromControlCharacters", "To: a@T\t" + std::string(100, '\x11') + "\t@E", {"To: a@T", " @E"}},
        FoldCase{"MixedBoundaryFitsOnOneLine",
                 "Content-Type: multipart/mixed; boundary=\"=_NextPart_2rfktesksadvnqw3nerasdf\"",
                 {"Content-Type: multipart/mixed; boundary=\"=_NextPart_2rfktesksadvnqw3nerasdf\""}}),
    tesk::test::CaseName());

TEST(HeaderListTest, SetHeaderReplacesInPlaceAndAppendsNew) {
  TNetHeaderList list;
  // The old subject differs in case and has a continuation. Both of its lines must go, the new
  // line takes their position with the name spelled as the caller gave it, and only an unknown
  // name is appended.
  list.Lines = {"From: a@example.com", "subject: old", " continued", "To: b@example.com"};
  list.SetHeader("Subject", "new");
  list.SetHeader("X-Priority", "3");
  EXPECT_EQ(list.Lines, (Lines{"From: a@example.com", "Subject: new", "To: b@example.com", "X-Priority: 3"}));
}

// Removal must take the continuation lines too; left behind, they would attach themselves to
// header "A" above.
TEST(HeaderListTest, EmptyValueRemovesHeaderWithContinuationsOrChangesNothing) {
  TNetHeaderList list;
  list.Lines = {"A: 1", "B: 2", "\tmore", " and more", "C: 3"};
  list.SetHeader("b", "");
  EXPECT_EQ(list.Lines, (Lines{"A: 1", "C: 3"}));
  list.SetHeader("D", "");
  EXPECT_EQ(list.Lines, (Lines{"A: 1", "C: 3"}));
}

TEST(HeaderListTest, ValueOfJoinsContinuationsUntilEmptyLine) {
  TNetHeaderList list;
  // Each piece is trimmed and joined with one blank. The empty line ends the value, so " not this"
  // is left out, yet a header after that line is still found by name.
  list.Lines = {"Subject:  first ", "\tsecond", "  third", "", " not this", "To: x"};
  EXPECT_EQ(list.ValueOf("SUBJECT"), "first second third");
  EXPECT_EQ(list.ValueOf("to"), "x");
  EXPECT_EQ(list.ValueOf("Cc"), "");
  EXPECT_EQ(list.FindHeader("cc"), -1);
  // The name comes back in upper case, whatever case the line uses.
  EXPECT_EQ(list.NameOfLine(0), "SUBJECT");
}

}  // namespace
