/*
 * Builds message texts for exceptions from a time or a socket error number.
 */
#include "net/NetExceptions.h"

#include "net/SocketErrors.h"

namespace tesk {

std::string SecondsText(long long ms) {
  std::string text = std::to_string(ms / 1000);
  const long long fraction = ms % 1000;
  if (fraction != 0) {
    // Adding 1000 keeps leading zeros: 2050 ms leaves 50, "1050" becomes "050" and is trimmed to
    // "05", giving "2.05".
    std::string digits = std::to_string(1000 + fraction).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text;
}

ENetSocketError::ENetSocketError(int number) : ENetException(SocketErrorText(number)), SocketErrorNumber(number) {}

}  // namespace tesk
