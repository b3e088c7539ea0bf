// Every wait of a connection ends: a read within ReadTimeout however the bytes trickle in, a
// send within ReadTimeout of the peer's last taking data, and everything by the deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/NetExceptions.h"
#include "net/TNetIOHandlerTLS.h"
#include "net/TNetTCPClient.h"
#include "tests/net/ExpectFailure.h"
#include "tests/support/LoopbackPeer.h"

using namespace tesk;
using namespace tesk::test;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a limit may be overrun by: scheduling on a busy machine, not the kind of overrun that
// restarting the clock with every byte gives.
constexpr milliseconds kSlack{1000};

class TimeLimits : public ::testing::Test {
 protected:
  void ConnectToPeer(std::vector<PeerStep> steps, int readTimeoutMs) {
    Peer = std::make_unique<LoopbackPeer>(std::move(steps));
    Client.Host = "127.0.0.1";
    Client.Port = Peer->Port();
    Client.ReadTimeout = readTimeoutMs;
    Client.SetDeadline(0);
    Client.Connect(1000);
  }

  // Runs `action`, expects E with `message`, and returns how long it took.
  template <typename E, typename Action>
  milliseconds Failing(Action&& action, const std::string& message) {
    const auto start = Clock::now();
    ExpectFailure<E>(action, message);
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  }

  // More than the kernel buffers of both ends hold, so that a peer that stops reading stalls it.
  static std::string BigBlock() { return std::string(16 << 20, 'x'); }

  // Declared first so that the client closes its side before the peer goes.
  std::unique_ptr<LoopbackPeer> Peer;
  TNetTCPClient Client;
};

TEST_F(TimeLimits, ALineMustArriveWholeWithinReadTimeout) {
  // Every byte comes well within the limit; the line as a whole does not.
  ConnectToPeer({Trickle("250 OK\r\n", milliseconds(150))}, 400);
  const milliseconds took = Failing<ENetReadTimeout>([&] { Client.ReadLine(); }, "Read Timeout");
  EXPECT_LT(took, milliseconds(400) + kSlack);
  EXPECT_TRUE(Client.Connected()) << "a read that timed out leaves the connection open";
}

TEST_F(TimeLimits, AReadWindowHoldsSeveralLinesToOneLimit) {
  const std::string lines = "ab\r\nab\r\nab\r\n";
  {
    SCOPED_TRACE("each line on its own is within ReadTimeout");
    ConnectToPeer({Trickle(lines, milliseconds(30))}, 5000);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Client.ReadLine(), "ab");
    Client.Disconnect();
  }
  {
    SCOPED_TRACE("the three together are not within the window");
    ConnectToPeer({Trickle(lines, milliseconds(30))}, 5000);
    const TNetTCPConnection::TReadWindow window(Client, 150);
    const milliseconds took = Failing<ENetReadTimeout>(
        [&] {
          for (int i = 0; i < 3; ++i) Client.ReadLine();
        },
        "Read Timeout");
    EXPECT_LT(took, milliseconds(150) + kSlack);
  }
}

TEST_F(TimeLimits, ASendThePeerDoesNotTakeEndsAfterReadTimeout) {
  const std::string block = BigBlock();
  ConnectToPeer({StopReading()}, 500);
  const milliseconds took =
      Failing<ENetWriteTimeout>([&] { Client.WriteBytes(block.data(), block.size()); }, "Write Timeout");
  EXPECT_LT(took, milliseconds(500) + kSlack);
  EXPECT_FALSE(Client.Connected()) << "a half-sent stream cannot go on";
}

TEST_F(TimeLimits, TheDeadlineEndsEveryKindOfWait) {
  {
    SCOPED_TRACE("a read that ReadTimeout would let go on");
    ConnectToPeer({StaySilent()}, 5000);
    Client.SetDeadline(300);
    const milliseconds took = Failing<ENetDeadlinePassed>([&] { Client.ReadLine(); }, "Time limit of 0.3 s passed.");
    EXPECT_LT(took, milliseconds(300) + kSlack);
    EXPECT_FALSE(Client.Connected()) << "the deadline closes the connection";
  }
  {
    SCOPED_TRACE("a stalled send, with the limit extended");
    const std::string block = BigBlock();
    ConnectToPeer({StopReading()}, 5000);
    const auto start = Clock::now();
    Client.SetDeadline(200);
    Client.ExtendDeadline(300);
    EXPECT_EQ(Client.DeadlineLength(), 500);
    Failing<ENetDeadlinePassed>([&] { Client.WriteBytes(block.data(), block.size()); }, "Time limit of 0.5 s passed.");
    EXPECT_GE(Clock::now() - start, milliseconds(500)) << "the extension counts";
    EXPECT_FALSE(Client.Connected());
  }
  {
    SCOPED_TRACE("a connect that gets no answer, with the system's own limit");
    FullBacklogListener unanswered;
    TNetTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = unanswered.Port();
    client.SetDeadline(300);
    const auto start = Clock::now();
    ExpectFailure<ENetDeadlinePassed>([&] { client.Connect(-1); }, "Time limit of 0.3 s passed.");
    EXPECT_LT(Clock::now() - start, milliseconds(300) + kSlack);
    EXPECT_FALSE(client.Connected());
  }
  {
    SCOPED_TRACE("a TLS handshake with a peer that never answers");
    ConnectToPeer({StaySilent()}, 5000);
    Client.SetDeadline(300);
    const milliseconds took = Failing<ENetDeadlinePassed>(
        [&] {
          Client.StartTLS({"localhost", true});
        },
        "Time limit of 0.3 s passed.");
    EXPECT_LT(took, milliseconds(300) + kSlack);
    EXPECT_FALSE(Client.Connected());
  }
  {
    SCOPED_TRACE("without a deadline nothing changes");
    ConnectToPeer({SendLine("250 OK"), StaySilent()}, 5000);
    Client.SetDeadline(0);
    EXPECT_EQ(Client.DeadlineLength(), 0);
    EXPECT_EQ(Client.ReadLine(), "250 OK");
  }
}

}  // namespace
