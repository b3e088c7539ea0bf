/*
 * Checks the test-support helpers themselves, so that a failure in a test built on them points at
 * the code under test and not at its scaffolding. A plain blocking socket client plays the mail
 * client against a scripted loopback peer and against a capturing SMTP server, while the
 * temporary-directory and MIME helpers are called directly. In most peer tests a script is handed
 * over first, the client then connects and talks, and Finish() returns a report in which an empty
 * string means that the script ran as written. Received lines and captured mails are compared
 * afterwards.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tests/support/LoopbackPeer.h"
#include "tests/support/MimeParse.h"
#include "tests/support/SmtpCaptureServer.h"
#include "tests/support/TempDir.h"

using namespace tesk::test;
using namespace std::chrono_literals;

namespace {

// A plain blocking client socket on 127.0.0.1 with a receive/send timeout, so no test can hang.
class Client {
 public:
  // Does not fail the test when the connection cannot be made; the error is kept for
  // ConnectError(), because some tests expect a refusal.
  explicit Client(std::uint16_t port, int timeoutMs = 5000) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // errno is copied at once, before another call can overwrite it; 0 stands for a successful
    // connect.
    connectError_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  }
  ~Client() { Close(); }

  int ConnectError() const { return connectError_; }
  void Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would end
    // the whole test program. ASSERT_EQ leaves only this function, so the calling test goes on
    // after a failure.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // One line including its CRLF; "" on EOF or timeout.
  std::string ReadLine() {
    std::string line;
    char c;
    // Reads one byte at a time so that nothing after the newline is taken from the socket; the
    // next call finds the following line intact. If the stream ends in mid-line, the partial line
    // is returned.
    while (::recv(fd_, &c, 1, 0) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }
  // Everything up to EOF (or the timeout).
  std::string ReadAll() {
    std::string bytes;
    char buffer[512];
    // Signed, because recv reports errors as -1; an error or a timeout ends the loop just as EOF
    // does, and what was read so far is returned.
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) bytes.append(buffer, n);
    return bytes;
  }
  // Defined inside the class, so it is found only through its Client argument; it lends the
  // descriptor to recv and poll while the Client keeps ownership.
  friend int Fd(const Client& client) { return client.fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second call harmless: the destructor also runs after an explicit Close(), and by
    // then the number could belong to another descriptor.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int connectError_ = 0;
};

TEST(TempDirTest, WritesReadsAndRemovesItsFiles) {
  std::string path;
  {
    // Lives in an inner block so that its destructor has run before the checks below; the path is
    // copied out for them.
    TempDir dir;
    path = dir.Path();
    EXPECT_NE(path.back(), '/');
    // The explicit length of 5 keeps the bytes after the NUL, and the CRLF shows that no newline
    // translation takes place.
    std::string file = dir.Write("a.bin", std::string("x\0y\r\n", 5));
    EXPECT_EQ(file, dir.File("a.bin"));
    EXPECT_EQ(ReadFile(file), std::string("x\0y\r\n", 5));
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_THROW(ReadFile(path + "/a.bin"), std::runtime_error);
}

TEST(LoopbackPeerTest, RunsATranscriptAgainstAPlainClient) {
  std::vector<PeerStep> steps = Transcript(R"(
    S: 220 ready
    C: EHLO *
    S: 250 ok
    C: DATA
  )");
  // The transcript gives four steps and the calls here add four more, which run in the order they
  // were added.
  steps.push_back(SendByteByByte("354 go\r\n"));
  steps.push_back(ReadData());
  steps.push_back(SendLine("250 queued"));
  steps.push_back(ExpectClosed());
  LoopbackPeer peer(std::move(steps));

  Client client(peer.Port());
  ASSERT_EQ(client.ConnectError(), 0);
  EXPECT_EQ(client.ReadLine(), "220 ready\r\n");
  client.Send("EHLO 127.0.0.1\r\n");
  EXPECT_EQ(client.ReadLine(), "250 ok\r\n");
  client.Send("DATA\r\n");
  EXPECT_EQ(client.ReadLine(), "354 go\r\n");
  // The doubled dot and the bare LF are deliberate: the peer reports "..dot" without unstuffing it
  // and accepts "last" without a CR. The lone "." ends the data, so it appears in ReceivedLines()
  // but not in DataLines().
  client.Send("Subject: x\r\n\r\n..dot\r\nlast\n.\r\n");
  EXPECT_EQ(client.ReadLine(), "250 queued\r\n");
  // The script's last step waits for this close, so it has to come before Finish().
  client.Close();

  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(peer.DataLines(), (std::vector<std::string>{"Subject: x", "", "..dot", "last"}));
  EXPECT_EQ(peer.ReceivedLines(),
            (std::vector<std::string>{"EHLO 127.0.0.1", "DATA", "Subject: x", "", "..dot", "last", "."}));
}

TEST(LoopbackPeerTest, FinishReportsTheFirstMismatchAndTheUnusedSteps) {
  LoopbackPeer peer(Transcript("S: 220 ready\nC: EHLO *\nS: 250 ok\nC: QUIT\n"));
  Client client(peer.Port());
  EXPECT_EQ(client.ReadLine(), "220 ready\r\n");
  client.Send("HELO me\r\n");
  // After a mismatch the peer ends its side, so the client sees EOF instead of waiting.
  EXPECT_EQ(client.ReadAll(), "");
  std::string report = peer.Finish();
  // "HELO me" does not match "EHLO *", the second step. Steps 3 and 4 are then left over, hence "2
  // steps not run".
  EXPECT_NE(report.find("step 2 of 4"), std::string::npos) << report;
  EXPECT_NE(report.find("got \"HELO me\""), std::string::npos) << report;
  EXPECT_NE(report.find("2 steps not run"), std::string::npos) << report;
}

TEST(LoopbackPeerTest, DeadlineEndsASilentScript) {
  auto start = std::chrono::steady_clock::now();
  LoopbackPeer peer({SendLine("220 ready"), StaySilent()}, 300ms);
  Client client(peer.Port());
  EXPECT_EQ(client.ReadLine(), "220 ready\r\n");
  std::string report = peer.Finish();  // the client never closes
  EXPECT_NE(report.find("deadline of 300 ms"), std::string::npos) << report;
  // A loose upper bound that tolerates a slow machine, yet shows that the 300 ms deadline ended
  // the script while the client was still connected.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(LoopbackPeerTest, ReportsAClientThatNeverConnects) {
  LoopbackPeer peer(Transcript("S: 220 ready"), 100ms);
  EXPECT_NE(peer.Finish().find("no client connected"), std::string::npos);
}

TEST(LoopbackPeerTest, CloseGivesEofAndResetGivesAReset) {
  {
    LoopbackPeer peer({SendLine("421 bye"), Close()});
    Client client(peer.Port());
    EXPECT_EQ(client.ReadAll(), "421 bye\r\n");
    EXPECT_EQ(peer.Finish(), "");
  }
  {
    LoopbackPeer peer({ExpectLine("QUIT"), Reset()});
    Client client(peer.Port());
    client.Send("QUIT\r\n");
    char c;
    // A reset makes recv return -1 with ECONNRESET, whereas an orderly close would return 0.
    EXPECT_EQ(::recv(Fd(client), &c, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_EQ(peer.Finish(), "");
  }
}

TEST(LoopbackPeerTest, SlowAndEndlessRepliesEndWhenTheClientGoes) {
  {
    SCOPED_TRACE("Trickle");
    const auto start = std::chrono::steady_clock::now();
    LoopbackPeer peer({Trickle("220 ready\r\n", 50ms)});
    Client client(peer.Port());
    // Room for two received bytes and a terminating NUL, which EXPECT_STREQ needs.
    char bytes[3] = {};
    ASSERT_EQ(::recv(Fd(client), bytes, 1, MSG_WAITALL), 1);
    ASSERT_EQ(::recv(Fd(client), bytes + 1, 1, MSG_WAITALL), 1);
    EXPECT_STREQ(bytes, "22");
    // Only a lower bound is checked, since a busy machine can lengthen the gap between the two
    // bytes but not shorten it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    // Sent while the reply is still trickling out; its presence in ReceivedLines() shows that the
    // peer also reads during that step.
    client.Send("QUIT\r\n");
    client.Close();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(peer.ReceivedLines(), (std::vector<std::string>{"QUIT"}));
  }
  {
    SCOPED_TRACE("Flood");
    LoopbackPeer peer({Flood("250-more\r\n", 0ms)});
    Client client(peer.Port());
    // ASSERT stops at the first wrong line, so a stalled peer costs one read timeout and not a
    // thousand.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(client.ReadLine(), "250-more\r\n");
    client.Close();
    EXPECT_EQ(peer.Finish(), "");
  }
}

TEST(LoopbackPeerTest, HoldWaitsForReleaseOrForTheClientToGo) {
  {
    SCOPED_TRACE("released");
    LoopbackPeer peer({ExpectLine("DATA"), Hold(), SendLine("250 ok")});
    Client client(peer.Port());
    client.Send("DATA\r\n");
    // Without this wait, the silence checked next could merely mean that the peer had not reached
    // its Hold step yet.
    ASSERT_TRUE(peer.WaitUntilHolding());
    pollfd quiet{Fd(client), POLLIN, 0};
    // A zero timeout makes poll look once and return; 0 means that nothing is readable.
    EXPECT_EQ(::poll(&quiet, 1, 0), 0) << "nothing is sent while the peer holds";
    client.Send("NOOP\r\n");  // collected while holding
    peer.Release();
    EXPECT_EQ(client.ReadLine(), "250 ok\r\n");
    client.Close();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(peer.ReceivedLines(), (std::vector<std::string>{"DATA", "NOOP"}));
  }
  {
    SCOPED_TRACE("client gone");
    // Release() is not called here, so the client's close alone has to end the hold.
    LoopbackPeer peer({Hold()});
    Client client(peer.Port());
    ASSERT_TRUE(peer.WaitUntilHolding());
    client.Close();
    EXPECT_EQ(peer.Finish(), "");
  }
}

TEST(LoopbackPeerTest, SessionsServeOneConnectionAfterAnother) {
  // One script per connection, used in order.
  LoopbackPeer peer({Transcript("S: 220 first\nC: QUIT\n"), Transcript("S: 220 second\nC: QUIT\n")}, 5s);
  for (const char* greeting : {"220 first\r\n", "220 second\r\n"}) {
    Client client(peer.Port());
    ASSERT_EQ(client.ConnectError(), 0);
    EXPECT_EQ(client.ReadLine(), greeting);
    client.Send("QUIT\r\n");
    // Waits for the peer to end this connection before the loop opens the next one.
    EXPECT_EQ(client.ReadAll(), "");
  }
  EXPECT_TRUE(peer.WaitForConnections(2));
  EXPECT_EQ(peer.Finish(), "");
  Client third(peer.Port());
  EXPECT_EQ(third.ConnectError(), ECONNREFUSED) << "the listener closes with the last script";

  // The first client satisfies its script, the second sends HELO where QUIT is expected, and the
  // third script is never served, so the report names connection 2 of 3 and one later connection.
  LoopbackPeer mismatch({Transcript("C: QUIT\n"), Transcript("C: QUIT\n"), Transcript("C: QUIT\n")}, 5s);
  {
    Client client(mismatch.Port());
    client.Send("QUIT\r\n");
  }
  {
    Client client(mismatch.Port());
    client.Send("HELO\r\n");
  }
  const std::string report = mismatch.Finish();
  EXPECT_NE(report.find("connection 2 of 3: step 1 of 1"), std::string::npos) << report;
  EXPECT_NE(report.find("1 later connection not served"), std::string::npos) << report;
}

TEST(LoopbackPeerTest, TranscriptRejectsLinesWithoutADirection) {
  EXPECT_THROW(Transcript("S: 220 ok\nEHLO x\n"), std::invalid_argument);
  // Blank lines, indentation and the CR are accepted, and "S:" with no text still counts, so two
  // steps remain.
  EXPECT_EQ(Transcript("\n  C: A*\r\n\nS:\n").size(), 2u);
}

TEST(LoopbackPortsTest, FullBacklogGetsNoAnswerAndClosedPortRefuses) {
  FullBacklogListener full;
  // Non-blocking, because a connect that gets no answer would otherwise block; Client is not used
  // here for that reason.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(full.Port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), -1);
  EXPECT_EQ(errno, EINPROGRESS);
  pollfd pending{fd, POLLOUT, 0};
  // 0 after 300 ms means the attempt is still pending. A refusal would also wake poll, so this
  // tells the silent port from the closed one below.
  EXPECT_EQ(::poll(&pending, 1, 300), 0);
  ::close(fd);

  Client refused(ClosedLoopbackPort());
  EXPECT_EQ(refused.ConnectError(), ECONNREFUSED);
}

// Sends one command and returns the reply's last line (multi-line replies are skipped).
std::string Command(Client& client, const std::string& line) {
  // An empty line sends nothing, which lets callers read the greeting that the server sends
  // unasked.
  if (!line.empty()) client.Send(line + "\r\n");
  std::string reply;
  // "250-SIZE" has '-' as its fourth character and is skipped, while "250 ok" ends the loop. The
  // length check guards reply[3] and also stops on "", which ReadLine() gives at EOF or timeout.
  do {
    reply = client.ReadLine();
  } while (reply.size() > 3 && reply[3] == '-');
  return reply;
}

TEST(SmtpCaptureServerTest, CapturesTheEnvelopeAndTheUnstuffedData) {
  SmtpCaptureServer server;
  Client client(server.Port());
  ASSERT_EQ(client.ConnectError(), 0);
  EXPECT_EQ(Command(client, "").substr(0, 4), "220 ");
  std::string ehlo;
  // Read by hand because Command() would drop all but the last line, and the check for AUTH needs
  // the whole reply.
  client.Send("EHLO 127.0.0.1\r\n");
  for (std::string line; (line = client.ReadLine()).size() > 3;) {
    ehlo += line;
    if (line[3] == ' ') break;
  }
  EXPECT_EQ(ehlo.find("AUTH"), std::string::npos) << ehlo;
  EXPECT_EQ(Command(client, "MAIL FROM:<from@example.test>").substr(0, 3), "250");
  EXPECT_EQ(Command(client, "RCPT TO:<a@example.test>").substr(0, 3), "250");
  EXPECT_EQ(Command(client, "RCPT TO:<b@example.test>").substr(0, 3), "250");
  EXPECT_EQ(Command(client, "DATA").substr(0, 3), "354");
  // Command() adds the final CRLF, which completes the "." line that ends the data. The stuffed
  // "..leading dot" is captured below as ".leading dot".
  EXPECT_EQ(Command(client, "Subject: hi\r\n\r\n..leading dot\r\n.").substr(0, 3), "250");
  EXPECT_EQ(Command(client, "QUIT").substr(0, 3), "221");

  std::vector<CapturedMail> mails = server.WaitForMails(1);
  // ASSERT, since mails[0] must not be touched when nothing was captured.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].mailFrom, "from@example.test");
  EXPECT_EQ(mails[0].rcptTos, (std::vector<std::string>{"a@example.test", "b@example.test"}));
  EXPECT_EQ(mails[0].data, "Subject: hi\r\n\r\n.leading dot\r\n");
  EXPECT_EQ(mails[0].authUser, "");
}

TEST(SmtpCaptureServerTest, RequiresTheConfiguredLogin) {
  SmtpCaptureServer server({.requireAuth = true, .user = "alice", .password = "secret"});
  Client client(server.Port());
  Command(client, "");
  EXPECT_EQ(Command(client, "EHLO 127.0.0.1").substr(0, 3), "250");
  EXPECT_EQ(Command(client, "MAIL FROM:<from@example.test>").substr(0, 3), "530");
  // A refused login leaves the connection usable: AUTH LOGIN follows on it, with 334 after the
  // command and after the user name, and 235 after the password.
  EXPECT_EQ(Command(client, "AUTH PLAIN AGFsaWNlAHdyb25n").substr(0, 3), "535");
  EXPECT_EQ(Command(client, "AUTH LOGIN").substr(0, 3), "334");
  EXPECT_EQ(Command(client, "YWxpY2U=").substr(0, 3), "334");
  EXPECT_EQ(Command(client, "c2VjcmV0").substr(0, 3), "235");
  EXPECT_EQ(Command(client, "MAIL FROM:<from@example.test>").substr(0, 3), "250");
  EXPECT_EQ(Command(client, "RCPT TO:<a@example.test>").substr(0, 3), "250");
  EXPECT_EQ(Command(client, "DATA").substr(0, 3), "354");
  EXPECT_EQ(Command(client, "Subject: x\r\n\r\nbody\r\n.").substr(0, 3), "250");

  std::vector<CapturedMail> mails = server.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].authUser, "alice");
  // The MAIL command refused with 530 has left no entry behind.
  EXPECT_EQ(server.Mails().size(), 1u);
}

TEST(MimeParseTest, DecodesHeadersBodyAndAttachment) {
  const std::string raw =
      "From: =?UTF-8?B?SsO2cmc=?= <j@example.test>\r\n"
      "To: a@example.test\r\n"
      "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= and\r\n"
      " more\r\n"
      "Subject: second\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
      "\r\n"
      "--b1\r\n"
      "Content-Type: text/plain; charset=ISO-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n"
      "Sch=F6n=\r\n"
      " soft\r\n"
      "--b1\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"log.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "AAFiaW7/DQo=\r\n"
      "--b1--\r\n";
  ParsedMail mail = ParseMime(raw);
  EXPECT_EQ(mail.from, "J\xc3\xb6rg <j@example.test>");
  EXPECT_EQ(mail.to, "a@example.test");
  // The first of the two Subject headers wins and its folded line is joined with one space. The
  // literal is split because a hex escape takes every hex digit that follows, so "\x9f" would
  // swallow the "e".
  EXPECT_EQ(mail.subject,
            "Gr\xc3\xbc\xc3\x9f"
            "e and more");
  EXPECT_EQ(mail.headers.at("subject"), mail.subject);
  EXPECT_EQ(mail.headers.at("mime-version"), "1.0");
  EXPECT_EQ(mail.bodyText, "Sch\xc3\xb6n soft");  // the CRLF before "--b1" is the boundary's
  ASSERT_EQ(mail.attachments.size(), 1u);
  EXPECT_EQ(mail.attachments[0].filename, "log.bin");
  EXPECT_EQ(mail.attachments[0].contentType, "application/octet-stream");
  // Split for the same reason before the "b" of "bin"; the length of 8 keeps the leading NUL.
  EXPECT_EQ(mail.attachments[0].bytes, std::string("\0\x01"
                                                   "bin\xff\r\n",
                                                   8));
  EXPECT_TRUE(mail.defects.empty());
}

TEST(MimeParseTest, ReportsDefects) {
  // The header announces the boundary "b", but no "--b" line follows.
  ParsedMail mail =
      ParseMime("Subject: x\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\nno boundary here\r\n");
  EXPECT_FALSE(mail.defects.empty());
}

}  // namespace
