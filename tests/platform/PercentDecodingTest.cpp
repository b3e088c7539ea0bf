/*
 * Checks percent decoding against a table: two hex digits of either case give one byte, "+" stays,
 * and decoding runs once, so "%2541" ends as "%41".
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/PercentDecoding.h"

using namespace tesk;

namespace {

TEST(PercentDecode, DecodesEachEscapeOnceAndRefusesBadOnes) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;  // empty when refused
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"a%20b", true, "a b"},
      {"%41%62", true, "Ab"},
      {"%c3%A9", true, "\xC3\xA9"},
      {"%00", true, std::string(1, '\0')},
      {"%FF", true, "\xFF"},
      {"%2541", true, "%41"},
      {"a+b", true, "a+b"},
      {"%", false, ""},
      {"50%", false, ""},
      {"%4", false, ""},
      {"ab%4", false, ""},
      {"%4G", false, ""},
      {"%G4", false, ""},
      {"%zz", false, ""},
      {"% 41", false, ""},
      {"%%41", false, ""},
      {"ok%41then%x", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Filled beforehand to show that old content is replaced, and that a refusal leaves it empty
    // even after good escapes, as in "ok%41then%x".
    std::string bytes = "left from before";
    EXPECT_EQ(PercentDecode(c.text, bytes), c.ok);
    EXPECT_EQ(bytes, c.bytes);
  }
}

}  // namespace
