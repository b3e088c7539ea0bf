// The built program pushing on its own (no mail address set), across two runs: a server that
// asks for later, then takes the push, once.
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "tests/support/HttpsPeer.h"

namespace tesk::test {
namespace {

class PushRun : public ProgramFixture {};

TEST_F(PushRun, APushThatMustWaitGoesOutAtTheNextRunOnce) {
  HttpsPeer peer({{}, {}, {"503:busy", "200"}});
  // The webhook's only path segment may be its token: masked.
  const std::string name = "json 127.0.0.1:" + std::to_string(peer.Port()) + "/***";
  WriteSettings(ClosedLoopbackPort(),
                "PushTo=json://127.0.0.1:" + std::to_string(peer.Port()) + "/hook\nEmailTo=\nSMSTo=\nSMSTo2=\n");
  const ProgramResult busy = Run();
  EXPECT_EQ(busy.status, 75);  // the push waits
  EXPECT_EQ(Lines(busy.err),
            (std::vector<std::string>{"ERROR: push to " + name + ": HTTP 503: busy",
                                      "Queued for the next run: push to " + name + " (HTTP 503: busy)"}));
  ASSERT_EQ(Queued().size(), 1u);
  EXPECT_EQ(Queued()[0].Field("Kind"), "push");

  const ProgramResult later = Run();
  EXPECT_EQ(later.status, 0) << later.err;
  ASSERT_EQ(Lines(later.err).size(), 1u);
  EXPECT_TRUE(Lines(later.err)[0].starts_with("Sent queued push of ")) << later.err;
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(Run().status, 0);

  const std::vector<HttpRequestRecord> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u) << "sent once more, and only once";
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_NE(requests[0].body.find("\"message\":\"Disk full on volume D\",\"priority\":\"high\""), std::string::npos)
      << requests[0].body;
}

}  // namespace
}  // namespace tesk::test
