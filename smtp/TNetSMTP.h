#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "mail/TNetMessageClient.h"
#include "net/MachineName.h"
#include "smtp/TNetRFCReply.h"

namespace tesk {

class TNetMessage;
class TMessageWriter;

// A recipient the server refused while others were accepted (RFC 5321, 3.3): the mail went to
// the others. In a later transaction of the mail (see TNetSMTP::Send), the failure of that
// transaction is also that of each recipient it did not refuse on its own.
struct TRecipientRefusal {
  std::string Address;
  int Code = 0;      // 0: the transaction failed without a reply (a lost connection, a time limit)
  std::string Text;  // the server's reply text, or the error's, each line followed by CR LF
};

// atLogin logs in with LOGIN, or with PLAIN when the server offers PLAIN and not LOGIN;
// atPlain always uses PLAIN. atXOAuth2 and atOAuthBearer send an OAuth 2.0 bearer token,
// held in Password, in the form of that name.
enum class TAuthenticationType { atNone, atLogin, atPlain, atXOAuth2, atOAuthBearer };

// When the dialogue is encrypted. tlsAuto: STARTTLS when the server offers it (RFC 3207),
// plain text otherwise. tlsStartTLS: STARTTLS or fail. tlsImplicit: TLS from the first byte
// (RFC 8314, 3; port 465). tlsOff: never.
enum class TTLSMode { tlsOff, tlsAuto, tlsStartTLS, tlsImplicit };

// The mail-sending client: greeting, EHLO or HELO with the server's AUTH mechanisms,
// STARTTLS, AUTH LOGIN or PLAIN, and per message RSET, MAIL FROM, RCPT TO, DATA, the message
// and "." (RFC 5321, 3.3), again for the recipients a server had no room for in one transaction;
// QUIT when disconnecting. Every refused step raises and abandons the operation; nothing is
// retried, and nothing falls back to plain text once TLS was asked for.
class TNetSMTP : public TNetMessageClient {
 public:
  TNetSMTP();

  std::string MailAgent;  // X-Mailer value; empty removes the header
  // The name sent with EHLO or HELO. Empty: this machine's fully qualified domain name, else
  // the address literal of the connection's local address, "[192.0.2.1]" (RFC 5321, 4.1.1.1
  // and 4.1.3). The fully qualified name is also the right side of new Message-IDs.
  std::string HeloName;
  // Where this machine's names come from when HeloName is empty.
  TNetMachineNameSource MachineNames = SystemMachineNames();
  TTLSMode TLSMode = TTLSMode::tlsAuto;
  // Check the server's certificate and that it names Host. false accepts any certificate.
  bool TLSVerify = true;
  // Credentials may cross an unencrypted connection to a peer outside 127.0.0.0/8 and ::1.
  bool AllowPlainAuth = false;
  // A limit in ms, 0 none, for one mail: the connect and the whole dialogue, every transaction
  // of the mail included, counted from Connect(). When it passes, whatever the client waits for
  // ends with ENetSMTPMailTimeout "The mail was not sent within N s (MailTimeout)" and the
  // connection is closed.
  int MailTimeout = 0;
  // Lengthens the limit of the mail under way by `ms` (a big mail, once its size is known);
  // nothing when none is running.
  void ExtendMailTimeout(int ms) { ExtendDeadline(ms); }
  // What is left of the mail under way's limit in ms, at least 0; -2 when none runs.
  int MailTimeLeft() const { return DeadlineLeft(); }

  // The name the last Connect() greeted with (see HeloName); empty before the first.
  const std::string& HeloNameInUse() const { return heloNameInUse_; }

  TAuthenticationType AuthenticationType() const { return authenticationType_; }
  void SetAuthenticationType(TAuthenticationType type);  // any but atNone turns UseEhlo on
  bool UseEhlo() const { return useEhlo_; }
  void SetUseEhlo(bool use);  // false also sets AuthenticationType to atNone

  bool AuthenticationDone() const { return authenticationDone_; }
  // Upper case, each once, from the last EHLO reply.
  const std::vector<std::string>& AdvertisedAuthSchemes() const { return advertisedAuthSchemes_; }
  bool IsAuthSchemeAdvertised(TAuthenticationType type) const;
  // ENetSMTPAuthNotOffered, naming what the server offers, when the last EHLO reply did not
  // offer the mechanism of AuthenticationType() by its own name.
  void CheckAuthSchemeOffered() const;
  // "LOGIN", "PLAIN", "XOAUTH2", "OAUTHBEARER"; empty for atNone.
  static std::string AuthSchemeName(TAuthenticationType type);
  // The last EHLO reply offered STARTTLS.
  bool StartTLSAdvertised() const { return startTLSAdvertised_; }
  // The last EHLO reply offered SIZE (RFC 1870), with this limit in bytes (0: none declared).
  bool SizeAdvertised() const { return sizeAdvertised_; }
  std::uint64_t SizeLimit() const { return sizeLimit_; }
  // The last EHLO reply offered 8BITMIME (RFC 6152).
  bool EightBitMimeAdvertised() const { return eightBitMimeAdvertised_; }
  // The last EHLO reply offered SMTPUTF8 (RFC 6531), which an address with non-ASCII
  // characters needs.
  bool SmtpUtf8Advertised() const { return smtpUtf8Advertised_; }

