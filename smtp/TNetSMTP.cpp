#include "smtp/TNetSMTP.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "mail/TDotStuffedStream.h"
#include "mail/TMessageWriter.h"
#include "mail/TNetEncoder3to4.h"
#include "mail/TNetMessage.h"
#include "mail/Utf8Text.h"
#include "net/NetExceptions.h"
#include "net/TNetIOHandlerTLS.h"
#include "net/TNetStack.h"
#include "net/TNetTCPStream.h"
#include "platform/AsciiCase.h"
#include "platform/PlatformErrors.h"
#include "platform/WipeString.h"
#include "smtp/EnhancedStatusCode.h"
#include "smtp/SmtpExceptions.h"
#include "smtp/SmtpReplyCodes.h"

namespace tesk {
namespace {

// A CR, LF or NUL inside a command argument would end the command early and let the rest
// of the text run as commands of its own (RFC 5321, 2.3.8).
void CheckCommandArgument(const std::string& value, const char* what) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) throw ENetSMTPInvalidArgument(what);
}

// RFC 3463, 3.6: X.5.3 "Too many recipients", the one code that says the server's limit for this
// transaction is reached and the rest may follow in another. The reply code cannot say it: 452
// also answers a full mailbox (4.2.2) or a full disk (4.3.1), which a new transaction would only
// meet again; and the text differs from server to server and language to language. A 452
// without the enhanced code waits for a later run, as any refusal for now does.
bool TooManyRecipients(int code, std::string_view text) {
  if (code != smtp_reply::kInsufficientStorage && code != smtp_reply::kExceededStorage) return false;
  const TEnhancedStatusCode enhanced = EnhancedStatusCodeOf(text);
  return enhanced.Class >= 4 && enhanced.Is(5, 3);
}

}  // namespace

TNetSMTP::TNetSMTP() { Port = 25; }

void TNetSMTP::SetAuthenticationType(TAuthenticationType type) {
  authenticationType_ = type;
  if (type != TAuthenticationType::atNone) useEhlo_ = true;
}

void TNetSMTP::SetUseEhlo(bool use) {
  useEhlo_ = use;
  if (!use) authenticationType_ = TAuthenticationType::atNone;
}

std::string TNetSMTP::AuthSchemeName(TAuthenticationType type) {
  switch (type) {
    case TAuthenticationType::atLogin:
      return "LOGIN";
    case TAuthenticationType::atPlain:
      return "PLAIN";
    case TAuthenticationType::atXOAuth2:
      return "XOAUTH2";
    case TAuthenticationType::atOAuthBearer:
      return "OAUTHBEARER";
    case TAuthenticationType::atNone:
      break;
  }
  return {};
}

bool TNetSMTP::IsAuthSchemeAdvertised(TAuthenticationType type) const {
  const std::string name = AuthSchemeName(type);
  return !name.empty() &&
         std::find(advertisedAuthSchemes_.begin(), advertisedAuthSchemes_.end(), name) != advertisedAuthSchemes_.end();
}

void TNetSMTP::CheckAuthSchemeOffered() const {
  if (!IsAuthSchemeAdvertised(authenticationType_))
    throw ENetSMTPAuthNotOffered(AuthSchemeName(authenticationType_), advertisedAuthSchemes_);
}

