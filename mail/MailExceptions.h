/*
 * Defines the exceptions of the mail code as one family, so a handler for ENetException catches
 * them all and finds the text to show in what(). The derived types supply fixed texts through
 * their default constructors.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace tesk {

// Failures of the mail subsystem, with the texts the user sees after "ERROR: ".
class ENetException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ENetEmailParseError : public ENetException {
 public:
  ENetEmailParseError() : ENetException("@ Outside address") {}
};

// Also inherits the constructors that take a message, through which ENetCanNotCreateMessagePart
// supplies its own text.
class ENetMessageException : public ENetException {
 public:
  ENetMessageException() : ENetException("Invalid Encoding. UU only allows Body and Attachments") {}

 protected:
  using ENetException::ENetException;
};

class ENetCanNotCreateMessagePart : public ENetMessageException {
 public:
  ENetCanNotCreateMessagePart()
      : ENetMessageException("TNetMessagePart can not be created.  Use descendant classes. ") {}
};

class ENetFailedToRetreiveTimeZoneInfo : public ENetException {
 public:
  ENetFailedToRetreiveTimeZoneInfo()
      : ENetException("Failed attempting to retrieve time zone information.") {}
};

}  // namespace tesk
