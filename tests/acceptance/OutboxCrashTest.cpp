// A run killed (SIGKILL: the OOM killer, a shutdown, `systemctl kill`) while it sends: no alert
// is lost, and only a mail the server had already taken when the run died may go twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "tests/support/SmtpCaptureServer.h"

using namespace tesk::test;

namespace {

class OutboxCrash : public ProgramFixture {};

const std::string kUpToMail = "S: 220 peer ready\nC: EHLO *\nS: 250 peer\nC: RSET\nS: 250 ok\n";

struct KillCase {
  const char* name;
  std::vector<PeerScript> sessions;  // the last one holds: the run is killed while it waits
  std::size_t taken;                 // queued mails the server took (250) before the kill
  bool mayRepeat;                    // the last of them was taken as the run was killed: it may go again
};

// Three queued mails (two SMS mails and the alert), the run killed at one point of sending
// them, then a run with a healthy server.
TEST_F(OutboxCrash, KilledFlushLosesNoQueuedMail) {
  const KillCase cases[] = {
      {"before the greeting", {{Hold()}}, 0, false},
      {"waiting for the reply to MAIL",
       {Steps({Transcript(kUpToMail + "C: MAIL FROM:<tesk@example.com>"), {Hold()}})},
       0,
       false},
      {"with the content unread", {Steps({Transcript(UpToData({"sms1@example.com"})), {Hold()}})}, 0, false},
      {"after the content, before the reply",
       {Steps({Transcript(UpToData({"sms1@example.com"})), {ReadData(), Hold()}})},
       0,
       false},
      {"after the reply, before the mail leaves the outbox",
       {Steps({Transcript(UpToData({"sms1@example.com"})), {ReadData(), SendLine("250 2.0.0 queued"), Hold()}})},
       1,
       true},
      {"at the second mail",
       {MailDialogue({"sms1@example.com"}, "250 queued"),
        Steps({Transcript(UpToData({"sms2@example.com"})), {ReadData(), Hold()}})},
       1,
       false},
  };
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(outbox);
    WriteSettings(ClosedLoopbackPort());
    ASSERT_EQ(Run().status, 75);
    const std::vector<QueuedMail> queued = Queued();
    ASSERT_EQ(queued.size(), 3u);
    std::map<std::string, int> delivered;  // message -> times
    {
      LoopbackPeer peer(c.sessions, std::chrono::seconds(20));
      WriteSettings(peer.Port());
      SetSetting("LastMessageTime", std::to_string(latest));
      const std::unique_ptr<StartedRun> run = Start();
      ASSERT_TRUE(peer.WaitUntilHolding());
      const ProgramResult killed = run->Kill();
      EXPECT_EQ(killed.status, -1);
      EXPECT_EQ(peer.Finish(), "");
      for (std::size_t i = 0; i < c.taken; ++i) ++delivered[queued[i].message];
    }
    SmtpCaptureServer server;
    WriteSettings(server.Port());
    SetSetting("LastMessageTime", std::to_string(latest));
    const ProgramResult healthy = Run();
    EXPECT_EQ(healthy.status, 0) << healthy.err;
    std::size_t sent = 0;
    for (const std::string& line : Lines(healthy.err)) sent += line.starts_with("Sent queued mail of ") ? 1 : 0;
    const std::vector<CapturedMail> mails = server.WaitForMails(sent);
    ASSERT_EQ(mails.size(), sent);
    for (const CapturedMail& mail : mails) ++delivered[mail.data];
    EXPECT_EQ(delivered.size(), 3u) << "the queued mails and nothing else";
    for (std::size_t i = 0; i < queued.size(); ++i) {
      SCOPED_TRACE(queued[i].Recipients()[0]);
      const int times = delivered[queued[i].message];
      if (c.mayRepeat && i + 1 == c.taken) {
        EXPECT_GE(times, 1);
        EXPECT_LE(times, 2);
      } else {
        EXPECT_EQ(times, 1);
      }
    }
    EXPECT_EQ(Queued().size(), 0u);
    EXPECT_EQ(Failed().size(), 0u);
    // A run killed while it took a sent mail off the queue may leave its message without the
    // envelope: debris, which a later listing clears once it is a minute old.
    for (const std::string& name : OutboxNames()) EXPECT_TRUE(c.mayRepeat && name.ends_with(".eml")) << name;
  }
}

// The run's own alert, killed while the server has it and has not answered: the next run
// still sends it, as it would have been sent.
TEST_F(OutboxCrash, KilledWhileSendingItsOwnAlertLosesNoAlert) {
  LoopbackPeer peer(Steps({Transcript(UpToData({"ops@example.com"})), {ReadData(), Hold()}}));
  WriteSettings(peer.Port(), "MinPriSMS=9\n");
  const std::unique_ptr<StartedRun> run = Start();
  ASSERT_TRUE(peer.WaitUntilHolding());
  run->Kill();
  EXPECT_EQ(peer.Finish(), "");

  const std::int64_t saved = LastMessageTime();
  SmtpCaptureServer server;
  WriteSettings(server.Port(), "MinPriSMS=9\n");
  SetSetting("LastMessageTime", std::to_string(saved));
  const ProgramResult next = Run();
  EXPECT_EQ(next.status, 0) << next.err;
  const std::vector<CapturedMail> mails = server.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u) << "the alert the killed run did not get out";
  EXPECT_NE(mails[0].data.find("Disk full on volume D"), std::string::npos);
  EXPECT_EQ(LastMessageTime(), latest);
}

}  // namespace
