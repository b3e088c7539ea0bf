// --dry-run and the first run without a settings file, as the built program runs them.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/common/AppTexts.h"
#include "net/MachineName.h"
#include "tests/support/ProgramRun.h"

using tesk::test::ProgramResult;
using tesk::test::ReadFile;
using tesk::test::TempDir;

namespace {

// A listening socket on 127.0.0.1 that nobody answers: once the program has ended, a
// connection it made (even one already closed) still waits in the accept queue.
class TListener {
 public:
  TListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~TListener() { ::close(fd_); }
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  int Port() const { return port_; }
  bool WasContacted() const {
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return false;
    ::close(conn);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Names in a directory, sorted: a dry run must leave no file behind, not even a temporary one.
std::vector<std::string> Listing(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The run's text without the block of settings in effect, which SampleSettingsFile checks.
std::string WithoutSettings(const std::string& err) {
  std::string kept;
  bool inBlock = false;
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = std::min(err.find('\n', start), err.size() - 1) + 1;
    const std::string_view line(err.data() + start, end - start);
    inBlock = line.starts_with("Settings from ") || (inBlock && line.starts_with("  "));
    if (!inBlock) kept.append(line);
    start = end;
  }
  return kept;
}

constexpr const char* kLog =
    "pri=1;src;time=1600000000000;msg=Old news;end=;id=1\n"
    "pri=5;src;time=1797404311000;msg=Disk full on volume D;end=;id=2\n"
    "pri=2;src;time=1797404564000;msg=Link restored;end=;id=3\n";

class DryRun : public ::testing::Test {
 protected:
  ProgramResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TESK_SYSMSG_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return tesk::test::RunProgram(argv, {"TZ=UTC0", "LC_ALL=C", "PATH=/usr/bin:/bin", "HOME=" + dir.Path()}, dir.Path(),
                                  std::chrono::seconds(20));
  }

  // A private settings file for a run that would send every mail, log in with a password
  // command and run the external command.
  void WriteSettings(const std::string& extra = "") {
    dir.Write("TeskSysMessage.INI", "[Settings]\n" + extra +
                                        "EmailFrom=tesk@example.com\nEmailTo=ops@example.com, boss@example.com\n"
                                        "SMSTo=sms1@example.com\nSMSTo2=\nEmailSubj=Tesk alert\n"
                                        "EmailHost=127.0.0.1:" +
                                        std::to_string(listener.Port()) +
                                        "\n"
                                        "Autosend=1\nLastMessageTime=1700000000\nMinPri=3\nMinPriSMS=2\nMinPriStay=9\n"
                                        "MatchText=disk full\nRunExtProg=1\nExtCommand=" +
                                        command +
                                        "\n"
                                        "UseAuthentication=1\nUserName=tesk\nPasswordCommand=" +
                                        passwordCommand +
                                        "\n"
                                        "HeloName=client.example.com\n");
    ::chmod(settings.c_str(), 0600);
  }

  TempDir dir;
  TListener listener;
  std::string settings = dir.File("TeskSysMessage.INI");
  std::string log = dir.Write("teskvumsgs.log", kLog);
  std::string command = tesk::test::WriteEnvScript(dir, "command.sh", dir.File("command-ran"));
  std::string passwordCommand = tesk::test::WriteEnvScript(dir, "password.sh", dir.File("password-ran"));
};

TEST_F(DryRun, SaysWhatWouldBeSentAndRunButSendsRunsAndWritesNothing) {
  WriteSettings("Password=hunter2\n");
  const std::string before = ReadFile(settings);
  const std::vector<std::string> files = Listing(dir.Path());
  const std::string via = "Would send mail via 127.0.0.1:" + std::to_string(listener.Port()) +
                          " (TLS auto, EHLO client.example.com, login as tesk) ";

  const ProgramResult run = Run({"--dry-run", "--settings=" + settings, log});
  EXPECT_EQ(run.status, 0) << run.err;
  // The records new to this run: not the old one before them.
  EXPECT_EQ(run.out,
            "LastMessageTime: 1700000000    ThisMessageTime: 1797404311\n"
            "Pri 5:  12/16/26 06:58:31 Disk full on volume D End: \n"
            "--------------\n"
            "LastMessageTime: 1797404311    ThisMessageTime: 1797404564\n"
            "Pri 2:  12/16/26 07:02:44 Link restored End: \n"
            "--------------\n");
  EXPECT_EQ(WithoutSettings(run.err),
            "Dry run: nothing is sent, run or written\n" + via +
                "to sms1@example.com; subject \"Tesk alert\"; body \"Disk full on volume D\"; no attachment\n" + via +
                "to ops@example.com, boss@example.com; subject \"Tesk alert\"; body of 8 lines; attachment " + log +
                "\n"
                "Would run: " +
                command + " (TESK_MAX_PRIORITY=5, TESK_MATCHED_MESSAGE=\"Disk full on volume D\", " +
                "TESK_LOG_FILE=" + log + ")\n");

  EXPECT_NE(run.err.find("\n  Password=(set, not shown)\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("hunter2"), std::string::npos) << run.err;
  EXPECT_FALSE(listener.WasContacted());
  EXPECT_EQ(ReadFile(settings), before);  // byte for byte: not even LastMessageTime
  EXPECT_EQ(Listing(dir.Path()), files);  // the command and the password command never ran

  // Nothing was remembered, so a second dry run sees the same new messages.
  const ProgramResult again = Run({"--dry-run", "--settings=" + settings, log});
  EXPECT_EQ(again.err, run.err);
  EXPECT_EQ(ReadFile(settings), before);
}

// What a real run would report as an error before it connects, a dry run reports too.
TEST_F(DryRun, SettingsErrorsShowAsInARealRun) {
  WriteSettings("TLS=sometimes\n");
  const std::string before = ReadFile(settings);
  const ProgramResult run = Run({"--dry-run", "--settings=" + settings, log});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("\nERROR: "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Would send"), std::string::npos) << run.err;
  EXPECT_FALSE(listener.WasContacted());
  EXPECT_EQ(ReadFile(settings), before);
}

TEST_F(DryRun, UnreadableLogIsAnErrorAndWritesNothing) {
  WriteSettings();
  const std::string before = ReadFile(settings);
  const ProgramResult run = Run({"--dry-run", "--settings=" + settings, dir.File("missing.log")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(WithoutSettings(run.err), "Dry run: nothing is sent, run or written\nError: Could not open log file: " +
                                          dir.File("missing.log") + "\n");
  EXPECT_EQ(ReadFile(settings), before);
}

// The sample settings file reads as its comments say: a dry run shows each key as it is read
// and at work.
TEST_F(DryRun, SampleSettingsFile) {
  tesk::test::WriteFile(settings, ReadFile(tesk::test::SourceDir() + "/examples/TeskSysMessage.INI.sample"));
  ::chmod(settings.c_str(), 0600);
  const ProgramResult run = Run({"--dry-run", "--settings=" + settings, log});
  EXPECT_EQ(run.status, 0) << run.err;
  // With HeloName empty, the machine's own fully qualified name, where it has one.
  const std::string machine = tesk::FullyQualifiedMachineName();
  const std::string via = "Would send mail via smtp.example.com:587 (TLS starttls, EHLO " +
                          (machine.empty() ? "[the address of this end of the connection]" : machine) +
                          ", login as tesk@example.com) ";
  EXPECT_EQ(
      run.err,
      "Dry run: nothing is sent, run or written\n"
      "Settings from " +
          settings +
          ":\n"
          "  LogFile=/srv/tesk/teskvumsgs.log\n  EmailFrom=tesk@example.com\n"
          "  EmailTo=ops@example.com, oncall@example.com\n  SMSTo=4915100000000@sms.example.net\n  SMSTo2=\n"
          "  EmailSubj=Tesk system message\n  EmailHost=smtp.example.com\n  Autosend=1\n  LastMessageTime=0\n"
          "  MinPri=3\n  MinPriSMS=5\n  MinPriStay=7\n  UseAuthentication=1\n  UserName=tesk@example.com\n"
          "  Password=\n  UseAltPort=1\n  ExtCommand=/usr/libexec/tesk-sysmsg/tesk-notify-send\n"
          "  MatchText=disk full\n  AwayFile=/home/ops/away\n  RunExtProg=1\n  ReadTimeout=60000\n  TLS=starttls\n"
          "  TLSVerify=1\n  AllowPlainAuth=0\n  PasswordCommand=secret-tool lookup service tesk-sysmsg\n"
          "  HeloName=\n  MailTimeout=600000\n" +
          "  Outbox=\n  OutboxMaxAge=7\n  OutboxMaxMB=200\n  AuthMethod=auto\n" +
          "  LogDevice=0\n  LogInode=0\n  LogPosition=0\n  LogChecksum=0\n  LogPositionState=\n" +
          "  PushTo=\n  AlertInterval=5\n  LastAlertTime=0\n" + via +
          "to 4915100000000@sms.example.net; subject \"Tesk system message\"; body \"Disk full on volume D\"; "
          "no attachment\n" +

          via +
          "to ops@example.com, oncall@example.com; subject \"Tesk system message\"; body of 9 lines; "
          "attachment " +
          log +
          "\n"
          "Would run: /usr/libexec/tesk-sysmsg/tesk-notify-send (TESK_MAX_PRIORITY=5, "
          "TESK_MATCHED_MESSAGE=\"Disk full on volume D\", TESK_LOG_FILE=" +
          log + ")\n");
}

// A settings file that is not beside the program (an installed program's, or one named with
// --settings) and does not exist yet: the first run says where it belongs; once the run has
// saved it, later runs are quiet.
TEST_F(DryRun, FirstRunWithoutSettingsFileSaysWhereItBelongs) {
  const std::string missing = dir.File("config/tesk-sysmsg/TeskSysMessage.INI");
  const std::string note = tesk::NoSettingsFileText(missing) + "\n";

  const ProgramResult dry = Run({"--dry-run", "--settings=" + missing, log});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(WithoutSettings(dry.err), "Dry run: nothing is sent, run or written\n" + note);
  EXPECT_NE(::access(missing.c_str(), F_OK), 0);

  const ProgramResult first = Run({"--headless", "--settings=" + missing, log});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, note);
  EXPECT_NE(ReadFile(missing).find("\nLastMessageTime=1797404564\n"), std::string::npos);

  const ProgramResult second = Run({"--headless", "--settings=" + missing, log});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
}

}  // namespace
