#include "net/TNetTCPClient.h"

#include <memory>

#include "net/NetExceptions.h"
#include "net/TNetIOHandlerSocket.h"

namespace tesk {

void TNetTCPClient::Connect(int timeoutMs) {
  if (IOHandler() != nullptr && IOHandler()->Connected()) throw ENetAlreadyConnected();
  if (IOHandler() == nullptr) {
    auto handler = std::make_unique<TNetIOHandlerSocket>();
    handler->OnStatus = OnStatus;
    SetIOHandler(std::move(handler));
    OwnsIOHandler = true;
  }
  try {
    IOHandler()->OpenHandler();
    ClearConnectionState();
    IOHandler()->ConnectTo(Host, Port, BoundIP, BoundPort, BoundPortLow, BoundPortHigh, timeoutMs);
    ReportStatus(TNetStatus::hsConnected, Host);
    FireConnected();
  } catch (...) {
    ReleaseSocket();
    throw;
  }
}

void TNetTCPClient::FireConnected() {
  if (OnConnected) OnConnected(*this);
}

}  // namespace tesk
