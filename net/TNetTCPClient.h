#pragma once

#include <functional>
#include <string>

#include "net/TNetTCPConnection.h"

namespace tesk {

// The client side of a TCP connection: where to connect, and Connect() within a time limit.
class TNetTCPClient : public TNetTCPConnection {
 public:
  std::string Host;  // a name, "LOCALHOST", a dotted address or an IPv6 address (no brackets)
  int Port = 0;
  std::string BoundIP;  // local address to bind to; empty means any
  int BoundPort = 0;    // local port; 0 means any, or the range below
  int BoundPortLow = 0;
  int BoundPortHigh = 0;
  // Credentials for the protocols built on top (SMTP authentication).
  std::string Username, Password;
  // Called after a successful connect.
  std::function<void(TNetTCPClient&)> OnConnected;

  // Opens the connection. `timeoutMs` -1 and 0: the system's own connect limit, a failure
  // raises ENetSocketError; -2: no limit; t > 0: ENetConnectException with the socket error
  // text when the connect fails within t ms, ENetConnectTimeout "Connect timed out." when
  // t ms pass, and ENetNoAddressWithin when the name lookup before it takes longer than t ms;
  // a running deadline (SetDeadline()) ends it sooner. ENetAlreadyConnected
  // "Already connected." while connected (nothing changes).
  // After any other failure the socket is closed and the next Connect() starts afresh.
  virtual void Connect(int timeoutMs);

 protected:
  void FireConnected();
};

}  // namespace tesk
