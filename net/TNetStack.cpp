/*
 * Wraps the system's socket calls so that a failure becomes -1 plus an error number kept per
 * thread, and turns host names and address texts into the binary forms those calls take. A caller
 * runs an operation, then either reads LastSocketError() or hands the result to
 * CheckSocketResult(), which raises unless the number is tolerated. That check has to follow
 * directly, because the next failure on the same thread replaces the number. Names go through
 * ResolveHostAddresses(), and its texts later reach MakeAddress() by way of SockBind() and
 * SockConnect().
 */
#include "net/TNetStack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "net/NetExceptions.h"
#include "net/SocketErrors.h"
#include "net/TNetNameLookup.h"
#include "platform/AsciiCase.h"
#include "platform/IntegerText.h"
#include "platform/PlatformErrors.h"

namespace tesk {
namespace {

// The error number of the calling thread's last failed socket call, kept at the call itself
// so that nothing done between the failure and its check (a destructor, a log line) can
// overwrite errno first.
thread_local int tLastSocketError = 0;

// Returns -1 so that a caller can record the number and pass on the failure in one expression.
long Failed(int number) {
  tLastSocketError = number;
  return -1;
}

// Has to be the first thing after the failed call, while errno still belongs to it.
long FailedWithErrno() { return Failed(SocketErrorFromErrno(errno)); }

// Cuts the part before the next '.' off `rest`; without a '.' the whole rest is the part.
std::string_view NextPart(std::string_view& rest) {
  // "10.0.1" gives "10" and leaves "0.1". Without a dot, substr() up to npos takes everything and
  // the rest becomes empty.
  const std::size_t dot = rest.find('.');
  std::string_view part = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  return part;
}

// A socket address for `address` (empty: any address of `family`) and `port`; its length.
socklen_t MakeAddress(int family, int port, const std::string& address, sockaddr_storage& storage) {
  storage = {};
  if (family == AF_INET6) {
    auto& sa = reinterpret_cast<sockaddr_in6&>(storage);
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(static_cast<std::uint16_t>(port));
    sa.sin6_addr = in6addr_any;
    // An empty address skips the conversion and keeps the wildcard set just above.
    if (!address.empty() && inet_pton(AF_INET6, address.c_str(), &sa.sin6_addr) != 1)
      throw EConvertError("'" + address + "' is not a valid IPv6 address");
    return sizeof sa;
  }
  auto& sa = reinterpret_cast<sockaddr_in&>(storage);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  // TextToAddress() already delivers network order, so only the constant needs htonl().
  sa.sin_addr.s_addr = address.empty() ? htonl(INADDR_ANY) : TNetStack::TextToAddress(address);
  return sizeof sa;
}

TNetSocketAddress FromAddress(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) {
    const auto& sa = reinterpret_cast<const sockaddr_in6&>(storage);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &sa.sin6_addr, text, sizeof text);
    return {text, ntohs(sa.sin6_port)};
  }
  const auto& sa = reinterpret_cast<const sockaddr_in&>(storage);
  return {TNetStack::AddressToText(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

// The family a socket was made with.
int FamilyOf(int socket) {
  // Callers pass only a descriptor, so the socket itself is asked whether its addresses must be
  // built as IPv4 or IPv6. AF_INET stands in when it cannot be asked.
  int family = AF_INET;
  socklen_t length = sizeof family;
  if (::getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &family, &length) == -1) return AF_INET;
  return family;
}

}  // namespace

// The language makes the static's construction safe when several threads arrive first together.
// After that they share only the atomic LastErrorCode_, since the last socket error is kept per
// thread.
TNetStack& SharedStack() {
  static TNetStack stack;
  return stack;
}

int TNetStack::NewSocket(int type, int protocol, int family) {
  const int socket = SockCreate(type, protocol, family);
  if (socket == -1) throw ENetInvalidSocket();
  return socket;
}

bool TNetStack::CheckSocketResult(long result, std::initializer_list<int> tolerated) {
  if (result != -1) return false;
  const int number = LastSocketError();
  // Stored before the tolerance test, so LastErrorCode() also shows failures the caller chose to
  // accept.
  LastErrorCode_.store(number);
  if (std::find(tolerated.begin(), tolerated.end(), number) != tolerated.end()) return true;
  ThrowSocketError(number);
}

void TNetStack::ThrowSocketError(int number) { throw ENetSocketError(number); }

std::string TNetStack::SocketErrorText(int number) const { return tesk::SocketErrorText(number); }

int TNetStack::LastSocketError() const { return tLastSocketError; }

long TNetStack::RecordSocketError(int number) { return Failed(number); }

std::vector<std::string> TNetStack::ResolveHostAddresses(const std::string& host, int timeoutMs) {
  if (EqualsIgnoringAsciiCase(host, "LOCALHOST")) return {"127.0.0.1"};
  // Address texts are returned before the lookup, so they cost no child process and cannot time
  // out.
  if (AddressFamilyOf(host) != AF_UNSPEC) return {host};
  TNetLookupResult found = LookUpHost(host, timeoutMs);
  if (found.TimedOut) throw ENetNoAddressWithin(host, timeoutMs);
  if (found.ErrorNumber != 0) {
    // Recorded as if a socket call had failed, so that LastSocketError(), LastErrorCode() and the
    // exception all carry the same number.
    Failed(found.ErrorNumber);
    LastErrorCode_.store(found.ErrorNumber);
    ThrowSocketError(found.ErrorNumber);
  }
  // A member of a local object is not moved on return by itself; without std::move the list would
  // be copied.
  return std::move(found.Addresses);
}

// front() needs a non-empty list: the early returns give one entry, and a lookup without addresses
// has an error number and raises before returning.
std::string TNetStack::ResolveHostAddress(const std::string& host) { return ResolveHostAddresses(host).front(); }

bool TNetStack::IsDottedQuad(std::string_view text) {
  std::string_view rest = text;
  for (int i = 0; i < 4; ++i) {
    // The last part is not split again, so in "1.2.3.4.5" it is "4.5", which is no integer, and
    // the text is refused.
    const std::string_view part = i < 3 ? NextPart(rest) : rest;
    const IntegerText number = ParseInt32(part);
    if (!number.ok || number.value < 0 || number.value > 255) return false;
  }
  return true;
}

bool TNetStack::IsIPv6Address(std::string_view text) {
  in6_addr v6{};
  // inet_pton() reads up to a terminating zero, which a string_view need not have, hence the copy.
  return inet_pton(AF_INET6, std::string(text).c_str(), &v6) == 1;
}

int TNetStack::AddressFamilyOf(std::string_view text) {
  if (IsDottedQuad(text)) return AF_INET;
  return IsIPv6Address(text) ? AF_INET6 : AF_UNSPEC;
}

// Works on address texts only: a host name parses as neither family and gives false, even if it
// would resolve to this machine.
bool TNetStack::IsLoopbackAddress(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

std::string TNetStack::LocalHostName() const {
  char name[251] = {};
  // One byte less than the buffer holds is offered, so the final zero survives even if a long name
  // is cut off without a terminator.
  if (gethostname(name, 250) != 0) return {};
  return std::string(name, strnlen(name, 250));
}

std::string TNetStack::CanonicalName(const std::string& host, int timeoutMs) {
  // The error number and the time-out flag are dropped here; an empty name is all the caller sees
  // of either.
  return LookUpHost(host, timeoutMs).CanonicalName;
}

std::string TNetStack::AddressToText(std::uint32_t networkOrder) {
  unsigned char bytes[4];
  std::memcpy(bytes, &networkOrder, 4);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

std::uint32_t TNetStack::TextToAddress(std::string_view text) {
  unsigned char bytes[4];
  std::string_view rest = text;
  for (int i = 0; i < 4; ++i) {
    const std::string_view part = i < 3 ? NextPart(rest) : rest;
    const IntegerText number = ParseInt32(part);
    if (!number.ok) throw EConvertError("'" + std::string(part) + "' is not a valid integer value");
    bytes[i] = static_cast<unsigned char>(number.value);
  }
  std::uint32_t networkOrder;
  // The bytes were filled in written order, so the integer is in network order already and must
  // not go through htonl().
  std::memcpy(&networkOrder, bytes, 4);
  return networkOrder;
}

int TNetStack::SockCreate(int type, int protocol, int family) {
  // SOCK_CLOEXEC is set in the creating call itself. Setting it afterwards would leave a gap in
  // which another thread could start a program, such as the one for a name lookup, that inherits
  // the socket.
  const int socket = ::socket(family, type | SOCK_CLOEXEC, protocol);
  return socket == -1 ? static_cast<int>(FailedWithErrno()) : socket;
}

int TNetStack::SockBind(int socket, int port, const std::string& address) {
  sockaddr_storage sa;
  // Raises EConvertError for an address text that does not convert to the socket's family, before
  // the system is called.
  const socklen_t length = MakeAddress(FamilyOf(socket), port, address, sa);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&sa), length) == 0) return 0;
  return static_cast<int>(FailedWithErrno());
}

