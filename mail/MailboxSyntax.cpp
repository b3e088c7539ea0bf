#include "mail/MailboxSyntax.h"

#include <algorithm>
#include <string_view>

#include "platform/Utf8.h"

namespace tesk {
namespace {

// RFC 5321, 4.5.3.1.1 to 4.5.3.1.3; a path adds its two angle brackets to the Mailbox.
constexpr std::size_t kMaxLocalPart = 64;
constexpr std::size_t kMaxDomain = 255;
constexpr std::size_t kMaxMailbox = 256 - 2;
// RFC 1035, 2.3.4.
constexpr std::size_t kMaxLabel = 63;

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetDig(char c) { return IsAlpha(c) || IsDigit(c); }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// RFC 5322, 3.2.3.
bool IsAtext(char c) {
  constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
  return IsLetDig(c) || kSpecials.find(c) != std::string_view::npos;
}

// Each character of `s` is one that `ascii` accepts or a well-formed non-ASCII UTF-8 one.
template <typename AsciiRule>
bool AllOf(std::string_view s, AsciiRule ascii) {
  for (std::size_t i = 0; i < s.size();) {
    if (IsAscii(s[i])) {
      if (!ascii(s[i])) return false;
      ++i;
    } else {
      const std::size_t n = Utf8SequenceLength(s.substr(i));
      if (n == 0) return false;
      i += n;
    }
  }
  return true;
}

// RFC 5321, 4.1.2: Dot-string = Atom *("." Atom), Atom = 1*atext.
bool IsDotString(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos) return false;
  return AllOf(s, [](char c) { return c == '.' || IsAtext(c); });
}

// RFC 5321, 4.1.2: qtextSMTP = %d32-33 / %d35-91 / %d93-126.
bool IsQtext(char c) { return c >= 32 && c <= 126 && c != '"' && c != '\\'; }

// The length of the Quoted-string at the start of `s` (DQUOTE *QcontentSMTP DQUOTE, a
// quoted-pairSMTP being "\" and one of %d32-126), or 0 when there is none.
std::size_t QuotedStringLength(std::string_view s) {
  if (s.empty() || s[0] != '"') return 0;
  for (std::size_t i = 1; i < s.size();) {
    const char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\\') {
      if (i + 1 >= s.size() || s[i + 1] < 32 || s[i + 1] > 126) return 0;
      i += 2;
    } else if (IsAscii(c)) {
      if (!IsQtext(c)) return 0;
      ++i;
    } else {
      const std::size_t n = Utf8SequenceLength(s.substr(i));
      if (n == 0) return 0;
      i += n;
    }
  }
  return 0;
}

// The grammar allows the empty Quoted-string; no one has that mailbox, and taking it would
// let an address whose local part got lost ("@example.com") through quoting.
bool IsQuotedString(std::string_view s) { return s.size() > 2 && QuotedStringLength(s) == s.size(); }

// RFC 5321, 4.1.2: sub-domain = Let-dig [Ldh-str], Ldh-str = *( ALPHA / DIGIT / "-" ) Let-dig.
bool IsSubDomain(std::string_view s) {
  if (s.empty() || s.front() == '-' || s.back() == '-') return false;
  const bool ascii = std::all_of(s.begin(), s.end(), IsAscii);
  return (!ascii || s.size() <= kMaxLabel) && AllOf(s, [](char c) { return IsLetDig(c) || c == '-'; });
}

