#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

// An IPv4 address in dotted text, or an IPv6 one in its RFC 5952 text, with a port in host order.
struct TNetSocketAddress {
  std::string Address;
  int Port = 0;
};

// The one socket stack of the process (see SharedStack()). Every socket call of the transport
// goes through it, so that failures are recorded in one place and in the numbering the user
// sees (net/SocketErrors.h). IPv4 and IPv6; a socket's family follows from the address it is
// made for.
//
// The Sock... operations return the system's result unchanged (-1 for a failure) and raise
// nothing; the caller decides with CheckSocketResult(). Each of them retries a call
// interrupted by a signal, and on failure keeps the error number for LastSocketError().
class TNetStack {
 public:
  TNetStack() = default;
  TNetStack(const TNetStack&) = delete;
  TNetStack& operator=(const TNetStack&) = delete;

  // A new socket of `family` (AF_INET, AF_INET6); ENetInvalidSocket "Cannot allocate socket."
  // when none can be made.
  int NewSocket(int type, int protocol = 0, int family = AF_INET);

  // false for a result other than -1; otherwise fetches the calling thread's error number,
  // returns true when it is one of `tolerated` and raises ENetSocketError when not.
  bool CheckSocketResult(long result, std::initializer_list<int> tolerated = {});
  [[noreturn]] void ThrowSocketError(int number);
  std::string SocketErrorText(int number) const;

  // The error number of the calling thread's last failed Sock... call.
  int LastSocketError() const;
  // Keeps `number` as the calling thread's last socket error and returns -1: for a layer over
  // the socket (TLS) that reports a failure of one of its own earlier calls.
  long RecordSocketError(int number);
  // The number fetched by the last CheckSocketResult() that saw a failure, on any thread.
  int LastErrorCode() const { return LastErrorCode_.load(); }

  // "LOCALHOST" in any letter case is 127.0.0.1, a dotted quad or an IPv6 address is itself,
  // all without a lookup; any other text is looked up unchanged and its addresses of both
  // families returned in the resolver's order. `timeoutMs` > 0 bounds the lookup (see
  // net/TNetNameLookup.h) and ENetNoAddressWithin ends one that does not answer in time;
  // otherwise the resolver's own limits hold. A failed lookup raises ENetSocketError (11001
  // "Host not found.", 11002 to try again).
  std::vector<std::string> ResolveHostAddresses(const std::string& host, int timeoutMs = -2);
  // The first of ResolveHostAddresses(), without a limit.
  std::string ResolveHostAddress(const std::string& host);
  // Four '.'-separated parts, each an integer of 0..255 by the run-time conversion (so
  // "010.0.0.1" counts); the fourth part is everything after the third '.'.
  static bool IsDottedQuad(std::string_view text);
  // An IPv6 address in text (RFC 4291, 2.2), without brackets.
  static bool IsIPv6Address(std::string_view text);
  // AF_INET for a dotted quad, AF_INET6 for an IPv6 address, AF_UNSPEC for anything else.
  static int AddressFamilyOf(std::string_view text);
  // 127.0.0.0/8 or ::1: traffic to it never leaves this machine.
  static bool IsLoopbackAddress(std::string_view address);
  // This machine's host name; empty when the system cannot tell.
  std::string LocalHostName() const;
  // The canonical name the resolver gives for `host` (getaddrinfo() with AI_CANONNAME, any
  // address family); empty when the lookup fails or gives no answer within `timeoutMs`.
  std::string CanonicalName(const std::string& host, int timeoutMs = kCanonicalNameLimitMs);
  // How long the canonical name of this machine is waited for: it only chooses between two
  // greetings, so a resolver that does not answer must not hold the send.
  static constexpr int kCanonicalNameLimitMs = 1000;

  static std::string AddressToText(std::uint32_t networkOrder);
  // Splits like IsDottedQuad(); a part that is no integer raises EConvertError.
  static std::uint32_t TextToAddress(std::string_view text);

  int SockCreate(int type, int protocol, int family = AF_INET);
  // An empty address binds to any local address of the socket's family.
  int SockBind(int socket, int port, const std::string& address);
  int SockConnect(int socket, int port, const std::string& address);
  int SockShutdown(int socket, int how);
  int SockClose(int socket);
  long SockRecv(int socket, void* buffer, std::size_t length);
  // Takes what the socket can hold now, without waiting even on a blocking socket: -1 with
  // 10035 when it can hold nothing (SockWait() for writing waits for room). Never raises
  // SIGPIPE: a send to a peer that has gone fails with 10058 instead.
  long SockSend(int socket, const void* buffer, std::size_t length);
  int SockSetOption(int socket, int level, int option, const void* value, unsigned length);
  int SockSetNonBlocking(int socket, bool nonBlocking);
  // Waits until the socket is readable (data, a close or an error to collect) or, with
  // `forWrite`, writable (a connect has ended, or there is room to send). Limits: -2 none,
  // 0 look once, t > 0 at most t ms. Returns 1 ready, 0 time ran out, -1 failure.
  int SockWait(int socket, bool forWrite, int timeoutMs);
  // SockWait() for writing on several sockets at once (connects racing each other): 1 with
  // `ready` marking the sockets whose connect has ended, 0 time ran out, -1 failure.
  int SockWaitAnyWritable(const std::vector<int>& sockets, int timeoutMs, std::vector<bool>& ready);
  // The outcome of a finished non-blocking connect: 0, or the error number it ended with.
  int SockConnectResult(int socket);
  // Local or peer address of a socket; a failure raises ENetSocketError.
  TNetSocketAddress SockLocalName(int socket);
  TNetSocketAddress SockPeerName(int socket);

 private:
  std::atomic<int> LastErrorCode_{0};
};

// The process-wide stack, made on first use and kept to the end of the process (there is no
// socket library to start or release on this system).
TNetStack& SharedStack();

}  // namespace tesk
