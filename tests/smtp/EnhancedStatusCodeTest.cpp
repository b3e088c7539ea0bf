// The enhanced status code at the start of a reply's text (RFC 3463, 2), on which the client
// decides whether a refused recipient gets the mail in a later transaction.
#include <gtest/gtest.h>

#include <string>

#include "smtp/EnhancedStatusCode.h"

using namespace tesk;

TEST(EnhancedStatusCode, OnlyAWholeCodeAtTheStartCounts) {
  struct Case {
    const char* name;
    std::string text;
    int cls, subject, detail;
  };
  const Case cases[] = {
      {"followed by text", "4.5.3 Error: too many recipients\r\n", 4, 5, 3},
      {"alone", "5.5.3", 5, 5, 3},
      {"three digits each", "4.123.456 odd\r\n", 4, 123, 456},
      {"followed by the line end", "2.0.0\r\n", 2, 0, 0},
      {"a detail of two digits is not 3", "4.5.30 other\r\n", 4, 5, 30},
      {"no class 3", "3.5.3 go on\r\n", 0, -1, -1},
      {"more than three digits", "4.5.3333 x\r\n", 0, -1, -1},
      {"glued to the text", "4.5.3x\r\n", 0, -1, -1},
      {"two parts only", "4.5 too many\r\n", 0, -1, -1},
      {"a class of two digits", "45.5.3 x\r\n", 0, -1, -1},
      {"not at the start", "Error 4.5.3: too many recipients\r\n", 0, -1, -1},
      {"none", "Too many recipients\r\n", 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TEnhancedStatusCode code = EnhancedStatusCodeOf(c.text);
    EXPECT_EQ(code.Class, c.cls);
    EXPECT_EQ(code.Subject, c.subject);
    EXPECT_EQ(code.Detail, c.detail);
  }
}
