/*
 * Runs a callable in a forked child under another user's ids and brings its text back through a
 * pipe. The child drops groups and ids, runs the body, writes the result and leaves by _exit. The
 * parent collects text until the pipe ends or the deadline passes, then reaps the child; the exit
 * status decides whether that text counts as the result.
 */
#include "tests/platform/RunAsUser.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>

namespace tesk::test {
namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

void WriteAllAndExit(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ::_exit(1);
    done += static_cast<std::size_t>(n);
  }
  ::_exit(0);
}

}  // namespace

std::string RunAsUser(uid_t uid, gid_t gid, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "child: no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return "child: no fork";
  }
  if (pid == 0) {
    ::close(fds[0]);
    // Groups and gid go before the uid: once root is gone, the process may no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
        ::geteuid() != uid) {
      WriteAllAndExit(fds[1], "child: cannot become the user");
    }
    std::string result;
    try {
      result = body();
    } catch (const std::exception& e) {
      result = std::string("child: exception: ") + e.what();
    }
    WriteAllAndExit(fds[1], result);
  }
  ::close(fds[1]);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  bool finished = false;
  while (!finished) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p {
      fds[0], POLLIN, 0
    };
    // A timeout or an interrupted poll loops back, where the time left is worked out again.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      finished = true;
    }
  }
  ::close(fds[0]);
  // Without the kill, waitpid could block forever on a child that hangs.
  if (!finished) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!finished) return "child: past its deadline";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child: failed (" + out + ")";
  return out;
}

}  // namespace tesk::test
