#include "net/TNetIOHandler.h"

namespace tesk {

void TNetIOHandler::OpenHandler() {}

void TNetIOHandler::CloseHandler() {}

void TNetIOHandler::ConnectTo(const std::string&, int, const std::string&, int, int, int, int) {}

}  // namespace tesk