void TNetSMTP::Connect(int timeoutMs) {
  CheckCommandArgument(HeloName, "HELO name");
  SetDeadline(MailTimeout);
  // Looked up before connecting: the answer does not depend on the connection, and the
  // resolver may take its time.
  const std::string machineName = HeloName.empty() ? FullyQualifiedMachineName(MachineNames) : std::string();
  TNetMessageClient::Connect(timeoutMs);
  try {
    heloNameInUse_ = !HeloName.empty() ? HeloName : !machineName.empty() ? machineName : AddressLiteral(LocalAddress());
    MessageIdDomain = IsFullyQualifiedDomainName(heloNameInUse_) ? heloNameInUse_ : std::string();
    if (TLSMode == TTLSMode::tlsImplicit) StartTLS({Host, TLSVerify});
    ReadGreeting();
    Greet(heloNameInUse_);
    if (TLSMode == TTLSMode::tlsAuto || TLSMode == TTLSMode::tlsStartTLS) {
      if (startTLSAdvertised_) {
        NegotiateStartTLS();
        // RFC 3207, 4.2: what the server said before TLS is forgotten; it is asked again.
        Greet(heloNameInUse_);
      } else if (TLSMode == TTLSMode::tlsStartTLS) {
        throw ENetSMTPStartTLSNotOffered();
      }
    }
  } catch (...) {
    // The failure that ended the dialogue is the one to report, not one from saying QUIT.
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

// RFC 5321, 3.1: the server speaks first. One that waits for a TLS handshake instead (an
// implicit-TLS port, RFC 8314, 3.3) never will, and waiting out a long ReadTimeout for each
// mail would only delay the error that says what to change.
void TNetSMTP::ReadGreeting() {
  constexpr int kLongestGreetingWaitMs = 15000;
  const int wait = ReadTimeout > 0 ? std::min(ReadTimeout, kLongestGreetingWaitMs) : kLongestGreetingWaitMs;
  try {
    ReadReplyLines(wait);
  } catch (const ENetReadTimeout&) {
    throw ENetSMTPNoGreeting(Host, Port, wait, TLSMode == TTLSMode::tlsImplicit);
  }
  CheckReplyCode(static_cast<std::int16_t>(lastReply_.NumericCode()), {smtp_reply::kServiceReady});
}

void TNetSMTP::RaiseDeadlinePassed() { throw ENetSMTPMailTimeout(DeadlineLength()); }

void TNetSMTP::Greet(const std::string& name) {
  advertisedAuthSchemes_.clear();
  startTLSAdvertised_ = false;
  sizeAdvertised_ = false;
  sizeLimit_ = 0;
  eightBitMimeAdvertised_ = false;
  smtpUtf8Advertised_ = false;
  if (useEhlo_) {
    const std::int16_t code = SendCommand("EHLO " + name, std::vector<std::int16_t>{});
    if (smtp_reply::IsOk(code)) {
      CollectExtensions();
      return;
    }
    // The server is closing (RFC 5321, 4.2.2 and 3.8): HELO would only meet the closed
    // connection and hide the server's reason.
    if (code == smtp_reply::kServiceClosing) RaiseReplyError();
  }
  SendCommand("HELO " + name, smtp_reply::kOk);
}

// Only a 220 lets the handshake start (RFC 3207, 4); any other reply ends the connect rather
// than letting the dialogue go on unencrypted after it was asked to be encrypted.
void TNetSMTP::NegotiateStartTLS() {
  const std::int16_t code = SendCommand("STARTTLS", std::vector<std::int16_t>{});
  if (code != smtp_reply::kServiceReady) {
    const auto& text = lastReply_.Text();
    throw ENetSMTPStartTLSRefused(code, text.empty() ? std::string() : text.front());
  }
  StartTLS({Host, TLSVerify});
}

// RFC 4954, 3: "AUTH" followed by the mechanism names; the older "AUTH=" form is still
// sent by some servers. RFC 3207, 4: the keyword "STARTTLS" on a line of its own. RFC 1870, 4:
// "SIZE" with the limit in bytes, or without one. RFC 6152, 2: "8BITMIME". RFC 6531, 3.1:
// "SMTPUTF8".
void TNetSMTP::CollectExtensions() {
  const auto keywordAlone = [](const std::string& line, std::string_view keyword) {
    return line.compare(0, keyword.size(), keyword) == 0 &&
           std::all_of(line.begin() + static_cast<std::ptrdiff_t>(keyword.size()), line.end(),
                       [](char c) { return c == ' ' || c == '\t'; });
  };
  for (const auto& text : lastReply_.Text()) {
    const std::string line = UpperAscii(text);
    if (keywordAlone(line, "STARTTLS")) startTLSAdvertised_ = true;
    if (keywordAlone(line, "8BITMIME")) eightBitMimeAdvertised_ = true;
    if (keywordAlone(line, "SMTPUTF8")) smtpUtf8Advertised_ = true;
    if (line == "SIZE" || line.starts_with("SIZE ")) {
      sizeAdvertised_ = true;
      // A limit that is not a plain number, or one too large to matter, counts as none.
      std::uint64_t limit = 0;
      const std::string digits = line.size() > 5 ? line.substr(5) : std::string();
      if (!digits.empty() && digits.size() <= 18 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        limit = std::stoull(digits);
      sizeLimit_ = limit;
    }
    if (line.size() < 5 || (line.compare(0, 5, "AUTH ") != 0 && line.compare(0, 5, "AUTH=") != 0)) continue;
    std::string rest = line.substr(5);
    std::replace(rest.begin(), rest.end(), '=', ' ');
    while (!rest.empty()) {
      const auto space = rest.find(' ');
      std::string name = rest.substr(0, space);
      rest = space == std::string::npos ? std::string() : rest.substr(space + 1);
      if (name.empty()) continue;
      if (std::find(advertisedAuthSchemes_.begin(), advertisedAuthSchemes_.end(), name) == advertisedAuthSchemes_.end())
        advertisedAuthSchemes_.push_back(name);
    }
  }
}

bool TNetSMTP::Authenticate() {
  bool exchanged = false;
  if (authenticationType_ != TAuthenticationType::atNone) {
    CheckCredentialsMayBeSent();
    if (authenticationType_ == TAuthenticationType::atXOAuth2 ||
        authenticationType_ == TAuthenticationType::atOAuthBearer) {
      BearerExchange();
    } else if (UsePlainMechanism()) {
      PlainExchange();
    } else {
      LoginExchange();
    }
    exchanged = true;
  }
  authenticationDone_ = true;
  return exchanged;
}

// Judged by the address the socket is connected to, not by the host name's text: a name can
// resolve anywhere.
void TNetSMTP::CheckCredentialsMayBeSent() {
  if (AllowPlainAuth || !Connected() || Encrypted()) return;
  const std::string peer = PeerAddress();
  if (!TNetStack::IsLoopbackAddress(peer)) throw ENetSMTPPlainAuthRefused(peer);
}

// LOGIN stays the first choice; PLAIN when the server offers it and not LOGIN.
bool TNetSMTP::UsePlainMechanism() const {
  if (authenticationType_ == TAuthenticationType::atPlain) return true;
  return !IsAuthSchemeAdvertised(TAuthenticationType::atLogin) && IsAuthSchemeAdvertised(TAuthenticationType::atPlain);
}

// RFC 4954, 4 with the LOGIN mechanism: the user name and the password, each Base64 in
// one unbroken line, answered by challenges whose text is not looked at.
void TNetSMTP::LoginExchange() {
  SendCommand("AUTH LOGIN", smtp_reply::kAuthContinue);
  SendCommand(EncodeTextOnce<TNetEncoderMIME>(Username), smtp_reply::kAuthContinue);
  std::string password = TNetEncoderMIME().EncodeBytes(Password);
  SendSecretCommand(password, {smtp_reply::kAuthSucceeded});
}

// RFC 4616 with the initial response of RFC 4954, 4: an empty authorization identity, the user
// name and the password, separated by NUL, in one Base64 line.
void TNetSMTP::PlainExchange() {
  if (Username.find('\0') != std::string::npos) throw ENetSMTPInvalidArgument("user name");
  if (Password.find('\0') != std::string::npos) throw ENetSMTPInvalidArgument("password");
  std::string message;
  message.reserve(Username.size() + Password.size() + 2);
  message.append(1, '\0').append(Username).append(1, '\0').append(Password);
  std::string encoded = TNetEncoderMIME().EncodeBytes(message);
  WipeString(message);
  std::string command;
  command.reserve(11 + encoded.size());  // one allocation: a reallocation would leave a copy behind
  command.append("AUTH PLAIN ").append(encoded);
  WipeString(encoded);
  SendSecretCommand(command, {smtp_reply::kAuthSucceeded});
}

// A command that holds the password or a token is sent past the write buffers (see
// WriteSecretLine) and wiped once sent, whatever the reply. Secrets are encoded with
// EncodeBytes(), which reads them in place: EncodeTextOnce() reads through a stream into a copy.
std::int16_t TNetSMTP::SendSecretCommand(std::string& command, const std::vector<std::int16_t>& allowed) {
  try {
    WriteSecretLine(command);
  } catch (...) {
    WipeString(command);
    throw;
  }
  WipeString(command);
  return ReadReply(allowed);
}

void TNetSMTP::Send(TNetMessage& message) {
  CheckCommandArgument(message.From.Address, "sender address");
  std::vector<std::string> recipients;
  for (const auto* list : {&message.Recipients, &message.CCList, &message.BccList})
    for (const auto& item : *list) {
      CheckCommandArgument(item.Address, "recipient address");
      recipients.push_back(item.Address);
    }
  message.ExtraHeaders.SetHeader("X-Mailer", MailAgent);
  TMessageWriteOptions options = WriteOptions();
  options.EightBitMime = eightBitMimeAdvertised_;
  // One writer for every transaction of the mail: each recipient gets the same Date and Message-ID.
  TMessageWriter writer(message, std::move(options));
  Transfer(message.From.Address, recipients, sizeAdvertised_ ? writer.Size() : 0, writer.EightBitBody(),
           [&] { WriteMessage(writer); });
}

void TNetSMTP::SendFile(const std::string& sender, const std::vector<std::string>& recipients,
                        const std::string& path) {
  CheckCommandArgument(sender, "sender address");
  for (const std::string& recipient : recipients) CheckCommandArgument(recipient, "recipient address");
  std::ifstream file(path, std::ios::binary);
  if (!file) throw EFOpenError(path, std::strerror(errno));
  // One pass to learn the size and whether BODY=8BITMIME must be declared.
  constexpr std::size_t kBlock = 256 * 1024;
  std::string block(kBlock, '\0');
  std::uint64_t size = 0;
  bool eightBit = false;
  while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0) {
    const auto got = static_cast<std::size_t>(file.gcount());
    size += got;
    eightBit = eightBit || HasEightBitByte(std::string_view(block.data(), got));
  }
  Transfer(sender, recipients, size, eightBit, [&] {
    file.clear();
    file.seekg(0);
    TNetTCPStream connection(*this);
    TDotStuffedStream stuffed(connection);
    std::uint64_t left = size;  // as much as was declared, should the file have grown
    while (left > 0 && (file.read(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, kBlock))),
                        file.gcount() > 0)) {
      const auto got = static_cast<std::size_t>(file.gcount());
      stuffed.Write(std::string_view(block.data(), got));
      left -= got;
    }
  });
}

