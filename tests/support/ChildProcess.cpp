/*
 * Runs a helper program with pipes on its stdin and stdout and bounds the reading and waiting by
 * deadlines. The constructor does the whole set-up and throws when the program cannot be started.
 * Both ways of reading stdout share one poll-and-read step, and pending_ hands bytes left over
 * from line reading to a later read to the end. Wait() and Kill() reap the child and set pid_ to
 * -1, which turns later calls into no-ops that keep the status.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "tests/support/TempDir.h"

extern char** environ;

namespace tesk::test {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// Rounds up, so that 0.3 ms left gives 1 and not an early timeout of 0. A deadline in the past
// gives 0, since a negative value would make poll() wait forever.
int MillisecondsLeft(ChildProcess::TimePoint deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The result points into `strings`, which must outlive it unchanged. The null at the end is how
// posix_spawn finds the end of the list.
std::vector<char*> PointerArray(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                           const std::string& stderrPath, const std::string& workingDirectory) {
  int in[2];
  int out[2];
  // With O_CLOEXEC the child keeps only the copies that dup2 puts on 0 and 1. If it inherited
  // in[1] as well, it would hold its own stdin open and never see EOF.
  if (::pipe2(in, O_CLOEXEC) != 0) ThrowErrno("pipe2", errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int saved = errno;
    ::close(in[0]);
    ::close(in[1]);
    ThrowErrno("pipe2", saved);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (!stderrPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so these are put back to their default action for
  // the helper.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Group 0 makes the child's pid its group id, which is what lets Kill() signal the group as
  // -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  // Compares whole names up to the '=', so an extra "PATH=x" replaces PATH but leaves PATHEXT
  // alone.
  auto replaced = [&extraEnv](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const std::string& extra : extraEnv)
      if (std::string_view(extra).substr(0, extra.find('=')) == name) return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!replaced(*e)) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argPointers = PointerArray(args);
  std::vector<char*> envPointers = PointerArray(env);
  // posix_spawn returns the error number and does not report it through errno.
  int error = ::posix_spawn(&pid_, args.at(0).c_str(), &actions, &attributes, argPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends are closed by now. While out[1] stayed open here, reading stdout could not
  // reach EOF.
  stdin_ = in[1];
  stdout_ = out[0];
  if (error != 0) {
    pid_ = -1;
    ::close(stdin_);
    ::close(stdout_);
    ThrowErrno("posix_spawn " + args.at(0), error);
  }
  // A pidfd lets Wait() sleep in poll() with a deadline instead of polling waitpid().
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess() {
  Kill();
  if (stdin_ >= 0) ::close(stdin_);
  if (stdout_ >= 0) ::close(stdout_);
  if (pidFd_ >= 0) ::close(pidFd_);
}

void ChildProcess::CloseStdin() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

ChildProcess::Chunk ChildProcess::ReadStdoutChunk(std::string& into, TimePoint deadline) {
  for (;;) {
    pollfd fd{stdout_, POLLIN, 0};
    int ready = ::poll(&fd, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Chunk::Failed;
    char buffer[8192];
    ssize_t n = ::read(stdout_, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      return Chunk::Data;
    }
    if (n == 0) return Chunk::End;
    if (errno != EINTR) return Chunk::Failed;
  }
}

bool ChildProcess::ReadStdoutToEnd(std::string& out, TimePoint deadline) {
  // Bytes that ReadStdoutLine() read past its last line come first, or they would be missing from
  // `out`.
  out += pending_;
  pending_.clear();
  for (;;) {
    switch (ReadStdoutChunk(out, deadline)) {
      case Chunk::Data:
        continue;
      case Chunk::End:
        return true;
      case Chunk::Failed:
        return false;
    }
  }
}

bool ChildProcess::ReadStdoutLine(std::string& line, TimePoint deadline) {
  // One read may bring several lines or part of one. The rest waits in pending_, also after a
  // timeout.
  std::size_t end;
  while ((end = pending_.find('\n')) == std::string::npos) {
    if (ReadStdoutChunk(pending_, deadline) != Chunk::Data) return false;
  }
  line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return true;
}

int ChildProcess::Wait(TimePoint deadline) {
  // A pidfd becomes readable when the process exits. Without one this wait is skipped and the
  // child is checked just once.
  if (pid_ > 0 && pidFd_ >= 0) {
    pollfd fd{pidFd_, POLLIN, 0};
    while (::poll(&fd, 1, MillisecondsLeft(deadline)) < 0 && errno == EINTR) {
    }
  }
  if (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  // Ends a child that outlived the deadline. After a successful reap pid_ is -1, so this returns
  // at once and status_ keeps the exit code.
  Kill();
  return status_;
}

void ChildProcess::Kill() {
  // With pid_ at -1 the calls below would signal process 1 and reap an arbitrary child.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  // SIGKILL cannot be caught, so this wait ends promptly.
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  status_ = -1;
}

std::vector<std::string> PythonScriptArgv(const std::string& script) {
  return {"/usr/bin/python3", "-I", SourceDir() + "/" + script};
}

}  // namespace tesk::test
