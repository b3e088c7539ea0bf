// Settings that keep a run from sending or from remembering what it sent: each row ends with
// the alert delivered once, however many runs it takes, and never lost on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "tests/platform/RunAsUser.h"
#include "tests/support/Skip.h"
#include "tests/support/SmtpCaptureServer.h"

using namespace tesk::test;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class AlertOnce : public ProgramFixture {};

// No sender: nothing can go, so nothing is saved as reported; once EmailFrom is set, the next
// run sends the alert, and the run after it nothing more.
TEST_F(AlertOnce, AnEmptySenderKeepsTheRecordsNewUntilItIsSet) {
  SmtpCaptureServer server;
  WriteSettings(server.Port(), "MinPriSMS=9\n");
  SetSetting("EmailFrom", "");
  const ProgramResult first = Run();
  EXPECT_NE(first.status, 0);
  EXPECT_TRUE(Contains(first.err, "ERROR: EmailFrom is empty: set the address the alert mails come from")) << first.err;
  EXPECT_TRUE(server.Mails().empty());
  SetSetting("EmailFrom", "tesk@example.com");
  EXPECT_EQ(Run().status, 0);
  EXPECT_EQ(Run().status, 0);
  EXPECT_EQ(server.WaitForMails(1).size(), 1u);
}

// A settings folder the user cannot write (root writes any, so the runs are another user's):
// the time of what was reported waits in the user's state folder, and the second run sends
// nothing again.
TEST_F(AlertOnce, ASettingsFolderThatCannotBeWrittenSendsTheAlertOnce) {
  TESK_SKIP_UNLESS(::geteuid() == 0, "needs root, to run the program as another user");
  SmtpCaptureServer server;
  const std::string folder = dir.File("ro");
  const std::string home = dir.File("home");
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  settings = folder + "/TeskSysMessage.INI";
  log = folder + "/teskvumsgs.log";
  WriteFile(log, logText);
  dir.Write("TeskSysMessage.INI", "");
  WriteSettings(server.Port(), "MinPriSMS=9\n");
  ASSERT_EQ(::rename(dir.File("TeskSysMessage.INI").c_str(), settings.c_str()), 0);
  for (const std::string& path : {folder, home, settings, log})
    ASSERT_EQ(::chown(path.c_str(), kOtherUid, kOtherGid), 0) << path;
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const auto run = [&] {
    return RunProgram({"/usr/sbin/runuser", "-u", "nobody", "--", "env", "HOME=" + home, TESK_SYSMSG_PATH, "--headless",
                       "--settings=" + settings},
                      {}, home);
  };
  const ProgramResult first = run();
  EXPECT_TRUE(Contains(first.err, "The time of the messages reported is kept in " + home + "/.local/state/"))
      << first.err;
  const ProgramResult second = run();
  EXPECT_EQ(server.WaitForMails(1).size(), 1u);
  EXPECT_EQ(server.Mails().size(), 1u) << second.err;
}

}  // namespace
