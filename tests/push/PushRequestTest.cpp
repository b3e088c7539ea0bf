// The requests of the services for texts that are not plain ASCII lines.
#include <gtest/gtest.h>

#include <string>

#include "push/PushRequest.h"

using namespace tesk;

namespace {

TEST(PushRequest, TitlesStayOneHeaderLine) {
  struct Case {
    std::string title;
    std::string header;
  };
  const Case cases[] = {
      {"Tesk alert", "Title: Tesk alert"},
      {"Evil\r\nPriority: 1", "Title: Evil  Priority: 1"},  // no header of the title's choosing
      {"Störung", "Title: =?UTF-8?B?U3TDtnJ1bmc=?="},       // RFC 2047
      {"St\xF6rung", "Title: =?UTF-8?B?U3Tvv71ydW5n?="},    // Latin-1: the byte as U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const THttpRequest request = BuildPushRequest(ParsePushTarget("ntfy://h/t"), {c.title, "x", true, 0, "h"});
    ASSERT_EQ(request.Headers.size(), 3u);
    EXPECT_EQ(request.Headers[1], c.header);
  }
}

TEST(PushRequest, JsonHoldsAnyText) {
  const THttpRequest request = BuildPushRequest(
      ParsePushTarget("json://h/p"), {"a \"b\" \\", "line 1\r\n\tline 2\x01 \xC3\xA4 \xFF", false, 1797465600, "vm-1"});
  EXPECT_EQ(request.Body,
            "{\"title\":\"a \\\"b\\\" \\\\\",\"message\":\"line 1\\r\\n\\tline 2\\u0001 \xC3\xA4 \xEF\xBF\xBD\","
            "\"priority\":\"high\",\"time\":\"2026-12-17T00:00:00Z\",\"host\":\"vm-1\"}");
}

}  // namespace
