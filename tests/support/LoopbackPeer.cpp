/*
 * Plays the server's side of a TCP dialogue on the loopback network from a list of steps. The
 * constructor listens and then starts a thread that accepts, reads and writes; the test reaches it
 * through a mutex, a condition variable and two pipes, one to stop it and one to end a Hold. Steps
 * return an empty string for success, and the first failure ends the script and becomes the result
 * of Finish(). Separate helpers provide a listener with a full accept queue and port numbers that
 * are free or closed.
 */
#include "tests/support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tesk::test {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowErrno(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Setting the descriptor to -1 makes a second call harmless. The destructor relies on this,
// because the thread may already have closed the same members.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// 127.0.0.1, or ::1 with `ipv6`, and `port`.
sockaddr_storage LoopbackAddress(std::uint16_t port, bool ipv6, socklen_t& length) {
  // sockaddr_storage has room for either family; `length` carries the size of the one in use,
  // which bind() and connect() need.
  sockaddr_storage storage{};
  if (ipv6) {
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    length = sizeof address;
  } else {
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof address;
  }
  return storage;
}

// A TCP socket bound to 127.0.0.1 (or ::1) on `port`, or on one chosen by the kernel when it is
// 0; returns the port through `port`.
int BoundLoopbackSocket(std::uint16_t& port, bool ipv6 = false) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowErrno("socket");
  socklen_t length = 0;
  sockaddr_storage address = LoopbackAddress(port, ipv6, length);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    // close() may change errno, and ThrowErrno() reads it afterwards.
    int saved = errno;
    ::close(fd);
    errno = saved;
    ThrowErrno(ipv6 ? "bind ::1" : "bind 127.0.0.1");
  }
  // When port 0 was asked for, only getsockname() can tell which port the kernel chose. `length`
  // is reset to the full size because the call takes it as the room available.
  length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    ThrowErrno("getsockname");
  }
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                    : reinterpret_cast<sockaddr_in&>(address).sin_port);
  return fd;
}

// Bytes in quotes with control characters escaped, short enough for a test failure message.
std::string Quote(std::string_view bytes) {
  // Counts input bytes, not the longer escaped text: 201 bytes give the first 200 and "...".
  constexpr std::size_t kMax = 200;
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < kMax; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // Two hex digits, high half first: byte 0x1b becomes \x1b.
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (bytes.size() > kMax) out += "...";
  return out + "\"";
}

std::string Describe(const PeerStep& step) {
  switch (step.kind) {
    case PeerStep::Kind::Send:
      return "Send " + Quote(step.text);
    case PeerStep::Kind::SendByteByByte:
      return "SendByteByByte " + Quote(step.text);
    case PeerStep::Kind::ExpectLine:
      return "ExpectLine " + Quote(step.text);
    case PeerStep::Kind::ReadData:
      return "ReadData";
    case PeerStep::Kind::ExpectClosed:
      return "ExpectClosed";
    case PeerStep::Kind::Close:
      return "Close";
    case PeerStep::Kind::Reset:
      return "Reset";
    case PeerStep::Kind::StaySilent:
      return "StaySilent";
    case PeerStep::Kind::Trickle:
      return "Trickle " + Quote(step.text) + " every " + std::to_string(step.interval.count()) + " ms";
    case PeerStep::Kind::Flood:
      return "Flood " + Quote(step.text) + " every " + std::to_string(step.interval.count()) + " ms";
    case PeerStep::Kind::StopReading:
      return "StopReading";
    case PeerStep::Kind::Hold:
      return "Hold";
  }
  return "?";
}

// A '*' counts as a wildcard only at the end of the pattern, where it also matches nothing: "MAIL
// FROM:*" accepts "MAIL FROM:" and whatever follows it. Elsewhere it is an ordinary character.
bool LineMatches(const std::string& line, const std::string& pattern) {
  if (!pattern.empty() && pattern.back() == '*') {
    std::string_view prefix(pattern.data(), pattern.size() - 1);
    return std::string_view(line).starts_with(prefix);
  }
  return line == pattern;
}

