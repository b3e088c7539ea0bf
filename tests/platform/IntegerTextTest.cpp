#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/IntegerText.h"

using tesk::ParseInt32;
using tesk::ParseInt64;

struct IntegerCase {
  std::string text;
  std::int64_t value;
  bool ok;
};

TEST(ParseInt32, RunTimeConversionRules) {
  const IntegerCase cases[] = {
      {"5", 5, true},
      {"  -12", -12, true},
      {"+7", 7, true},
      {"$10", 16, true},
      {"0x10", 16, true},
      {"0X1f", 31, true},
      {"x10", 16, true},
      {"X10", 16, true},
      {"-$10", -16, true},
      {"", 0, false},
      {"   ", 0, false},
      {"-", 0, false},
      {"$", 0, false},
      {"5 ", 5, false},
      {"=5", 0, false},
      {"7x", 7, false},
      {"12345abc", 12345, false},
      {"ten", 0, false},
      {"2147483647", 2147483647, true},
      {"-2147483648", -2147483648LL, true},
      {"2147483648", 214748364, false},
      {"\t5", 0, false},
      // Around the ninth digit, where the unchecked reading hands over to the checked one.
      {"999999999", 999999999, true},
      {"1000000000", 1000000000, true},
      {"-2147483649", -214748364, false},
      {"000000000002147483647", 2147483647, true},
      {"0000000000002147483648", 214748364, false},
      {"123456789x", 123456789, false},
  };
  for (const auto& c : cases) {
    const auto r = ParseInt32(c.text);
    EXPECT_EQ(r.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(r.ok, c.ok) << '"' << c.text << '"';
  }
}

TEST(ParseInt64, TakesMillisecondTimesAndStopsAtTheLimit) {
  EXPECT_EQ(ParseInt64("1700000000123").value, 1700000000123LL);
  EXPECT_TRUE(ParseInt64("-9223372036854775808").ok);
  EXPECT_EQ(ParseInt64("-9223372036854775808").value, INT64_MIN);
  const auto over = ParseInt64("9223372036854775808");
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.value, 922337203685477580LL);
  // Around the eighteenth digit, where the unchecked reading hands over to the checked one.
  EXPECT_EQ(ParseInt64("999999999999999999").value, 999999999999999999LL);
  EXPECT_EQ(ParseInt64("1000000000000000000").value, 1000000000000000000LL);
  EXPECT_TRUE(ParseInt64("00000000009223372036854775807").ok);
  EXPECT_EQ(ParseInt64("00000000009223372036854775807").value, INT64_MAX);
  EXPECT_FALSE(ParseInt64("-00000000009223372036854775809").ok);
}

// Plain digit strings are read without a range test: every length up to the unchecked limit,
// with a character next to the digits in the code table (or a high byte) at each place.
TEST(ParseInt64, DigitStringsOfEveryLengthAndEveryBadPlace) {
  const std::string digits = "987654321098765432";
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    const std::string text = digits.substr(0, n);
    EXPECT_EQ(ParseInt64(text).value, std::stoll(text)) << text;
    EXPECT_TRUE(ParseInt64(text).ok) << text;
    for (std::size_t bad = 0; bad < n; ++bad) {
      for (const char c : {'/', ':', '\xb0', ' '}) {
        std::string spoiled = text;
        spoiled[bad] = c;
        if (c == ' ' && bad == 0) continue;  // a blank in front is skipped
        const auto r = ParseInt64(spoiled);
        EXPECT_FALSE(r.ok) << spoiled;
        EXPECT_EQ(r.value, bad == 0 ? 0 : std::stoll(text.substr(0, bad))) << spoiled;
      }
    }
  }
}
