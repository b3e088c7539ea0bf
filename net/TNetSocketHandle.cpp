/*
 * Holds one socket descriptor and its addresses, and carries out the steps of a connection by
 * passing the descriptor to the shared stack. The usual order is OpenSocket(), BindLocal() if
 * wanted, SetPeerAddress(), StartConnect(), a wait until the socket is writable, then
 * FinishConnect(). IsAllocated_ decides whether there is a descriptor to wait on or close. Some
 * steps return error numbers and others raise, so a caller must handle both.
 */
#include "net/TNetSocketHandle.h"

#include <sys/socket.h>

#include "net/NetExceptions.h"
#include "net/SocketErrors.h"
#include "net/TNetStack.h"

namespace tesk {
TNetSocketHandle::~TNetSocketHandle() { ShutAndClose(); }

void TNetSocketHandle::OpenSocket(int family) {
  ShutAndClose();
  SocketValue_ = SharedStack().NewSocket(SOCK_STREAM, 0, family);
  IsAllocated_ = true;
}

// Both stack calls can replace the thread's last socket error, so a caller that still needs that
// number reads it before closing.
void TNetSocketHandle::ShutAndClose() {
  if (!IsAllocated_) return;
  // Marked closed first, so that nothing asks a socket that is on its way out.
  IsAllocated_ = false;
  TNetStack& stack = SharedStack();
  stack.SockShutdown(SocketValue_, SHUT_WR);
  stack.SockClose(SocketValue_);
}

// A fixed Port wins over the range, and a range with either end 0 counts as none. With 5000 to
// 5002 the ports tried are 5002, 5001 and 5000.
void TNetSocketHandle::BindLocal() {
  if (Port != 0 || ClientPortMin == 0 || ClientPortMax == 0) {
    if (!BindOnce()) throw ENetCouldNotBindSocket();
    return;
  }
  if (ClientPortMin > ClientPortMax) throw ENetInvalidPortRange(ClientPortMin, ClientPortMax);
  for (int port = ClientPortMax; port >= ClientPortMin; --port) {
    Port = port;
    if (BindOnce()) return;
  }
  throw ENetCanNotBindPortInRange(ClientPortMin, ClientPortMax);
}

bool TNetSocketHandle::BindOnce() {
  TNetStack& stack = SharedStack();
  // CheckSocketResult() is true only for the tolerated failure, so false here means "in use, try
  // another port"; any other bind error raises and ends the search.
  if (stack.CheckSocketResult(stack.SockBind(SocketValue_, Port, IP), {kSocketErrorAddressInUse})) return false;
  ReadLocalAddress();
  return true;
}

void TNetSocketHandle::SetPeerAddress(const std::string& address, int port) {
  RemoteAddress = address;
  RemotePort = port;
}

int TNetSocketHandle::StartConnect() {
  TNetStack& stack = SharedStack();
  // Must come before the connect, which would otherwise wait for the peer.
  if (stack.SockSetNonBlocking(SocketValue_, true) == -1) return stack.LastSocketError();
  if (stack.SockConnect(SocketValue_, RemotePort, RemoteAddress) == 0) return 0;
  return stack.LastSocketError();
}

int TNetSocketHandle::FinishConnect() {
  TNetStack& stack = SharedStack();
  // Reading the result also clears it in the socket, so this is asked once per connect.
  const int number = stack.SockConnectResult(SocketValue_);
  if (number != 0) return number;
  // Reads and writes after the connect block, as everywhere else in the transport.
  if (stack.SockSetNonBlocking(SocketValue_, false) == -1) return stack.LastSocketError();
  try {
    ReadAddresses();
  } catch (const ENetSocketError& e) {
    // A peer that accepted and reset before this end saw the connect complete leaves a socket
    // that is connected no longer: its reset, not "not connected", is what happened.
    if (e.SocketErrorNumber == kSocketErrorNotConnected) return kSocketErrorReset;
    throw;
  }
  return 0;
}

// The descriptor stays open, and the destructor will no longer close it: whoever took it over
// must.
void TNetSocketHandle::ClearAddresses(bool resetLocal) {
  IsAllocated_ = false;
  SocketValue_ = -1;
  if (resetLocal) {
    IP.clear();
    Port = 0;
  }
  RemoteAddress.clear();
  RemotePort = 0;
}

bool TNetSocketHandle::WaitReadable(int timeoutMs) {
  if (!IsAllocated_) throw ENetConnClosedGracefully();
  return SharedStack().SockWait(SocketValue_, false, timeoutMs) == 1;
}

bool TNetSocketHandle::WaitWritable(int timeoutMs) {
  if (!IsAllocated_) throw ENetConnClosedGracefully();
  return SharedStack().SockWait(SocketValue_, true, timeoutMs) == 1;
}

long TNetSocketHandle::SendRaw(const void* buffer, std::size_t length) {
  return SharedStack().SockSend(SocketValue_, buffer, length);
}

long TNetSocketHandle::ReceiveRaw(void* buffer, std::size_t length) {
  return SharedStack().SockRecv(SocketValue_, buffer, length);
}

void TNetSocketHandle::SetOption(int level, int option, const void* value, unsigned length) {
  TNetStack& stack = SharedStack();
  stack.CheckSocketResult(stack.SockSetOption(SocketValue_, level, option, value, length));
}

void TNetSocketHandle::ReadLocalAddress() {
  const TNetSocketAddress local = SharedStack().SockLocalName(SocketValue_);
  IP = local.Address;
  Port = local.Port;
}

void TNetSocketHandle::ReadPeerAddress() {
  const TNetSocketAddress peer = SharedStack().SockPeerName(SocketValue_);
  RemoteAddress = peer.Address;
  RemotePort = peer.Port;
}

void TNetSocketHandle::ReadAddresses() {
  ReadLocalAddress();
  ReadPeerAddress();
}

}  // namespace tesk