// ReadSome() returns a byte count above zero or one of these, so none of them may be positive.
constexpr long kEof = 0;
constexpr long kReset = -2;
constexpr long kFailed = -1;

}  // namespace

// Lets the kernel choose a port on ::1 and then tries the same number on IPv4. Both sockets are
// closed before the return, so nothing holds the port for the caller.
std::uint16_t PortFreeOnBothFamilies() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint16_t port = 0;
    int ipv6 = BoundLoopbackSocket(port, true);
    try {
      int ipv4 = BoundLoopbackSocket(port, false);
      CloseFd(ipv4);
      CloseFd(ipv6);
      return port;
    } catch (const std::runtime_error&) {
      CloseFd(ipv6);  // held on 127.0.0.1: another port
    }
  }
  throw std::runtime_error("no port free on both 127.0.0.1 and ::1 in 100 tries");
}

PeerStep Send(std::string bytes) { return {PeerStep::Kind::Send, std::move(bytes)}; }
// Adds the line end and is otherwise a plain Send step, so failure messages show it as "Send".
// Send() passes its bytes on as given and can thus produce incomplete lines.
PeerStep SendLine(std::string text) { return {PeerStep::Kind::Send, std::move(text) + "\r\n"}; }
PeerStep SendByteByByte(std::string bytes) { return {PeerStep::Kind::SendByteByByte, std::move(bytes)}; }
PeerStep ExpectLine(std::string pattern) { return {PeerStep::Kind::ExpectLine, std::move(pattern)}; }
PeerStep ReadData() { return {PeerStep::Kind::ReadData, {}}; }
PeerStep ExpectClosed() { return {PeerStep::Kind::ExpectClosed, {}}; }
PeerStep Close() { return {PeerStep::Kind::Close, {}}; }
PeerStep Reset() { return {PeerStep::Kind::Reset, {}}; }
PeerStep StaySilent() { return {PeerStep::Kind::StaySilent, {}}; }
PeerStep Trickle(std::string bytes, std::chrono::milliseconds interval) {
  return {PeerStep::Kind::Trickle, std::move(bytes), interval};
}
PeerStep Flood(std::string bytes, std::chrono::milliseconds interval) {
  return {PeerStep::Kind::Flood, std::move(bytes), interval};
}
PeerStep StopReading() { return {PeerStep::Kind::StopReading, {}}; }
PeerStep Hold() { return {PeerStep::Kind::Hold, {}}; }

// Turns each "S: " line into a send and each "C: " line into an expectation, in order. Indentation
// and blank lines are dropped, and just one space after the colon is removed: "  S: 220 hi" sends
// "220 hi" with CR LF, while "C:  x" expects " x".
std::vector<PeerStep> Transcript(std::string_view text) {
  std::vector<PeerStep> steps;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    if (line.size() < 2 || line[1] != ':' || (line[0] != 'S' && line[0] != 'C')) {
      throw std::invalid_argument("transcript line needs \"S: \" or \"C: \": " + std::string(line));
    }
    std::string_view body = line.substr(2);
    if (!body.empty() && body.front() == ' ') body.remove_prefix(1);
    steps.push_back(line[0] == 'S' ? SendLine(std::string(body)) : ExpectLine(std::string(body)));
  }
  return steps;
}

LoopbackPeer::LoopbackPeer(std::vector<PeerStep> steps, std::chrono::milliseconds deadline)
    : LoopbackPeer(std::vector<PeerScript>{std::move(steps)}, deadline) {}

LoopbackPeer::LoopbackPeer(std::vector<PeerScript> sessions, std::chrono::milliseconds deadline)
    : LoopbackPeer(std::move(sessions), deadline, LoopbackEndpoint{}) {}

