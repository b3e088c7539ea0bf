#include "app/send/PasswordCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/WipeString.h"

extern char** environ;

namespace tesk {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes of the first line kept; a password is one short line.
constexpr std::size_t kMaxKept = 4096;
// The most read from the pipe before the deadlines are looked at again: a pipe's capacity.
constexpr std::size_t kPipeWorth = 65536;
// How long a command that has answered may take to end before its process group is ended.
constexpr std::chrono::seconds kEndAfterAnswer{1};
// Without a pidfd (a kernel before 5.3) the end of the command is looked for this often.
constexpr int kExitCheckMilliseconds = 10;

std::string ErrorText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);  // GNU variant: returns the text
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The command in its own process group, so that it is ended with all it started.
class Spawned {
 public:
  Spawned(const std::string& commandLine, int stdoutFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    std::string command = commandLine;
    char* argv[] = {sh, dashC, command.data(), nullptr};
    error_ = posix_spawn(&pid_, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error_ != 0) {
      pid_ = -1;
      return;
    }
    // Readable once the command has ended, so that one poll() waits for output and end alike.
    exitFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Spawned() {
    if (pid_ > 0) EndGroup();
    if (exitFd_ >= 0) ::close(exitFd_);
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  int StartError() const { return error_; }
  // -1 when there is none: then HasEnded() is asked every kExitCheckMilliseconds.
  int ExitFd() const { return exitFd_; }

  // The command has ended; it stays a zombie, so its process group cannot yet be reused.
  bool HasEnded() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
  }

  // Ends whatever is left of the process group (SIGKILL: a command that answered and lingers,
  // or never answered, has nothing left to do for us) and returns the command's wait status.
  int EndGroup() {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int exitFd_ = -1;
  int error_ = 0;
};

// The first line of the output as it arrives: its bytes up to the LF are kept (at most
// kMaxKept), later ones are read and dropped, so that a command that writes more is not
// stopped by a full pipe and nothing after the line is held in memory.
class FirstLine {
 public:
  FirstLine() { kept_.reserve(kMaxKept); }  // no reallocation leaves a copy behind
  ~FirstLine() { WipeString(kept_); }
  FirstLine(const FirstLine&) = delete;
  FirstLine& operator=(const FirstLine&) = delete;

  bool Complete() const { return complete_; }
  bool OutputEnded() const { return outputEnded_; }
  void SetComplete() { complete_ = true; }

  // Reads what the (non-blocking) pipe holds now, up to a pipe's worth: a writer as fast as
  // the reading must not keep the caller from its deadline.
  void ReadAvailable(int fd) {
    char buffer[4096];
    for (std::size_t total = 0; !outputEnded_ && total < kPipeWorth;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == -1 && errno == EINTR) continue;
      if (n <= 0) {
        outputEnded_ = n == 0 || errno != EAGAIN;
        complete_ = complete_ || outputEnded_;
        break;
      }
      Take(std::string_view(buffer, static_cast<std::size_t>(n)));
      total += static_cast<std::size_t>(n);
    }
    ::explicit_bzero(buffer, sizeof buffer);
  }

  // The line without its line end; the kept bytes are wiped.
  std::string TakePassword() {
    std::string_view line(kept_);
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string password(line);
    WipeString(kept_);
    return password;
  }

 private:
  void Take(std::string_view bytes) {
    if (complete_) return;
    const std::size_t lf = bytes.find('\n');
    const std::size_t wanted = lf == std::string_view::npos ? bytes.size() : lf + 1;
    kept_.append(bytes.data(), std::min(wanted, kMaxKept - kept_.size()));
    complete_ = lf != std::string_view::npos;
  }

  std::string kept_;
  bool complete_ = false;
  bool outputEnded_ = false;
};

[[noreturn]] void TimedOut(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
  throw EPasswordCommandFailed("PasswordCommand did not finish within " + std::to_string(seconds) + " s.");
}

}  // namespace

std::string RunPasswordCommand(const std::string& commandLine, std::chrono::milliseconds limit) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    throw EPasswordCommandFailed("PasswordCommand could not be started: " + ErrorText(errno) + ".");
  FileDescriptor readEnd(pipeFds[0]);
  ::fcntl(readEnd.Get(), F_SETFL, O_NONBLOCK);
  Spawned child(commandLine, pipeFds[1]);
  ::close(pipeFds[1]);
  if (child.StartError() != 0)
    throw EPasswordCommandFailed("PasswordCommand could not be started: " + ErrorText(child.StartError()) + ".");

  FirstLine line;
  Clock::time_point deadline = Clock::now() + limit;
  bool answered = false;
  bool ended = false;
  for (;;) {
    // Looked at before the pipe: all a command wrote before it ended is in the pipe by then.
    ended = child.HasEnded();
    line.ReadAvailable(readEnd.Get());
    if (ended) {
      // The command has said all it will, even when a child it left holds the pipe open.
      line.SetComplete();
      break;
    }
    if (line.Complete() && !answered) {
      answered = true;
      deadline = Clock::now() + kEndAfterAnswer;
    }
    if (Clock::now() >= deadline) break;
    pollfd entries[2] = {{line.OutputEnded() ? -1 : readEnd.Get(), POLLIN, 0}, {child.ExitFd(), POLLIN, 0}};
    const int wait =
        child.ExitFd() >= 0 ? MillisecondsLeft(deadline) : std::min(MillisecondsLeft(deadline), kExitCheckMilliseconds);
    ::poll(entries, 2, wait);
  }
  readEnd.Close();
  // Ends what the command left running too: nothing it started may keep the answer's pipe.
  const int status = child.EndGroup();
  if (!line.Complete()) TimedOut(limit);
  if (ended && WIFSIGNALED(status))
    throw EPasswordCommandFailed("PasswordCommand was ended by signal " + std::to_string(WTERMSIG(status)) + ".");
  if (ended && WIFEXITED(status) && WEXITSTATUS(status) != 0)
    throw EPasswordCommandFailed("PasswordCommand failed with exit code " + std::to_string(WEXITSTATUS(status)) + ".");
  std::string password = line.TakePassword();
  if (password.empty()) throw EPasswordCommandFailed("PasswordCommand gave no password.");
  return password;
}

}  // namespace tesk