// The first transaction fails as a whole, as every refused step does. Once the server has taken
// it, the mail has gone out: the later transactions, for the recipients it had no room for,
// fail for their own recipients alone.
template <typename WriteContent>
void TNetSMTP::Transfer(const std::string& sender, const std::vector<std::string>& recipients, std::uint64_t size,
                        bool eightBit, WriteContent write) {
  std::vector<std::string> sendable;
  const std::string mailFrom = BeginMail(sender, recipients, size, eightBit, sendable);
  std::vector<std::string> served = OpenTransaction(mailFrom, sendable);
  if (served.empty() && !refusedRecipients_.empty()) RaiseFirstRefusal();
  SendContent(write);
  SendRest(mailFrom, served, write);
}

// RFC 5321, 4.5.3.1.10: a server whose limit of recipients for one transaction is reached
// refuses the rest with 452, and the client sends them the mail in a later transaction; RFC 821
// named 552 for it, which some servers still send. Each transaction that gets at least one more
// recipient through is followed by another for the rest; one that gets none through ends it, and
// those it refused wait. A recipient whose address the server already took has the mail.
template <typename WriteContent>
void TNetSMTP::SendRest(const std::string& mailFrom, std::vector<std::string>& served, WriteContent& write) {
  const auto among = [](const std::vector<std::string>& list, const std::string& address) {
    return std::find(list.begin(), list.end(), address) != list.end();
  };
  for (;;) {
    std::vector<std::string> rest;
    std::erase_if(refusedRecipients_, [&](const TRecipientRefusal& refusal) {
      if (!TooManyRecipients(refusal.Code, refusal.Text)) return false;
      if (!among(served, refusal.Address) && !among(rest, refusal.Address)) rest.push_back(refusal.Address);
      return true;
    });
    if (rest.empty()) return;
    std::vector<std::string> accepted;
    try {
      ResetTransaction();
      accepted = OpenTransaction(mailFrom, rest);
      if (accepted.empty()) return;
      SendContent(write);
    } catch (const std::exception& e) {
      // The failure is that of every recipient of this transaction the server did not refuse
      // on its own.
      const auto* reply = dynamic_cast<const ENetProtocolReplyError*>(&e);
      std::string text = e.what();
      if (!text.ends_with('\n')) text += "\r\n";
      for (const std::string& address : rest)
        if (std::none_of(refusedRecipients_.begin(), refusedRecipients_.end(),
                         [&](const TRecipientRefusal& refusal) { return refusal.Address == address; }))
          refusedRecipients_.push_back({address, reply != nullptr ? reply->ReplyCode : 0, text});
      return;
    }
    served.insert(served.end(), accepted.begin(), accepted.end());
  }
}