// The deadline counts from construction and covers all sessions together, not each one. The socket
// listens before the constructor returns, so a client may connect right away.
LoopbackPeer::LoopbackPeer(std::vector<PeerScript> sessions, std::chrono::milliseconds deadline, LoopbackEndpoint where)
    : sessions_(std::move(sessions)), deadline_(Clock::now() + deadline), deadlineLength_(deadline) {
  port_ = where.port;
  listenFd_ = BoundLoopbackSocket(port_, where.ipv6);
  if (::listen(listenFd_, 1) != 0) {
    int saved = errno;
    CloseFd(listenFd_);
    errno = saved;
    ThrowErrno("listen");
  }
  int wake[2];
  int release[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    // The destructor does not run when this constructor throws, so whatever is open so far must be
    // closed here.
    int saved = errno;
    CloseFd(listenFd_);
    errno = saved;
    ThrowErrno("pipe2");
  }
  if (::pipe2(release, O_CLOEXEC | O_NONBLOCK) != 0) {
    int saved = errno;
    CloseFd(listenFd_);
    ::close(wake[0]);
    ::close(wake[1]);
    errno = saved;
    ThrowErrno("pipe2");
  }
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  releaseRead_ = release[0];
  releaseWrite_ = release[1];
  // Started last, because the thread uses the descriptors set above.
  thread_ = std::thread([this] { Run(); });
}

// The byte in the wake pipe is never read, so every later poll() of the thread sees it and the
// thread cannot slip into another long wait. The descriptors are closed only after the join, since
// the thread uses them until then.
LoopbackPeer::~LoopbackPeer() {
  char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &byte, 1);
  thread_.join();
  CloseFd(connFd_);
  CloseFd(listenFd_);
  CloseFd(wakeRead_);
  CloseFd(wakeWrite_);
  CloseFd(releaseRead_);
  CloseFd(releaseWrite_);
}

// Empty means that every step succeeded. It returns when the steps are over, although the thread
// may still be collecting what the client sends.
std::string LoopbackPeer::Finish() {
  // The thread bounds every wait by the deadline; the grace only covers scheduling delays.
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, deadline_ + std::chrono::seconds(2), [this] { return finished_; })) {
    return "the script did not end by its deadline";
  }
  return result_;
}

bool LoopbackPeer::WaitUntilHolding() {
  std::unique_lock lock(mutex_);
  // Counting, not a flag, pairs each call with one Hold: if two have begun before the test looks,
  // two calls succeed, and a third waits for a new one.
  if (!changed_.wait_until(lock, deadline_, [this] { return holdsBegun_ > holdsSeen_; })) return false;
  ++holdsSeen_;
  return true;
}

void LoopbackPeer::Release() {
  // The byte stays in the pipe until a Hold takes it, so a release that comes before its Hold is
  // not lost. One byte ends one Hold.
  char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(releaseWrite_, &byte, 1);
}

bool LoopbackPeer::WaitForConnections(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline_, [this, count] { return connections_ >= count; });
}

std::string LoopbackPeer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> LoopbackPeer::ReceivedLines() const {
  // Splits a copy, so the lock is not held meanwhile. A last piece without LF is returned as a
  // line too.
  std::string bytes = Received();
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> LoopbackPeer::DataLines() const {
  std::lock_guard lock(mutex_);
  return dataLines_;
}

// Publishes the result before draining, so that Finish() need not wait for the client to close.
void LoopbackPeer::Run() {
  std::string result = RunSessions();
  // Closes the sending direction only: the client sees the end of the stream but can still send.
  if (connFd_ >= 0) ::shutdown(connFd_, SHUT_WR);
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as finished_, so Finish() cannot see the end of the script without
    // its result.
    result_ = std::move(result);
    finished_ = true;
  }
  changed_.notify_all();
  // Keep collecting what the client still sends until it closes, so that the client never meets
  // a reset caused by unread data and Received() shows everything.
  if (connFd_ >= 0) DrainUntilClosed();
  CloseFd(connFd_);
}

