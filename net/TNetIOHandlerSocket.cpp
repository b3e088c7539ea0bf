#include "net/TNetIOHandlerSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <string>
#include <vector>

#include "net/NetExceptions.h"
#include "net/SocketErrors.h"
#include "net/TNetConnectRace.h"
#include "net/TNetStack.h"

namespace tesk {

// A virtual call in a destructor runs this class's version, so a derived handler with more to
// close must do that in its own destructor.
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

void TNetIOHandlerSocket::ConnectTo(const std::string& host, int port, const std::string& boundIP, int boundPort,
                                    int boundPortLow, int boundPortHigh, int timeoutMs) {
  if (!SocketHandle_) OpenHandler();
  TNetStack& stack = SharedStack();
  const bool systemLimit = timeoutMs == -1 || timeoutMs == 0;

  if (TNetStack::AddressFamilyOf(host) == AF_UNSPEC) ReportStatus(TNetStatus::hsResolving, host);
  std::vector<std::string> addresses = stack.ResolveHostAddresses(host, timeoutMs > 0 ? timeoutMs : -2);
  // A local address to bind to allows only peers of its own family.
  if (!boundIP.empty()) {
    const int family = TNetStack::AddressFamilyOf(boundIP);
    std::erase_if(addresses, [family](const std::string& a) { return TNetStack::AddressFamilyOf(a) != family; });
  }

  TNetRaceSetup setup;
  setup.Prepare = [&](TNetSocketHandle& socket) {
    socket.IP = boundIP;
    socket.Port = boundPort;
    socket.ClientPortMin = boundPortLow;
    socket.ClientPortMax = boundPortHigh;
    socket.BindLocal();
    if (!UseNagle) {
      const int on = 1;
      socket.SetOption(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
  };
  setup.OnAttempt = [this](const std::string& address) { ReportStatus(TNetStatus::hsConnecting, address); };
  TNetRaceResult race = RaceConnect(addresses, port, timeoutMs > 0 ? timeoutMs : -2, setup);
  switch (race.Outcome) {
    case TNetConnectOutcome::Connected:
      SocketHandle_ = std::move(race.Winner);
      return;
    case TNetConnectOutcome::Failed:
      // With the system's own limit reported as the blocking connect always was.
      if (systemLimit) stack.CheckSocketResult(stack.RecordSocketError(race.ErrorNumber));
      throw ENetConnectException(SocketErrorText(race.ErrorNumber));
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
  // Thrown rather than returned as -1, since -1 tells the caller to look up the number in
  // LastSocketError().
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