// RSET's reply is not looked at, except a server that is closing: MAIL FROM would only meet the
// closed connection and hide the server's reason (RFC 5321, 3.8).
void TNetSMTP::ResetTransaction() {
  if (SendCommand("RSET", std::vector<std::int16_t>{}) == smtp_reply::kServiceClosing) RaiseReplyError();
}

// RSET, the login when it is due, and the MAIL FROM command of every transaction of the mail,
// with the size and body type (RFC 1870, RFC 6152). `sendable` gets the recipients the server
// can be asked for.
std::string TNetSMTP::BeginMail(const std::string& sender, const std::vector<std::string>& recipients,
                                std::uint64_t size, bool eightBit, std::vector<std::string>& sendable) {
  refusedRecipients_.clear();
  ResetTransaction();
  const bool offered = IsAuthSchemeAdvertised(authenticationType_) ||
                       (authenticationType_ == TAuthenticationType::atLogin && UsePlainMechanism());
  if (authenticationType_ != TAuthenticationType::atNone && offered && !authenticationDone_) Authenticate();
  if (sizeAdvertised_ && sizeLimit_ > 0 && size > sizeLimit_) throw ENetSMTPMessageTooLarge(size, sizeLimit_);
  // RFC 6531, 3.4: an address with non-ASCII characters needs SMTPUTF8 on MAIL FROM; a server
  // without it would refuse or garble it. Such a recipient is left out, and the others still
  // get the mail.
  const bool anyUtf8 = HasEightBitByte(sender) || std::any_of(recipients.begin(), recipients.end(),
                                                              [](const std::string& r) { return HasEightBitByte(r); });
  if (HasEightBitByte(sender) && !smtpUtf8Advertised_) throw ENetSMTPUtf8NotOffered(sender);
  std::string mailFrom = "MAIL FROM:<" + sender + ">";
  if (sizeAdvertised_) mailFrom += " SIZE=" + std::to_string(size);
  // 8-bit text only goes to a server that takes it; the writer made it quoted-printable otherwise.
  if (eightBit && eightBitMimeAdvertised_) mailFrom += " BODY=8BITMIME";
  if (anyUtf8 && smtpUtf8Advertised_) mailFrom += " SMTPUTF8";
  for (const std::string& recipient : recipients) {
    if (HasEightBitByte(recipient) && !smtpUtf8Advertised_) {
      refusedRecipients_.push_back(
          {recipient, smtp_reply::kMailboxNameNotAllowed, ENetSMTPUtf8NotOffered::Text() + "\r\n"});
    } else {
      sendable.push_back(recipient);
    }
  }
  if (sendable.empty() && !refusedRecipients_.empty()) RaiseFirstRefusal();
  return mailFrom;
}