// RFC 5321, 4.1.2: Domain = sub-domain *("." sub-domain).
bool IsDomain(std::string_view s) {
  for (;;) {
    const std::size_t dot = s.find('.');
    if (!IsSubDomain(s.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

// RFC 5321, 4.1.3: IPv4-address-literal = Snum 3("." Snum), Snum = 1*3DIGIT of 0 to 255.
bool IsIPv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    std::size_t digits = 0;
    int value = 0;
    while (digits < s.size() && digits < 3 && IsDigit(s[digits])) value = value * 10 + (s[digits++] - '0');
    if (digits == 0 || value > 255) return false;
    s.remove_prefix(digits);
  }
  return s.empty();
}

// The number of IPv6-hex groups (1*4HEXDIG) that `s` joins with ':', 0 for "", -1 when it is
// not such a list.
int HexGroups(std::string_view s) {
  if (s.empty()) return 0;
  for (int groups = 1;; ++groups) {
    const std::size_t colon = s.find(':');
    const std::string_view group = s.substr(0, colon);
    if (group.empty() || group.size() > 4) return -1;
    for (const char c : group)
      if (!IsHexDigit(c)) return -1;
    if (colon == std::string_view::npos) return groups;
    s.remove_prefix(colon + 1);
  }
}

// RFC 5321, 4.1.3: IPv6-full, IPv6-comp, IPv6v4-full, IPv6v4-comp. An IPv4 address at the end
// stands for two groups; "::" for at least two, so at most 6 others (4 beside an IPv4 address).
bool IsIPv6(std::string_view s) {
  const std::size_t lastColon = s.rfind(':');
  if (lastColon == std::string_view::npos) return false;
  int groups = 8;
  if (s.find('.', lastColon) != std::string_view::npos) {
    if (!IsIPv4(s.substr(lastColon + 1))) return false;
    groups = 6;
    // The ':' before the IPv4 address separates it, unless it closes a "::".
    s = s.substr(0, s.substr(0, lastColon + 1).ends_with("::") ? lastColon + 1 : lastColon);
  }
  const std::size_t compressed = s.find("::");
  if (compressed == std::string_view::npos) return HexGroups(s) == groups;
  const int before = HexGroups(s.substr(0, compressed));
  const int after = HexGroups(s.substr(compressed + 2));
  return before >= 0 && after >= 0 && before + after <= groups - 2;
}

bool IsIPv6Tag(std::string_view tag) {
  return tag.size() == 4 && (tag[0] == 'I' || tag[0] == 'i') && (tag[1] == 'P' || tag[1] == 'p') &&
         (tag[2] == 'V' || tag[2] == 'v') && tag[3] == '6';
}

// RFC 5321, 4.1.3: address-literal = "[" ( IPv4-address-literal / IPv6-address-literal /
// General-address-literal ) "]"; General-address-literal = Standardized-tag ":" 1*dcontent,
// the tag an Ldh-str, dcontent = %d33-90 / %d94-126 but for '<' and '>', which would end
// the path early (no registered tag uses them). "IPv6" (case-insensitive, as ABNF strings
// are) is the one registered tag: its literal must be an IPv6 address.
bool IsAddressLiteral(std::string_view s) {
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
  s = s.substr(1, s.size() - 2);
  if (IsIPv4(s)) return true;
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view tag = s.substr(0, colon);
  const std::string_view content = s.substr(colon + 1);
  if (IsIPv6Tag(tag)) return IsIPv6(content);
  const bool ldhTag = !tag.empty() && IsLetDig(tag.back()) &&
                      std::all_of(tag.begin(), tag.end(), [](char c) { return IsLetDig(c) || c == '-'; });
  return ldhTag && !content.empty() && std::all_of(content.begin(), content.end(), [](char c) {
           return c >= 33 && c <= 126 && c != '[' && c != '\\' && c != ']' && c != '<' && c != '>';
         });
}

}  // namespace

bool IsValidMailbox(std::string_view mailbox) {
  if (mailbox.size() > kMaxMailbox) return false;
  // A Quoted-string may hold '@'; an atom may not.
  const std::size_t localLength = mailbox.starts_with('"') ? QuotedStringLength(mailbox) : mailbox.find('@');
  if (localLength == 0 || localLength >= mailbox.size() || mailbox[localLength] != '@') return false;
  const std::string_view local = mailbox.substr(0, localLength);
  const std::string_view domain = mailbox.substr(localLength + 1);
  if (local.size() > kMaxLocalPart || domain.size() > kMaxDomain) return false;
  if (!IsQuotedString(local) && !IsDotString(local)) return false;
  return domain.starts_with('[') ? IsAddressLiteral(domain) : IsDomain(domain);
}

}  // namespace tesk
