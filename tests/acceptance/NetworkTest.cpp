// The built program on every kind of network, each test in a network and mount namespace of its
// own (its loopback only, its own /etc/hosts and resolv.conf): a server on IPv6 only, a name of
// both families, and a name server that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/Skip.h"

using namespace tesk::test;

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

class Network : public ProgramFixture {
 protected:
  void SetUp() override {
    TESK_SKIP_UNLESS(NotInPrivateNetwork().empty(), "no private network namespace: " << NotInPrivateNetwork());
    ReplaceSystemFile("/etc/nsswitch.conf", "hosts: files dns\n");
    ReplaceSystemFile("/etc/hosts",
                      "127.0.0.1 localhost\n"
                      "::1 mx6.test\n"
                      "127.0.0.1 dual.test\n"
                      "::1 dual.test\n");
    // Not even this machine's own name has an answer: a lookup held without a bound would take 30 s.
    ReplaceSystemFile("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  }

  // One alert mail (no SMS mails) through EmailHost `host`, to a scripted server.
  ProgramResult SendAlertVia(const std::string& host, LoopbackPeer& peer) {
    WriteSettings(peer.Port(), "MinPriSMS=9\nEmailHost=" + host + "\n");
    return Run();
  }
};

TEST_F(Network, AServerOnIPv6OnlyIsReachedByBracketedAddressAndByName) {
  for (const char* host : {"[::1]", "mx6.test"}) {
    SCOPED_TRACE(host);
    LoopbackPeer peer({MailDialogue({"ops@example.com"}, "250 taken")}, std::chrono::seconds(20), {.ipv6 = true});
    const ProgramResult run = SendAlertVia(std::string(host) + ":" + std::to_string(peer.Port()), peer);
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Queued().empty());
  }
}

// dual.test is ::1 and 127.0.0.1; the server listens on one of them, the other refuses.
TEST_F(Network, ANameOfBothFamiliesSendsThroughTheOneThatListens) {
  for (const bool serverOnIPv6 : {true, false}) {
    SCOPED_TRACE(serverOnIPv6 ? "server on ::1" : "server on 127.0.0.1");
    LoopbackPeer peer({MailDialogue({"ops@example.com"}, "250 taken")}, std::chrono::seconds(20),
                      {.ipv6 = serverOnIPv6});
    const ProgramResult run = SendAlertVia("dual.test:" + std::to_string(peer.Port()), peer);
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Queued().empty());
  }
}

// The lookups of the server's name and of this machine's own end at their limit, and the mail
// waits in the outbox for the next run.
TEST_F(Network, ANameServerThatNeverAnswersLeavesTheMailWaiting) {
  SilentNameServer silent;
  WriteSettings(25, "MinPriSMS=9\nEmailHost=silent.test\n");
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult run = Run();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("ERROR: no address for silent.test within 1 s\n"), std::string::npos) << run.err;
  const std::vector<QueuedMail> queued = Queued();
  ASSERT_EQ(queued.size(), 1u) << run.err;
  EXPECT_EQ(queued[0].Field("Last-Error"), "no address for silent.test within 1 s");
}

}  // namespace
