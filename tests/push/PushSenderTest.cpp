// SendPush against scripted plain-HTTP peers on 127.0.0.1: which replies and faults make a
// push wait, which refuse it, which send it though the reply never ends, and that nothing is
// followed or waited on beyond ReadTimeout.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "push/PushSender.h"
#include "tests/support/LoopbackPeer.h"

using namespace tesk;
using namespace tesk::test;

namespace {

PeerScript Answer(const std::string& statusLine, const std::string& extraHeaders, const std::string& body) {
  return {ExpectLine("POST /p HTTP/1.1"),
          Send("HTTP/1.1 " + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
               "Connection: close\r\n\r\n" + body),
          Close()};
}

TEST(PushSender, OutcomeOfEachReplyAndFault) {
  struct Case {
    const char* name;
    PeerScript script;
    long status;        // 0: no reply
    std::string reply;  // a prefix of it
  };
  const Case cases[] = {
      {"200", Answer("200 OK", "", "{}"), 200, ""},
      {"204", Answer("204 No Content", "", ""), 204, ""},
      {"500 waits", Answer("500 Oops", "", "try later"), 500, "HTTP 500: try later"},
      {"408 waits", Answer("408 Request Timeout", "", ""), 408, "HTTP 408"},
      {"404 is final, its text on one line", Answer("404 Not Found", "", "no\r\nsuch  topic\n"), 404,
       "HTTP 404: no such  topic"},
      {"a redirect is not followed", Answer("301 Moved", "Location: http://127.0.0.1:1/p\r\n", ""), 301,
       "HTTP 301 (redirect not followed)"},
      {"a reset", {ExpectLine("POST /p HTTP/1.1"), Reset()}, 0, ""},
      {"no reply within ReadTimeout", {StaySilent()}, 0, "Operation timed out"},
      // The status line is the answer: a 2xx is sent, whatever becomes of the rest.
      {"a 200 whose body never ends",
       {ExpectLine("POST /p HTTP/1.1"), Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":"), StaySilent()},
       200,
       ""},
      {"a 200 whose body is cut by a reset",
       {ExpectLine("POST /p HTTP/1.1"), Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{"), Reset()},
       200,
       ""},
      {"a 202 whose headers never end",
       {ExpectLine("POST /p HTTP/1.1"), Send("HTTP/1.1 202 Accepted\r\nContent-Type: text/plain\r\n"), StaySilent()},
       202,
       ""},
      {"a 100 is no answer yet",
       {ExpectLine("POST /p HTTP/1.1"), Send("HTTP/1.1 100 Continue\r\n\r\n"), StaySilent()},
       0,
       "Operation timed out"},
      {"a 503 whose body never ends waits",
       {ExpectLine("POST /p HTTP/1.1"), Send("HTTP/1.1 503 Busy\r\nContent-Length: 100\r\n\r\nlater"), StaySilent()},
       0,
       "Operation timed out"},
  };
  ::setenv("no_proxy", "127.0.0.1", 1);  // whatever proxy the machine names
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer(c.script);
    THttpRequest request;
    request.Url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/p";
    request.Body = "text";
    const auto start = std::chrono::steady_clock::now();
    const TPushResult result = SendPush(request, {500, true});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(result.Status, c.status) << result.Reply;
    EXPECT_TRUE(result.Reply.starts_with(c.reply)) << result.Reply;
    EXPECT_EQ(result.Reply.empty(), c.status / 100 == 2);
    EXPECT_FALSE(result.CertificateNotVerified);
  }
}

}  // namespace
