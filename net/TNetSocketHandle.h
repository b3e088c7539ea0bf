#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <string>

namespace tesk {

// How a connect with a time limit ended (net/TNetConnectRace.h).
enum class TNetConnectOutcome { Connected, Failed, TimedOut };

// The one socket of a connection, with its local and peer addresses. Closing is idempotent;
// destroying the handle closes its socket.
class TNetSocketHandle {
 public:
  TNetSocketHandle() = default;
  TNetSocketHandle(const TNetSocketHandle&) = delete;
  TNetSocketHandle& operator=(const TNetSocketHandle&) = delete;
  ~TNetSocketHandle();

  // Local address: before binding what to bind to (empty/0 = any), afterwards what was bound.
  std::string IP;
  int Port = 0;
  std::string RemoteAddress;
  int RemotePort = 0;
  // A local port range to bind in, highest port first (0 = no range).
  int ClientPortMin = 0;
  int ClientPortMax = 0;

  int SocketValue() const { return SocketValue_; }
  bool IsAllocated() const { return IsAllocated_; }

  // Closes a socket still open, then makes a new one of `family` (AF_INET, AF_INET6);
  // ENetInvalidSocket on failure.
  void OpenSocket(int family = AF_INET);
  // Stops sending and closes; nothing when no socket is open.
  void ShutAndClose();
  // Binds to IP:Port, or within the port range when Port is 0 and a range is given.
  void BindLocal();
  void SetPeerAddress(const std::string& address, int port);
  // Starts a connect to RemoteAddress:RemotePort without waiting for it: 0 when it is made
  // already, kSocketErrorInProgress while it goes on (the socket turns writable when it ends),
  // or the error number it failed with.
  int StartConnect();
  // Once a started connect has ended: 0 when it is made (the socket blocks again and the
  // addresses are read back), or the error number it failed with.
  int FinishConnect();
  // Forgets the socket without closing it.
  void ClearAddresses(bool resetLocal);
  // ENetConnClosedGracefully when no socket is open; false when the limit passed or the wait
  // itself failed.
  bool WaitReadable(int timeoutMs);
  // The same for room to send.
  bool WaitWritable(int timeoutMs);
  // Never waits (TNetStack::SockSend).
  long SendRaw(const void* buffer, std::size_t length);
  long ReceiveRaw(void* buffer, std::size_t length);
  void SetOption(int level, int option, const void* value, unsigned length);
  void ReadLocalAddress();
  void ReadPeerAddress();

 private:
  bool BindOnce();
  void ReadAddresses();

  int SocketValue_ = -1;
  bool IsAllocated_ = false;
};

}  // namespace tesk
