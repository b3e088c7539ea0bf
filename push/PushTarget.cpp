#include "push/PushTarget.h"

#include <charconv>

#include "platform/PercentDecoding.h"
#include "platform/WipeString.h"
#include "push/PushExceptions.h"

namespace tesk {
namespace {

constexpr std::string_view kMask = "***";

struct TScheme {
  std::string_view Name;
  TPushService Service;
  bool Secure;
};
// Read in both directions: ParsePushTarget() searches by name, Scheme() by service and Secure. A
// new service needs a row for each Secure value, or Scheme() returns an empty text for it.
constexpr TScheme kSchemes[] = {
    {"ntfy", TPushService::Ntfy, false},     {"ntfys", TPushService::Ntfy, true},
    {"gotify", TPushService::Gotify, false}, {"gotifys", TPushService::Gotify, true},
    {"json", TPushService::Json, false},     {"jsons", TPushService::Json, true},
};

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }

// The value of a hex digit in either case, or -1, which callers use as the test for "not a hex
// digit".
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A host name of letters, digits, '-' and '.', or an IPv6 address in brackets (RFC 3986, 3.2.2).
bool IsHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // The shortest address is "[::]", four characters. The characters are checked, not the
    // address's structure.
    if (host.size() < 4 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
      if (HexValue(c) < 0 && c != ':' && c != '.') return false;
    return true;
  }
  for (char c : host)
    if (!IsAlnum(c) && c != '-' && c != '.') return false;
  return true;
}

