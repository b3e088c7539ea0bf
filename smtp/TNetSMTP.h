#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "mail/TNetMessageClient.h"
#include "smtp/TNetRFCReply.h"

namespace tesk {

class TNetMessage;

enum class TAuthenticationType { atNone, atLogin };

// The mail-sending client: greeting, EHLO or HELO with the server's AUTH mechanisms,
// AUTH LOGIN, and per message RSET, MAIL FROM, RCPT TO, DATA, the message and "."
// (RFC 5321, 3.3); QUIT when disconnecting. Every refused step raises and abandons the
// operation; nothing is retried.
class TNetSMTP : public TNetMessageClient {
 public:
  TNetSMTP();

  std::string MailAgent;  // X-Mailer value; empty removes the header
  std::string HeloName;   // empty: this machine's host name

  TAuthenticationType AuthenticationType() const { return authenticationType_; }
  void SetAuthenticationType(TAuthenticationType type);  // atLogin also turns UseEhlo on
  bool UseEhlo() const { return useEhlo_; }
  void SetUseEhlo(bool use);  // false also sets AuthenticationType to atNone

  bool AuthenticationDone() const { return authenticationDone_; }
  // Upper case, each once, from the last EHLO reply.
  const std::vector<std::string>& AdvertisedAuthSchemes() const { return advertisedAuthSchemes_; }
  bool IsAuthSchemeAdvertised(TAuthenticationType type) const;

  void Connect(int timeoutMs) override;
  bool Authenticate();
  void Send(TNetMessage& message);
  void Disconnect() override;
  std::string VerifyAddress(const std::string& name);
  void ExpandList(const std::string& name);

  // Command and reply exchange (RFC 5321, 4.2). An empty list of allowed codes accepts any.
  const TNetRFCReply& LastReply() const { return lastReply_; }
  // Most bytes one reply may hold, each line counted with one byte for its end; more raises
  // ENetReplyTooLong "Max reply length exceeded.". Real EHLO replies hold under a kilobyte.
  std::size_t MaxReplyLength = 1 << 20;
  std::int16_t SendCommand(std::string_view command, const std::vector<std::int16_t>& allowed);
  std::int16_t SendCommand(std::string_view command, std::int16_t allowed = -1);
  std::int16_t ReadReply(const std::vector<std::int16_t>& allowed);
  void ReadReplyLines();
  std::int16_t CheckReplyCode(std::int16_t code, const std::vector<std::int16_t>& allowed);
  [[noreturn]] void RaiseReplyError();

 private:
  void CollectAuthSchemes();
  void LoginExchange();
  void RaiseReplyLeftInQueue();

  TNetRFCReply lastReply_;
  bool authenticationDone_ = false;
  TAuthenticationType authenticationType_ = TAuthenticationType::atNone;
  std::vector<std::string> advertisedAuthSchemes_;
  bool useEhlo_ = true;
};

}  // namespace tesk
