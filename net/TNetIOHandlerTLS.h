#pragma once

#include <memory>
#include <string>

#include "net/TNetIOHandlerSocket.h"

namespace tesk {

// How the server of a TLS connection is checked.
struct TNetTLSOptions {
  // The name the server's certificate must carry (RFC 6125), also sent as SNI (RFC 6066, 3).
  // A dotted address is checked against the certificate's IP addresses and not sent as SNI.
  std::string ServerName;
  // false accepts any certificate (a self-signed relay): the connection is encrypted, but
  // nothing proves who is at the other end.
  bool VerifyPeer = true;
};

// The socket handler with TLS (OpenSSL, TLS 1.2 or later) as a client. Until StartTLS() it
// is the plain socket handler; afterwards every byte is encrypted. Certificates are checked
// against OpenSSL's default trust store, which honours SSL_CERT_FILE and SSL_CERT_DIR.
class TNetIOHandlerTLS : public TNetIOHandlerSocket {
 public:
  TNetIOHandlerTLS();
  // Takes over the socket of a plain handler (STARTTLS upgrades a connection in place).
  explicit TNetIOHandlerTLS(TNetIOHandlerSocket& plain);
  ~TNetIOHandlerTLS() override;

  // The client handshake on the open socket, within `timeoutMs` (-2 no limit). Raises
  // ENetTLSHandshakeFailed with OpenSSL's reason, ENetTLSHandshakeTimeout, or ENetSocketError
  // for a socket failure; the socket stays open then, closing it is the caller's business.
  void StartTLS(const TNetTLSOptions& options, int timeoutMs);
  bool Encrypted() const override;
  // The handshake checked the certificate and the name.
  bool PeerVerified() const;

  // Also forgets the TLS state of the previous connection.
  void OpenHandler() override;
  // Says close_notify (RFC 8446, 6.1) when it can without waiting, then closes the socket.
  void CloseHandler() override;
  // True also when TLS has decrypted bytes waiting that the socket no longer shows, and when
  // a receive would report a close or an error; records that are not data (a session ticket)
  // are taken without ending the wait.
  bool WaitReadable(int timeoutMs) override;
  // A fatal TLS error closes the socket and raises ENetTLSConnectionFailed.
  long ReceiveBytes(void* buffer, std::size_t length) override;
  long SendBytes(const void* buffer, std::size_t length) override;
  // Waits for what the last send that could not go on needs: room to send, or a record to
  // read first.
  bool WaitWritable(int timeoutMs) override;

 private:
  struct TSession;

  [[noreturn]] void Fail(const std::string& reason);

  std::unique_ptr<TSession> Session_;
};

}  // namespace tesk