// RFC 3986, 3.3: the characters a path may hold as they are, and '%' of an escape.
bool IsPathText(std::string_view path) {
  for (char c : path) {
    if (IsAlnum(c) || std::string_view("-._~!$&'()*+,;=:@/%").find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

const TScheme* FindScheme(std::string_view name) {
  for (const TScheme& scheme : kSchemes)
    if (scheme.Name == name) return &scheme;
  return nullptr;
}

// A scheme and "://" (RFC 3986, 3.1): the start of a URL.
bool StartsUrl(std::string_view text) {
  const auto end = text.find("://");
  if (end == std::string_view::npos || end == 0 || !IsAlpha(text.front())) return false;
  for (char c : text.substr(0, end))
    if (!IsAlnum(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// A comma in a login, which RFC 3986 (3.2.1) allows there and a password may well hold: the
// URL before it has not left its authority yet, and what follows, with no blank first (a login
// holds none), is no URL of its own but has an '@' before its first '/', '?' or '#'. Split
// there, the login's rest would be shown as a port or a URL of its own.
bool CommaInLogin(std::string_view before, std::string_view after) {
  const auto scheme = before.find("://");
  if (scheme == std::string_view::npos || before.find_first_of("/?#", scheme + 3) != std::string_view::npos)
    return false;
  if (after.empty() || after.front() == ' ' || after.front() == '\t' || StartsUrl(after)) return false;
  return after.substr(0, after.find_first_of("/?#")).find('@') != std::string_view::npos;
}

std::string_view TrimmedUrl(std::string_view url) {
  while (!url.empty() && (url.front() == ' ' || url.front() == '\t')) url.remove_prefix(1);
  while (!url.empty() && (url.back() == ' ' || url.back() == '\t')) url.remove_suffix(1);
  return url;
}

// Views into the URL given to Split(), valid only as long as that text is.
struct TParts {
  std::string_view Scheme;
  std::string_view UserInfo;  // without the '@'; empty when none
  bool HasUserInfo = false;
  std::string_view Authority;  // host[:port]
  std::string_view Rest;       // path, query and fragment, from the first '/', '?' or '#'
};

// Splits without judging, so that even a URL that will not parse can be shown masked.
TParts Split(std::string_view url) {
  TParts parts;
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) {
    // Scheme stays empty here, which both callers test before they use the other parts.
    parts.Rest = url;
    return parts;
  }
  parts.Scheme = url.substr(0, colon);
  std::string_view after = url.substr(colon + 3);
  const auto end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  parts.Rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
  // The last '@' ends the login, so an unescaped one in a password stays on the masked side:
  // "me:p@ss@host" gives "me:p@ss" and "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.UserInfo = authority.substr(0, at);
    parts.HasUserInfo = true;
    authority.remove_prefix(at + 1);
  }
  parts.Authority = authority;
  return parts;
}

// The json path as shown: its first segment when more follow, the rest masked (a webhook's
// secret is in its later segments, or is its only one), and any query masked.
std::string ShownJsonPath(std::string_view rest) {
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  const bool query = path.size() < rest.size();
  std::string shown;
  if (const auto second = path.find('/', 1); second != std::string_view::npos && second + 1 < path.size()) {
    shown.append(path.substr(0, second + 1)).append(kMask);
  } else if (path.size() > 1) {
    shown.append("/").append(kMask);
  } else {
    shown.append(path);
  }
  if (query) shown.append("?").append(kMask);
  return shown;
}

}  // namespace

std::string TPushTarget::Scheme() const {
  for (const TScheme& scheme : kSchemes)
    if (scheme.Service == Service && scheme.Secure == Secure) return std::string(scheme.Name);
  return {};
}

std::string TPushTarget::Authority() const { return Port == 0 ? Host : Host + ":" + std::to_string(Port); }

std::string TPushTarget::MaskedUrl() const {
  std::string url = Scheme() + "://";
  if (!Secret.empty() && Service != TPushService::Gotify)
    url += User.empty() ? std::string(kMask) + "@" : User + ":" + std::string(kMask) + "@";
  url += Authority();
  switch (Service) {
    case TPushService::Ntfy:
      return url + Path;
    case TPushService::Gotify:
      return url + Path + "/" + std::string(kMask);
    case TPushService::Json:
      break;
  }
  return url + ShownJsonPath(Path);
}

std::string TPushTarget::Name() const {
  switch (Service) {
    case TPushService::Ntfy:
      return "ntfy " + Authority() + Path;
    case TPushService::Gotify:
      return "gotify " + Authority() + Path;
    case TPushService::Json:
      break;
  }
  return "json " + Authority() + ShownJsonPath(Path);
}

TPushTarget::~TPushTarget() { WipeString(Secret); }

bool TPushTarget::SecretInClear() const {
  if (Secure || Secret.empty()) return false;
  if (Host == "localhost" || Host == "[::1]") return false;
  if (!Host.starts_with("127.")) return true;
  int dots = 0;
  for (char c : Host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return true;
  }
  return dots != 3;
}

std::string TPushTarget::RequestUrl() const {
  std::string url = std::string(Secure ? "https://" : "http://") + Authority();
  switch (Service) {
    case TPushService::Ntfy:
      return url + Path;
    case TPushService::Gotify:
      return url + Path + "/message";
    case TPushService::Json:
      break;
  }
  return url + (Path.empty() ? "/" : Path);
}

TPushTarget ParsePushTarget(std::string_view url) {
  const TParts parts = Split(url);
  if (parts.Scheme.empty()) throw EPushUrlError("not a URL (scheme://host/...)");
  // No part of the URL is quoted in the reasons: where the parse stops, a password or token
  // may sit in what would be taken for a scheme, a host or a port.
  const TScheme* scheme = FindScheme(parts.Scheme);
  if (scheme == nullptr) throw EPushUrlError("unknown push service (ntfy, ntfys, gotify, gotifys, json or jsons)");
  TPushTarget target;
  target.Service = scheme->Service;
  target.Secure = scheme->Secure;
  // The authority ends at the first '/', '?' or '#' (RFC 3986, 3.2): an '@' after it is most
  // likely a login's, one of those characters in its password unescaped.
  if (parts.Rest.find('@') != std::string_view::npos)
    throw EPushUrlError(
        "an '@' after the host (write '/', '?' and '#' in a login as %2F, %3F and %23, and '@' after the login as "
        "%40)");

  std::string_view host = parts.Authority;
  // The port follows the last ':' that is not inside an IPv6 address's brackets.
  if (const auto colon = host.rfind(':');
      colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    int number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
      throw EPushUrlError("bad port (a number from 1 to 65535)");
    target.Port = number;
    host = host.substr(0, colon);
  }
  if (!IsHost(host)) throw EPushUrlError("bad host (letters, digits, '-' and '.', or an IPv6 address in brackets)");
  target.Host = std::string(host);

  if (parts.HasUserInfo) {
    const auto colon = parts.UserInfo.find(':');
    // Decoded in place: a secret left behind by a bad escape goes with `target`, which wipes it.
    const bool decoded = colon == std::string_view::npos
                             ? PercentDecode(parts.UserInfo, target.Secret)
                             : PercentDecode(parts.UserInfo.substr(0, colon), target.User) &&
                                   PercentDecode(parts.UserInfo.substr(colon + 1), target.Secret);
    if (!decoded) throw EPushUrlError("bad %-escape in the login");
    if (target.Secret.empty()) throw EPushUrlError("a login without its password or token");
    // They go into a header: a line break there would add headers of the URL's choosing.
    for (const std::string* text : {&target.User, &target.Secret})
      for (char c : *text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) throw EPushUrlError("a login with control characters");
    if (target.User.find(':') != std::string::npos) throw EPushUrlError("a user name with \":\"");
  }

  const std::string_view rest = parts.Rest;
  if (rest.find('#') != std::string_view::npos) throw EPushUrlError("a fragment (#) is no part of a push URL");
  switch (target.Service) {
    case TPushService::Ntfy: {
      // A topic: letters, digits, '_' and '-', one path segment.
      const std::string_view topic = rest.empty() ? rest : rest.substr(1);
      bool valid = !topic.empty() && rest.front() == '/';
      for (char c : topic) valid = valid && (IsAlnum(c) || c == '_' || c == '-');
      if (!valid) throw EPushUrlError("no topic (ntfy://host/topic, of letters, digits, '_' and '-')");
      target.Path = std::string(rest);
      break;
    }
    case TPushService::Gotify: {
      if (parts.HasUserInfo) throw EPushUrlError("gotify takes its app token in the path, not as a login");
      const auto slash = rest.rfind('/');
      const std::string_view token = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      const bool valid =
          !token.empty() && rest.front() == '/' && IsPathText(rest) && rest.find('%') == std::string_view::npos;
      if (!valid) throw EPushUrlError("no app token (gotify://host/apptoken)");
      target.Path = std::string(rest.substr(0, slash));
      target.Secret = std::string(token);
      break;
    }
    case TPushService::Json: {
      const std::string_view path = rest.substr(0, rest.find('?'));
      if (!rest.empty() && rest.front() != '/') throw EPushUrlError("bad path");
      if (!IsPathText(path) || !IsPathText(rest.substr(path.size() + (path.size() < rest.size() ? 1 : 0))))
        throw EPushUrlError("a path with characters that must be %-escaped");
      target.Path = std::string(rest);
      break;
    }
  }
  return target;
}

std::vector<std::string_view> SplitPushList(std::string_view list) {
  std::vector<std::string_view> urls;
  std::size_t begin = 0;
  for (std::size_t at = 0; at <= list.size(); ++at) {
    if (at < list.size() && (list[at] != ',' || CommaInLogin(list.substr(begin, at - begin), list.substr(at + 1))))
      continue;
    if (const std::string_view url = TrimmedUrl(list.substr(begin, at - begin)); !url.empty()) urls.push_back(url);
    begin = at + 1;
  }
  return urls;
}

std::string_view KnownPushScheme(std::string_view url) {
  const auto end = url.find("://");
  const TScheme* scheme = end == std::string_view::npos ? nullptr : FindScheme(url.substr(0, end));
  return scheme == nullptr ? std::string_view() : scheme->Name;
}

std::string MaskedPushText(std::string_view url) {
  try {
    return ParsePushTarget(url).MaskedUrl();
  } catch (const EPushUrlError&) {
    // Where the parse stopped, any part may be a secret's: the host taken from a login cut
    // short, the port from its password.
  }
  const std::string_view scheme = KnownPushScheme(url);
  return scheme.empty() ? std::string(kMask) : std::string(scheme) + "://" + std::string(kMask);
}

}  // namespace tesk
