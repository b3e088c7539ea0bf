/*
 * Checks how TNetEMailAddressItem splits a typed address into Name and Address, how Text() writes
 * the pair back, and how TNetEMailAddressList breaks a whole recipient line into items. Parsing
 * and rendering have separate case tables, so an error in one direction cannot hide behind the
 * other. Plain tests after the tables cover the exception for a misplaced @, a round trip, and
 * what the list holds after a failed parse.
 */
#include <gtest/gtest.h>

#include "mail/TNetEMailAddressList.h"
#include "net/NetExceptions.h"
#include "tests/support/CaseName.h"

using namespace tesk;

namespace {

struct ParseCase {
  const char* name;
  const char* text;
  const char* displayName;
  const char* address;
};

// gtest shows a row by its name, not by its raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class AddressParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(AddressParseTest, SplitsNameAndAddress) {
  // The constructor does the parsing; both fields are then compared, so text that lands in the
  // wrong half fails as well as text that is lost.
  const TNetEMailAddressItem item(GetParam().text);
  EXPECT_EQ(item.Name, GetParam().displayName);
  EXPECT_EQ(item.Address, GetParam().address);
}

// Two rows are easy to break. A name before a bare address keeps its trailing blank ("John "),
// while a name before an angle address loses it. Text without an @ becomes the address, not the
// name, so "bob" gives an empty Name and the Address "bob".
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressParseTest,
    testing::Values(
        ParseCase{"BareAddress", "john@example.com", "", "john@example.com"},
        ParseCase{"BlanksAroundTrimmed", "  john@example.com  ", "", "john@example.com"},
        ParseCase{"NameAndAngleAddress", "John Smith <john@example.com>", "John Smith", "john@example.com"},
        ParseCase{"CommentDropped", "john@example.com (John)", "", "john@example.com"},
        ParseCase{"NameBeforeBareAddress", "John john@example.com", "John ", "john@example.com"},
        ParseCase{"QuotedNameWithComma", "\"Smith, John\" <john@example.com>", "Smith, John", "john@example.com"},
        ParseCase{"AngleAddressOnly", "<a.b@mail.example.com>", "", "a.b@mail.example.com"},
        // a blank after an escaped quote is the name's own
        ParseCase{"EscapedQuoteInQuotedName", "\"q\\\" <x>l\" <a@example.com>", "q\" <x>l", "a@example.com"},
        ParseCase{"LocalPartOnly", "bob", "", "bob"}, ParseCase{"Empty", "", "", ""}),
    tesk::test::CaseName());

struct RenderCase {
  const char* name;
  const char* displayName;
  const char* address;
  const char* text;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class AddressRenderTest : public testing::TestWithParam<RenderCase> {};

// The fields are set directly, without the parser, so a row can hold pairs that no typed text
// would produce.
TEST_P(AddressRenderTest, RendersText) {
  TNetEMailAddressItem item;
  item.Name = GetParam().displayName;
  item.Address = GetParam().address;
  EXPECT_EQ(item.Text(), GetParam().text);
}

// Quotes appear only when the name needs them: "John Smith" stays bare, a comma or a quote in it
// forces quoting. An address without @ renders as nothing at all, yet a name with an empty address
// still gives "Bob <>".
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressRenderTest,
    testing::Values(
        RenderCase{"AddressOnly", "", "john@example.com", "john@example.com"},
        RenderCase{"NameAndAddress", "John Smith", "john@example.com", "John Smith <john@example.com>"},
        RenderCase{"CommaNameQuoted", "Smith, John", "john@example.com", "\"Smith, John\" <john@example.com>"},
        RenderCase{"QuotesInNameEscaped", "Say \"hi\"", "a@example.com", "\"Say \\\"hi\\\"\" <a@example.com>"},
        RenderCase{"BlankInLocalPartQuoted", "", "john doe@example.com", "<\"john doe\"@example.com>"},
        RenderCase{"AddressWithoutAtGivesNothing", "", "bob", ""},
        RenderCase{"NameWithoutAddress", "Bob", "", "Bob <>"}),
    tesk::test::CaseName());

TEST(AddressTest, AtAfterClosedAngleAddressFails) {
  TNetEMailAddressItem item;
  // The message text is part of what is checked, so the exception is caught by hand instead of
  // with EXPECT_THROW.
  try {
    item.SetText("Name <a@example.com> b@example.com");
    FAIL() << "no exception";
  } catch (const ENetEmailParseError& e) {
    EXPECT_STREQ(e.what(), "@ Outside address");
  }
}

struct ListCase {
  const char* name;
  const char* text;
  std::vector<std::string> addresses;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class AddressListTest : public testing::TestWithParam<ListCase> {};

TEST_P(AddressListTest, ReplaceFromText) {
  TNetEMailAddressList list;
  // An item from before the call shows that the new text replaces the list: it must be gone even
  // in the rows that expect no addresses.
  list.AddAddress().Address = "old@example.com";
  list.ReplaceFromText(GetParam().text);
  std::vector<std::string> addresses;
  for (const auto& item : list) addresses.push_back(item.Address);
  EXPECT_EQ(addresses, GetParam().addresses);
}

// An entry without @ survives only when it is the entire text with no blank before it: "bob" is
// kept, while " bob" and "bob, alice" leave the list empty. A group's name and its closing
// semicolon add no item.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressListTest,
    testing::Values(ListCase{"CommaSeparated", "a@example.com, b@example.com", {"a@example.com", "b@example.com"}},
                    ListCase{"SemicolonSeparated", "a@example.com; b@example.com", {"a@example.com", "b@example.com"}},
                    ListCase{"GroupMembers", "Team: a@example.com, b@example.com;", {"a@example.com", "b@example.com"}},
                    ListCase{"TrailingComma", "a@example.com,", {"a@example.com"}}, ListCase{"EmptyClears", "", {}},
                    ListCase{"BlanksClear", "   ", {}}, ListCase{"LocalPartOnly", "bob", {"bob"}},
                    ListCase{"LocalPartAfterBlankDropped", " bob", {}},
                    ListCase{"TwoLocalPartsDropped", "bob, alice", {}},
                    ListCase{"QuotedCommaDoesNotSplit",
                             "\"Smith, John\" <j@example.com>, k@example.com",
                             {"j@example.com", "k@example.com"}}),
    tesk::test::CaseName());

TEST(AddressListTest, NamedAddressRoundTrips) {
  TNetEMailAddressList list;
  list.ReplaceFromText("John Smith <john@example.com>");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0].Name, "John Smith");
  EXPECT_EQ(list[0].Address, "john@example.com");
  EXPECT_EQ(list[0].Text(), "John Smith <john@example.com>");
}

// The list is not rolled back when parsing throws. The first address is complete, and the entry
// that failed at its second @ is already in the list, so Count() is 2; a caller that catches the
// error must not take the list as the full input.
TEST(AddressListTest, ParseErrorKeepsItemsBeforeIt) {
  TNetEMailAddressList list;
  EXPECT_THROW(list.ReplaceFromText("a@example.com, N <b@example.com> c@example.com"), ENetEmailParseError);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0].Address, "a@example.com");
}

}  // namespace
