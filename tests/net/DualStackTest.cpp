// IPv6 and dual-stack connects, name lookups that cannot hold a connect, and names that are not
// found, in a network and mount namespace of the test's own: its loopback only, its own
// /etc/hosts, nsswitch.conf and resolv.conf.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "net/NetExceptions.h"
#include "net/TNetConnectRace.h"
#include "net/TNetStack.h"
#include "net/TNetTCPClient.h"
#include "smtp/TNetSMTP.h"
#include "tests/net/ExpectFailure.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/Skip.h"

using namespace tesk;
using namespace tesk::test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

std::string& NotInPrivateNetwork() {
  static std::string reason = "the test environment did not run";
  return reason;
}

// Entered before any test starts a thread.
class PrivateNetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { NotInPrivateNetwork() = EnterPrivateNetwork(); }
};
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

constexpr int kLimitMs = 1000;
// RFC 8305, 5: the delay before the next address is tried.
constexpr milliseconds kAttemptDelay{250};
constexpr const char* kToIPv6 = "Connecting to ::1.";
constexpr const char* kToIPv4 = "Connecting to 127.0.0.1.";

class DualStack : public ::testing::Test {
 protected:
  void SetUp() override {
    TESK_SKIP_UNLESS(NotInPrivateNetwork().empty(), "no private network namespace: " << NotInPrivateNetwork());
    ReplaceSystemFile("/etc/nsswitch.conf", "hosts: files dns\n");
    ReplaceSystemFile("/etc/hosts",
                      "127.0.0.1 localhost\n"
                      "::1 mx6.test\n"
                      "127.0.0.1 dual.test\n"
                      "::1 dual.test\n");
    // A name server that answers nothing; a lookup it holds would wait 30 s without a bound.
    ReplaceSystemFile("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  }

  // The client's "Connecting to" lines, and when the first was reported.
  void Watch(TNetTCPClient& client) {
    client.OnStatus = [this](TNetComponent&, TNetStatus status, const std::string& text) {
      if (status != TNetStatus::hsConnecting) return;
      if (attempts.empty()) firstAttempt = Clock::now();
      attempts.push_back(text);
    };
  }

  std::vector<std::string> attempts;
  Clock::time_point firstAttempt;
};

TEST(InterleaveFamilies, AlternatesFromTheFirstAddresssFamily) {
  EXPECT_EQ(InterleaveFamilies({"2001:db8::1", "2001:db8::2", "192.0.2.1", "192.0.2.2", "192.0.2.3"}),
            (std::vector<std::string>{"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2", "192.0.2.3"}));
  EXPECT_EQ(InterleaveFamilies({"192.0.2.1", "192.0.2.2", "2001:db8::1"}),
            (std::vector<std::string>{"192.0.2.1", "2001:db8::1", "192.0.2.2"}));
  EXPECT_EQ(InterleaveFamilies({"::1"}), (std::vector<std::string>{"::1"}));
}

TEST_F(DualStack, AServerOnIPv6LoopbackOnlyIsReachedByAddressAndByName) {
  for (const char* host : {"::1", "mx6.test"}) {
    SCOPED_TRACE(host);
    LoopbackPeer peer({{ExpectLine("NOOP"), ExpectClosed()}}, std::chrono::seconds(10), {.ipv6 = true});
    TNetTCPClient client;
    client.Host = host;
    client.Port = peer.Port();
    client.Connect(kLimitMs);
    EXPECT_EQ(client.PeerAddress(), "::1");
    EXPECT_EQ(client.LocalAddress(), "::1");
    client.WriteLine("NOOP");
    client.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
  }
}

// dual.test is ::1 and 127.0.0.1; the resolver puts ::1 first (RFC 6724). The server listens
// on one of them; the other refuses at once, or swallows the connect as a broken route does.
TEST_F(DualStack, ANameOfBothFamiliesReachesTheFamilyThatListens) {
  struct Case {
    const char* name;
    bool serverOnIPv6;
    bool otherSwallows;
    std::vector<std::string> attempts;
  } const cases[] = {
      {"server on ::1", true, false, {kToIPv6}},
      {"server on 127.0.0.1, ::1 refuses", false, false, {kToIPv6, kToIPv4}},
      {"server on 127.0.0.1, ::1 swallows", false, true, {kToIPv6, kToIPv4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attempts.clear();
    LoopbackPeer peer({{ExpectLine("NOOP"), ExpectClosed()}}, std::chrono::seconds(10),
                      {.ipv6 = c.serverOnIPv6, .port = PortFreeOnBothFamilies()});
    std::optional<FullBacklogListener> swallower;
    if (c.otherSwallows) swallower.emplace(LoopbackEndpoint{.ipv6 = !c.serverOnIPv6, .port = peer.Port()});
    TNetTCPClient client;
    Watch(client);
    client.Host = "dual.test";
    client.Port = peer.Port();
    client.Connect(kLimitMs);
    const auto took = Clock::now() - firstAttempt;
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(client.PeerAddress(), c.serverOnIPv6 ? "::1" : "127.0.0.1");
    // A refusal hands over at once; a swallowed attempt costs the delay, not the limit.
    if (c.otherSwallows) {
      EXPECT_GE(took, kAttemptDelay - milliseconds(5));
      EXPECT_LT(took, milliseconds(kLimitMs));
    } else {
      EXPECT_LT(took, kAttemptDelay);
    }
    client.WriteLine("NOOP");
    client.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
  }
}

TEST_F(DualStack, TheLimitCoversTheWholeRace) {
  FullBacklogListener swallowsIPv6({.ipv6 = true, .port = PortFreeOnBothFamilies()});
  FullBacklogListener swallowsIPv4({.ipv6 = false, .port = swallowsIPv6.Port()});
  TNetTCPClient client;
  Watch(client);
  client.Host = "dual.test";
  client.Port = swallowsIPv6.Port();
  ExpectFailure<ENetConnectTimeout>([&] { client.Connect(kLimitMs); }, "Connect timed out.");
  const auto took = Clock::now() - firstAttempt;
  EXPECT_EQ(attempts, (std::vector<std::string>{kToIPv6, kToIPv4}));
  EXPECT_GE(took, milliseconds(kLimitMs - 50));
  EXPECT_LT(took, milliseconds(kLimitMs + 500));
  EXPECT_FALSE(client.Connected());
}

TEST_F(DualStack, EveryAddressRefusingIsTheRefusal) {
  const std::uint16_t port = ClosedLoopbackPort();
  TNetTCPClient client;
  client.Host = "dual.test";
  client.Port = port;
  ExpectFailure<ENetConnectException>([&] { client.Connect(kLimitMs); }, "Socket Error # 10061\r\nConnection refused.");
}

// The lookup is bounded by the connect limit, and the child process that made it is gone
// when the connect ends: this test process has no child left to reap.
TEST_F(DualStack, AResolverThatNeverAnswersEndsTheConnectAtTheLimit) {
  SilentNameServer silent;
  TNetTCPClient client;
  client.Host = "silent.test";
  client.Port = 25;
  const auto start = Clock::now();
  ExpectFailure<ENetNoAddressWithin>([&] { client.Connect(kLimitMs); }, "no address for silent.test within 1 s");
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(kLimitMs - 50));
  EXPECT_LT(took, milliseconds(kLimitMs + 1000));
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(client.Connected());
}

// RFC 5321, 4.1.3: an IPv6 end of the connection greets as [IPv6:...] when no name is known.
TEST_F(DualStack, GreetsWithTheIPv6AddressLiteralWhenNoNameIsKnown) {
  LoopbackPeer peer({Transcript("S: 220 ready\n"
                                "C: EHLO [IPv6:::1]\n"
                                "S: 250 hello\n"
                                "C: QUIT\n"
                                "S: 221 bye\n")},
                    std::chrono::seconds(10), {.ipv6 = true});
  TNetSMTP smtp;
  smtp.Host = "mx6.test";
  smtp.Port = peer.Port();
  smtp.ReadTimeout = 5000;
  smtp.MachineNames = {[] { return std::string("vm"); }, [](const std::string&) { return std::string(); }};
  smtp.Connect(kLimitMs);
  EXPECT_EQ(smtp.HeloNameInUse(), "[IPv6:::1]");
  smtp.Disconnect();
  EXPECT_EQ(peer.Finish(), "");
}

// Names come from the files alone, so a name they lack is "not found" on any machine, with or
// without a network: no name server is asked (one that cannot be reached would be "try again").
class UnknownHost : public ::testing::Test {
 protected:
  void SetUp() override {
    TESK_SKIP_UNLESS(NotInPrivateNetwork().empty(), "no private network namespace: " << NotInPrivateNetwork());
    ReplaceSystemFile("/etc/nsswitch.conf", "hosts: files\n");
    ReplaceSystemFile("/etc/hosts", "127.0.0.1 localhost\n::1 localhost\n");
    ReplaceSystemFile("/etc/resolv.conf", "nameserver 127.0.0.1\n");
  }
};

TEST_F(UnknownHost, TNetTCPClientFailsBeforeConnecting) {
  TNetTCPClient client;
  std::vector<std::string> attempts;
  client.OnStatus = [&](TNetComponent&, TNetStatus status, const std::string& text) {
    if (status == TNetStatus::hsConnecting) attempts.push_back(text);
  };
  client.Host = "no-such-host.invalid";
  client.Port = 25;
  try {
    client.Connect(1000);
    FAIL() << "connected to a name under .invalid";
  } catch (const ENetSocketError& e) {
    EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
  }
  EXPECT_EQ(attempts, std::vector<std::string>{});
  EXPECT_FALSE(client.Connected());
}

TEST_F(UnknownHost, ResolveHostAddressIsHostNotFound) {
  try {
    SharedStack().ResolveHostAddress("no-such-host.invalid");
    FAIL() << "resolved a name under .invalid";
  } catch (const ENetSocketError& e) {
    EXPECT_EQ(e.SocketErrorNumber, 11001);
    EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
  }
}

}  // namespace
