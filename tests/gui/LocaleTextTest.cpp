#include <gtest/gtest.h>

#include "gui/LocaleText.h"

using namespace tesk;

TEST(LocaleText, Utf8ShownAsSuchAndEveryOtherByteAsLatin1) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string shown;
  };
  // A rejected sequence falls back byte by byte: E2 82 without its third byte shows as U+00E2
  // U+0082.
  const Case cases[] = {
      {"ascii", "Disk full", u"Disk full"},
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA5", u"\u00E9 \u20AC \U0001F525"},
      {"single-byte code page", "Caf\xE9 \x80", u"Caf\u00E9 \u0080"},
      {"overlong form", "\xC0\xAF", u"\u00C0\u00AF"},
      {"surrogate half", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},
      {"cut short at the end", "a\xE2\x82", u"a\u00E2\u0082"},
      {"lead byte before ascii", "\xC3(", u"\u00C3("},
      {"NUL kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToDisplayText(c.bytes), QString::fromStdU16String(c.shown)) << c.name;
  }
}

TEST(LocaleText, TypedTextGoesBackAsUtf8) {
  EXPECT_EQ(ToModelText(QString::fromStdU16String(u"M\u00FCller \u20AC")), "M\xC3\xBCller \xE2\x82\xAC");
  EXPECT_EQ(ToModelText(ToDisplayText("\xC3\xA9t\xC3\xA9")), "\xC3\xA9t\xC3\xA9");
}
