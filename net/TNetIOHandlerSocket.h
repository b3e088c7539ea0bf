#pragma once

#include <memory>

#include "net/TNetIOHandler.h"
#include "net/TNetSocketHandle.h"

namespace tesk {

// The plain TCP handler: one socket; a receive waits for data, a send takes what fits.
class TNetIOHandlerSocket : public TNetIOHandler {
 public:
  ~TNetIOHandlerSocket() override;

  // false turns the Nagle algorithm off before connecting.
  bool UseNagle = true;

  // Made by the first OpenHandler() and kept across connections; null before.
  TNetSocketHandle* SocketHandle() const { return SocketHandle_.get(); }

  void OpenHandler() override;
  void CloseHandler() override;
  // Resolves `host` and connects to one of its addresses (net/TNetConnectRace.h), each
  // attempt on a socket of the address's family bound to `boundIP` (any local address and port
  // unless told otherwise). Limits -1 and 0 leave the lookup and the waits to the system and
  // raise ENetSocketError on failure; -2 and t > 0 raise ENetConnectException with the socket
  // error text on failure and ENetConnectTimeout "Connect timed out." when t ms pass first.
  // With t > 0 the name lookup has t ms too, and ENetNoAddressWithin ends one that takes longer.
  void ConnectTo(const std::string& host, int port, const std::string& boundIP, int boundPort, int boundPortLow,
                 int boundPortHigh, int timeoutMs) override;
  bool Connected() const override;
  bool WaitReadable(int timeoutMs) override;
  long ReceiveBytes(void* buffer, std::size_t length) override;
  long SendBytes(const void* buffer, std::size_t length) override;
  bool WaitWritable(int timeoutMs) override;
  std::string PeerAddress() const override;
  std::string LocalAddress() const override;

  // Hands the socket over to a handler that goes on with it (one that encrypts it, for
  // STARTTLS); this handler is left without one.
  std::unique_ptr<TNetSocketHandle> ReleaseSocketHandle() { return std::move(SocketHandle_); }

 protected:
  void AdoptSocketHandle(std::unique_ptr<TNetSocketHandle> handle) { SocketHandle_ = std::move(handle); }

 private:
  std::unique_ptr<TNetSocketHandle> SocketHandle_;
};

}  // namespace tesk