std::string LoopbackPeer::RunSessions() {
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    if (i > 0 && connFd_ >= 0) {
      // The client that connects next may be the one that is still here: it first closes.
      ::shutdown(connFd_, SHUT_WR);
      DrainUntilClosed();
      CloseFd(connFd_);
    }
    // Starts this session's line reading after everything received so far, so that leftovers of
    // the previous connection cannot satisfy an ExpectLine.
    consumed_ = received_.size();
    std::string error = RunSteps(sessions_[i], i + 1 == sessions_.size());
    if (error.empty()) continue;
    // A single session reports its error as it is. If the second of three fails, the text reads
    // "connection 2 of 3: ...; 1 later connection not served".
    if (sessions_.size() == 1) return error;
    const std::size_t left = sessions_.size() - i - 1;
    return "connection " + std::to_string(i + 1) + " of " + std::to_string(sessions_.size()) + ": " + error +
           (left == 0 ? std::string()
                      : "; " + std::to_string(left) + " later connection" + (left == 1 ? "" : "s") + " not served");
  }
  return {};
}

std::string LoopbackPeer::RunSteps(const PeerScript& steps, bool last) {
  // Adds to an error what was left undone, so that a failure message shows where the dialogue
  // stopped. `first` may equal the number of steps, which gives an empty text.
  auto unused = [&steps](std::size_t first) {
    if (first >= steps.size()) return std::string();
    std::size_t count = steps.size() - first;
    return "; " + std::to_string(count) + " step" + (count == 1 ? "" : "s") +
           " not run, next: " + Describe(steps[first]);
  };

  Wait wait = WaitFor(listenFd_, POLLIN);
  if (wait != Wait::Ready) {
    return (wait == Wait::Deadline ? "no client connected within " + std::to_string(deadlineLength_.count()) + " ms"
                                   : std::string("stopped before a client connected")) +
           unused(0);
  }
  // Non-blocking, so that a recv() or send() that finds nothing to do after all goes back to the
  // bounded wait and does not hang in the kernel.
  connFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (connFd_ < 0) return std::string("accept: ") + std::strerror(errno) + unused(0);
  // Only the connections with a script are served; later connects are refused.
  if (last) CloseFd(listenFd_);
  {
    std::lock_guard lock(mutex_);
    ++connections_;
  }
  changed_.notify_all();
  // Turns off the gathering of small writes, so that the single bytes of SendByteByByte and
  // Trickle go out one by one.
  int one = 1;
  ::setsockopt(connFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  for (std::size_t i = 0; i < steps.size(); ++i) {
    // A mismatch at the second of five steps reads "step 2 of 5 (ExpectLine ...): got ...; 3 steps
    // not run, next: ...", as unused() starts counting at the step after the failed one.
    std::string error = RunStep(steps[i]);
    if (!error.empty()) {
      return "step " + std::to_string(i + 1) + " of " + std::to_string(steps.size()) + " (" + Describe(steps[i]) +
             "): " + error + unused(i + 1);
    }
  }
  return {};
}

std::string LoopbackPeer::HoldUntilReleased() {
  {
    std::lock_guard lock(mutex_);
    // Raised before the wait begins, so that WaitUntilHolding() can wake the test, which then
    // calls Release().
    ++holdsBegun_;
  }
  changed_.notify_all();
  std::string error;
  for (bool done = false; !done;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      error = "deadline of " + std::to_string(deadlineLength_.count()) + " ms passed while holding";
      break;
    }
    pollfd fds[3] = {{connFd_, POLLIN, 0}, {releaseRead_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    const int n = ::poll(fds, 3, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) {
      error = std::string("poll: ") + std::strerror(errno);
      break;
    }
    if (n <= 0) continue;
    // Checked first, so that destroying the peer ends the Hold even while the client keeps
    // sending.
    if (fds[2].revents != 0) {
      error = "the peer was stopped";
      break;
    }
    // What the client sent before the release is collected first, so that it is never left
    // unread when both are ready at once.
    if (fds[0].revents == 0) {
      char byte;
      // Done only if a byte was really taken; otherwise the loop polls again.
      done = ::read(releaseRead_, &byte, 1) == 1;
      continue;
    }
    const long got = ReadSome(error);
    // A client that leaves ends the Hold without a release and without an error. Steps after it
    // then fail because the connection is closed.
    if (got == kEof || got == kReset) {
      CloseFd(connFd_);
      done = true;
    } else if (got == kFailed) {
      break;
    }
  }
  return error;
}

std::string LoopbackPeer::RunStep(const PeerStep& step) {
  // Steps such as Close, Reset and ExpectClosed leave connFd_ at -1, so a script can have nothing
  // after them on that connection.
  if (connFd_ < 0) return "the connection is already closed";
  switch (step.kind) {
    case PeerStep::Kind::Send:
      return SendBytes(step.text);
    case PeerStep::Kind::SendByteByByte:
      for (char byte : step.text) {
        std::string error = SendBytes(std::string_view(&byte, 1));
        if (!error.empty()) return error;
      }
      return {};
    case PeerStep::Kind::ExpectLine: {
      std::string line;
      std::string error = ReadLine(line);
      if (!error.empty()) return error;
      if (!LineMatches(line, step.text)) return "got " + Quote(line);
      return {};
    }
    case PeerStep::Kind::ReadData:
      for (;;) {
        std::string line;
        std::string error = ReadLine(line);
        if (!error.empty()) return error;
        // The lone dot ends the data and is not stored. Other lines are kept as they came, so a
        // doubled leading dot stays doubled.
        if (line == ".") return {};
        // Held only to the end of this pass. The next ReadLine() may lock the same mutex in
        // ReadSome(), which would deadlock if the lock were taken outside the loop.
        std::lock_guard lock(mutex_);
        dataLines_.push_back(std::move(line));
      }
    // Both kinds discard nothing and object to nothing: input is collected in received_, and only
    // the client's close or reset ends the step well.
    case PeerStep::Kind::ExpectClosed:
    case PeerStep::Kind::StaySilent:
      for (;;) {
        std::string error;
        long n = ReadSome(error);
        if (n == kEof || n == kReset) {
          CloseFd(connFd_);
          return {};
        }
        if (n == kFailed) return error + " (the client did not close)";
      }
    case PeerStep::Kind::Close:
      CloseConnection(false);
      return {};
    case PeerStep::Kind::Reset:
      CloseConnection(true);
      return {};
    // Pauses before each byte but the first, so 4 bytes at 100 ms take about 300 ms. A client that
    // leaves in between ends the step without an error.
    case PeerStep::Kind::Trickle: {
      bool gone = false;
      for (std::size_t i = 0; i < step.text.size() && !gone; ++i) {
        std::string error = i == 0 ? std::string() : Pause(step.interval, gone);
        if (error.empty() && !gone) error = SendUnlessGone(std::string_view(step.text).substr(i, 1), &gone);
        if (!error.empty()) return error;
      }
      return {};
    }
    // Repeats the text until the client leaves, which is the only good end; the deadline or a stop
    // makes the step fail.
    case PeerStep::Kind::Flood: {
      bool gone = false;
      while (!gone) {
        std::string error = SendUnlessGone(step.text, &gone);
        if (error.empty() && !gone) error = Pause(step.interval, gone);
        if (!error.empty()) return error;
      }
      return {};
    }
    case PeerStep::Kind::StopReading: {
      // A small receive buffer fills soon once nothing is read, and the client's sends then stall
      // early.
      int small = 4096;
      ::setsockopt(connFd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      // Only the wake pipe is watched (poll() skips a negative descriptor).
      return WaitFor(-1, 0) == Wait::Stopped ? std::string() : "the peer was not stopped before its deadline";
    }
    case PeerStep::Kind::Hold:
      return HoldUntilReleased();
  }
  return "unknown step";
}

LoopbackPeer::Wait LoopbackPeer::WaitFor(int fd, short events) { return WaitFor(fd, events, deadline_); }

// Tells the caller's own limit (Later) from the script's deadline (Deadline), whichever comes
// first. With `until` 50 ms away and the deadline far off, the answer after 50 ms of quiet is
// Later.
LoopbackPeer::Wait LoopbackPeer::WaitFor(int fd, short events, Clock::time_point until) {
  const Clock::time_point end = std::min(until, deadline_);
  for (bool first = true;; first = false) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    // Looks once even when `until` has already come, so that a ready descriptor is seen.
    if (left.count() <= 0 && !(first && until < deadline_)) return end == deadline_ ? Wait::Deadline : Wait::Later;
    pollfd fds[2] = {{fd, events, 0}, {wakeRead_, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (n < 0 && errno != EINTR) return Wait::Stopped;
    if (n <= 0) continue;
    // A stop wins over a descriptor that is ready at the same time.
    if (fds[1].revents != 0) return Wait::Stopped;
    // Errors and hang-ups count as ready too; the recv() or send() that follows finds out which it
    // is.
    if (fds[0].revents != 0) return Wait::Ready;
  }
}

long LoopbackPeer::ReadSome(std::string& error) {
  for (;;) {
    Wait wait = WaitFor(connFd_, POLLIN);
    if (wait == Wait::Deadline) {
      error = "deadline of " + std::to_string(deadlineLength_.count()) + " ms passed";
      return kFailed;
    }
    if (wait == Wait::Stopped) {
      error = "the peer was stopped";
      return kFailed;
    }
    char buffer[4096];
    ssize_t n = ::recv(connFd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      // Other threads read received_ under this lock, so it is needed for the append even though
      // only this thread writes.
      std::lock_guard lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(n));
      return n;
    }
    if (n == 0) return kEof;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    if (errno == ECONNRESET) return kReset;
    error = std::string("recv: ") + std::strerror(errno);
    return kFailed;
  }
}

// Lines are cut from received_ at consumed_, so surplus bytes wait for the next call. With "EHLO
// x\r\nQU" received and consumed_ at 0, the LF is at 7, the line is "EHLO x" and consumed_ becomes
// 8; "QU" stays until more arrives.
std::string LoopbackPeer::ReadLine(std::string& line) {
  for (;;) {
    // Only this thread appends to received_, so reading it here needs no lock.
    std::size_t end = received_.find('\n', consumed_);
    if (end != std::string::npos) {
      line = received_.substr(consumed_, end - consumed_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      consumed_ = end + 1;
      return {};
    }
    std::string error;
    long n = ReadSome(error);
    std::string partial =
        consumed_ < received_.size() ? " after the partial line " + Quote(received_.substr(consumed_)) : std::string();
    if (n == kEof) return "the client closed the connection" + partial;
    if (n == kReset) return "the client reset the connection" + partial;
    if (n == kFailed) return error + partial;
  }
}

std::string LoopbackPeer::SendBytes(std::string_view bytes) { return SendUnlessGone(bytes, nullptr); }

// With `gone` null a broken connection is an error. Otherwise it sets the flag and returns an
// empty string, so the caller must look at the flag as well.
std::string LoopbackPeer::SendUnlessGone(std::string_view bytes, bool* gone) {
  while (!bytes.empty()) {
    Wait wait = WaitFor(connFd_, POLLOUT);
    if (wait == Wait::Deadline) {
      return "deadline of " + std::to_string(deadlineLength_.count()) + " ms passed while sending";
    }
    if (wait == Wait::Stopped) return "the peer was stopped";
    // MSG_NOSIGNAL turns the SIGPIPE of a send to a closed connection, which would by default end
    // the test program, into EPIPE.
    ssize_t n = ::send(connFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && gone != nullptr && (errno == EPIPE || errno == ECONNRESET)) {
      *gone = true;
      return {};
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return std::string("send: ") + std::strerror(errno);
    }
  }
  return {};
}

// Waits by reading, so that a client that leaves is noticed during the pause. `until` is fixed at
// the start, so input does not lengthen or shorten it.
std::string LoopbackPeer::Pause(std::chrono::milliseconds interval, bool& gone) {
  const Clock::time_point until = Clock::now() + interval;
  for (;;) {
    switch (WaitFor(connFd_, POLLIN, until)) {
      case Wait::Later:
        return {};
      case Wait::Deadline:
        return "deadline of " + std::to_string(deadlineLength_.count()) + " ms passed";
      case Wait::Stopped:
        return "the peer was stopped";
      case Wait::Ready:
        break;
    }
    std::string error;
    long n = ReadSome(error);
    if (n == kEof || n == kReset) {
      gone = true;
      return {};
    }
    if (n == kFailed) return error;
  }
}

void LoopbackPeer::CloseConnection(bool reset) {
  if (reset) {
    // Lingering with a time of zero makes close() drop the connection with a reset in place of the
    // normal ending.
    linger option{1, 0};
    ::setsockopt(connFd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  } else {
    // Unread input would turn close() into a reset; take what has already arrived.
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(connFd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      std::lock_guard lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    ::shutdown(connFd_, SHUT_WR);
  }
  CloseFd(connFd_);
}

void LoopbackPeer::DrainUntilClosed() {
  std::string ignored;
  for (;;) {
    long n = ReadSome(ignored);
    // A failure counts as an end here, so the deadline and a stop bound the draining too.
    if (n == kEof || n == kReset || n == kFailed) return;
  }
}

FullBacklogListener::FullBacklogListener(LoopbackEndpoint where) : ipv6_(where.ipv6), port_(where.port) {
  listenFd_ = BoundLoopbackSocket(port_, ipv6_);
  if (::listen(listenFd_, 0) != 0) {
    int saved = errno;
    CloseFd(listenFd_);
    errno = saved;
    ThrowErrno("listen");
  }
  try {
    Fill();
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the sockets opened so far are
    // closed here.
    for (int& fd : fillers_) CloseFd(fd);
    CloseFd(listenFd_);
    throw;
  }
}

void FullBacklogListener::Fill() {
  // Connect until the kernel reports the accept queue as full. For a listener, TCP_INFO gives
  // the queue length in tcpi_unacked and its limit in tcpi_sacked.
  constexpr int kMaxFillers = 64;
  for (int i = 0; i < kMaxFillers; ++i) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(listenFd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
      ThrowErrno("getsockopt TCP_INFO");
    }
    // The queue counts as full only above its limit: with a limit of 0, one waiting connection (1
    // > 0) is enough.
    if (info.tcpi_unacked > info.tcpi_sacked) return;

    int fd = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) ThrowErrno("socket");
    // Stored before connect(), so that an exception below still finds it for closing.
    fillers_.push_back(fd);
    socklen_t addressLength = 0;
    sockaddr_storage address = LoopbackAddress(port_, ipv6_, addressLength);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), addressLength) == 0) continue;
    if (errno != EINPROGRESS) ThrowErrno("connect to the listener");
    // A connect that gets no answer within a second means the queue is already full.
    pollfd pending{fd, POLLOUT, 0};
    if (::poll(&pending, 1, 1000) == 0) return;
  }
  throw std::runtime_error("could not fill the accept queue of a loopback listener");
}

FullBacklogListener::~FullBacklogListener() {
  // The fillers stay open for the object's whole life, since they are what occupies the queue.
  for (int& fd : fillers_) CloseFd(fd);
  CloseFd(listenFd_);
}

// The socket is bound but never listens, and it is closed before the return, so a connect to the
// port is refused as long as nothing else takes it.
std::uint16_t ClosedLoopbackPort() {
  std::uint16_t port = 0;
  int fd = BoundLoopbackSocket(port);
  ::close(fd);
  return port;
}

}  // namespace tesk::test
