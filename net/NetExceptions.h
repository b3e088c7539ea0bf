#pragma once

#include <stdexcept>
#include <string>

namespace tesk {

// Every failure of the transport, the SMTP client and the mail message is one of these.
// The application shows only the message, after "ERROR: ", so the texts are exact.

class ENetException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parent of the failures that mean "the conversation ended" rather than "something broke".
class ENetSilentException : public ENetException {
 public:
  using ENetException::ENetException;
};

class ENetConnClosedGracefully : public ENetSilentException {
 public:
  ENetConnClosedGracefully() : ENetSilentException("Connection Closed Gracefully.") {}
};

class ENetAlreadyConnected : public ENetException {
 public:
  ENetAlreadyConnected() : ENetException("Already connected.") {}
};

// Receiving or sending through a handler whose socket is closed.
class ENetClosedSocket : public ENetException {
 public:
  ENetClosedSocket() : ENetException("Disconnected.") {}
};

class ENetReadTimeout : public ENetException {
 public:
  ENetReadTimeout() : ENetException("Read Timeout") {}
};

// The peer took no data for ReadTimeout while we sent (it stopped reading).
class ENetWriteTimeout : public ENetException {
 public:
  ENetWriteTimeout() : ENetException("Write Timeout") {}
};

// The connection's overall limit (TNetTCPConnection::SetDeadline) passed; the message names
// the limit, in the words of the protocol that set it.
class ENetDeadlinePassed : public ENetException {
 public:
  using ENetException::ENetException;
};

// A time in ms as seconds for a message: "3", "2.5", "0.25".
std::string SecondsText(long long ms);

// The resolver gave no answer for a name within the connect limit.
class ENetNoAddressWithin : public ENetException {
 public:
  ENetNoAddressWithin(const std::string& host, long long limitMs)
      : ENetException("no address for " + host + " within " + SecondsText(limitMs) + " s") {}
};

class ENetReadLnMaxLineLengthExceeded : public ENetException {
 public:
  ENetReadLnMaxLineLengthExceeded() : ENetException("Max line length exceeded.") {}
};

class ENetInvalidServiceName : public ENetException {
 public:
  explicit ENetInvalidServiceName(const std::string& service) : ENetException(service + " is not a valid service.") {}
};

// A refused protocol step: the server's reply text is the message, its code kept beside it.
class ENetProtocolReplyError : public ENetException {
 public:
  ENetProtocolReplyError(int replyCode, const std::string& replyText)
      : ENetException(replyText), ReplyCode(replyCode) {}
  int ReplyCode;
};

class ENetConnectTimeout : public ENetException {
 public:
  ENetConnectTimeout() : ENetException("Connect timed out.") {}
};

// A connect with a time limit that failed within the limit; the message is the socket
// error text of the failure.
class ENetConnectException : public ENetException {
 public:
  using ENetException::ENetException;
};

// The TLS layer (RFC 8446; RFC 3207 and RFC 8314 for mail). The reason OpenSSL gives is
// part of the message, so that a user can tell a certificate problem from a broken server.
class ENetTLSError : public ENetException {
 public:
  using ENetException::ENetException;
};

// "TLS handshake failed: certificate verify failed (self-signed certificate)".
class ENetTLSHandshakeFailed : public ENetTLSError {
 public:
  explicit ENetTLSHandshakeFailed(const std::string& reason) : ENetTLSError("TLS handshake failed: " + reason) {}
};

class ENetTLSHandshakeTimeout : public ENetTLSError {
 public:
  ENetTLSHandshakeTimeout() : ENetTLSError("TLS handshake timed out.") {}
};

// A fatal error on an established TLS connection (a damaged or forged record, an alert).
class ENetTLSConnectionFailed : public ENetTLSError {
 public:
  explicit ENetTLSConnectionFailed(const std::string& reason) : ENetTLSError("TLS connection failed: " + reason) {}
};

// The connection's I/O handler is not a socket that can be encrypted.
class ENetTLSNotSupported : public ENetTLSError {
 public:
  ENetTLSNotSupported() : ENetTLSError("This connection cannot be encrypted.") {}
};

class ENetInvalidSocket : public ENetException {
 public:
  ENetInvalidSocket() : ENetException("Cannot allocate socket.") {}
};

// "Socket Error # <number>\r\n<text>", the number in Windows Sockets numbering.
class ENetSocketError : public ENetException {
 public:
  explicit ENetSocketError(int number);
  int SocketErrorNumber;
};

class ENetStackError : public ENetException {
 public:
  using ENetException::ENetException;
};

class ENetStackInitializationFailed : public ENetStackError {
 public:
  ENetStackInitializationFailed() : ENetStackError("Winsock Initialization Error.") {}
};

class ENetStackSetSizeExceeded : public ENetStackError {
 public:
  ENetStackSetSizeExceeded() : ENetStackError("Set Size Exceeded.") {}
};

class ENetFailedToRetreiveTimeZoneInfo : public ENetException {
 public:
  ENetFailedToRetreiveTimeZoneInfo() : ENetException("Failed attempting to retrieve time zone information.") {}
};

class ENetSocketHandleError : public ENetException {
 public:
  using ENetException::ENetException;
};

class ENetCouldNotBindSocket : public ENetSocketHandleError {
 public:
  ENetCouldNotBindSocket() : ENetSocketHandleError("Could not bind socket. Address and port are already in use.") {}
};

class ENetCanNotBindPortInRange : public ENetSocketHandleError {
 public:
  ENetCanNotBindPortInRange(int portMin, int portMax)
      : ENetSocketHandleError("Can not bind in port range (" + std::to_string(portMin) + " - " +
                              std::to_string(portMax) + ")") {}
};

class ENetInvalidPortRange : public ENetSocketHandleError {
 public:
  ENetInvalidPortRange(int portMin, int portMax)
      : ENetSocketHandleError("Invalid Port Range (" + std::to_string(portMin) + " - " + std::to_string(portMax) +
                              ")") {}
};

class ENetEndOfStream : public ENetException {
 public:
  ENetEndOfStream(const std::string& streamClassName, long long position)
      : ENetException("End of stream: " + streamClassName + " at " + std::to_string(position)) {}
};

class ENetTCPConnectionError : public ENetException {
 public:
  using ENetException::ENetException;
};

class ENetObjectTypeNotSupported : public ENetTCPConnectionError {
 public:
  ENetObjectTypeNotSupported() : ENetTCPConnectionError("Object type not supported.") {}
};

class ENetNotEnoughDataInBuffer : public ENetTCPConnectionError {
 public:
  ENetNotEnoughDataInBuffer() : ENetTCPConnectionError("Not enough data in buffer.") {}
};

class ENetNoDataToRead : public ENetTCPConnectionError {
 public:
  ENetNoDataToRead() : ENetTCPConnectionError("No data to read.") {}
};

class ENetNotConnected : public ENetTCPConnectionError {
 public:
  ENetNotConnected() : ENetTCPConnectionError("Not Connected") {}
};

class ENetFileNotFound : public ENetTCPConnectionError {
 public:
  explicit ENetFileNotFound(const std::string& fileName)
      : ENetTCPConnectionError("File \"" + fileName + "\" not found") {}
};

class ENetEmailParseError : public ENetException {
 public:
  ENetEmailParseError() : ENetException("@ Outside address") {}
};

class ENetMessageException : public ENetException {
 public:
  ENetMessageException() : ENetException("Invalid Encoding. UU only allows Body and Attachments") {}

 protected:
  explicit ENetMessageException(const std::string& message) : ENetException(message) {}
};

class ENetCanNotCreateMessagePart : public ENetMessageException {
 public:
  ENetCanNotCreateMessagePart()
      : ENetMessageException("TNetMessagePart can not be created.  Use descendant classes. ") {}
};

}  // namespace tesk
