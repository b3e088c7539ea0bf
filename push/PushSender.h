#pragma once

#include <string>

#include "push/PushRequest.h"

namespace tesk {

struct TPushOptions {
  int TimeoutMs = 60000;  // the whole request, connect to the last byte of the reply; 0: none
  bool Verify = true;     // HTTPS: the certificate against the trust store, and the host name
};

// How a push went, as the server answered: what becomes of it is the caller's to decide.
struct TPushResult {
  // The reply's status code (RFC 9110, 15); 0 when none came (no connection, TLS, a time-out).
  // A 2xx counts once its status line is in, even when the rest of the reply never comes.
  long Status = 0;
  // What went wrong, on one line: "HTTP 403: <the server's text>", or the transfer's error;
  // empty after a 2xx reply.
  std::string Reply;
  bool CertificateNotVerified = false;  // sent over HTTPS with Verify off
  bool Succeeded() const { return Status >= 200 && Status < 300; }
};

// POSTs the request. HTTPS is checked against the system's trust store, or against the files
// SSL_CERT_FILE and SSL_CERT_DIR name; proxies come from the environment (https_proxy,
// no_proxy); only HTTP and HTTPS are spoken and no redirect is followed. Never throws.
TPushResult SendPush(const THttpRequest& request, const TPushOptions& options);

}  // namespace tesk
