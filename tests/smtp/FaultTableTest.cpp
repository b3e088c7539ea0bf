// Faults an SMTP server can throw at the client, as a table of scripted loopback peers. Each
// row runs the application's sender (Connect, Authenticate when offered, Send, Disconnect) and
// checks the error text the user would see after "ERROR: ", that the
// failure came within its bounds, that no socket or thread was left behind, and that the same
// client object then sends a mail through a healthy server.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/send/TAlertSender.h"
#include "mail/TNetMessage.h"
#include "net/NetExceptions.h"
#include "smtp/TNetSMTP.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/RepeatText.h"

using namespace tesk;
using namespace tesk::test;

namespace {

using Steps = std::vector<PeerStep>;
using Clock = std::chrono::steady_clock;

constexpr int kReadTimeoutMs = 3000;

Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The steps of one healthy dialogue, cut into the places where a fault can go.
const Steps kGreeting = {SendLine("220 peer.test ESMTP")};
const Steps kEhlo = Transcript(
    "C: EHLO client.test\n"
    "S: 250-peer.test\n"
    "S: 250 SIZE 100000000\n");
const Steps kEhloWithAuth = Transcript(
    "C: EHLO client.test\n"
    "S: 250-peer.test\n"
    "S: 250 AUTH LOGIN\n");
const Steps kAuthStart = Transcript("C: AUTH LOGIN\nS: 334 VXNlcm5hbWU6\n");
const Steps kAuthRest = Transcript(
    "C: dXNlcg==\n"
    "S: 334 UGFzc3dvcmQ6\n"
    "C: c2VjcmV0\n"
    "S: 235 ok\n");
const Steps kRset = Transcript("C: RSET\nS: 250 reset\n");
const Steps kMail = Transcript("C: MAIL FROM:<alert@example.com> SIZE=*\nS: 250 ok\n");
const Steps kRcpt = Transcript("C: RCPT TO:<ops@example.com>\nS: 250 ok\n");
const Steps kData = Transcript("C: DATA\nS: 354 go on\n");
const Steps kBody = {ReadData()};
const Steps kQueued = {SendLine("250 queued")};
const Steps kQuit = {ExpectLine("QUIT")};

Steps Healthy() { return kGreeting + kEhlo + kRset + kMail + kRcpt + kData + kBody + kQueued + kQuit; }

std::size_t Entries(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

// The threads of this process once those that have ended are gone. A joined thread is still
// listed for a moment (the kernel wakes the joiner before it removes the task), so a count
// above `before` is read again until it falls back or a second has passed.
std::size_t ThreadsSettledTo(std::size_t before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  std::size_t n = Entries("/proc/self/task");
  while (n > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    n = Entries("/proc/self/task");
  }
  return n;
}

struct FaultCase {
  const char* name;
  Steps steps;
  std::string error;       // what follows "ERROR: "; empty when the mail goes through
  bool auth = false;       // log in, as the application does when LOGIN is offered
  bool bigMail = false;    // a 16 MB body, so the client is still writing when the peer acts
  bool scriptUsed = true;  // the peer's whole script runs (false where the client gives up first)
  int withinMs = 5000;     // the failure comes within this time (bounds a hang, not speed)
  // Also right. Where the peer closes while the client writes, the kernel decides whether the
  // client meets a reset, a send after the close, or, when everything was already taken in,
  // the orderly close when it reads the reply.
  std::vector<std::string> orErrors = {};
  int mailTimeoutMs = 0;  // the limit for the whole mail (MailTimeout); 0 none
};

// "{port}" in an expected error stands for the peer's port.
std::string WithPort(std::string text, std::uint16_t port) {
  const std::size_t at = text.find("{port}");
  if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
  return text;
}

class FaultTable : public ::testing::Test {
 protected:
  static void FillMessage(TNetMessage& message, bool big) {
    message.From.Address = "alert@example.com";
    message.Recipients.ReplaceFromText("ops@example.com");
    message.Subject = "Alert";
    message.Date = 1173121389;
    message.MessageId = "<fixed@client.test>";
    message.SetBodyText(big ? Repeat(std::string(98, 'x') + "\r\n", 160000) : "Disk full\r\n");
  }

  // The application's road through the client, its sender; returns the text it would show.
  static std::string SendOnce(TNetSMTP& smtp, std::uint16_t port, bool auth, TNetMessage& message) {
    TAlertSender sender(smtp, {[port](TNetSMTP& client) {
                                 client.Host = "127.0.0.1";
                                 client.Port = port;
                                 client.Username = "user";
                                 client.Password = "secret";
                                 client.SetAuthenticationType(TAuthenticationType::atNone);
                               },
                               [auth](TNetSMTP& client) {
                                 if (!auth || !client.IsAuthSchemeAdvertised(TAuthenticationType::atLogin)) return;
                                 client.SetAuthenticationType(TAuthenticationType::atLogin);
                                 client.Authenticate();
                               },
                               {},
                               false});
    const TDeliveryOutcome outcome = sender.Send(message);
    return outcome.Sent() ? std::string() : outcome.Error;
  }

  void Run(const FaultCase& c) {
    SCOPED_TRACE(c.name);
    TNetSMTP smtp;
    smtp.HeloName = "client.test";
    smtp.ReadTimeout = kReadTimeoutMs;
    smtp.MailTimeout = c.mailTimeoutMs;
    const std::size_t fds = Entries("/proc/self/fd");
    const std::size_t threads = Entries("/proc/self/task");
    {
      // Made before the clock starts: a big mail takes a while to build.
      TNetMessage message;
      FillMessage(message, c.bigMail);
      LoopbackPeer peer(c.steps);
      const auto start = Clock::now();
      const std::string error = SendOnce(smtp, peer.Port(), c.auth, message);
      if (std::find(c.orErrors.begin(), c.orErrors.end(), error) == c.orErrors.end()) {
        EXPECT_EQ(error, WithPort(c.error, peer.Port()));
      }
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      EXPECT_LT(took.count(), c.withinMs);
      EXPECT_FALSE(smtp.Connected());
      if (c.scriptUsed) {
        EXPECT_EQ(peer.Finish(), "");
      }
    }
    {
      LoopbackPeer healthy(Healthy());
      TNetMessage message;
      FillMessage(message, false);
      EXPECT_EQ(SendOnce(smtp, healthy.Port(), false, message), "") << "the next send of the run";
      EXPECT_EQ(healthy.Finish(), "");
    }
    EXPECT_EQ(Entries("/proc/self/fd"), fds) << "a socket or file was left open";
    EXPECT_EQ(ThreadsSettledTo(threads), threads) << "a thread was left running";
  }
};

const std::string kClosed = "Connection Closed Gracefully.";
const std::string kReset = "Socket Error # 10054\r\nConnection reset by peer.";
const std::string kSendAfterClose = "Socket Error # 10058\r\nCannot send or receive after socket is closed.";
const std::string kClosing = "4.3.2 Service shutting down\r\n";
const Steps k421 = {SendLine("421 4.3.2 Service shutting down"), Close()};

TEST_F(FaultTable, ServerClosesAtEachStep) {
  const FaultCase cases[] = {
      {"after the greeting", kGreeting + Steps{Close()}, kClosed},
      {"after EHLO", kGreeting + kEhlo + Steps{Close()}, kClosed},
      {"during AUTH", kGreeting + kEhloWithAuth + kAuthStart + Steps{Close()}, kClosed, true},
      {"after MAIL", kGreeting + kEhlo + kRset + kMail + Steps{Close()}, kClosed},
      {"after RCPT", kGreeting + kEhlo + kRset + kMail + kRcpt + Steps{Close()}, kClosed},
      // Unread data makes the close a reset; the 16 MB are still being written.
      {"in the middle of DATA",
       kGreeting + kEhlo + kRset + kMail + kRcpt + kData + Steps{ExpectLine("*"), Close()},
       kReset,
       false,
       true,
       true,
       20000,
       {kSendAfterClose, kClosed}},
      {"before the final reply", kGreeting + kEhlo + kRset + kMail + kRcpt + kData + kBody + Steps{Close()}, kClosed},
  };
  for (const FaultCase& c : cases) Run(c);
}

TEST_F(FaultTable, ServerAnswers421AtEachStep) {
  const FaultCase cases[] = {
      {"greeting", k421, kClosing},
      {"EHLO", kGreeting + Transcript("C: EHLO client.test\n") + k421, kClosing},
      {"AUTH", kGreeting + kEhloWithAuth + Transcript("C: AUTH LOGIN\n") + k421, kClosing, true},
      {"AUTH password", kGreeting + kEhloWithAuth + kAuthStart + Transcript("C: dXNlcg==\n") + k421, kClosing, true},
      {"RSET", kGreeting + kEhlo + Transcript("C: RSET\n") + k421, kClosing},
      {"MAIL", kGreeting + kEhlo + kRset + Transcript("C: MAIL FROM:<alert@example.com> SIZE=*\n") + k421, kClosing},
      {"RCPT", kGreeting + kEhlo + kRset + kMail + Transcript("C: RCPT TO:<ops@example.com>\n") + k421, kClosing},
      {"DATA", kGreeting + kEhlo + kRset + kMail + kRcpt + Transcript("C: DATA\n") + k421, kClosing},
      {"final reply", kGreeting + kEhlo + kRset + kMail + kRcpt + kData + kBody + k421, kClosing},
  };
  for (const FaultCase& c : cases) Run(c);
}

TEST_F(FaultTable, ServerResets) {
  const FaultCase cases[] = {
      {"after the greeting", kGreeting + Steps{Reset()}, kReset},
      {"after MAIL", kGreeting + kEhlo + kRset + kMail + Steps{Reset()}, kReset},
      {"in the middle of DATA",
       kGreeting + kEhlo + kRset + kMail + kRcpt + kData + Steps{ExpectLine("*"), Reset()},
       kReset,
       false,
       true,
       true,
       20000,
       {kSendAfterClose}},
  };
  for (const FaultCase& c : cases) Run(c);
}

// A server that refuses the mail while it arrives (a size limit, a virus scanner) answers and
// closes without reading the rest: the user sees its reason, not the failed write.
TEST_F(FaultTable, ReplyLeftBeforeTheCloseDuringData) {
  const FaultCase cases[] = {
      {"552 then close",
       kGreeting + kEhlo + kRset + kMail + kRcpt + kData +
           Steps{ExpectLine("*"), SendLine("552 5.3.4 Message size exceeds fixed limit"), Close()},
       "5.3.4 Message size exceeds fixed limit\r\n", false, true, true, 20000},
      {"multi-line 554 then reset",
       kGreeting + kEhlo + kRset + kMail + kRcpt + kData +
           Steps{ExpectLine("*"), Send("554-5.7.1 Virus found\r\n554 5.7.1 Rejected\r\n"), Reset()},
       "5.7.1 Virus found\r\n5.7.1 Rejected\r\n", false, true, true, 20000},
  };
  for (const FaultCase& c : cases) Run(c);
}

TEST_F(FaultTable, OddReplies) {
  const std::string megabyteLine = "220 " + std::string(1 << 20, 'x') + "\r\n";
  std::string manyLines;
  for (int i = 0; i < 10000; ++i) manyLines += "250-continuation line " + std::to_string(i) + "\r\n";
  manyLines += "250 SIZE 1000\r\n";
  // More than the 1 MiB a reply may hold, and never ended.
  const std::string endless = Repeat("250-and more\r\n", 100000);

  FaultCase byteByByte{"every reply one byte at a time", {}, ""};
  for (const PeerStep& step : Healthy()) {
    byteByByte.steps.push_back(step.kind == PeerStep::Kind::Send ? SendByteByByte(step.text) : step);
  }
  const FaultCase cases[] = {
      {"a 1 MB reply line", {Send(megabyteLine)}, "Max line length exceeded.", false, false, false},
      byteByByte,
      {"silent after the greeting", kGreeting + Transcript("C: EHLO client.test\n") + Steps{StaySilent()},
       "Read Timeout", false, false, true, kReadTimeoutMs + 2000},
      {"garbage greeting", {Send("\x01\x02garbage\xff here\r\n"), ExpectLine("QUIT")}, "age\xff here\r\n"},
      {"NUL bytes in the greeting", {Send(std::string("22\0 ready\r\n", 11)), ExpectLine("QUIT")}, "ready\r\n"},
      {"NUL bytes without end", {Send(std::string(100000, '\0'))}, "Max line length exceeded.", false, false, false},
      {"10,000 continuation lines",
       kGreeting + Steps{ExpectLine("EHLO client.test"), Send(manyLines)} + kRset + kMail + kRcpt + kData + kBody +
           kQueued + kQuit,
       ""},
      {"an endless reply", kGreeting + Steps{ExpectLine("EHLO client.test"), Send(endless)},
       "Max reply length exceeded.", false, false, false},
  };
  for (const FaultCase& c : cases) Run(c);
}

// Servers that would hold the client far past ReadTimeout if its clock restarted with every
// byte or line: each run ends within its limit plus a second. The greeting waits at most
// ReadTimeout here (3 s), since that is below 15 s.
TEST_F(FaultTable, ServersThatNeverFinishARunEndWithinTheLimits) {
  using std::chrono::milliseconds;
  const std::string noGreeting =
      "no greeting from 127.0.0.1:{port} within 3 s; for an implicit-TLS port (usually 465) set TLS=tls";
  const int withinReadTimeout = kReadTimeoutMs + 1000;
  const Steps afterEhlo = kGreeting + Steps{ExpectLine("EHLO client.test")};
  const FaultCase cases[] = {
      {.name = "silent, as an implicit-TLS port is to plain text",
       .steps = {StaySilent()},
       .error = noGreeting,
       .withinMs = withinReadTimeout},
      {.name = "a greeting trickled one byte every 2 s",
       .steps = {Trickle("220 peer.test ESMTP\r\n", milliseconds(2000))},
       .error = noGreeting,
       .withinMs = withinReadTimeout},
      {.name = "endless empty lines instead of a greeting",
       .steps = {Flood("\r\n", milliseconds(100))},
       .error = noGreeting,
       .withinMs = withinReadTimeout},
      {.name = "endless 220- continuation lines",
       .steps = {Send("220-peer.test\r\n"), Flood("220-and more\r\n", milliseconds(100))},
       .error = noGreeting,
       .withinMs = withinReadTimeout},
      {.name = "a flood of empty lines counts toward the reply's size",
       .steps = {Flood(Repeat("\r\n", 4096), milliseconds(0))},
       .error = "Max reply length exceeded.",
       .withinMs = withinReadTimeout},
      {.name = "an EHLO reply trickled one byte every 500 ms",
       .steps = afterEhlo + Steps{Trickle("250 peer.test\r\n", milliseconds(500))},
       .error = "Read Timeout",
       .withinMs = withinReadTimeout},
      {.name = "endless empty lines instead of an EHLO reply",
       .steps = afterEhlo + Steps{Flood("\r\n", milliseconds(100))},
       .error = "Read Timeout",
       .withinMs = withinReadTimeout},
      {.name = "endless 250- continuation lines",
       .steps = afterEhlo + Steps{Flood("250-and more\r\n", milliseconds(100))},
       .error = "Read Timeout",
       .withinMs = withinReadTimeout},
      {.name = "354, then the server stops reading",
       .steps = kGreeting + kEhlo + kRset + kMail + kRcpt + kData + Steps{StopReading()},
       .error = "Write Timeout",
       .bigMail = true,
       .scriptUsed = false,
       .withinMs = withinReadTimeout},
      {.name = "552 while the mail arrives, then the server stops reading: its reply, not a timeout",
       .steps = kGreeting + kEhlo + kRset + kMail + kRcpt + kData +
                Steps{SendLine("552 5.3.4 message too big"), StopReading()},
       .error = "5.3.4 message too big\r\n",
       .bigMail = true,
       .scriptUsed = false,
       .withinMs = withinReadTimeout},
      {.name = "MailTimeout ends a reply that ReadTimeout would let go on",
       .steps = afterEhlo + Steps{Flood("250-and more\r\n", milliseconds(100))},
       .error = "The mail was not sent within 1.5 s (MailTimeout)",
       .withinMs = 1500 + 1000,
       .mailTimeoutMs = 1500},
      {.name = "MailTimeout ends a stalled send",
       .steps = kGreeting + kEhlo + kRset + kMail + kRcpt + kData + Steps{StopReading()},
       .error = "The mail was not sent within 1.5 s (MailTimeout)",
       .bigMail = true,
       .scriptUsed = false,
       .withinMs = 1500 + 1000,
       .mailTimeoutMs = 1500},
  };
  for (const FaultCase& c : cases) Run(c);
}

}  // namespace
