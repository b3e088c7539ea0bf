// RunPasswordCommand with commands that answer and then do not end: the line is taken when it
// arrives, and what the command left running does not hold up the send.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "app/send/PasswordCommand.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using tesk::test::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// True once the process `pid` has ended (gone, or a zombie waiting for its parent), false if
// it still runs at the deadline.
bool Ends(pid_t pid, std::chrono::milliseconds deadline) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd exited{fd, POLLIN, 0};
  const bool ended = ::poll(&exited, 1, static_cast<int>(deadline.count())) == 1;
  ::close(fd);
  return ended;
}

std::string FirstLineOf(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

TEST(RunPasswordCommand, AnswersThatDoNotEnd) {
  struct Case {
    const char* name;
    const char* command;  // "$PIDS" names a file for the process id of a child that must end
  };
  const Case cases[] = {
      {"a child left running holds the pipe", "sleep 30 & echo $! > \"$PIDS\"; echo secret"},
      {"the command hangs after its line", "sleep 30 & echo $! > \"$PIDS\"; echo secret; wait"},
      {"a child left running keeps writing", "yes & echo $! > \"$PIDS\"; echo secret"},
      {"a line without LF, and a child holds the pipe", "sleep 30 & echo $! > \"$PIDS\"; printf secret"},
      {"more lines follow, without end", "echo $$ > \"$PIDS\"; echo secret; echo more; exec cat /dev/zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string pids = dir.File("pids");
    const auto start = Clock::now();
    EXPECT_EQ(RunPasswordCommand("PIDS='" + pids + "'; " + c.command), "secret");
    // The old reading waited for the end of the output, up to the 60 s limit.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    const std::string pid = FirstLineOf(pids);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(Ends(std::stoi(pid), std::chrono::seconds(10))) << "process " << pid << " was left running";
  }
}

TEST(RunPasswordCommand, TheCommandsOwnEndStillCounts) {
  struct Case {
    const char* name;
    const char* command;
    const char* error;  // nullptr: the password "secret"
  };
  const Case cases[] = {
      {"a line without LF", "printf secret", nullptr},
      {"only the first line", "printf 'secret\\r\\nsecond\\n'", nullptr},
      {"a failure after the line", "echo secret; exit 3", "PasswordCommand failed with exit code 3."},
      {"a signal after the line", "echo secret; kill -TERM $$", "PasswordCommand was ended by signal 15."},
      {"an output closed without a line", "exec >&-; exit 0", "PasswordCommand gave no password."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const std::string password = RunPasswordCommand(c.command);
      EXPECT_EQ(c.error, nullptr) << "no failure";
      EXPECT_EQ(password, "secret");
    } catch (const EPasswordCommandFailed& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

}  // namespace
