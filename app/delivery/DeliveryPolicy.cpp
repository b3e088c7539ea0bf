#include "app/delivery/DeliveryPolicy.h"

#include <algorithm>
#include <cctype>

#include "app/common/AppTexts.h"
#include "net/NetExceptions.h"
#include "smtp/EnhancedStatusCode.h"
#include "smtp/SmtpExceptions.h"

namespace tesk {
namespace {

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

bool TooBig(int code, const TEnhancedStatusCode& enhanced) {
  if (enhanced.Class == 5 && (enhanced.Is(3, 4) || enhanced.Is(2, 3))) return true;
  return code == 552 && enhanced.Class == 0;
}

}  // namespace

TDelivery DeliveryOfReply(TSendStage stage, int code, std::string_view text, bool atRecipient) {
  if (code >= 200 && code < 300) return TDelivery::Sent;
  if (code < 500 || code >= 600) return TDelivery::Wait;
  const TEnhancedStatusCode enhanced = EnhancedStatusCodeOf(text);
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
