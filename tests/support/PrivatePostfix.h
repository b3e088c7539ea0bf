#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace tesk::test {

class ChildProcess;

struct PrivatePostfixOptions {
  enum class Auth {
    kNone,      // no AUTH; mail for the local mailboxes only, from anyone
    kOffered,   // AUTH after STARTTLS; needed only to relay, as on a provider's port 25
    kRequired,  // STARTTLS and AUTH before any mail, as on a provider's port 587
  };
  Auth auth = Auth::kNone;
  std::string user = "tesk";
  std::string password = "correct horse";
  std::size_t messageSizeLimit = 10240000;  // Postfix's default
  // Mailboxes besides ops@, sms1@ and sms2@example.com; their domains become local domains.
  std::vector<std::string> extraMailboxes{};
  // Postfix logs every SMTP command of the client with its parameters ("< ...: MAIL
  // FROM:<a> SIZE=123 BODY=8BITMIME"), and much else, password exchange included.
  bool logDialogue = false;
  // Not empty: the XOAUTH2 and OAUTHBEARER logins are offered too, valid for the tokens this file
  // lists, one "token user" a line, read afresh at every login (Dovecot's oauth2 password
  // database asks an introspection endpoint that the launcher serves on 127.0.0.1).
  std::string oauth2Tokens{};
  bool smtpUtf8 = true;  // SMTPUTF8 (RFC 6531) offered
};

// A private Postfix on 127.0.0.1 and a free port, set up as strictly as public providers are
// (tests/support/private_postfix.py says how), with STARTTLS by a certificate of a throwaway CA
// and, when asked, Dovecot's SASL service. Mail for its mailboxes lands in Maildirs. Every wait
// is bounded; the destructor stops the instance, bounded.
class PrivatePostfix {
 public:
  using Options = PrivatePostfixOptions;

  explicit PrivatePostfix(Options options = {});  // throws std::runtime_error when it does not start
  ~PrivatePostfix();
  PrivatePostfix(const PrivatePostfix&) = delete;
  PrivatePostfix& operator=(const PrivatePostfix&) = delete;

  std::uint16_t Port() const { return port_; }
  // The CA that issued the server's certificate (for localhost and 127.0.0.1): a client run with
  // SSL_CERT_FILE=CaFile() and SSL_CERT_DIR=CaDir() trusts it and nothing else.
  const std::string& CaFile() const { return certificates_.caCert; }
  const std::string& CaDir() const { return work_.Path(); }
  const std::string& Directory() const { return instance_.Path(); }

  // Waits until `mailbox` (one of the addresses) holds at least `count` messages, and returns all
  // it holds, raw as delivered (Postfix's Return-Path, Delivered-To and Received first), in the
  // order of delivery, which for mails sent close together need not be the order of sending.
  // Returns what is there when the deadline passes.
  std::vector<std::string> WaitForMails(std::string_view mailbox, std::size_t count,
                                        std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;
  std::vector<std::string> Mails(std::string_view mailbox) const;  // no wait

  std::string Log() const;  // Postfix's log so far
  // Waits until the log holds `text` (its lines come through a log daemon, a little later than
  // the SMTP reply); returns whether it does.
  bool WaitForLog(std::string_view text, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

  // Stops Postfix and Dovecot (bounded). True when they ended on SIGTERM and no process of the
  // instance was left; otherwise `why` says what happened. Later calls return true.
  bool Stop(std::string* why = nullptr);

 private:
  TempDir work_;      // certificates and the launcher's error output
  TempDir instance_;  // handed to the launcher, which fills it
  TestCertificates certificates_;
  std::unique_ptr<ChildProcess> launcher_;
  std::uint16_t port_ = 0;
  std::string maildir_;
  std::string log_;
};

// Processes whose working directory is `dir` or below it (Postfix's and Dovecot's daemons work in
// their queue and state folders), from /proc.
std::vector<int> ProcessesWorkingIn(const std::string& dir);

}  // namespace tesk::test
