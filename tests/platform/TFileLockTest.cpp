// The run lock between real processes: a forked holder takes it and lets go when told, or is
// killed. The processes talk through pipes, and every wait has a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/PlatformErrors.h"
#include "platform/TFileLock.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using tesk::test::TempDir;

namespace {

constexpr int kDeadlineMs = 30000;

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// One byte from `fd`, or '\0' at the end of the pipe or after kDeadlineMs.
char ReadByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kDeadlineMs) != 1) return '\0';
  char c = '\0';
  return ::read(fd, &c, 1) == 1 ? c : '\0';
}

// Another process that takes the lock and holds it until it is told to let go (a byte on its
// command pipe) or killed. It reports 'L' once it holds the lock.
class Holder {
 public:
  explicit Holder(const std::string& path) {
    int command[2];
    int report[2];
    if (::pipe2(command, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::alarm(kDeadlineMs / 1000);  // never outlives a test that failed to end it
      ::close(command[1]);
      ::close(report[0]);
      TFileLock lock(path);
      if (!lock.Acquire(0) || ::write(report[1], "L", 1) != 1) ::_exit(2);
      char c;
      (void)!::read(command[0], &c, 1);  // a byte, or the end when the test went away
      lock.Release();
      ::_exit(0);
    }
    ::close(command[0]);
    ::close(report[1]);
    command_ = command[1];
    report_ = report[0];
  }
  ~Holder() {
    ::close(command_);
    ::close(report_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool Holds() const { return ReadByte(report_) == 'L'; }
  void LetGo() const { EXPECT_EQ(::write(command_, "R", 1), 1); }
  void Kill() const { ::kill(pid_, SIGKILL); }
  // The exit status, or -1 for a process ended by a signal.
  int Wait() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int command_ = -1;
  int report_ = -1;
};

class FileLockTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.File("config/tesk/TeskSysMessage.INI.lock");
};

TEST_F(FileLockTest, CreatesAPrivateFileAndNeverRemovesIt) {
  {
    TFileLock lock(path);
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Mode(dir.File("config")), 0700u);
    EXPECT_EQ(Mode(dir.File("config/tesk")), 0700u);
    EXPECT_FALSE(lock.Held());
    ASSERT_TRUE(lock.Acquire(1000));
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(lock.Acquire(1000)) << "a held lock is taken again at once";
    lock.Release();
    EXPECT_FALSE(lock.Held());
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  TFileLock again(path);  // an existing file is used as it is
  EXPECT_TRUE(again.Acquire(1000));
}

// A command started by the holder must not inherit the lock: its descriptor closes on exec.
TEST_F(FileLockTest, DescriptorClosesOnExec) {
  TFileLock lock(path);
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != std::filesystem::path(path)) continue;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ++found;
  }
  EXPECT_EQ(found, 1);
}

// Two locks on the same file in one process exclude each other, as two processes do; the
// window's save at close takes the lock again after the run let go of it.
TEST_F(FileLockTest, SecondLockInTheSameProcessWaitsForTheFirst) {
  auto first = std::make_unique<TFileLock>(path);
  TFileLock second(path);
  ASSERT_TRUE(first->Acquire(0));
  EXPECT_FALSE(second.Acquire(1));
  first->Release();
  EXPECT_TRUE(second.Acquire(1));
  second.Release();
  ASSERT_TRUE(first->Acquire(0));
  first.reset();  // the destructor lets go
  EXPECT_TRUE(second.Acquire(1));
}

TEST_F(FileLockTest, AMovedLockKeepsHoldingIt) {
  TFileLock first(path);
  ASSERT_TRUE(first.Acquire(0));
  TFileLock moved = std::move(first);
  EXPECT_TRUE(moved.Held());
  TFileLock other(path);
  EXPECT_FALSE(other.Acquire(1));
  moved.Release();
  EXPECT_TRUE(other.Acquire(1));
}

// The waiter finds the lock taken (onBusy) and only then tells the holder to let go, so it is
// surely waiting when the lock comes free; with a limit and without.
TEST_F(FileLockTest, WaiterGetsTheLockWhenTheHolderLetsGo) {
  for (const int timeoutMs : {kDeadlineMs, 0}) {
    SCOPED_TRACE(timeoutMs);
    Holder holder(path);
    ASSERT_TRUE(holder.Holds());
    TFileLock lock(path);
    int busy = 0;
    EXPECT_TRUE(lock.Acquire(timeoutMs, [&] {
      ++busy;
      holder.LetGo();
    }));
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(holder.Wait(), 0);
  }
}

TEST_F(FileLockTest, WaitEndsAtTheLimitWhileTheHolderKeepsIt) {
  Holder holder(path);
  ASSERT_TRUE(holder.Holds());
  TFileLock lock(path);
  int busy = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lock.Acquire(200, [&] { ++busy; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(busy, 1);
  EXPECT_FALSE(lock.Held());
  holder.LetGo();
  EXPECT_TRUE(lock.Acquire(kDeadlineMs));
}

// A holder killed with SIGKILL cannot let go itself; the kernel drops its lock.
TEST_F(FileLockTest, KilledHolderLetsGo) {
  for (const int timeoutMs : {kDeadlineMs, 0}) {
    SCOPED_TRACE(timeoutMs);
    Holder holder(path);
    ASSERT_TRUE(holder.Holds());
    TFileLock lock(path);
    EXPECT_TRUE(lock.Acquire(timeoutMs, [&] { holder.Kill(); }));
    EXPECT_EQ(holder.Wait(), -1);
  }
}

TEST_F(FileLockTest, UnusablePathIsAnOpenError) {
  const std::string file = dir.Write("plain", "");
  try {
    TFileLock lock(file + "/TeskSysMessage.INI.lock");
    ADD_FAILURE() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + file + "/TeskSysMessage.INI.lock\". Not a directory");
  }
}

}  // namespace
