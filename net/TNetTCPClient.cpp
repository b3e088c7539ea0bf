/*
 * Opens a client connection, making a plain socket handler when none is set, and bounds the
 * attempt by the shorter of the caller's timeout and the running deadline.
 */
#include "net/TNetTCPClient.h"

#include <algorithm>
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
    // Must follow SetIOHandler(), which clears it; otherwise Disconnect() would keep this handler.
    OwnsIOHandler = true;
  }
  try {
    IOHandler()->OpenHandler();
    ClearConnectionState();
    // A running deadline bounds the connect too, in place of the system's own limit.
    const int deadlineLeft = DeadlineLeft();
    // With 300 ms left and a timeoutMs of 500 the deadline wins; a spent one is passed as 1, since
    // 0 would select the system's own limit.
    const bool deadlineFirst = deadlineLeft != -2 && (timeoutMs <= 0 || deadlineLeft < timeoutMs);
    try {
      IOHandler()->ConnectTo(Host, Port, BoundIP, BoundPort, BoundPortLow, BoundPortHigh,
                             deadlineFirst ? std::max(deadlineLeft, 1) : timeoutMs);
    } catch (const ENetConnectTimeout&) {
      if (deadlineFirst) DeadlinePassed();
      throw;
    } catch (const ENetNoAddressWithin&) {
      if (deadlineFirst) DeadlinePassed();
      throw;
    }
    ReportStatus(TNetStatus::hsConnected, Host);
    // Inside the try, so an exception from OnConnected also closes the socket.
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
