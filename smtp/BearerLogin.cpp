// The logins with an OAuth 2.0 bearer token: XOAUTH2, the form the big mail providers
// document, and OAUTHBEARER (RFC 7628). The token is a secret like a password: every copy
// that holds it is wiped once sent.
#include <algorithm>
#include <string>
#include <string_view>

#include "mail/TNetEncoder3to4.h"
#include "platform/WipeString.h"
#include "smtp/SmtpExceptions.h"
#include "smtp/SmtpReplyCodes.h"
#include "smtp/TNetSMTP.h"

namespace tesk {
namespace {

constexpr char kFieldEnd = '\x01';  // RFC 7628, 3.1: kvsep

// RFC 6750, 2.1: b64token = 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"=".
bool IsBearerToken(std::string_view token) {
  const auto isTokenChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~+/").find(c) != std::string_view::npos;
  };
  const auto end = std::find_if_not(token.begin(), token.end(), isTokenChar);
  return end != token.begin() && std::all_of(end, token.end(), [](char c) { return c == '='; });
}

bool HoldsControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// RFC 5801, 4: in a saslname "," and "=" are written "=2C" and "=3D".
std::string SaslName(std::string_view name) {
  std::string out;
  for (char c : name) out += c == ',' ? "=2C" : c == '=' ? "=3D" : std::string(1, c);
  return out;
}

// Base64 as the server's challenge carries it; bytes outside the alphabet end the text.
std::string DecodeBase64(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else
      break;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The "status" member of the server's JSON error (RFC 7628, 3.2.2), as a string or a bare
// number; empty when there is none. What the server wrote is shown to the user: only printable
// ASCII is kept, and little of it.
std::string ErrorStatus(std::string_view json) {
  constexpr std::size_t kLongestStatus = 40;
  const std::size_t key = json.find("\"status\"");
  if (key == std::string_view::npos) return {};
  std::size_t i = key + 8;
  const auto skipBlanks = [&] {
    while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '\r' || json[i] == '\n')) ++i;
  };
  skipBlanks();
  if (i >= json.size() || json[i] != ':') return {};
  ++i;
  skipBlanks();
  const bool quoted = i < json.size() && json[i] == '"';
  if (quoted) ++i;
  std::string status;
  for (; i < json.size() && status.size() < kLongestStatus; ++i) {
    const char c = json[i];
    if (quoted ? c == '"' : (c == ',' || c == '}' || c == ' ')) break;
    if (c > 0x20 && c < 0x7F && c != '\\') status += c;
  }
  return status;
}

}  // namespace

// RFC 4954, 4 with the initial response. XOAUTH2: "user=" name ^A "auth=Bearer " token ^A ^A.
// OAUTHBEARER (RFC 7628, 3.1): the GS2 header "n,a=" name ",", then host, port and the token,
// each field ended by ^A, and one more ^A at the end. A refused token gets a 334 whose text is
// a JSON error in Base64; the client then answers as the form requires (XOAUTH2 an empty
// line, OAUTHBEARER a single ^A, RFC 7628, 3.2.3) and the server ends with its failure reply.
void TNetSMTP::BearerExchange() {
  const bool xoauth2 = authenticationType_ == TAuthenticationType::atXOAuth2;
  const std::string method = AuthSchemeName(authenticationType_);
  if (!IsBearerToken(Password)) throw ENetSMTPBadToken();
  if (HoldsControl(Username)) throw ENetSMTPInvalidArgument("user name");
  std::string response;
  // Room for all of it at once: a reallocation would leave a copy of the token behind.
  response.reserve(64 + 3 * Username.size() + Host.size() + Password.size());
  if (xoauth2) {
    response.append("user=").append(Username).append(1, kFieldEnd);
  } else {
    response.append("n,").append(Username.empty() ? "" : "a=" + SaslName(Username)).append(",").append(1, kFieldEnd);
    response.append("host=").append(Host).append(1, kFieldEnd);
    response.append("port=").append(std::to_string(Port)).append(1, kFieldEnd);
  }
  response.append("auth=Bearer ").append(Password).append(2, kFieldEnd);
  std::string encoded = TNetEncoderMIME().EncodeBytes(response);
  WipeString(response);
  std::string command;
  command.reserve(6 + method.size() + encoded.size());
  command.append("AUTH ").append(method).append(" ").append(encoded);
  WipeString(encoded);
  std::int16_t code = SendSecretCommand(command, {smtp_reply::kAuthSucceeded, smtp_reply::kAuthContinue});
  if (code == smtp_reply::kAuthSucceeded) return;
  const auto& challenge = lastReply_.Text();
  const std::string status = ErrorStatus(DecodeBase64(challenge.empty() ? std::string() : challenge.front()));
  code = SendCommand(xoauth2 ? "" : "AQ==", std::vector<std::int16_t>{});
  if (code == smtp_reply::kAuthSucceeded) return;
  const auto& text = lastReply_.Text();
  throw ENetSMTPTokenRefused(method, status, code, text.empty() ? std::string() : text.front());
}

}  // namespace tesk
