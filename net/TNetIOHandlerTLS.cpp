#include "net/TNetIOHandlerTLS.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "net/NetExceptions.h"
#include "net/SocketErrors.h"
#include "net/TLSLibrary.h"
#include "net/TNetStack.h"

namespace tesk {
namespace {

// OpenSSL reads and writes through the stack rather than on the descriptor itself, so that
// sends never raise SIGPIPE and failures carry the numbers the rest of the transport reports.
struct TSocketBio {
  int Socket = -1;
  int Error = 0;     // the last failure other than "would block"
  bool Eof = false;  // the peer closed its side; OpenSSL asks through BIO_CTRL_EOF
};

int BioWrite(BIO* bio, const char* data, int length) {
  const TTLSLibrary& tls = TLSLibrary();
  auto* state = static_cast<TSocketBio*>(tls.BIO_get_data(bio));
  tls.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  TNetStack& stack = SharedStack();
  const long sent = stack.SockSend(state->Socket, data, static_cast<std::size_t>(length));
  if (sent >= 0) return static_cast<int>(sent);
  if (stack.LastSocketError() == kSocketErrorWouldBlock) {
    tls.BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
  } else {
    state->Error = stack.LastSocketError();
  }
  return -1;
}

int BioRead(BIO* bio, char* data, int length) {
  const TTLSLibrary& tls = TLSLibrary();
  auto* state = static_cast<TSocketBio*>(tls.BIO_get_data(bio));
  tls.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  TNetStack& stack = SharedStack();
  const long received = stack.SockRecv(state->Socket, data, static_cast<std::size_t>(length));
  if (received > 0) return static_cast<int>(received);
  if (received == 0) {
    state->Eof = true;
    return 0;
  }
  if (stack.LastSocketError() == kSocketErrorWouldBlock) {
    tls.BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
  } else {
    state->Error = stack.LastSocketError();
  }
  return -1;
}

long BioControl(BIO* bio, int command, long, void*) {
  const TTLSLibrary& tls = TLSLibrary();
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return static_cast<TSocketBio*>(tls.BIO_get_data(bio))->Eof ? 1 : 0;
    default:
      return 0;
  }
}

int BioCreate(BIO* bio) {
  const TTLSLibrary& tls = TLSLibrary();
  tls.BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* const method = [] {
    const TTLSLibrary& tls = TLSLibrary();
    BIO_METHOD* m = tls.BIO_meth_new(tls.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tesk socket");
    if (m == nullptr) return m;
    tls.BIO_meth_set_write(m, BioWrite);
    tls.BIO_meth_set_read(m, BioRead);
    tls.BIO_meth_set_ctrl(m, BioControl);
    tls.BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

bool IsAddressLiteral(const std::string& name) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, name.c_str(), bytes) == 1 || inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

// OpenSSL's text for the first error queued on this thread ("wrong version number").
std::string QueuedReason() {
  const TTLSLibrary& tls = TLSLibrary();
  const unsigned long code = tls.ERR_peek_error();
  if (code == 0) return "protocol error";
  if (const char* reason = tls.ERR_reason_error_string(code)) return reason;
  char text[256];
  tls.ERR_error_string_n(code, text, sizeof text);
  return text;
}

using Clock = std::chrono::steady_clock;

// What is left of a limit (-2 none) that started at `start`; 0 once it has passed.
int Remaining(int timeoutMs, Clock::time_point start) {
  if (timeoutMs < 0) return -2;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return static_cast<int>(std::max<long long>(timeoutMs - spent, 0));
}

int ClampLength(std::size_t length) { return static_cast<int>(std::min<std::size_t>(length, INT_MAX)); }

}  // namespace

struct TNetIOHandlerTLS::TSession {
  struct ContextFree {
    void operator()(SSL_CTX* c) const { TLSLibrary().SSL_CTX_free(c); }
  };
  struct SslFree {
    void operator()(SSL* s) const { TLSLibrary().SSL_free(s); }
  };

  TSocketBio Bio;  // first, so that it outlives the SSL object whose BIO points at it
  std::unique_ptr<SSL_CTX, ContextFree> Context;
  std::unique_ptr<SSL, SslFree> Ssl;
  bool Established = false;
  bool Verified = false;
  bool Broken = false;  // a fatal error: no close_notify, nothing more to read or write
  // An outcome a WaitReadable() look-ahead met, for the receive that follows.
  enum class TDeferred { None, Closed, SocketError } Deferred = TDeferred::None;
  int DeferredError = 0;
  // What the last send that could not go on waits for: OpenSSL may need to read first.
  int SendWants = SSL_ERROR_WANT_WRITE;

  // Waits for what OpenSSL asked for; false when the limit passed or the wait failed.
  bool WaitFor(int sslError, int timeoutMs) {
    return SharedStack().SockWait(Bio.Socket, sslError == SSL_ERROR_WANT_WRITE, timeoutMs) == 1;
  }
};

TNetIOHandlerTLS::TNetIOHandlerTLS() = default;

TNetIOHandlerTLS::TNetIOHandlerTLS(TNetIOHandlerSocket& plain) {
  UseNagle = plain.UseNagle;
  OnStatus = plain.OnStatus;
  AdoptSocketHandle(plain.ReleaseSocketHandle());
}

TNetIOHandlerTLS::~TNetIOHandlerTLS() { CloseHandler(); }

bool TNetIOHandlerTLS::Encrypted() const { return Session_ && Session_->Established && Connected(); }

bool TNetIOHandlerTLS::PeerVerified() const { return Encrypted() && Session_->Verified; }

void TNetIOHandlerTLS::OpenHandler() {
  Session_.reset();
  TNetIOHandlerSocket::OpenHandler();
}

void TNetIOHandlerTLS::CloseHandler() {
  if (Session_ && Session_->Established && !Session_->Broken && Connected()) {
    const TTLSLibrary& tls = TLSLibrary();
    // One attempt on the non-blocking socket; a peer that has gone does not hold us up.
    tls.ERR_clear_error();
    tls.SSL_shutdown(Session_->Ssl.get());
    tls.ERR_clear_error();
  }
  Session_.reset();
  TNetIOHandlerSocket::CloseHandler();
}

void TNetIOHandlerTLS::StartTLS(const TNetTLSOptions& options, int timeoutMs) {
  if (!Connected()) throw ENetClosedSocket();
  if (options.VerifyPeer && options.ServerName.empty())
    throw ENetTLSHandshakeFailed("no host name to check the certificate against");
  Session_.reset();
  const TTLSLibrary& tls = TLSLibrary();
  auto session = std::make_unique<TSession>();
  session->Bio.Socket = SocketHandle()->SocketValue();
  tls.ERR_clear_error();

  session->Context.reset(tls.SSL_CTX_new(tls.TLS_client_method()));
  SSL_CTX* context = session->Context.get();
  if (context == nullptr) throw ENetTLSHandshakeFailed(QueuedReason());
  // TLS 1.0 and 1.1 are deprecated (RFC 8996). A server that closes without close_notify
  // reads as closed: every reply is a complete line, so a cut one never counts.
  tls.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  tls.SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (options.VerifyPeer) {
    if (tls.SSL_CTX_set_default_verify_paths(context) != 1) throw ENetTLSHandshakeFailed(QueuedReason());
    tls.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  } else {
    tls.SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  }

  session->Ssl.reset(tls.SSL_new(context));
  SSL* ssl = session->Ssl.get();
  const BIO_METHOD* method = SocketBioMethod();
  BIO* bio = method != nullptr ? tls.BIO_new(method) : nullptr;
  if (ssl == nullptr || bio == nullptr) {
    tls.BIO_free(bio);
    throw ENetTLSHandshakeFailed(QueuedReason());
  }
  tls.BIO_set_data(bio, &session->Bio);
  tls.SSL_set_bio(ssl, bio, bio);
  tls.SSL_ctrl(ssl, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);

  const std::string& name = options.ServerName;
  const bool literal = IsAddressLiteral(name);
  // RFC 6066, 3: SNI carries host names only, never address literals.
  if (!literal && !name.empty() &&
      tls.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(name.c_str())) != 1)
    throw ENetTLSHandshakeFailed(QueuedReason());
  if (options.VerifyPeer) {
    X509_VERIFY_PARAM* param = tls.SSL_get0_param(ssl);
    tls.X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int set = literal ? tls.X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                            : tls.X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    if (set != 1) throw ENetTLSHandshakeFailed(QueuedReason());
  }

  TNetStack& stack = SharedStack();
  if (stack.SockSetNonBlocking(session->Bio.Socket, true) == -1) stack.ThrowSocketError(stack.LastSocketError());
  const Clock::time_point start = Clock::now();
  for (;;) {
    tls.ERR_clear_error();
    const int result = tls.SSL_connect(ssl);
    if (result == 1) break;
    const int error = tls.SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      const int left = Remaining(timeoutMs, start);
      if (left == 0) throw ENetTLSHandshakeTimeout();
      if (!session->WaitFor(error, left)) {
        if (session->Bio.Error == 0 && Remaining(timeoutMs, start) == 0) throw ENetTLSHandshakeTimeout();
        stack.ThrowSocketError(session->Bio.Error != 0 ? session->Bio.Error : stack.LastSocketError());
      }
      continue;
    }
    if (error == SSL_ERROR_SYSCALL && session->Bio.Error != 0) stack.ThrowSocketError(session->Bio.Error);
    if (error == SSL_ERROR_SSL) {
      std::string reason = QueuedReason();
      const long verify = tls.SSL_get_verify_result(ssl);
      if (options.VerifyPeer && verify != X509_V_OK)
        reason += std::string(" (") + tls.X509_verify_cert_error_string(verify) + ")";
      throw ENetTLSHandshakeFailed(reason);
    }
    throw ENetTLSHandshakeFailed("the server closed the connection");
  }
  session->Established = true;
  session->Verified = options.VerifyPeer;
  Session_ = std::move(session);
}

