#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tesk::test {

class ChildProcess;

struct CapturedMail {
  std::string mailFrom;              // envelope sender
  std::vector<std::string> rcptTos;  // envelope recipients, in order
  std::string data;                  // the message bytes as received, after dot-unstuffing
  std::string authUser;              // empty when the session did not authenticate
  bool tls = false;                  // the mail arrived over TLS
};

struct SmtpCaptureOptions {
  // AUTH LOGIN and PLAIN required over the plain connection: MAIL before AUTH gets 530, any
  // other user/password than these gets 535. With requireAuth false and a user set, AUTH is
  // offered but optional; with no user, AUTH is not offered.
  bool requireAuth = false;
  std::string user{};
  std::string password{};
  // With a certificate and its key (PEM files), STARTTLS is offered and AUTH only after it.
  std::string tlsCert{};
  std::string tlsKey{};
  // TLS from the first byte with that certificate instead of STARTTLS (port 465 style).
  bool implicitTls = false;
  // A plaintext "250" reply pipelined right after the 220 of STARTTLS, in the same write, as a
  // man in the middle could send it (RFC 3207, 5).
  bool injectAfterStartTls = false;
  // AUTH offers PLAIN but not LOGIN.
  bool plainOnly = false;
  // DATA is answered with 354, then nothing more is read: the client's sending stalls (and,
  // once it has sent the mail, waits for a reply that never comes). See WaitUntilStalled().
  bool stallInData = false;
  // Announced as SIZE (RFC 1870) and enforced; 0 keeps the server's default.
  std::uint64_t sizeLimit = 0;
};

// A real SMTP server (scripts/capture-smtp, /usr/bin/python3 with python3-aiosmtpd) on
// 127.0.0.1 and a kernel-chosen port. It accepts every mail and hands it back to the test.
class SmtpCaptureServer {
 public:
  using Options = SmtpCaptureOptions;

  explicit SmtpCaptureServer(Options options = {});  // throws when the server does not start
  ~SmtpCaptureServer();                              // stops it (bounded)
  SmtpCaptureServer(const SmtpCaptureServer&) = delete;
  SmtpCaptureServer& operator=(const SmtpCaptureServer&) = delete;

  std::uint16_t Port() const { return port_; }

  // Waits until at least `count` mails arrived (bounded), returns all received so far, in order.
  std::vector<CapturedMail> WaitForMails(std::size_t count,
                                         std::chrono::milliseconds deadline = std::chrono::seconds(10));
  std::vector<CapturedMail> Mails() const;  // what arrived so far, no wait
  // With stallInData: waits (bounded) until a DATA has been answered and the stall begun; true
  // when one has.
  bool WaitUntilStalled(std::chrono::milliseconds deadline = std::chrono::seconds(10));

 private:
  void ReadOutput();
  void Stop();

  std::unique_ptr<ChildProcess> process_;
  std::thread reader_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::uint16_t> reportedPort_;
  bool ended_ = false;       // the server's output ended (it exited or was stopped)
  std::string outputError_;  // a line we could not read, for the failure message
  std::vector<CapturedMail> mails_;
  int stalls_ = 0;
};

}  // namespace tesk::test
