#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempDir.h"

using namespace tesk::test;
using namespace std::chrono_literals;

namespace {

// A plain blocking client socket on 127.0.0.1 with a receive/send timeout, so no test can hang.
class Client {
 public:
  explicit Client(std::uint16_t port, int timeoutMs = 5000) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connectError_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                        ? 0
                        : errno;
  }
  ~Client() { Close(); }

  int ConnectError() const { return connectError_; }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // One line including its CRLF; "" on EOF or timeout.
  std::string ReadLine() {
    std::string line;
    char c;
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
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) bytes.append(buffer, n);
    return bytes;
  }
  friend int Fd(const Client& client) { return client.fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int connectError_ = 0;
};

TEST(TempDirTest, WritesReadsAndRemovesItsFiles) {
  std::string path;
  {
    TempDir dir;
    path = dir.Path();
    EXPECT_NE(path.back(), '/');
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
  client.Send("Subject: x\r\n\r\n..dot\r\nlast\n.\r\n");
  EXPECT_EQ(client.ReadLine(), "250 queued\r\n");
  client.Close();

  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(peer.DataLines(), (std::vector<std::string>{"Subject: x", "", "..dot", "last"}));
  EXPECT_EQ(peer.ReceivedLines(),
            (std::vector<std::string>{"EHLO 127.0.0.1", "DATA", "Subject: x", "", "..dot", "last",
                                      "."}));
}

TEST(LoopbackPeerTest, FinishReportsTheFirstMismatchAndTheUnusedSteps) {
  LoopbackPeer peer(Transcript("S: 220 ready\nC: EHLO *\nS: 250 ok\nC: QUIT\n"));
  Client client(peer.Port());
  EXPECT_EQ(client.ReadLine(), "220 ready\r\n");
  client.Send("HELO me\r\n");
  // After a mismatch the peer ends its side, so the client sees EOF instead of waiting.
  EXPECT_EQ(client.ReadAll(), "");
  std::string report = peer.Finish();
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
    EXPECT_EQ(::recv(Fd(client), &c, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_EQ(peer.Finish(), "");
  }
}

TEST(LoopbackPeerTest, TranscriptRejectsLinesWithoutADirection) {
  EXPECT_THROW(Transcript("S: 220 ok\nEHLO x\n"), std::invalid_argument);
  EXPECT_EQ(Transcript("\n  C: A*\r\n\nS:\n").size(), 2u);
}

TEST(LoopbackPortsTest, FullBacklogGetsNoAnswerAndClosedPortRefuses) {
  FullBacklogListener full;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(full.Port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), -1);
  EXPECT_EQ(errno, EINPROGRESS);
  pollfd pending{fd, POLLOUT, 0};
  EXPECT_EQ(::poll(&pending, 1, 300), 0);
  ::close(fd);

  Client refused(ClosedLoopbackPort());
  EXPECT_EQ(refused.ConnectError(), ECONNREFUSED);
}

}  // namespace