// MAIL FROM and one RCPT TO per recipient (RFC 5321, 3.3); returns those the server took. A
// refused recipient does not stop the others.
std::vector<std::string> TNetSMTP::OpenTransaction(const std::string& mailFrom,
                                                   const std::vector<std::string>& recipients) {
  SendCommand(mailFrom, smtp_reply::kOk);
  std::vector<std::string> accepted;
  for (const std::string& recipient : recipients) {
    const std::int16_t code = SendCommand("RCPT TO:<" + recipient + ">", std::vector<std::int16_t>{});
    if (code == smtp_reply::kOk || code == smtp_reply::kWillForward) {
      accepted.push_back(recipient);
      continue;
    }
    // A server that is closing refuses everything that follows, not this recipient.
    if (code == smtp_reply::kServiceClosing) RaiseReplyError();
    std::string text;
    for (const auto& line : lastReply_.Text()) text += line + "\r\n";
    refusedRecipients_.push_back({recipient, lastReply_.NumericCode(), std::move(text)});
  }
  return accepted;
}

// Every refusal stays in RefusedRecipients(), so that the caller decides each one's fate.
void TNetSMTP::RaiseFirstRefusal() {
  const TRecipientRefusal& first = refusedRecipients_.front();
  throw ENetProtocolReplyError(first.Code, first.Text);
}

