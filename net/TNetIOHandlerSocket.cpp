#include "net/TNetIOHandlerSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "net/NetExceptions.h"
#include "net/SocketErrors.h"
#include "net/TNetStack.h"

namespace tesk {

TNetIOHandlerSocket::~TNetIOHandlerSocket() { CloseHandler(); }

void TNetIOHandlerSocket::OpenHandler() {
  if (SocketHandle_) {
    SocketHandle_->ClearAddresses(true);
  } else {
    SocketHandle_ = std::make_unique<TNetSocketHandle>();
  }
}

void TNetIOHandlerSocket::CloseHandler() {
  if (SocketHandle_) SocketHandle_->ShutAndClose();
}

void TNetIOHandlerSocket::ConnectTo(const std::string& host, int port, const std::string& boundIP,
                                    int boundPort, int boundPortLow, int boundPortHigh, int timeoutMs) {
  if (!SocketHandle_) OpenHandler();
  TNetSocketHandle& socket = *SocketHandle_;
  TNetStack& stack = SharedStack();

  socket.OpenSocket();
  socket.IP = boundIP;
  socket.Port = boundPort;
  socket.ClientPortMin = boundPortLow;
  socket.ClientPortMax = boundPortHigh;
  socket.BindLocal();

  if (!TNetStack::IsDottedQuad(host)) ReportStatus(TNetStatus::hsResolving, host);
  const std::string address = stack.ResolveHostAddress(host);
  socket.SetPeerAddress(address, port);
  if (!UseNagle) {
    const int on = 1;
    socket.SetOption(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ReportStatus(TNetStatus::hsConnecting, address);

  if (timeoutMs == -1 || timeoutMs == 0) {
    stack.CheckSocketResult(socket.ConnectPeer());
    return;
  }
  int errorNumber = 0;
  switch (socket.ConnectPeerWithin(timeoutMs > 0 ? timeoutMs : -2, errorNumber)) {
    case TNetConnectOutcome::Connected:
      return;
    case TNetConnectOutcome::Failed:
      throw ENetConnectException(SocketErrorText(errorNumber));
    case TNetConnectOutcome::TimedOut:
      CloseHandler();
      throw ENetConnectTimeout();
  }
}

bool TNetIOHandlerSocket::Connected() const { return SocketHandle_ && SocketHandle_->IsAllocated(); }

bool TNetIOHandlerSocket::WaitReadable(int timeoutMs) {
  if (!SocketHandle_) throw ENetConnClosedGracefully();
  return SocketHandle_->WaitReadable(timeoutMs);
}

long TNetIOHandlerSocket::ReceiveBytes(void* buffer, std::size_t length) {
  if (!Connected()) throw ENetClosedSocket();
  return SocketHandle_->ReceiveRaw(buffer, length);
}

long TNetIOHandlerSocket::SendBytes(const void* buffer, std::size_t length) {
  if (!Connected()) throw ENetClosedSocket();
  return SocketHandle_->SendRaw(buffer, length);
}

bool TNetIOHandlerSocket::WaitWritable(int timeoutMs) {
  if (!SocketHandle_) throw ENetConnClosedGracefully();
  return SocketHandle_->WaitWritable(timeoutMs);
}

std::string TNetIOHandlerSocket::PeerAddress() const {
  return Connected() ? SocketHandle_->RemoteAddress : std::string();
}

std::string TNetIOHandlerSocket::LocalAddress() const { return Connected() ? SocketHandle_->IP : std::string(); }

}  // namespace tesk
