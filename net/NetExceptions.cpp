#include "net/NetExceptions.h"

#include "net/SocketErrors.h"

namespace tesk {

ENetSocketError::ENetSocketError(int number)
    : ENetException(SocketErrorText(number)), SocketErrorNumber(number) {}

}  // namespace tesk
