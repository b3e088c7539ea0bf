#include "app/delivery/DeliveryPolicy.h"

#include <algorithm>
#include <cctype>

#include "app/common/AppTexts.h"
#include "net/NetExceptions.h"
#include "smtp/SmtpExceptions.h"

namespace tesk {
namespace {

// The enhanced status code at the start of a reply's text (RFC 3463, 2; RFC 2034):
// class "." subject "." detail, or nothing.
struct TEnhancedCode {
  int Class = 0;
  int Subject = -1;
  int Detail = -1;
};

int ReadNumber(std::string_view& text, int maxDigits) {
  int value = 0;
  int digits = 0;
  while (!text.empty() && digits < maxDigits && std::isdigit(static_cast<unsigned char>(text.front())) != 0) {
    value = value * 10 + (text.front() - '0');
    text.remove_prefix(1);
    ++digits;
  }
  return digits == 0 ? -1 : value;
}

TEnhancedCode EnhancedCodeOf(std::string_view text) {
  std::string_view rest = text;
  const int cls = ReadNumber(rest, 1);
  if ((cls != 2 && cls != 4 && cls != 5) || rest.empty() || rest.front() != '.') return {};
  rest.remove_prefix(1);
  const int subject = ReadNumber(rest, 3);
  if (subject < 0 || rest.empty() || rest.front() != '.') return {};
  rest.remove_prefix(1);
  const int detail = ReadNumber(rest, 3);
  if (detail < 0 || (!rest.empty() && rest.front() != ' ' && rest.front() != '\r' && rest.front() != '\n')) return {};
  return {cls, subject, detail};
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

// The server refuses the name the client greeted with: its EHLO or HELO reply, or a later
// refusal that names the HELO command, as a server that checks the name only at RCPT says.
bool RefusesGreetingName(int code, std::string_view text) {
  return code >= 500 && code < 600 && (ContainsNoCase(text, "helo") || ContainsNoCase(text, "ehlo"));
}

bool TooBig(int code, const TEnhancedCode& enhanced) {
  if (enhanced.Class == 5 && enhanced.Subject == 3 && enhanced.Detail == 4) return true;
  if (enhanced.Class == 5 && enhanced.Subject == 2 && enhanced.Detail == 3) return true;
  return code == 552 && enhanced.Class == 0;
}

}  // namespace

TDelivery DeliveryOfReply(TSendStage stage, int code, std::string_view text, bool atRecipient) {
  if (code >= 200 && code < 300) return TDelivery::Sent;
  if (code < 500 || code >= 600) return TDelivery::Wait;
  const TEnhancedCode enhanced = EnhancedCodeOf(text);
  // A class that disagrees with the reply's code: the milder of the two holds (RFC 3463, 2).
  if (enhanced.Class == 4) return TDelivery::Wait;
  if (stage != TSendStage::Send || RefusesGreetingName(code, text)) return TDelivery::Wait;
  if (atRecipient) return code == 552 ? TDelivery::Wait : TDelivery::RefusedForGood;
  return TooBig(code, enhanced) ? TDelivery::Smaller : TDelivery::RefusedForGood;
}

TDelivery DeliveryOfFailure(TSendStage stage, const std::exception& error) {
  if (dynamic_cast<const ENetSMTPMessageTooLarge*>(&error) != nullptr) return TDelivery::Smaller;
  if (const auto* reply = dynamic_cast<const ENetProtocolReplyError*>(&error); reply != nullptr)
    return DeliveryOfReply(stage, reply->ReplyCode, reply->what());
  return TDelivery::Wait;
}

std::string AdviceForReply(int code, std::string_view text) {
  return RefusesGreetingName(code, text) ? std::string(kSetHeloNameAdvice) : std::string();
}

TDelivery DeliveryOfHttpStatus(long status) {
  if (status >= 200 && status < 300) return TDelivery::Sent;
  // RFC 9110, 15.5.9 and 15.6; RFC 6585, 4: the server may take it later.
  if (status == 0 || status == 408 || status == 429 || status >= 500) return TDelivery::Wait;
  return TDelivery::RefusedForGood;
}

}  // namespace tesk