int TNetStack::SockConnect(int socket, int port, const std::string& address) {
  sockaddr_storage sa;
  const socklen_t length = MakeAddress(FamilyOf(socket), port, address, sa);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&sa), length) == 0) return 0;
  // An interrupted connect goes on in the background (POSIX connect()); calling it again
  // would only report EALREADY, so its end is awaited instead.
  if (errno != EINTR) return static_cast<int>(FailedWithErrno());
  // -2 waits without limit, so anything but 1 is a failure, whose number SockWait() has already
  // recorded.
  if (SockWait(socket, true, -2) != 1) return -1;
  // Writable only means that the connect has ended; whether it succeeded has to be asked
  // separately.
  const int number = SockConnectResult(socket);
  return number == 0 ? 0 : static_cast<int>(Failed(number));
}

int TNetStack::SockShutdown(int socket, int how) {
  return ::shutdown(socket, how) == 0 ? 0 : static_cast<int>(FailedWithErrno());
}

int TNetStack::SockClose(int socket) {
  // Not retried on EINTR: Linux has released the descriptor whatever close() reports.
  return ::close(socket) == 0 ? 0 : static_cast<int>(FailedWithErrno());
}

long TNetStack::SockRecv(int socket, void* buffer, std::size_t length) {
  for (;;) {
    const ssize_t received = ::recv(socket, buffer, length, 0);
    // 0 is passed on as it is: for a non-empty buffer it means that the peer has closed its
    // sending side.
    if (received >= 0) return received;
    if (errno != EINTR) return FailedWithErrno();
  }
}

