/*
 * Runs a shell command and takes the first line of its standard output as the password. One
 * deadline covers both phases: output is read through a pipe until it ends, then the exit status
 * is polled for. The child process is owned by a guard object that kills and reaps it if it is
 * still held at scope exit. Failures are thrown as EPasswordCommandFailed, and the collected
 * output is wiped before the throws that follow reading.
 */
#include "app/PasswordCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

extern char** environ;

namespace tesk {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes of output looked at; a password is one short line, the rest is read and dropped so
// that the command is not stopped by a full pipe.
constexpr std::size_t kMaxKept = 4096;

std::string ErrorText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);  // GNU variant: returns the text
}

int MillisecondsLeft(Clock::time_point deadline) {
  // Rounds up, so 0.4 ms left gives a wait of 1 ms and not a busy loop. A passed deadline gives 0,
  // since poll takes a negative timeout as no limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The password must not linger in freed memory.
void Wipe(std::string& text) {
  // Wipes before clear(), which sets the size to 0. explicit_bzero is used because a plain memset
  // of bytes not read again may be optimized away.
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  text.clear();
}

// Holds one child process: pid_ is above 0 only while the child is running or not yet reaped, and
// both waiting and killing set it back to -1.
class Spawned {
 public:
  Spawned(const std::string& commandLine, int stdoutFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that a command that hangs is ended with all it started.
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
    // command.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    // argv takes pointers to writable characters, hence the copy of the const text.
    std::string command = commandLine;
    char* argv[] = {sh, dashC, command.data(), nullptr};
    // posix_spawn returns its error number and need not set errno, so the result is kept for
    // StartError().
    error_ = posix_spawn(&pid_, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error_ != 0) pid_ = -1;
  }
  ~Spawned() {
    if (pid_ > 0) Kill();
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  int StartError() const { return error_; }

  // The wait status, or nothing when the deadline passed first.
  std::optional<int> WaitUntil(Clock::time_point deadline) {
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      // Checked before the deadline, so a command that has already exited counts as finished even
      // when time has just run out.
      if (done == pid_) {
        pid_ = -1;
        return status;
      }
      // No status can be had. The 0 returned reads as exit code 0, which leaves the output to
      // decide.
      if (done == -1 && errno != EINTR) {
        pid_ = -1;
        return 0;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      // Output has ended; the exit follows at once unless the command lingers.
      const timespec step{0, 10'000'000};
      ::nanosleep(&step, nullptr);
    }
  }

  // Needs pid_ above 0; negated, it addresses the whole process group. The blocking wait then
  // reaps the child so that no zombie stays.
  void Kill() {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int error_ = 0;
};

[[noreturn]] void TimedOut(std::chrono::milliseconds limit) {
  // Rounds up: a limit of 1500 ms is reported as 2 s.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
  throw EPasswordCommandFailed("PasswordCommand did not finish within " + std::to_string(seconds) + " s.");
}

}  // namespace

std::string RunPasswordCommand(const std::string& commandLine, std::chrono::milliseconds limit) {
  int pipeFds[2];
  // O_CLOEXEC closes both pipe ends in the command; only the copy made as its standard output
  // stays open. A stray write end would keep the end of output from being seen.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    throw EPasswordCommandFailed("PasswordCommand could not be started: " + ErrorText(errno) + ".");
  const Clock::time_point deadline = Clock::now() + limit;
  Spawned child(commandLine, pipeFds[1]);
  ::close(pipeFds[1]);
  const int readFd = pipeFds[0];
  if (child.StartError() != 0) {
    ::close(readFd);
    throw EPasswordCommandFailed("PasswordCommand could not be started: " + ErrorText(child.StartError()) + ".");
  }

  std::string output;
  bool ended = false;
  while (!ended) {
    pollfd entry{readFd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready == -1 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(readFd, buffer, sizeof buffer);
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
    } else if (output.size() < kMaxKept) {
      // With 4000 bytes kept, a read of 512 adds only 96.
      output.append(buffer, static_cast<std::size_t>(std::min<std::size_t>(n, kMaxKept - output.size())));
    }
    ::explicit_bzero(buffer, sizeof buffer);
  }
  ::close(readFd);
  if (!ended) {
    Wipe(output);
    child.Kill();
    TimedOut(limit);
  }
  const std::optional<int> status = child.WaitUntil(deadline);
  if (!status) {
    Wipe(output);
    child.Kill();
    TimedOut(limit);
  }
  if (WIFSIGNALED(*status)) {
    Wipe(output);
    throw EPasswordCommandFailed("PasswordCommand was ended by signal " + std::to_string(WTERMSIG(*status)) + ".");
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
    Wipe(output);
    throw EPasswordCommandFailed("PasswordCommand failed with exit code " + std::to_string(WEXITSTATUS(*status)) +
                                 ".");
  }
  // Without a newline find() gives npos and the whole output is taken. "abc\r\n" becomes "abc"
  // once the '\r' is dropped below.
  std::string password = output.substr(0, output.find('\n'));
  Wipe(output);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) throw EPasswordCommandFailed("PasswordCommand gave no password.");
  return password;
}

}  // namespace tesk
