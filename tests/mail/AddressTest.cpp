/*
 * Checks how mail addresses are parsed and rendered, singly and in lists. The parse cases give a
 * text to an item and compare the name and address taken from it, while the render cases set these
 * two fields and compare the text built from them. The list cases replace the content of a list
 * from one text and compare the addresses in order. Malformed text ends in ENetEmailParseError,
 * and a list then keeps the items it had before the error.
 */
#include <gtest/gtest.h>

#include "mail/TNetEMailAddressList.h"
#include "net/NetExceptions.h"

using namespace tesk;

namespace {

struct ParseCase {
  const char* text;
  const char* name;
  const char* address;
};

class AddressParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(AddressParseTest, SplitsNameAndAddress) {
  const TNetEMailAddressItem item(GetParam().text);
  EXPECT_EQ(item.Name, GetParam().name);
  EXPECT_EQ(item.Address, GetParam().address);
}

// Blanks around a bare address and a comment in parentheses are dropped. A name in front of an
// address without angle brackets keeps its blank, as in "John ". Text without an @ is taken as the
// address.
INSTANTIATE_TEST_SUITE_P(Cases, AddressParseTest,
                         testing::Values(ParseCase{"john@example.com", "", "john@example.com"},
                                         ParseCase{"  john@example.com  ", "", "john@example.com"},
                                         ParseCase{"John Smith <john@example.com>", "John Smith", "john@example.com"},
                                         ParseCase{"john@example.com (John)", "", "john@example.com"},
                                         ParseCase{"John john@example.com", "John ", "john@example.com"},
                                         ParseCase{"\"Smith, John\" <john@example.com>", "Smith, John",
                                                   "john@example.com"},
                                         ParseCase{"<a.b@mail.example.com>", "", "a.b@mail.example.com"},
                                         // a blank after an escaped quote is the name's own
                                         ParseCase{"\"q\\\" <x>l\" <a@example.com>", "q\" <x>l", "a@example.com"},
                                         ParseCase{"bob", "", "bob"}, ParseCase{"", "", ""}));

struct RenderCase {
  const char* name;
  const char* address;
  const char* text;
};

class AddressRenderTest : public testing::TestWithParam<RenderCase> {};

TEST_P(AddressRenderTest, RendersText) {
  TNetEMailAddressItem item;
  item.Name = GetParam().name;
  item.Address = GetParam().address;
  EXPECT_EQ(item.Text(), GetParam().text);
}

// A comma or quote in the name puts it in quotes, with inner quotes escaped. A local part with a
// blank is quoted and gets angle brackets even without a name. An address without an @ and without
// a name renders as nothing.
INSTANTIATE_TEST_SUITE_P(Cases, AddressRenderTest,
                         testing::Values(RenderCase{"", "john@example.com", "john@example.com"},
                                         RenderCase{"John Smith", "john@example.com", "John Smith <john@example.com>"},
                                         RenderCase{"Smith, John", "john@example.com",
                                                    "\"Smith, John\" <john@example.com>"},
                                         RenderCase{"Say \"hi\"", "a@example.com", "\"Say \\\"hi\\\"\" <a@example.com>"},
                                         RenderCase{"", "john doe@example.com", "<\"john doe\"@example.com>"},
                                         RenderCase{"", "bob", ""}, RenderCase{"Bob", "", "Bob <>"}));

TEST(AddressTest, AtAfterClosedAngleAddressFails) {
  TNetEMailAddressItem item;
  try {
    item.SetText("Name <a@example.com> b@example.com");
    // Reached only if SetText returns normally.
    FAIL() << "no exception";
  } catch (const ENetEmailParseError& e) {
    EXPECT_STREQ(e.what(), "@ Outside address");
  }
}

struct ListCase {
  const char* text;
  std::vector<std::string> addresses;
};

class AddressListTest : public testing::TestWithParam<ListCase> {};

TEST_P(AddressListTest, ReplaceFromText) {
  TNetEMailAddressList list;
  // An item from before, which must be gone afterwards: no case expects it.
  list.AddAddress().Address = "old@example.com";
  list.ReplaceFromText(GetParam().text);
  std::vector<std::string> addresses;
  for (const auto& item : list) addresses.push_back(item.Address);
  EXPECT_EQ(addresses, GetParam().addresses);
}

// Commas and semicolons both separate, except inside quotes, and a group name with its colon is
// skipped. A text without an @ counts only as a single word: "bob" is kept, while " bob" and "bob,
// alice" leave the list empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressListTest,
    testing::Values(ListCase{"a@example.com, b@example.com", {"a@example.com", "b@example.com"}},
                    ListCase{"a@example.com; b@example.com", {"a@example.com", "b@example.com"}},
                    ListCase{"Team: a@example.com, b@example.com;", {"a@example.com", "b@example.com"}},
                    ListCase{"a@example.com,", {"a@example.com"}}, ListCase{"", {}}, ListCase{"   ", {}},
                    ListCase{"bob", {"bob"}}, ListCase{" bob", {}}, ListCase{"bob, alice", {}},
                    ListCase{"\"Smith, John\" <j@example.com>, k@example.com", {"j@example.com", "k@example.com"}}));

TEST(AddressListTest, NamedAddressRoundTrips) {
  TNetEMailAddressList list;
  list.ReplaceFromText("John Smith <john@example.com>");
  // ASSERT, because the lines below index the first item.
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0].Name, "John Smith");
  EXPECT_EQ(list[0].Address, "john@example.com");
  EXPECT_EQ(list[0].Text(), "John Smith <john@example.com>");
}

TEST(AddressListTest, ParseErrorKeepsItemsBeforeIt) {
  TNetEMailAddressList list;
  EXPECT_THROW(list.ReplaceFromText("a@example.com, N <b@example.com> c@example.com"), ENetEmailParseError);
  // The second address fails at its second @, yet the count is two: the item being parsed stays in
  // the list. Only the first one is checked for its content.
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0].Address, "a@example.com");
}

}  // namespace
