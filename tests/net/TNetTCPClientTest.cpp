/*
 * Checks connecting and disconnecting of the TCP client against loopback peers that follow a
 * script. A test makes a peer, aims the client at its port and connects with a limit, and the
 * result of Finish, empty on success, tells whether the peer saw what it expected. Together the
 * tests cover the kinds of limit, the failures and the reuse or replacement of the handler below
 * the client.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "net/NetExceptions.h"
#include "net/TNetIOHandlerSocket.h"
#include "net/TNetTCPClient.h"
#include "tests/net/ExpectFailure.h"
#include "tests/support/LoopbackPeer.h"

using namespace tesk;
using namespace tesk::test;

namespace {

const char* const kRefused = "Socket Error # 10061\r\nConnection refused.";

// Valid only while the client has a handler and that handler is a TNetIOHandlerSocket, because the
// cast is unchecked.
TNetSocketHandle& SocketOf(const TNetTCPClient& client) {
  return *static_cast<TNetIOHandlerSocket*>(client.IOHandler())->SocketHandle();
}

TEST(TNetTCPClient, ConnectsWithEveryKindOfLimit) {
  // Positive limits are milliseconds; -1 and 0 leave the limit to the system, and -2 means none.
  // The way of connecting must not show in the result.
  for (const int limit : {-1, 0, 1000, -2}) {
    SCOPED_TRACE(limit);
    LoopbackPeer peer({ExpectLine("NOOP"), ExpectClosed()});
    TNetTCPClient client;
    std::vector<std::string> status;
    // The handler collects the texts in order, so the comparison at the end also catches a
    // missing, repeated or misplaced status.
    client.OnStatus = [&](TNetComponent&, TNetStatus, const std::string& text) { status.push_back(text); };
    client.Host = "LOCALHOST";
    client.Port = peer.Port();
    client.Connect(limit);

    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(SocketOf(client).RemoteAddress, "127.0.0.1");
    EXPECT_EQ(SocketOf(client).RemotePort, peer.Port());
    EXPECT_EQ(SocketOf(client).IP, "127.0.0.1");
    // No local port was asked for, so the system picks one; it only has to be known after the
    // connect.
    EXPECT_NE(SocketOf(client).Port, 0);
    client.WriteLine("NOOP");
    client.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(status, (std::vector<std::string>{"Resolving hostname LOCALHOST.", "Connecting to 127.0.0.1.",
                                                "Connected.", "Disconnecting.", "Disconnected."}));
  }
}

TEST(TNetTCPClient, ConnectWhileConnectedChangesNothing) {
  LoopbackPeer peer({ExpectLine("NOOP"), ExpectClosed()});
  TNetTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = peer.Port();
  client.Connect(1000);
  // The second Connect must fail before it touches the socket: the NOOP sent afterwards still has
  // to reach the same peer.
  ExpectFailure<ENetAlreadyConnected>([&] { client.Connect(1000); }, "Already connected.");
  ASSERT_TRUE(client.Connected());
  client.WriteLine("NOOP");
  client.Disconnect();
  EXPECT_EQ(peer.Finish(), "");
}

// One way for a connect to fail, with the exact exception type and text it must give. A bound port
// range of 0 to 0 asks for no particular local port.
struct FailureCase {
  const char* name;
  std::string host;
  int port;
  int boundPortLow, boundPortHigh;
  int limit;
  const std::type_info& type;
  std::string message;
  bool waitsTheLimit;
};

// Every failed connect leaves the client closed and ready for the next Connect, which reuses
// the handler the first one made.
TEST(TNetTCPClient, FailedConnectClosesAndAllowsAnother) {
  FullBacklogListener unanswered;
  // Nothing listens on this port, so a connect to it is refused at once.
  const int closed = ClosedLoopbackPort();
  const FailureCase cases[] = {
      {"refused, system limit -1", "127.0.0.1", closed, 0, 0, -1, typeid(ENetSocketError), kRefused, false},
      {"refused, system limit 0", "127.0.0.1", closed, 0, 0, 0, typeid(ENetSocketError), kRefused, false},
      {"refused within a limit", "127.0.0.1", closed, 0, 0, 1000, typeid(ENetConnectException), kRefused, false},
      {"refused, no limit", "localhost", closed, 0, 0, -2, typeid(ENetConnectException), kRefused, false},
      {"no answer within the limit", "127.0.0.1", unanswered.Port(), 0, 0, 300, typeid(ENetConnectTimeout),
       "Connect timed out.", true},
      {"reversed local port range", "127.0.0.1", closed, 5000, 4000, 1000, typeid(ENetInvalidPortRange),
       "Invalid Port Range (5000 - 4000)", false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TNetTCPClient client;
    client.Host = c.host;
    client.Port = c.port;
    client.BoundPortLow = c.boundPortLow;
    client.BoundPortHigh = c.boundPortHigh;
    const auto start = std::chrono::steady_clock::now();
    try {
      client.Connect(c.limit);
      ADD_FAILURE() << "connected";
    } catch (const ENetException& e) {
      // typeid on the reference gives the dynamic type, so a derived or sibling class fails here
      // although the catch accepts it. A refusal is ENetSocketError under the system limits but
      // ENetConnectException with 1000 or -2.
      EXPECT_EQ(typeid(e), c.type) << typeid(e).name();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    if (c.waitsTheLimit) {
      // Only the lower bound is checked, since a busy machine may take longer.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.limit));
    }
    EXPECT_FALSE(client.Connected());
    // Remembered so that the second connect can be shown to use the same object.
    const TNetIOHandler* handler = client.IOHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_FALSE(handler->Connected()) << "the socket is closed after a failure";

    LoopbackPeer peer({ExpectLine("NOOP"), ExpectClosed()});
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    // Without this reset the reversed range of the last case would make the second connect fail as
    // well.
    client.BoundPortLow = client.BoundPortHigh = 0;
    client.Connect(1000);
    EXPECT_EQ(client.IOHandler(), handler);
    client.WriteLine("NOOP");
    client.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
  }
}

TEST(TNetTCPClient, AssignedHandlerIsKeptAndNagleCanBeTurnedOff) {
  for (const bool useNagle : {true, false}) {
    SCOPED_TRACE(useNagle);
    LoopbackPeer peer({ExpectClosed()});
    TNetTCPClient client;
    auto handler = std::make_unique<TNetIOHandlerSocket>();
    handler->UseNagle = useNagle;
    // Ownership moves to the client below; this pointer serves only to compare identity.
    const TNetIOHandlerSocket* assigned = handler.get();
    client.SetIOHandler(std::move(handler));
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    client.Connect(1000);

    int noDelay = -1;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(SocketOf(client).SocketValue(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    // TCP_NODELAY is the opposite of Nagle's algorithm: it must read as nonzero exactly when
    // UseNagle is false.
    EXPECT_EQ(noDelay != 0, !useNagle);
    client.Disconnect();
    // Disconnect must not release a handler that was assigned from outside.
    EXPECT_EQ(client.IOHandler(), assigned);
    EXPECT_EQ(peer.Finish(), "");
  }
}

}  // namespace
