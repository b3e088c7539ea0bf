#pragma once

#include <cstddef>
#include <string>

#include "net/TNetComponent.h"

namespace tesk {

// What a connection does its socket work through: the plain socket handler, or one that
// encrypts. A handler that holds a socket closes it in its own destructor.
class TNetIOHandler : public TNetComponent {
 public:
  // Prepares the handler for a new connection; nothing in the base.
  virtual void OpenHandler();
  // Closes the connection's socket; nothing in the base.
  virtual void CloseHandler();
  // Opens the connection (see TNetIOHandlerSocket); nothing in the base. `timeoutMs`: -1 and
  // 0 the system's own connect limit, -2 no limit, t > 0 at most t ms.
  virtual void ConnectTo(const std::string& host, int port, const std::string& boundIP, int boundPort, int boundPortLow,
                         int boundPortHigh, int timeoutMs);
  // A socket is open.
  virtual bool Connected() const = 0;
  // Data or a close has arrived within `timeoutMs` (-2 no limit, 0 look once).
  virtual bool WaitReadable(int timeoutMs) = 0;
  // > 0 bytes received, 0 the peer has closed, -1 a socket error (number in
  // SharedStack().LastSocketError()).
  virtual long ReceiveBytes(void* buffer, std::size_t length) = 0;
  // Bytes accepted (may be fewer than given), -1 a socket error. Never waits: when nothing can
  // be taken now, -1 with the error 10035 (kSocketErrorWouldBlock), and WaitWritable() waits.
  virtual long SendBytes(const void* buffer, std::size_t length) = 0;
  // A send can go on within `timeoutMs` (-2 no limit, 0 look once); true in the base, whose
  // sends never have to wait.
  virtual bool WaitWritable(int timeoutMs);
  // What is sent and received is encrypted; false in the base.
  virtual bool Encrypted() const;
  // The dotted address of the connected peer as the socket reports it; empty in the base and
  // while not connected.
  virtual std::string PeerAddress() const;
  // The dotted address of this end; empty in the base and while not connected.
  virtual std::string LocalAddress() const;
};

}  // namespace tesk
