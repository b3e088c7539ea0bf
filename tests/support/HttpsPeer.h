#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::test {

class ChildProcess;

// One request as the peer received it.
struct HttpRequestRecord {
  std::string method;
  std::string path;
  std::vector<std::string> headers;  // "Name: value", as sent
  std::string body;
  // The value of the first header of that name (compared without regard to case), "" if none.
  std::string Header(std::string_view name) const;
};

// tests/support/https_peer.py: a scripted HTTP server on 127.0.0.1, HTTPS with a certificate.
// Each request gets the next of `replies` ("200", "429", "403:<text>"). The peer lives at most
// a couple of minutes and is killed with this object.
class HttpsPeer {
 public:
  struct Options {
    std::string cert;  // empty: plain HTTP
    std::string key;
    std::vector<std::string> replies;
    std::uint16_t port = 0;  // 0: the kernel's choice
  };
  explicit HttpsPeer(Options options);  // throws when the peer does not start
  ~HttpsPeer();
  HttpsPeer(const HttpsPeer&) = delete;
  HttpsPeer& operator=(const HttpsPeer&) = delete;

  std::uint16_t Port() const { return port_; }

  // Reads what the peer reported until `count` requests (bounded by a deadline); returns all
  // requests so far.
  std::vector<HttpRequestRecord> WaitForRequests(std::size_t count);
  // The same for TLS handshakes that the client broke off.
  std::size_t WaitForHandshakeFailures(std::size_t count);
  // Everything reported so far, without waiting: a request is reported before its reply goes,
  // so once the client has its reply the request is here.
  std::vector<HttpRequestRecord> Requests();

 private:
  void ReadUntil(std::size_t requests, std::size_t failures, std::chrono::steady_clock::time_point deadline);

  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
  std::vector<HttpRequestRecord> requests_;
  std::size_t handshakeFailures_ = 0;
};

}  // namespace tesk::test