// DATA, the content, and the "." that ends it.
template <typename WriteContent>
void TNetSMTP::SendContent(WriteContent& write) {
  SendCommand("DATA", smtp_reply::kStartMailInput);
  try {
    write();
    SendCommand(".", smtp_reply::kOk);
  } catch (const ENetSocketError&) {
    RaiseReplyLeftInQueue();
    throw;
  } catch (const ENetWriteTimeout&) {
    RaiseReplyLeftInQueue();
    throw;
  }
}

// A server that refuses a mail while it is being sent (too large, a virus found) may answer
// and close, or stop reading, without taking the rest (RFC 5321, 3.8 and 4.2.5); the send then
// fails, but the reply tells the user why. Returns when no complete error reply is there.
void TNetSMTP::RaiseReplyLeftInQueue() {
  if (InputQueue().Empty()) return;
  try {
    ReadReplyLines();
  } catch (const ENetException&) {
    return;
  }
  if (lastReply_.NumericCode() >= 400) RaiseReplyError();
}

void TNetSMTP::Disconnect() {
  // QUIT's reply is not awaited (RFC 5321, 4.1.1.10 lets the client close after sending it).
  try {
    if (Connected()) WriteLine("QUIT");
  } catch (...) {
    TNetMessageClient::Disconnect();
    authenticationDone_ = false;
    throw;
  }
  TNetMessageClient::Disconnect();
  authenticationDone_ = false;
}

std::string TNetSMTP::VerifyAddress(const std::string& name) {
  CheckCommandArgument(name, "address to verify");
  SendCommand("VRFY " + name, {smtp_reply::kOk, smtp_reply::kWillForward});
  return lastReply_.Text().empty() ? std::string() : lastReply_.Text().front();
}

void TNetSMTP::ExpandList(const std::string& name) {
  CheckCommandArgument(name, "list to expand");
  SendCommand("EXPN " + name, {smtp_reply::kOk, smtp_reply::kWillForward});
}

}  // namespace tesk