void TNetIOHandlerTLS::Fail(const std::string& reason) {
  Session_->Broken = true;
  CloseHandler();
  throw ENetTLSConnectionFailed(reason);
}

bool TNetIOHandlerTLS::WaitReadable(int timeoutMs) {
  if (!Session_) return TNetIOHandlerSocket::WaitReadable(timeoutMs);
  if (!Connected()) throw ENetConnClosedGracefully();
  TSession& session = *Session_;
  if (session.Deferred != TSession::TDeferred::None) return true;
  const TTLSLibrary& tls = TLSLibrary();
  SSL* ssl = session.Ssl.get();
  const Clock::time_point start = Clock::now();
  for (;;) {
    // Decrypted bytes already held by OpenSSL never show on the socket again.
    if (tls.SSL_pending(ssl) > 0) return true;
    // Looking ahead takes one whole record: a part of one, or one without data, is no reason
    // to report the connection readable (the receive would then block).
    tls.ERR_clear_error();
    char next;
    const int result = tls.SSL_peek(ssl, &next, 1);
    if (result > 0) return true;
    const int error = tls.SSL_get_error(ssl, result);
    switch (error) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE: {
        const int left = Remaining(timeoutMs, start);
        if (left == 0 || !session.WaitFor(error, left)) return false;
        continue;
      }
      case SSL_ERROR_SYSCALL:
        if (session.Bio.Error != 0) {
          session.Deferred = TSession::TDeferred::SocketError;
          session.DeferredError = session.Bio.Error;
          session.Broken = true;
          return true;
        }
        [[fallthrough]];
      case SSL_ERROR_ZERO_RETURN:
        session.Deferred = TSession::TDeferred::Closed;
        return true;
      default:
        Fail(QueuedReason());
    }
  }
}

