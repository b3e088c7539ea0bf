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
#include "platform/AsciiCase.h"
#include "platform/IntegerText.h"
#include "platform/PlatformErrors.h"

namespace tesk {
namespace {

// The error number of the calling thread's last failed socket call, kept at the call itself
// so that nothing done between the failure and its check (a destructor, a log line) can
// overwrite errno first.
thread_local int tLastSocketError = 0;

long Failed(int number) {
  tLastSocketError = number;
  return -1;
}

long FailedWithErrno() { return Failed(SocketErrorFromErrno(errno)); }

// Cuts the part before the next '.' off `rest`; without a '.' the whole rest is the part.
std::string_view NextPart(std::string_view& rest) {
  const std::size_t dot = rest.find('.');
  std::string_view part = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  return part;
}

sockaddr_in MakeAddress(int port, const std::string& address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = address.empty() ? htonl(INADDR_ANY) : TNetStack::TextToAddress(address);
  return sa;
}

TNetSocketAddress FromAddress(const sockaddr_in& sa) {
  return {TNetStack::AddressToText(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

}  // namespace

TNetStack& SharedStack() {
  static TNetStack stack;
  return stack;
}

int TNetStack::NewSocket(int type, int protocol) {
  const int socket = SockCreate(type, protocol);
  if (socket == -1) throw ENetInvalidSocket();
  return socket;
}

bool TNetStack::CheckSocketResult(long result, std::initializer_list<int> tolerated) {
  if (result != -1) return false;
  const int number = LastSocketError();
  LastErrorCode_.store(number);
  if (std::find(tolerated.begin(), tolerated.end(), number) != tolerated.end()) return true;
  ThrowSocketError(number);
}

void TNetStack::ThrowSocketError(int number) { throw ENetSocketError(number); }

std::string TNetStack::SocketErrorText(int number) const { return tesk::SocketErrorText(number); }

int TNetStack::LastSocketError() const { return tLastSocketError; }

long TNetStack::RecordSocketError(int number) { return Failed(number); }

std::string TNetStack::ResolveHostAddress(const std::string& host) {
  if (EqualsIgnoringAsciiCase(host, "LOCALHOST")) return "127.0.0.1";
  if (IsDottedQuad(host)) return host;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0 || found == nullptr) {
    const int errnoValue = errno;
    if (found != nullptr) freeaddrinfo(found);
    const int number = code != 0 ? SocketErrorFromLookup(code, errnoValue) : kSocketErrorHostNotFound;
    Failed(number);
    LastErrorCode_.store(number);
    ThrowSocketError(number);
  }
  sockaddr_in first{};
  std::memcpy(&first, found->ai_addr, sizeof first);
  freeaddrinfo(found);
  return AddressToText(first.sin_addr.s_addr);
}

bool TNetStack::IsDottedQuad(std::string_view text) {
  std::string_view rest = text;
  for (int i = 0; i < 4; ++i) {
    const std::string_view part = i < 3 ? NextPart(rest) : rest;
    const IntegerText number = ParseInt32(part);
    if (!number.ok || number.value < 0 || number.value > 255) return false;
  }
  return true;
}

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
  if (gethostname(name, 250) != 0) return {};
  return std::string(name, strnlen(name, 250));
}

std::string TNetStack::CanonicalName(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  std::string name = found->ai_canonname != nullptr ? found->ai_canonname : "";
  freeaddrinfo(found);
  return name;
}

std::string TNetStack::AddressToText(std::uint32_t networkOrder) {
  unsigned char bytes[4];
  std::memcpy(bytes, &networkOrder, 4);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) +
         "." + std::to_string(bytes[3]);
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
  std::memcpy(&networkOrder, bytes, 4);
  return networkOrder;
}

int TNetStack::SockCreate(int type, int protocol) {
  const int socket = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  return socket == -1 ? static_cast<int>(FailedWithErrno()) : socket;
}

int TNetStack::SockBind(int socket, int port, const std::string& address) {
  const sockaddr_in sa = MakeAddress(port, address);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  return static_cast<int>(FailedWithErrno());
}

int TNetStack::SockConnect(int socket, int port, const std::string& address) {
  const sockaddr_in sa = MakeAddress(port, address);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  // An interrupted connect goes on in the background (POSIX connect()); calling it again
  // would only report EALREADY, so its end is awaited instead.
  if (errno != EINTR) return static_cast<int>(FailedWithErrno());
  if (SockWait(socket, true, -2) != 1) return -1;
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
    if (received >= 0) return received;
    if (errno != EINTR) return FailedWithErrno();
  }
}

long TNetStack::SockSend(int socket, const void* buffer, std::size_t length) {
  for (;;) {
    const ssize_t sent = ::send(socket, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    if (errno != EINTR) return FailedWithErrno();
  }
}

int TNetStack::SockSetOption(int socket, int level, int option, const void* value, unsigned length) {
  if (::setsockopt(socket, level, option, value, length) == 0) return 0;
  return static_cast<int>(FailedWithErrno());
}

int TNetStack::SockSetNonBlocking(int socket, bool nonBlocking) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags == -1) return static_cast<int>(FailedWithErrno());
  const int wanted = nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  if (wanted != flags && ::fcntl(socket, F_SETFL, wanted) == -1) return static_cast<int>(FailedWithErrno());
  return 0;
}

int TNetStack::SockWait(int socket, bool forWrite, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const bool unlimited = timeoutMs < 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
  pollfd entry{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  int wait = unlimited ? -1 : timeoutMs;
  for (;;) {
    const int ready = ::poll(&entry, 1, wait);
    if (ready > 0) {
      if (entry.revents & POLLNVAL) return static_cast<int>(Failed(SocketErrorFromErrno(EBADF)));
      return 1;
    }
    if (ready == 0) return 0;
    if (errno != EINTR) return static_cast<int>(FailedWithErrno());
    if (!unlimited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::max<long long>(left, 0));
    }
  }
}

int TNetStack::SockConnectResult(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == -1) error = errno;
  return error == 0 ? 0 : SocketErrorFromErrno(error);
}

TNetSocketAddress TNetStack::SockLocalName(int socket) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &length) == -1) {
    CheckSocketResult(FailedWithErrno());
  }
  return FromAddress(sa);
}

TNetSocketAddress TNetStack::SockPeerName(int socket) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&sa), &length) == -1) {
    CheckSocketResult(FailedWithErrno());
  }
  return FromAddress(sa);
}

}  // namespace tesk
