#pragma once

#include <string>

#include "net/NetExceptions.h"

namespace tesk {

// A command argument (an envelope address, the HELO name) holds a CR, LF or NUL, which
// would split the command on the wire. Raised before anything is sent.
class ENetSMTPInvalidArgument : public ENetException {
 public:
  explicit ENetSMTPInvalidArgument(const std::string& what)
      : ENetException("The " + what + " contains a line break or NUL character.") {}
};

// One reply held more text than any real server sends (an endless multi-line reply).
class ENetReplyTooLong : public ENetException {
 public:
  ENetReplyTooLong() : ENetException("Max reply length exceeded.") {}
};

}  // namespace tesk