long TNetStack::SockSend(int socket, const void* buffer, std::size_t length) {
  for (;;) {
    const ssize_t sent = ::send(socket, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    // May be less than `length`; the caller sends the remainder, as the socket takes only what
    // fits at that moment.
    if (sent >= 0) return sent;
    if (errno != EINTR) return FailedWithErrno();
  }
}

int TNetStack::SockSetOption(int socket, int level, int option, const void* value, unsigned length) {
  if (::setsockopt(socket, level, option, value, length) == 0) return 0;
  return static_cast<int>(FailedWithErrno());
}

int TNetStack::SockSetNonBlocking(int socket, bool nonBlocking) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and only
  // O_NONBLOCK is changed.
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags == -1) return static_cast<int>(FailedWithErrno());
  const int wanted = nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  if (wanted != flags && ::fcntl(socket, F_SETFL, wanted) == -1) return static_cast<int>(FailedWithErrno());
  return 0;
}

int TNetStack::SockWait(int socket, bool forWrite, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const bool unlimited = timeoutMs < 0;
  // Fixed once before the first poll(), so that repeated signals cannot stretch the wait beyond
  // the limit. The steady clock is not affected by changes to the system time.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
  pollfd entry{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  int wait = unlimited ? -1 : timeoutMs;
  for (;;) {
    const int ready = ::poll(&entry, 1, wait);
    if (ready > 0) {
      // poll() reports a descriptor that is not open as a ready entry, not as a failure of its
      // own, so it is turned into one here. An error or hang-up on an open socket counts as ready,
      // and the next operation collects it.
      if (entry.revents & POLLNVAL) return static_cast<int>(Failed(SocketErrorFromErrno(EBADF)));
      return 1;
    }
    if (ready == 0) return 0;
    if (errno != EINTR) return static_cast<int>(FailedWithErrno());
    if (!unlimited) {
      // Rounded up so that the wait does not end before the deadline: with a limit of 1000 ms and
      // a signal after 300.4 ms, 699.6 ms remain and poll() gets 700. Once nothing remains it gets
      // 0 and looks one last time.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::max<long long>(left, 0));
    }
  }
}

int TNetStack::SockWaitAnyWritable(const std::vector<int>& sockets, int timeoutMs, std::vector<bool>& ready) {
  using Clock = std::chrono::steady_clock;
  const bool unlimited = timeoutMs < 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
  std::vector<pollfd> entries;
  // Entries keep the order of `sockets`, which is what lets ready[i] answer for sockets[i].
  for (const int socket : sockets) entries.push_back({socket, POLLOUT, 0});
  int wait = unlimited ? -1 : timeoutMs;
  ready.assign(sockets.size(), false);
  for (;;) {
    const int count = ::poll(entries.data(), entries.size(), wait);
    if (count > 0) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // One descriptor that is not open fails the whole call, and `ready` may then be filled
        // only in part.
        if (entries[i].revents & POLLNVAL) return static_cast<int>(Failed(SocketErrorFromErrno(EBADF)));
        // Any event counts, not just POLLOUT, so a refused connect is marked too. The caller
        // learns from SockConnectResult() which of the marked ones succeeded.
        ready[i] = entries[i].revents != 0;
      }
      return 1;
    }
    if (count == 0) return 0;
    if (errno != EINTR) return static_cast<int>(FailedWithErrno());
    if (!unlimited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::max<long long>(left, 0));
    }
  }
}

// Returns the number itself instead of -1 and does not record it, which is why SockConnect()
// passes it to Failed(). Reading SO_ERROR clears it, so a second call would report 0 for the same
// failed connect.
int TNetStack::SockConnectResult(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  // If the query itself fails, its own errno is reported as the outcome.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == -1) error = errno;
  return error == 0 ? 0 : SocketErrorFromErrno(error);
}

TNetSocketAddress TNetStack::SockLocalName(int socket) {
  sockaddr_storage sa{};
  socklen_t length = sizeof sa;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &length) == -1) {
    // With nothing tolerated this raises for -1, so FromAddress() only sees a structure the system
    // has filled.
    CheckSocketResult(FailedWithErrno());
  }
  return FromAddress(sa);
}

TNetSocketAddress TNetStack::SockPeerName(int socket) {
  sockaddr_storage sa{};
  socklen_t length = sizeof sa;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&sa), &length) == -1) {
    // A socket that is no longer connected ends up here; FinishConnect() depends on that error
    // number to report a reset.
    CheckSocketResult(FailedWithErrno());
  }
  return FromAddress(sa);
}

}  // namespace tesk
