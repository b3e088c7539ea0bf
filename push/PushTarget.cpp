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
constexpr TScheme kSchemes[] = {
    {"ntfy", TPushService::Ntfy, false},     {"ntfys", TPushService::Ntfy, true},
    {"gotify", TPushService::Gotify, false}, {"gotifys", TPushService::Gotify, true},
    {"json", TPushService::Json, false},     {"jsons", TPushService::Json, true},
};

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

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
    parts.Rest = url;
    return parts;
  }
  parts.Scheme = url.substr(0, colon);
  std::string_view after = url.substr(colon + 3);
  const auto end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  parts.Rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.UserInfo = authority.substr(0, at);
    parts.HasUserInfo = true;
    authority.remove_prefix(at + 1);
  }
  parts.Authority = authority;
  return parts;
}

// The json path as shown: its first segment, the rest masked (a chat webhook's secret is in
// its later segments), and any query masked.
std::string ShownJsonPath(std::string_view rest) {
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  const bool query = path.size() < rest.size();
  std::string shown;
  if (const auto second = path.find('/', 1); second != std::string_view::npos && second + 1 < path.size()) {
    shown.append(path.substr(0, second + 1)).append(kMask);
  } else {
    shown.append(path);
  }
  if (query) shown.append("?").append(kMask);
  return shown;
}

std::string MaskedUserInfo(std::string_view userInfo) {
  const auto colon = userInfo.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string(kMask) + "@";  // a token
  return std::string(userInfo.substr(0, colon)) + ":" + std::string(kMask) + "@";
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
  TPushTarget target;
  bool known = false;
  for (const TScheme& scheme : kSchemes) {
    if (scheme.Name != parts.Scheme) continue;
    target.Service = scheme.Service;
    target.Secure = scheme.Secure;
    known = true;
  }
  if (!known) throw EPushUrlError("unknown push service \"" + std::string(parts.Scheme) + "\"");

  std::string_view host = parts.Authority;
  // The port follows the last ':' that is not inside an IPv6 address's brackets.
  if (const auto colon = host.rfind(':');
      colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    int number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
      throw EPushUrlError("bad port \"" + std::string(port) + "\"");
    target.Port = number;
    host = host.substr(0, colon);
  }
  if (!IsHost(host)) throw EPushUrlError("bad host \"" + std::string(host) + "\"");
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
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view url = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!url.empty() && (url.front() == ' ' || url.front() == '\t')) url.remove_prefix(1);
    while (!url.empty() && (url.back() == ' ' || url.back() == '\t')) url.remove_suffix(1);
    if (!url.empty()) urls.push_back(url);
  }
  return urls;
}

std::string MaskedPushText(std::string_view url) {
  const TParts parts = Split(url);
  if (parts.Scheme.empty()) return std::string(kMask);
  std::string text = std::string(parts.Scheme) + "://";
  if (parts.HasUserInfo) text += MaskedUserInfo(parts.UserInfo);
  text.append(parts.Authority);
  if (!parts.Rest.empty()) text.append("/").append(kMask);
  return text;
}

}  // namespace tesk
