#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/NetExceptions.h"
#include "net/TNetTCPClient.h"
#include "net/TNetTCPConnection.h"
#include "net/TNetTCPStream.h"
#include "tests/net/ExpectFailure.h"
#include "tests/support/LoopbackPeer.h"

using namespace tesk;
using namespace tesk::test;

namespace {

const char* const kClosed = "Connection Closed Gracefully.";

class ConnectionTest : public ::testing::Test {
 protected:
  void ConnectToPeer(std::vector<PeerStep> steps) {
    Peer = std::make_unique<LoopbackPeer>(std::move(steps));
    Client.Host = "127.0.0.1";
    Client.Port = Peer->Port();
    // A read that hangs would be a fault; no test waits this long for data.
    Client.ReadTimeout = 5000;
    Client.Connect(1000);
  }

  // Declared first so that the client closes its side before the peer goes.
  std::unique_ptr<LoopbackPeer> Peer;
  TNetTCPClient Client;
};

struct LineCase {
  const char* name;
  PeerStep send;
  std::vector<std::string> lines;
};

// RFC 5321, 2.3.8: lines end in CR LF; a bare LF is accepted as well. Only the one CR right
// before the LF is part of the terminator.
TEST_F(ConnectionTest, ReadLineSplitsAtLineEnds) {
  const LineCase cases[] = {
      {"LF", Send("one\ntwo\n"), {"one", "two"}},
      {"CR LF", Send("one\r\ntwo\r\n"), {"one", "two"}},
      {"CR CR LF keeps one CR", Send("abc\r\r\n"), {"abc\r"}},
      {"lone CR inside a line", Send("a\rb\r\n"), {"a\rb"}},
      {"empty lines", Send("\r\n\n"), {"", ""}},
      {"one byte per receive", SendByteByByte("250 OK\r\n"), {"250 OK"}},
      {"8-bit and NUL bytes", Send(std::string("\xe4\x00\xff\r\n", 5)), {std::string("\xe4\x00\xff", 3)}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectToPeer({c.send});
    for (const std::string& expected : c.lines) {
      EXPECT_EQ(Client.ReadLine(), expected);
      EXPECT_FALSE(Client.LineWasSplit());
    }
    EXPECT_TRUE(Client.InputQueue().Empty());
    EXPECT_EQ(Client.InputQueue().ReadOffset(), 0u);
    // The peer's script has ended and it has closed its side.
    ExpectFailure<ENetConnClosedGracefully>([&] { Client.ReadLine(); }, kClosed);
    EXPECT_FALSE(Client.Connected());
    EXPECT_EQ(Peer->Finish(), "");
    Client.Disconnect();
  }
}

struct MaxLineCase {
  const char* name;
  std::string bytes;  // sent by the peer, which then closes
  TNetMaxLineAction action;
  std::vector<std::string> lines;  // read before the failure, if any
  bool raises;                     // the next ReadLine raises "Max line length exceeded."
};

TEST_F(ConnectionTest, ReadLineHonoursMaxLineLength) {
  const std::string full(16384, 'x');
  const MaxLineCase cases[] = {
      {"16384 bytes and LF", full + "\n", TNetMaxLineAction::maException, {full}, false},
      // The CR before the LF counts towards the limit.
      {"16384 bytes and CR LF", full + "\r\n", TNetMaxLineAction::maException, {}, true},
      {"16385 bytes", full + "y\n", TNetMaxLineAction::maException, {}, true},
      {"16385 bytes split", full + "y\r\n", TNetMaxLineAction::maSplit, {full, "y"}, false},
      {"16384 bytes and CR LF split", full + "\r\n", TNetMaxLineAction::maSplit, {full, ""}, false},
  };
  for (const MaxLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectToPeer({Send(c.bytes)});
    Client.MaxLineAction = c.action;
    for (const std::string& expected : c.lines) EXPECT_EQ(Client.ReadLine(), expected);
    if (c.raises) {
      ExpectFailure<ENetReadLnMaxLineLengthExceeded>([&] { Client.ReadLine(); }, "Max line length exceeded.");
      // Nothing was consumed: split reading gets the whole line back.
      Client.MaxLineAction = TNetMaxLineAction::maSplit;
      EXPECT_EQ(Client.ReadLine(), full);
      EXPECT_TRUE(Client.LineWasSplit());
    }
    Client.Disconnect();
  }
}

TEST_F(ConnectionTest, OverlongLineWithoutTerminatorFailsWithoutWaitingForMore) {
  ConnectToPeer({Send(std::string(16385, 'x')), StaySilent()});
  ExpectFailure<ENetReadLnMaxLineLengthExceeded>([&] { Client.ReadLine(); }, "Max line length exceeded.");
  Client.MaxLineAction = TNetMaxLineAction::maSplit;
  EXPECT_EQ(Client.ReadLine(), std::string(16384, 'x'));
  EXPECT_TRUE(Client.LineWasSplit());
  EXPECT_TRUE(Client.Connected());
}

TEST_F(ConnectionTest, BytesQueuedBeforeACloseStayReadable) {
  ConnectToPeer({Send("250 OK\r\n"), Close()});
  EXPECT_EQ(Client.ReadLine(), "250 OK");
  ExpectFailure<ENetConnClosedGracefully>([&] { Client.ReadLine(); }, kClosed);
}

TEST_F(ConnectionTest, PartialLineBeforeACloseIsNeverReturned) {
  ConnectToPeer({Send("250 O"), Close()});
  EXPECT_EQ(Client.ReadLine(), "");
  EXPECT_TRUE(Client.LineNotRead());
  ExpectFailure<ENetConnClosedGracefully>([&] { Client.ReadLine(); }, kClosed);
}

TEST_F(ConnectionTest, ReadTimeoutLeavesTheConnectionOpen) {
  ConnectToPeer({Send("25"), StaySilent()});
  Client.ReadTimeout = 100;
  ExpectFailure<ENetReadTimeout>([&] { Client.ReadLine(); }, "Read Timeout");
  EXPECT_TRUE(Client.Connected());
  // An explicit limit that passes gives an empty line instead of the failure.
  EXPECT_EQ(Client.ReadLine("\n", 50), "");
  EXPECT_TRUE(Client.LineNotRead());
  EXPECT_EQ(Client.InputQueue().View(), "25");
}

TEST_F(ConnectionTest, ReadBytesTakesExactCounts) {
  ConnectToPeer({SendByteByByte("abcdef")});
  TNetTCPStream stream(Client);
  EXPECT_EQ(Client.ReadBytes(4), "abcd");
  EXPECT_EQ(stream.Read(2), "ef");
  ExpectFailure<ENetConnClosedGracefully>([&] { Client.ReadBytes(1); }, kClosed);
}

TEST_F(ConnectionTest, WritesReachThePeerInOrderUnchanged) {
  ConnectToPeer({ExpectLine("EHLO x"), ExpectLine(""), ExpectLine(".dot"), ExpectClosed()});
  Client.WriteLine("EHLO x");
  Client.WriteText("");
  Client.WriteLine("");
  TNetTCPStream stream(Client);
  stream.Write(".do");
  Client.WriteLines({"t", "last"});
  Client.WriteText("raw\n");
  Client.WriteBytes("\0\x01", 2);
  Client.Disconnect();
  EXPECT_EQ(Peer->Finish(), "");
  EXPECT_EQ(Peer->Received(), std::string("EHLO x\r\n\r\n.dot\r\nlast\r\nraw\n\0\x01", 28));
}

TEST(Connection, WritingWithoutAConnectionFails) {
  TNetTCPConnection connection;
  connection.WriteText("");  // an empty write does not even check
  ExpectFailure<ENetNotConnected>([&] { connection.WriteLine("x"); }, "Not Connected");
  ExpectFailure<ENetNotConnected>([&] { connection.ReadLine(); }, "Not Connected");
}

TEST_F(ConnectionTest, DisconnectReleasesTheHandlerItMade) {
  ConnectToPeer({ExpectClosed()});
  int disconnects = 0;
  Client.OnDisconnected = [&](TNetTCPConnection&) { ++disconnects; };
  Client.Disconnect();
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(Client.Connected());
  EXPECT_EQ(Client.IOHandler(), nullptr);
  ExpectFailure<ENetNotConnected>([&] { Client.WriteLine("QUIT"); }, "Not Connected");
  EXPECT_EQ(Peer->Finish(), "");
}

// A peer that resets: the send that meets the reset releases the socket and reports it.
TEST_F(ConnectionTest, ResetDuringASendReleasesTheSocket) {
  ConnectToPeer({ExpectLine("MAIL FROM:<a@b>"), Reset()});
  Client.WriteLine("MAIL FROM:<a@b>");
  Client.Flush();
  ASSERT_TRUE(Client.IOHandler()->WaitReadable(5000));
  ExpectFailure<ENetSocketError>(
      [&] {
        Client.WriteLine("RCPT TO:<c@d>");
        Client.Flush();
      },
      "Socket Error # 10054\r\nConnection reset by peer.");
  EXPECT_FALSE(Client.Connected());
}

// Once a read has taken the reset, a send meets a socket the peer has gone from; that must
// raise the socket error, not end the process with a signal.
TEST_F(ConnectionTest, SendAfterAResetReadRaisesInsteadOfSignalling) {
  // The peer resets only after a line from us, so the connect itself cannot meet the reset.
  ConnectToPeer({ExpectLine("HELLO"), Reset()});
  Client.WriteLine("HELLO");
  ExpectFailure<ENetSocketError>([&] { Client.ReadLine(); }, "Socket Error # 10054\r\nConnection reset by peer.");
  EXPECT_TRUE(Client.Connected()) << "a failed receive leaves the socket as it was";
  ExpectFailure<ENetSocketError>(
      [&] {
        Client.WriteLine("QUIT");
        Client.Flush();
      },
      "Socket Error # 10058\r\nCannot send or receive after socket is closed.");
  EXPECT_FALSE(Client.Connected());
}

}  // namespace
