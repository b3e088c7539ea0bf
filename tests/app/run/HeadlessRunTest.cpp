// The built program run as a process, the way cron or a systemd timer runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "AppTestSupport.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/PseudoTerminal.h"

using tesk::test::ReadFile;
using tesk::test::TempDir;

namespace {

using TRun = tesk::test::ProgramResult;

// Adds no --headless, unlike HeadlessCommand: callers pass the whole command line, so the run
// without that option can be tested too.
TRun RunProgram(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TESK_SYSMSG_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // UTC makes the expected times hold on every machine: 1700000000 prints as 11/14/23 22:13:20.
  return tesk::test::RunProgram(argv, {"TZ=UTC0", "LC_ALL=C", "PATH=/usr/bin:/bin", "HOME=" + dir.Path()}, dir.Path(),
                                std::chrono::seconds(20));
}

// The program's headless command line and the environment of every run here, as posix_spawn()
// takes them.
class HeadlessCommand {
 public:
  HeadlessCommand(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {})
      : argv_{TESK_SYSMSG_PATH, "--headless"}, env_{"TZ=UTC0", "LC_ALL=C", "PATH=/usr/bin:/bin", "HOME=" + dir.Path()} {
    argv_.insert(argv_.end(), args.begin(), args.end());
    env_.insert(env_.end(), env.begin(), env.end());
    // Both string vectors must be complete before pointers into them are taken: a later insertion
    // could move the strings and leave these pointers dangling.
    for (std::string& a : argv_) cargv_.push_back(a.data());
    cargv_.push_back(nullptr);
    for (std::string& e : env_) cenv_.push_back(e.data());
    cenv_.push_back(nullptr);
  }
  const char* Path() const { return argv_[0].c_str(); }
  char* const* Argv() { return cargv_.data(); }
  char* const* Envp() { return cenv_.data(); }

