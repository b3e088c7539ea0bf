/*
 * Neutral defaults that let a handler without a socket or encryption override only the pure
 * virtual members: connection state, receive wait, receive and send.
 */
#include "net/TNetIOHandler.h"

namespace tesk {

void TNetIOHandler::OpenHandler() {}

void TNetIOHandler::CloseHandler() {}

bool TNetIOHandler::Encrypted() const { return false; }

std::string TNetIOHandler::PeerAddress() const { return {}; }

std::string TNetIOHandler::LocalAddress() const { return {}; }

bool TNetIOHandler::WaitWritable(int) { return true; }

void TNetIOHandler::ConnectTo(const std::string&, int, const std::string&, int, int, int, int) {}

}  // namespace tesk
