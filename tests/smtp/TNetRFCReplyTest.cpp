/*
 * Checks how reply lines become a code, in number and text form, plus one text per line, and how
 * setting one form of the code changes the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp/TNetRFCReply.h"

using namespace tesk;

struct ReplyCase {
  const char* name;
  std::vector<std::string> lines;
  int code;
  std::string textCode;
  std::vector<std::string> text;
};

TEST(TNetRFCReply, ParseReplyLines) {
  // The first line alone gives the code, so "550-x", "551 y" is 550. Text starts at the fifth
  // character whatever stands before it: "hello there" splits into "hell" and "o there", with 0 as
  // its number.
  const ReplyCase cases[] = {
      {"multi-line", {"250-first", "250-AUTH LOGIN PLAIN", "250 OK"}, 250, "250", {"first", "AUTH LOGIN PLAIN", "OK"}},
      {"single line", {"354 Start mail input"}, 354, "354", {"Start mail input"}},
      {"bare code", {"220"}, 220, "220", {""}},
      {"code and blank", {"250-a", "250"}, 250, "250", {"a", ""}},
      {"no number", {"hello there"}, 0, "hell", {"o there"}},
      {"short non-number", {"ok"}, 0, "ok", {""}},
      {"mixed codes", {"550-x", "551 y"}, 550, "550", {"x", "y"}},
      {"no lines", {}, 0, "", {}},
  };
  for (const auto& c : cases) {
    TNetRFCReply reply;
    reply.ParseReplyLines(c.lines);
    EXPECT_EQ(reply.NumericCode(), c.code) << c.name;
    EXPECT_EQ(reply.TextCode(), c.textCode) << c.name;
    EXPECT_EQ(reply.Text(), c.text) << c.name;
  }
}

TEST(TNetRFCReply, CodeFormsStayInStep) {
  TNetRFCReply reply;
  reply.SetNumericCode(421);
  EXPECT_EQ(reply.TextCode(), "421");
  reply.SetNumericCode(0);  // zero leaves the text form alone
  EXPECT_EQ(reply.TextCode(), "421");
  // The two setters differ: a text that is no number sets the number to 0, while the number 0 does
  // not clear the text.
  reply.SetTextCode("abc");
  EXPECT_EQ(reply.NumericCode(), 0);
  reply.SetTextCode("503");
  EXPECT_EQ(reply.NumericCode(), 503);
  reply.SetTextCode("");  // empty text leaves the number alone
  EXPECT_EQ(reply.NumericCode(), 503);
}
