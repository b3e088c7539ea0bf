#pragma once

#include <string>

#include "push/PushRequest.h"

namespace tesk {

struct TPushOptions {
  int TimeoutMs = 60000;  // the whole request, connect to the last byte of the reply; 0: none
  bool Verify = true;     // HTTPS: the certificate against the trust store, and the host name
};

// How a push went.
struct TPushResult {
  enum class TOutcome {
    Sent,     // a 2xx reply
    Wait,     // no connection, TLS, a time-out, 408, 429 or 5xx: worth another try later
    Refused,  // any other reply: the server will refuse it again
  };
  TOutcome Outcome = TOutcome::Wait;
  // What went wrong, on one line: "HTTP 403: <the server's text>", or the transfer's error.
  std::string Reply;
  bool CertificateNotVerified = false;  // sent over HTTPS with Verify off
};

// POSTs the request. HTTPS is checked against the system's trust store, or against the files
// SSL_CERT_FILE and SSL_CERT_DIR name; proxies come from the environment (https_proxy,
// no_proxy); only HTTP and HTTPS are spoken and no redirect is followed. Never throws.
TPushResult SendPush(const THttpRequest& request, const TPushOptions& options);

// The outcome of a reply's status code.
TPushResult::TOutcome OutcomeOfStatus(long status);

}  // namespace tesk
