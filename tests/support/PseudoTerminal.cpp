/*
 * Creates pseudo-terminal pairs and gathers what programs write to several of them at once. A test
 * hands the terminal end to a program, calls CloseTerminal() on its own copy, and then lets
 * ReadUntilClosed() drain the controller ends. That order matters: while this process holds a
 * terminal end open, the controller never reports the close, and reading runs into the deadline.
 */
#include "tests/support/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tesk::test {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

PseudoTerminal::PseudoTerminal() {
  controller_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller_ < 0) ThrowErrno("posix_openpt");
  char name[128];
  if (::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0 || ::ptsname_r(controller_, name, sizeof name) != 0) {
    // close() may change errno, so the value is kept for the message. The descriptor is closed by
    // hand because a throwing constructor gets no destructor call.
    const int error = errno;
    ::close(controller_);
    errno = error;
    ThrowErrno("pseudo-terminal");
  }
  // Not our controlling terminal: the test process must not get its signals.
  terminal_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  if (terminal_ < 0 || ::tcgetattr(terminal_, &mode) != 0) {
    const int error = errno;
    if (terminal_ >= 0) ::close(terminal_);
    ::close(controller_);
    errno = error;
    ThrowErrno(std::string("open ") + name);
  }
  ::cfmakeraw(&mode);
  ::tcsetattr(terminal_, TCSANOW, &mode);
}

PseudoTerminal::~PseudoTerminal() {
  CloseTerminal();
  ::close(controller_);
}

void PseudoTerminal::CloseTerminal() {
  if (terminal_ >= 0) ::close(terminal_);
  // Marks the end as closed, so that a second call or the destructor does not close a number that
  // may by then belong to another file.
  terminal_ = -1;
}

bool ReadUntilClosed(const std::vector<PseudoTerminal*>& terminals, std::vector<std::string>& out,
                     std::chrono::steady_clock::time_point deadline) {
  out.resize(terminals.size());
  std::vector<pollfd> fds;
  for (const PseudoTerminal* terminal : terminals) fds.push_back({terminal->ControllerFd(), POLLIN, 0});
  std::size_t open = fds.size();
  while (open > 0) {
    // Rounded up, since 0.4 ms cut down to 0 would count as expired too early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    // After a timeout or an interrupting signal nothing is read, and the loop works out the
    // remaining time afresh.
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      // poll() ignores negative descriptors, so a closed terminal keeps its slot and fds[i] still
      // belongs to out[i].
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        out[i].append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // Linux reports a terminal whose every terminal end is closed with EIO.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace tesk::test