 private:
  std::vector<std::string> argv_;
  std::vector<std::string> env_;
  // These point into argv_ and env_ and end with the null pointer posix_spawn() needs, so they
  // hold only while this object lives and its strings stay unchanged.
  std::vector<char*> cargv_;
  std::vector<char*> cenv_;
};

// A headless run whose standard output is `stdoutFd` (standard error goes to `errPath`, and
// `env` adds to the environment): its exit status, or -1 when a signal ended it.
int RunWithOutput(const TempDir& dir, const std::vector<std::string>& args, int stdoutFd, const std::string& errPath,
                  const std::vector<std::string>& env = {}) {
  HeadlessCommand command(dir, args, env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate does not inherit close-on-exec, so a descriptor opened with O_CLOEXEC still
  // reaches the program as its standard output.
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  // Truncating keeps an existing file's inode. The journal test relies on that: it puts the inode
  // into JOURNAL_STREAM before the run opens the file.
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, command.Path(), &actions, nullptr, command.Argv(), command.Envp());
  posix_spawn_file_actions_destroy(&actions);
  // -2 keeps a program that never started apart from one ended by a signal (-1).
  if (spawned != 0) return -2;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A headless run with its standard output and standard error each on a pseudo-terminal, as
// when it is started from an interactive shell; killed with all it started at the deadline.
TRun RunOnTerminals(const TempDir& dir, const std::vector<std::string>& args) {
  // One deadline covers both reading the output and waiting for the end, so the two together
  // cannot take twice the time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  tesk::test::PseudoTerminal out;
  tesk::test::PseudoTerminal err;
  HeadlessCommand command(dir, args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.TerminalFd(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.TerminalFd(), 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child leader of a new group whose id is its pid. The kill below then reaches
  // whatever it started in that group, but not the test itself.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, command.Path(), &actions, &attributes, command.Argv(), command.Envp());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own terminal ends must go, or reading would never see them closed after the
  // program has ended.
  out.CloseTerminal();
  err.CloseTerminal();
  TRun run;
  // Has to come before the kill: there is no child, and with pid still -1 the target -pid would be
  // process 1.
  if (spawned != 0) return run;
  std::vector<std::string> shown;
  // Closed terminals do not yet mean an ended process. It gets the time left to exit by itself,
  // since a SIGKILL on its last steps would turn its status into -1.
  if (tesk::test::ReadUntilClosed({&out, &err}, shown, deadline)) {
    // A pidfd becomes readable when the process ends but does not reap it, so pid stays reserved
    // for the kill and waitpid() below.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd end{exited, POLLIN, 0};
    // Rounded up so that a last fraction of a millisecond still waits. The lower bound of 0 in the
    // call matters because poll() takes a negative timeout as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ::poll(&end, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    ::close(exited);
  }
  ::kill(-pid, SIGKILL);  // nothing, unless the deadline passed
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The order is that of the terminals given to ReadUntilClosed(): output first, then error.
  run.out = shown.at(0);
  run.err = shown.at(1);
  return run;
}

class HeadlessRun : public ::testing::Test {
 protected:
  TempDir dir;
  // Only paths: neither file exists until a test writes it. Both are built from dir, which
  // therefore has to be declared first.
  std::string settings = dir.File("settings.ini");
  std::string log = dir.File("messages.log");
};

TEST_F(HeadlessRun, VersionAndHelp) {
  const TRun version = RunProgram(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tesk-sysmsg 1.8.0.0\n");
  const TRun help = RunProgram(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind() with position 0 can match only at the very start, so this checks a prefix.
  EXPECT_EQ(help.out.rfind("Usage: tesk-sysmsg", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
}

TEST_F(HeadlessRun, UnusableCommandLine) {
  // An option without its value and an unknown option: both are usage errors, told on standard
  // error alone.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--headless", "--settings="}, std::vector<std::string>{"--headless", "--colour"}}) {
    const TRun run = RunProgram(dir, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
  // The environment passed on has no DISPLAY, and the message must point to the option that does
  // without a window.
  const TRun windowed = RunProgram(dir, {});
  EXPECT_EQ(windowed.status, 2);
  EXPECT_NE(windowed.err.find("--headless"), std::string::npos) << windowed.err;
}

// Standard output lists the records new to this run; --all lists every record.
TEST_F(HeadlessRun, ReadsLogAndSavesSettings) {
  dir.Write("settings.ini", "[Settings]\nLastMessageTime=1600000000\nPassword=kept\n");
  // Log times are in milliseconds, saved ones in seconds: 1700000000000 becomes 1700000000, newer
  // than the saved 1600000000. The second record, with time 5, is older and must not show in the
  // first run. The two lines end differently, CR LF and LF.
  dir.Write("messages.log", "pri=3;x;time=1700000000000;msg=Disk full;end=;more\r\npri=1;x;time=5;msg=old;end=\n");
  const TRun run = RunProgram(dir, {"--headless", "--settings=" + settings, "-S", log});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "LastMessageTime: 1600000000    ThisMessageTime: 1700000000\n"
            "Pri 3:  11/14/23 22:13:20 Disk full End: \n"
            "--------------\n");
  EXPECT_EQ(run.err, "");
  const std::string saved = ReadFile(settings);
  EXPECT_NE(saved.find("\nLastMessageTime=1700000000\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\nLogFile=" + log + "\n"), std::string::npos) << saved;
  // Saving rewrites the file, and a key this run has no use for must survive that.
  EXPECT_NE(saved.find("\nPassword=kept\n"), std::string::npos) << saved;

  const TRun all = RunProgram(dir, {"--headless", "--all", "--settings=" + settings, log});
  EXPECT_EQ(all.status, 0);
  // No LastMessageTime line this time: the first run has saved 1700000000, and no record is newer.
  // The old record adds only its separator.
  EXPECT_EQ(all.out, "Pri 3:  11/14/23 22:13:20 Disk full End: \n--------------\n--------------\n");
  const TRun again = RunProgram(dir, {"--headless", "--settings=" + settings, log});
  EXPECT_EQ(again.out, "");
}

TEST_F(HeadlessRun, StatusLinesAndBoxesGoToStandardError) {
  // RunExtProg is not set, so the command is not tried and the priority error stands alone on
  // standard error.
  dir.Write("settings.ini", "[Settings]\nExtCommand=/bin/true x\n");
  dir.Write("messages.log", "pri=high;;;;;x\n");
  const TRun bad = RunProgram(dir, {"--headless", "--all", "--settings=" + settings, log});
  EXPECT_EQ(bad.status, 1);
  // A priority that is no number is listed as 100, so the record still shows although the run ends
  // with 1.
  EXPECT_EQ(bad.out, "Pri 100: \n--------------\n");
  EXPECT_EQ(bad.err, "ERROR: not integer: high\n");

  // Taken after the first run, which may have saved the file itself; the comparison is about the
  // second run alone.
  const std::string before = ReadFile(settings);
  const TRun missing = RunProgram(dir, {"--headless", "--settings=" + settings, dir.File("nothing.log")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: Could not open log file: " + dir.File("nothing.log") + "\n");
  EXPECT_EQ(ReadFile(settings), before);  // no log file, no save
}

TEST_F(HeadlessRun, ExternalCommandOnMatch) {
  const std::string record = dir.File("env");
  const std::string script = tesk::test::WriteEnvScript(dir, "cmd.sh", record);
  dir.Write("settings.ini", "[Settings]\nRunExtProg=1\nMatchText=full\nExtCommand=" + script + "\n");
  dir.Write("messages.log", "pri=4;x;time=1700000000000;msg=Disk full;end=\n");
  const TRun run = RunProgram(dir, {"--headless", "--settings=" + settings, "messages.log"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Ran OK: " + script + "\n");
  // The end of the run does not prove that the script has written its record yet, so wait before
  // reading it.
  ASSERT_TRUE(tesk::test::WaitForFile(record));
  const std::string env = ReadFile(record);
  EXPECT_EQ(tesk::test::EnvValue(env, "TESK_MATCHED_MESSAGE"), "Disk full");
  EXPECT_EQ(tesk::test::EnvValue(env, "TESK_MAX_PRIORITY"), "4");
  // The log's name is passed on as given on the command line, not made absolute.
  EXPECT_EQ(tesk::test::EnvValue(env, "TESK_LOG_FILE"), "messages.log");
}

TEST_F(HeadlessRun, ExternalCommandFailureIsAnError) {
  // /bin/true exists, so the failure shows that the value is taken as one path, blank included,
  // and not split into program and argument.
  dir.Write("settings.ini", "[Settings]\nRunExtProg=1\nMatchText=full\nExtCommand=/bin/true now\n");
  dir.Write("messages.log", "pri=4;x;time=1700000000000;msg=Disk full;end=\n");
  const TRun run = RunProgram(dir, {"--headless", "--settings=" + settings, log});
  EXPECT_EQ(run.status, 1);
  // The text comes twice: first as the message itself, then as the run's error with "Error: "
  // before it.
  EXPECT_EQ(run.err,
            "Couldn't execute the application\n/bin/true now\n"
            "Error: Couldn't execute the application\n/bin/true now\n");
}

// The exit status is the worst failure's: a mail left waiting (75) below a setting that keeps
// every mail waiting (78), below any other error (1). No server is needed where nothing
// connects.
TEST_F(HeadlessRun, ExitStatusOfTheWorstFailure) {
  const std::string keeps = "ERROR: no mail can be sent until the settings are mended: ";
  const struct {
    const char* name;
    std::string settings;
    int status;
    bool settingsLine;  // the run says the settings keep the mails
  } cases[] = {
      {"a TLS setting that names no mode", "TLS=sometimes\n", 78, true},
      {"an AuthMethod that names no method", "UseAuthentication=1\nUserName=tesk\nAuthMethod=oauth2\n", 78, true},
      {"a TLS setting, and an address that is no mailbox beside",
       "TLS=sometimes\nEmailTo=ops@example.com, ops@@example.com\n", 1, true},
      {"a TLS setting, and nothing to send", "TLS=sometimes\nAutosend=0\n", 0, false},
      {"the server down", "TLS=auto\n", 75, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory per row, which is also the run's HOME, keeps saved settings and waiting mails
    // from reaching the next row.
    TempDir row;
    // The row's keys stand before the common ones, and the first of two equal keys has to win: the
    // fourth row gives Autosend=0, then Autosend=1 follows, and status 0 is expected because
    // nothing is sent.
    row.Write("settings.ini", "[Settings]\n" + c.settings +
                                  "EmailFrom=tesk@example.com\nEmailTo=ops@example.com\nEmailHost=127.0.0.1:" +
                                  std::to_string(tesk::test::ClosedLoopbackPort()) +
                                  "\nAutosend=1\nMinPri=3\nMinPriSMS=9\nLastMessageTime=1600000000\n");
    // Priority 5 reaches MinPri=3 but not MinPriSMS=9, so the record calls for an e-mail and no
    // SMS.
    row.Write("messages.log", "pri=5;x;time=1700000000000;msg=Disk full;end=;more\n");
    const TRun run =
        RunProgram(row, {"--headless", "--settings=" + row.File("settings.ini"), row.File("messages.log")});
    EXPECT_EQ(run.status, c.status) << run.err;
    // Compared both ways: rows with settingsLine false fail if the line does appear.
    EXPECT_EQ(run.err.starts_with(keeps), c.settingsLine) << run.err;
  }
}

// The lines are written while the log is read: a reader that has gone (`| head`) stops the
// output but not the run, which still saves the newest time; a full disk is the run's error.
TEST_F(HeadlessRun, OutputThatCannotBeWrittenDoesNotEndTheRun) {
  dir.Write("messages.log", "pri=3;x;time=1700000000000;msg=Disk full;end=;more\n");
  const std::string errPath = dir.File("err");
  struct TCase {
    const char* name;
    int status;
    std::string err;
  };
  for (const TCase& c : {TCase{"no reader", 0, ""},
                         TCase{"disk full", 1, "Error: cannot write the message lines: No space left on device\n"}}) {
    SCOPED_TRACE(c.name);
    // Written anew for each row, because the run before has saved the newer time. Otherwise the
    // second run would have nothing to print and never meet the full disk.
    dir.Write("settings.ini", "[Settings]\nLastMessageTime=1600000000\n");
    int fd = -1;
    int pipeEnds[2] = {-1, -1};
    // Status 0 marks the row without a reader; the other row writes to the full device.
    if (c.status == 0) {
      ASSERT_EQ(::pipe(pipeEnds), 0);
      ::close(pipeEnds[0]);  // nobody will read
      fd = pipeEnds[1];
    } else {
      // Opening /dev/full succeeds, but every write to it fails with ENOSPC, the error text
      // expected above.
      fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
    }
    const int status = RunWithOutput(dir, {"--settings=" + settings, log}, fd, errPath);
    ::close(fd);
    // A run killed by SIGPIPE would give -1 here, so 0 also shows that the missing reader did not
    // end it.
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ReadFile(errPath), c.err);
    EXPECT_NE(ReadFile(settings).find("\nLastMessageTime=1700000000\n"), std::string::npos) << ReadFile(settings);
  }
}

// Under systemd, standard error is the journal's stream, named by JOURNAL_STREAM: every line
// carries its priority, so that "journalctl -p err" finds the failures. The variable alone,
// inherited with another standard error (a command the service starts), changes nothing.
TEST_F(HeadlessRun, JournalPriorityOnEveryLineWhenStandardErrorIsTheJournal) {
  dir.Write("messages.log", "pri=high;;;;;x\npri=4;x;time=1700000000000;msg=Disk full;end=\n");
  // The file must exist before the first run, since its device and inode numbers go into the
  // variable.
  const std::string errPath = dir.Write("err", "");
  struct stat st {};
  ASSERT_EQ(::stat(errPath.c_str(), &st), 0);
  const std::string device = std::to_string(st.st_dev);
  struct TCase {
    std::string stream;
    std::string err;
  };
  // The first row names the file that really is standard error; inode + 1 names another, so the
  // prefixes must be absent. <3> is the syslog level for errors, <6> for information, and a
  // message of two lines carries its level on both.
  for (const TCase& c : {TCase{device + ":" + std::to_string(st.st_ino),
                               "<3>ERROR: not integer: high\n<6>Couldn't execute the application\n<6>/bin/true now\n"
                               "<3>Error: Couldn't execute the application\n<3>/bin/true now\n"},
                         TCase{device + ":" + std::to_string(st.st_ino + 1),
                               "ERROR: not integer: high\nCouldn't execute the application\n/bin/true now\n"
                               "Error: Couldn't execute the application\n/bin/true now\n"}}) {
    SCOPED_TRACE(c.stream);
    // Resets the saved time too. Without that, the second row would find no new message and not
    // try the command.
    dir.Write("settings.ini", "[Settings]\nRunExtProg=1\nMatchText=full\nExtCommand=/bin/true now\n");
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    EXPECT_EQ(RunWithOutput(dir, {"--settings=" + settings, log}, devNull, errPath, {"JOURNAL_STREAM=" + c.stream}), 1);
    ::close(devNull);
    EXPECT_EQ(ReadFile(errPath), c.err);
  }
}

// Control bytes from the log would act on a terminal (ESC starts escape sequences, CR
// overwrites the line): there they are shown in caret notation, on both streams. A pipe or a
// file gets the bytes as they are.
TEST_F(HeadlessRun, ControlBytesShownInCaretNotationOnATerminal) {
  using namespace std::string_literals;
  // The s suffix at the end keeps the NUL byte; a plain C string would stop there. The literal is
  // split before "del" because d and e are hex digits and would be read as part of \x7f.
  dir.Write("messages.log",
            "pri=3;x;time=1700000000000;msg=A\x1b[31mred\0nul\x7f"
            "del\rcr\ttab \xc3\xa9;end=;more\n"
            "pri=\x1b[2J;;;;;x\n"s);
  struct TCase {
    const char* name;
    bool terminal;
    std::string out;
    std::string err;
  };
  // head and the text between belong to the first record; tail closes it and adds the second,
  // whose priority is unreadable and so shows as 100.
  const std::string head = "LastMessageTime: 1600000000    ThisMessageTime: 1700000000\n";
  const std::string tail = " End: \n--------------\nPri 100: \n--------------\n";
  // Caret notation flips bit 0x40: ESC (0x1b) becomes ^[, NUL ^@, DEL (0x7f) ^? and CR (0x0d) ^M.
  // ESC followed by "[31m" therefore shows as ^[[31m. The tab and the two UTF-8 bytes \xc3\xa9
  // pass unchanged even on a terminal.
  for (const TCase& c :
       {TCase{"terminals", true, head + "Pri 3:  11/14/23 22:13:20 A^[[31mred^@nul^?del^Mcr\ttab \xc3\xa9" + tail,
              "ERROR: not integer: ^[[2J\n"},
        TCase{"a pipe and a file", false,
              head +
                  "Pri 3:  11/14/23 22:13:20 A\x1b[31mred\0nul\x7f"
                  "del\rcr\ttab \xc3\xa9"s +
                  tail,
              "ERROR: not integer: \x1b[2J\n"}}) {
    SCOPED_TRACE(c.name);
    // With the older time put back, the record is new in both rows and both print head.
    dir.Write("settings.ini", "[Settings]\nLastMessageTime=1600000000\n");
    // RunOnTerminals() gets no --headless because HeadlessCommand puts it in.
    const TRun run = c.terminal ? RunOnTerminals(dir, {"--all", "--settings=" + settings, log})
                                : RunProgram(dir, {"--headless", "--all", "--settings=" + settings, log});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
