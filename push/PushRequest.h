#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "push/PushTarget.h"

namespace tesk {

// What one push says: the same for every service.
struct TPushMessage {
  std::string Title;
  std::string Text;
  bool Urgent = false;                 // urgent, else high
  std::int64_t NewestMessageTime = 0;  // seconds since 1970-01-01 00:00 UTC
  std::string HostName;
};

// One HTTP POST. The URL holds no secret; a header may (the login or token), so the request is
// wiped when it goes.
struct THttpRequest {
  std::string Url;
  std::vector<std::string> Headers;  // "Name: value"
  std::string Body;
  THttpRequest() = default;
  THttpRequest(const THttpRequest&) = default;
  THttpRequest& operator=(const THttpRequest&) = default;
  ~THttpRequest();
};

// The request of the target's service for the message:
//   ntfy:   POST /topic, the text as the body, "Title" and "Priority" (5 urgent, 4 high);
//           a login as Basic authorization, a token as Bearer.
//   gotify: POST [path]/message, JSON {"title","message","priority"} (10 urgent, 8 high),
//           the app token in "X-Gotify-Key".
//   json:   POST to the path, JSON {"title","message","priority" ("urgent" or "high"),
//           "time" (ISO 8601, UTC), "host"}; a login as Basic authorization.
THttpRequest BuildPushRequest(const TPushTarget& target, const TPushMessage& message);

// "2026-12-16T23:02:22Z".
std::string IsoTimeUtc(std::int64_t seconds);

}  // namespace tesk
