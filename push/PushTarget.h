#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tesk {

enum class TPushService { Ntfy, Gotify, Json };

// Where one PushTo URL sends, parsed:
//   ntfy://[user:password@]host[:port]/topic      ntfys:// over HTTPS
//   ntfy://token@host[:port]/topic                 an access token (also ":token@")
//   gotify://host[:port][/path]/apptoken           gotifys:// over HTTPS
//   json://[user:password@]host[:port][/path]      jsons:// over HTTPS
// The user and password (or token) are percent-decoded. `Secret` and, for gotify, the app
// token are never shown: MaskedUrl() and Name() put "***" in their place, as they do for a
// json path's token (its last segments, or its only one) and query.
struct TPushTarget {
  TPushService Service = TPushService::Json;
  bool Secure = false;  // HTTPS
  std::string Host;     // as written; an IPv6 address keeps its brackets
  int Port = 0;         // 0: the scheme's (80 or 443)
  std::string Path;     // ntfy: "/topic"; gotify: the path before the token ("" or "/a/b"); json: "/..."
  std::string User;     // ntfy and json: with `Secret` a login; ntfy: empty with a token
  std::string Secret;   // the password or token; gotify: the app token
  std::string Scheme() const;
  std::string Authority() const;  // host[:port] as written
  // The URL with every secret masked: it names the target in the outbox and in errors.
  std::string MaskedUrl() const;
  // The short form of the status lines: "ntfy host/topic", "gotify host", "json host/hooks/***",
  // "json host/***".
  std::string Name() const;
  // The URL of the request itself, without any secret (those go in headers).
  std::string RequestUrl() const;
  // A password or token that plain HTTP would carry off this machine: the host is not
  // "localhost", 127.0.0.0/8 or [::1].
  bool SecretInClear() const;

  TPushTarget() = default;
  TPushTarget(const TPushTarget&) = default;
  TPushTarget& operator=(const TPushTarget&) = default;
  ~TPushTarget();
};

// Throws EPushUrlError with the reason, which quotes no part of the URL.
TPushTarget ParsePushTarget(std::string_view url);

// The URLs of a PushTo value: split at commas, blanks trimmed, empty ones dropped. A comma in
// a login stays in its URL: one between the scheme and the first '/', '?' or '#', followed by
// neither a blank nor "scheme://", with an '@' before the next of those. Views into `list`,
// which must outlive them: copies of URLs that hold tokens would be freed unwiped.
std::vector<std::string_view> SplitPushList(std::string_view list);

// The URL's scheme when it is one of the services' ("ntfys"), empty otherwise: the one part of
// a URL that does not parse that can be shown.
std::string_view KnownPushScheme(std::string_view url);

// A URL that may not parse, as it can be shown: its MaskedUrl() when it parses, otherwise only
// its scheme ("ntfys://***", or "***" when the scheme is none of the services').
std::string MaskedPushText(std::string_view url);

}  // namespace tesk
