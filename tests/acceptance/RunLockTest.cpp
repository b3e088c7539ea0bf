// Runs on one settings file, log and outbox at the same time: the run lock makes them take
// turns, so that each alert goes once and LastMessageTime never goes back.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "app/window/TForm1.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/SmtpCaptureServer.h"

using namespace tesk::test;

namespace {

class RunLock : public ProgramFixture {
 protected:
  std::string lockFile = settings + ".lock";
};

// One mail to ops@example.com; `hold` keeps the reply to its content until the test releases it.
PeerScript AlertDialogue(bool hold) {
  if (!hold) return MailDialogue({"ops@example.com"}, "250 queued");
  return Steps(
      {Transcript(UpToData({"ops@example.com"})), {ReadData(), Hold()}, Transcript("S: 250 queued\nC: QUIT\n")});
}

// Run A sends a queued alert through a server that holds its reply; run B starts meanwhile and
// waits for A's lock; a record newer than both comes while they run. A sends the queued alert
// and its own, B then only the alert of the newest record, and the newest time stays.
TEST_F(RunLock, OverlappingRunsSendEachAlertOnceAndKeepTheLatestTime) {
  WriteSettings(ClosedLoopbackPort(), "MinPriSMS=9\n");
  ASSERT_EQ(Run().status, 75);
  const std::vector<QueuedMail> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  const std::int64_t third = start - 180;
  const std::int64_t fourth = start - 60;
  // A new log file: A's own alert does not stand for the queued one, and both go.
  const std::string rotated = dir.Write("teskvumsgs.log.new", logText + Record(5, third, "Disk full on volume E", 4));
  ASSERT_EQ(::rename(rotated.c_str(), log.c_str()), 0);

  LoopbackPeer peer({AlertDialogue(true), AlertDialogue(false), AlertDialogue(false)}, std::chrono::seconds(30));
  WriteSettings(peer.Port(), "MinPriSMS=9\n");
  SetSetting("LastMessageTime", std::to_string(latest));
  const std::unique_ptr<StartedRun> a = Start();
  ASSERT_TRUE(peer.WaitUntilHolding());
  WriteFile(log, ReadFile(log) + Record(5, fourth, "Disk full on volume F", 5));
  const std::unique_ptr<StartedRun> b = Start();
  EXPECT_TRUE(WaitUntil([&] { return b->HasOpen(lockFile); })) << "B waits for the lock that A holds";
  peer.Release();

  const ProgramResult resultA = a->Finish();
  const ProgramResult resultB = b->Finish();
  EXPECT_EQ(peer.Finish(), "") << "three mails, each once";
  EXPECT_EQ(resultA.status, 0) << resultA.err;
  EXPECT_EQ(resultB.status, 0) << resultB.err;
  EXPECT_EQ(Lines(resultA.err), (std::vector<std::string>{std::string(kPlain),
                                                          "Sent queued mail of " + queued[0].Field("Date") +
                                                              ": Tesk alert to ops@example.com",
                                                          std::string(kPlain), "Message Sent"}));
  EXPECT_EQ(Lines(resultB.err), (std::vector<std::string>{std::string(kPlain), "Message Sent"}));
  // B counted from the time that A saved: only the newest record was new to it.
  const std::string bCounted =
      "LastMessageTime: " + std::to_string(third + 60) + "    ThisMessageTime: " + std::to_string(fourth);
  EXPECT_NE(resultB.out.find(bCounted), std::string::npos) << resultB.out;
  EXPECT_EQ(resultB.out.find("ThisMessageTime: " + std::to_string(third)), std::string::npos) << resultB.out;
  EXPECT_EQ(LastMessageTime(), fourth + 60);
  EXPECT_EQ(OutboxNames(), std::vector<std::string>{});
}

// A run that cannot have the lock within ReadTimeout reads, sends and writes nothing.
TEST_F(RunLock, RunThatCannotHaveTheLockInTimeDoesNothing) {
  WriteSettings(ClosedLoopbackPort(), "MinPriSMS=9\n");
  ASSERT_EQ(Run().status, 75);
  ASSERT_EQ(Queued().size(), 1u);

  LoopbackPeer peer(Steps({{Hold()}, AlertDialogue(false)}));
  WriteSettings(peer.Port(), "MinPriSMS=9\n");
  SetSetting("LastMessageTime", std::to_string(latest));
  const std::unique_ptr<StartedRun> a = Start();
  ASSERT_TRUE(peer.WaitUntilHolding());
  SetSetting("ReadTimeout", "300");  // B's wait; A has read its own
  const std::string settingsBefore = Settings();
  const std::string outboxBefore = OutboxSnapshot();
  const ProgramResult b = Run();
  EXPECT_EQ(b.status, 1);
  EXPECT_EQ(b.err, "ERROR: another run is using " + settings + "\n");
  EXPECT_EQ(b.out.find("Disk full"), std::string::npos) << "the log was not read: " << b.out;
  EXPECT_EQ(Settings(), settingsBefore);
  EXPECT_EQ(OutboxSnapshot(), outboxBefore);

  peer.Release();
  const ProgramResult resultA = a->Finish();
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(resultA.status, 0) << resultA.err;
  EXPECT_EQ(OutboxNames(), std::vector<std::string>{});
}

// A window opened before a headless run and closed after it keeps the run's later time: its
// close reads the time again under the lock and never writes a smaller one.
TEST_F(RunLock, WindowClosedAfterALaterRunKeepsTheLaterTime) {
  SmtpCaptureServer server;
  WriteSettings(server.Port(), "MinPriSMS=9\n");
  UseTimeZone("UTC0");
  TRecordingHost host;
  tesk::TForm1 window(host, tesk::TCmdLin({}), settings);
  window.FormCreate();
  ASSERT_EQ(server.WaitForMails(1).size(), 1u) << window.StatusMemo.Text();
  EXPECT_EQ(LastMessageTime(), latest);

  const std::int64_t newer = start - 60;
  WriteFile(log, logText + Record(5, newer, "Disk full on volume E", 4));
  const ProgramResult headless = Run();
  EXPECT_EQ(headless.status, 0) << headless.err;
  EXPECT_EQ(server.WaitForMails(2).size(), 2u);
  EXPECT_EQ(LastMessageTime(), newer + 60);

  EXPECT_TRUE(window.TryClose());
  EXPECT_EQ(host.Errors, std::vector<std::string>{});
  EXPECT_EQ(LastMessageTime(), newer + 60);
  EXPECT_EQ(Settings().find("\nLastMessageTime=" + std::to_string(latest) + "\n"), std::string::npos);
  EXPECT_EQ(server.Mails().size(), 2u);
}

}  // namespace