  // With TLSMode tlsImplicit the handshake comes before the greeting; otherwise STARTTLS
  // follows the EHLO reply as TLSMode says, and EHLO is sent again over TLS. The greeting
  // must come within 15 s, or ReadTimeout when that is shorter (ENetSMTPNoGreeting).
  // ENetSMTPStartTLSNotOffered, ENetSMTPStartTLSRefused and the TLS errors of net/ end it.
  void Connect(int timeoutMs) override;
  // ENetSMTPPlainAuthRefused, before anything is sent, when the credentials would cross an
  // unencrypted connection to another machine and AllowPlainAuth is off.
  bool Authenticate();
  // Authenticate()'s check on its own, for a caller that must do something costly to get
  // the password first.
  void CheckCredentialsMayBeSent();
  // The envelope, then the message in the form this server takes: SIZE= when it offers SIZE,
  // BODY=8BITMIME for 8-bit text when it offers 8BITMIME (quoted-printable otherwise). A mail
  // over the announced limit raises ENetSMTPMessageTooLarge before anything is uploaded. Some
  // recipients refused while others were accepted: the mail goes to the others, and
  // RefusedRecipients() names the refused ones; all refused raises the first refusal, and
  // RefusedRecipients() names them all, each with its own reply.
  // Recipients refused as too many for one transaction (452, or 552, with 4.5.3 or 5.5.3) get
  // the same mail in another transaction on this connection once the first is taken, and again
  // as long as each gets at least one more through; whoever is left, and whoever a later
  // transaction's failure leaves without the mail, is named in RefusedRecipients(), and the
  // send does not raise: the mail went out.
  // An address with non-ASCII characters goes out with SMTPUTF8 on MAIL FROM when the server
  // offers it (RFC 6531, 3.4); otherwise such a recipient counts as refused (553) without
  // being sent, and such a sender raises ENetSMTPUtf8NotOffered.
  void Send(TNetMessage& message);
  // The same for a message already written (RFC 5322, CR LF lines, not dot-stuffed) in a file.
  void SendFile(const std::string& sender, const std::vector<std::string>& recipients, const std::string& path);
  const std::vector<TRecipientRefusal>& RefusedRecipients() const { return refusedRecipients_; }
  void Disconnect() override;
  std::string VerifyAddress(const std::string& name);
  void ExpandList(const std::string& name);

  // Command and reply exchange (RFC 5321, 4.2). An empty list of allowed codes accepts any.
  const TNetRFCReply& LastReply() const { return lastReply_; }
  // Most bytes one reply may hold, each line counted with one byte for its end, blank lines
  // before it too; more raises ENetReplyTooLong "Max reply length exceeded.". Real EHLO
  // replies hold under a kilobyte.
  std::size_t MaxReplyLength = 1 << 20;
  std::int16_t SendCommand(std::string_view command, const std::vector<std::int16_t>& allowed);
  std::int16_t SendCommand(std::string_view command, std::int16_t allowed = -1);
  // A command that holds a secret (a password, a token): sent with WriteSecretLine(), and
  // wiped once sent, sent or not.
  std::int16_t SendSecretCommand(std::string& command, const std::vector<std::int16_t>& allowed);
  std::int16_t ReadReply(const std::vector<std::int16_t>& allowed);
  // One whole reply within `timeoutMs` from the call (-1 ReadTimeout), however its bytes
  // trickle in; ENetReadTimeout when it passes.
  void ReadReplyLines(int timeoutMs = -1);
  std::int16_t CheckReplyCode(std::int16_t code, const std::vector<std::int16_t>& allowed);
  [[noreturn]] void RaiseReplyError();

 protected:
  [[noreturn]] void RaiseDeadlinePassed() override;

 private:
  std::string ReadReplyLine(std::size_t& held);
  void ReadGreeting();
  void Greet(const std::string& name);
  void CollectExtensions();
  void NegotiateStartTLS();
  bool UsePlainMechanism() const;
  void LoginExchange();
  void PlainExchange();
  void BearerExchange();
  void RaiseReplyLeftInQueue();
  [[noreturn]] void RaiseFirstRefusal();
  template <typename WriteContent>
  void Transfer(const std::string& sender, const std::vector<std::string>& recipients, std::uint64_t size,
                bool eightBit, WriteContent write);
  template <typename WriteContent>
  void SendRest(const std::string& mailFrom, std::vector<std::string>& served, WriteContent& write);
  void ResetTransaction();
  std::string BeginMail(const std::string& sender, const std::vector<std::string>& recipients, std::uint64_t size,
                        bool eightBit, std::vector<std::string>& sendable);
  std::vector<std::string> OpenTransaction(const std::string& mailFrom, const std::vector<std::string>& recipients);
  template <typename WriteContent>
  void SendContent(WriteContent& write);

  TNetRFCReply lastReply_;
  std::string heloNameInUse_;
  bool authenticationDone_ = false;
  TAuthenticationType authenticationType_ = TAuthenticationType::atNone;
  std::vector<std::string> advertisedAuthSchemes_;
  bool useEhlo_ = true;
  bool startTLSAdvertised_ = false;
  bool sizeAdvertised_ = false;
  std::uint64_t sizeLimit_ = 0;
  bool eightBitMimeAdvertised_ = false;
  bool smtpUtf8Advertised_ = false;
  std::vector<TRecipientRefusal> refusedRecipients_;
};

}  // namespace tesk