long TNetIOHandlerTLS::ReceiveBytes(void* buffer, std::size_t length) {
  if (!Session_) return TNetIOHandlerSocket::ReceiveBytes(buffer, length);
  if (!Connected()) throw ENetClosedSocket();
  TSession& session = *Session_;
  switch (session.Deferred) {
    case TSession::TDeferred::Closed:
      return 0;
    case TSession::TDeferred::SocketError:
      return SharedStack().RecordSocketError(session.DeferredError);
    case TSession::TDeferred::None:
      break;
  }
  const TTLSLibrary& tls = TLSLibrary();
  SSL* ssl = session.Ssl.get();
  for (;;) {
    tls.ERR_clear_error();
    const int result = tls.SSL_read(ssl, buffer, ClampLength(length));
    if (result > 0) return result;
    const int error = tls.SSL_get_error(ssl, result);
    switch (error) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        // Only when called without WaitReadable(): a blocking receive, as on a plain socket.
        if (!session.WaitFor(error, -2)) return SharedStack().RecordSocketError(SharedStack().LastSocketError());
        continue;
      case SSL_ERROR_SYSCALL:
        if (session.Bio.Error != 0) {
          session.Broken = true;
          return SharedStack().RecordSocketError(session.Bio.Error);
        }
        [[fallthrough]];
      case SSL_ERROR_ZERO_RETURN:
        session.Deferred = TSession::TDeferred::Closed;
        return 0;
      default:
        Fail(QueuedReason());
    }
  }
}

long TNetIOHandlerTLS::SendBytes(const void* buffer, std::size_t length) {
  if (!Session_) return TNetIOHandlerSocket::SendBytes(buffer, length);
  if (!Connected()) throw ENetClosedSocket();
  TSession& session = *Session_;
  const TTLSLibrary& tls = TLSLibrary();
  SSL* ssl = session.Ssl.get();
  tls.ERR_clear_error();
  const int result = tls.SSL_write(ssl, buffer, ClampLength(length));
  if (result > 0) return result;
  const int error = tls.SSL_get_error(ssl, result);
  switch (error) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      // As on the plain socket the caller waits (WaitWritable()), then offers the same bytes
      // again, which is what OpenSSL asks of a write it has to repeat.
      session.SendWants = error;
      return SharedStack().RecordSocketError(kSocketErrorWouldBlock);
    case SSL_ERROR_SYSCALL:
      session.Broken = true;
      return SharedStack().RecordSocketError(session.Bio.Error != 0 ? session.Bio.Error : kSocketErrorShutdown);
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    default:
      Fail(QueuedReason());
  }
}

bool TNetIOHandlerTLS::WaitWritable(int timeoutMs) {
  if (!Session_) return TNetIOHandlerSocket::WaitWritable(timeoutMs);
  if (!Connected()) throw ENetClosedSocket();
  return Session_->WaitFor(Session_->SendWants, timeoutMs);
}

}  // namespace tesk
