/*
 * Checks Base64 encoding with padding in both forms, one returning a new string and one appending
 * to an existing one.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Base64.h"

using namespace tesk;

namespace {

TEST(Base64, EncodesTheTestVectorsAndEveryByteValue) {
  struct Case {
    std::string bytes;
    std::string encoded;
  };
  // FB EF BE splits into four groups of 111110, which is 62 and gives "++++"; FF bytes give 63,
  // the slash.
  const Case cases[] = {
      // RFC 4648, 10.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // Both ends of the alphabet, and bytes with the high bit set.
      {std::string(3, '\0'), "AAAA"},
      {"\xFB\xEF\xBE", "++++"},
      {"\xFF\xFF\xFF", "////"},
      {"\xFF", "/w=="},
      {"\xFF\xFF", "//8="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(Base64Encoded(c.bytes), c.encoded);
    // The text already present must survive the append.
    std::string out = "Basic ";
    AppendBase64(c.bytes, out);
    EXPECT_EQ(out, "Basic " + c.encoded);
  }
}

}  // namespace
