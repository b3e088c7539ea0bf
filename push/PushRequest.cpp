#include "push/PushRequest.h"

#include <ctime>

#include "platform/Base64.h"
#include "platform/WipeString.h"
#include "push/JsonText.h"

namespace tesk {
namespace {

// A header value on one line (a CR or LF would start a header of the sender's choosing), in
// ASCII as it is, otherwise as one RFC 2047 encoded word of UTF-8.
std::string HeaderValue(std::string_view text) {
  std::string line = ValidUtf8(text);
  bool ascii = true;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  if (ascii) return line;
  const std::string encoded = "=?UTF-8?B?" + Base64Encoded(line) + "?=";
  WipeString(line);
  return encoded;
}

std::string BasicAuthorization(const std::string& user, const std::string& password) {
  // Each text in one buffer made at once and wiped once used: a buffer that grew, or a
  // concatenation that moved its text, would leave a copy of the password behind.
  std::string login;
  login.reserve(user.size() + 1 + password.size());
  login.append(user).append(1, ':').append(password);
  std::string encoded = Base64Encoded(login);
  WipeString(login);
  constexpr std::string_view kName = "Authorization: Basic ";
  std::string header;
  header.reserve(kName.size() + encoded.size());
  header.append(kName).append(encoded);
  WipeString(encoded);
  return header;
}

}  // namespace

THttpRequest::~THttpRequest() {
  // Which header holds the login or token depends on the service, so all are wiped.
  for (std::string& header : Headers) WipeString(header);
}

std::string IsoTimeUtc(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  char text[32] = "";
  // A time that gmtime_r() cannot represent leaves the text empty.
  if (::gmtime_r(&time, &utc) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

THttpRequest BuildPushRequest(const TPushTarget& target, const TPushMessage& message) {
  THttpRequest request;
  request.Url = target.RequestUrl();
  switch (target.Service) {
    case TPushService::Ntfy:
      request.Headers.push_back("Content-Type: text/plain; charset=utf-8");
      request.Headers.push_back("Title: " + HeaderValue(message.Title));
      request.Headers.push_back(message.Urgent ? "Priority: 5" : "Priority: 4");
      if (!target.Secret.empty()) {
        request.Headers.push_back(target.User.empty() ? "Authorization: Bearer " + target.Secret
                                                      : BasicAuthorization(target.User, target.Secret));
      }
      request.Body = ValidUtf8(message.Text);
      break;
    case TPushService::Gotify:
      request.Headers.push_back("Content-Type: application/json");
      // ParsePushTarget() lets only path characters into this token, so it cannot hold a line
      // break that would end the header.
      request.Headers.push_back("X-Gotify-Key: " + target.Secret);
      request.Body = "{\"title\":" + JsonString(message.Title) + ",\"message\":" + JsonString(message.Text) +
                     ",\"priority\":" + (message.Urgent ? "10" : "8") + "}";
      break;
    case TPushService::Json:
      request.Headers.push_back("Content-Type: application/json");
      // A token without a user name goes as Basic too, encoded as ":token".
      if (!target.Secret.empty()) request.Headers.push_back(BasicAuthorization(target.User, target.Secret));
      // The priority is a quoted word here, where gotify takes a bare number.
      request.Body = "{\"title\":" + JsonString(message.Title) + ",\"message\":" + JsonString(message.Text) +
                     ",\"priority\":" + (message.Urgent ? "\"urgent\"" : "\"high\"") +
                     ",\"time\":" + JsonString(IsoTimeUtc(message.NewestMessageTime)) +
                     ",\"host\":" + JsonString(message.HostName) + "}";
      break;
  }
  return request;
}

}  // namespace tesk
