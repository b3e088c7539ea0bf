#include "mail/TNetEMailAddressItem.h"

#include "mail/MailText.h"
#include "net/NetExceptions.h"

namespace tesk {

namespace {

// RFC 5322, 3.2.3: atext (without the circumflex and the full stop).
constexpr std::string_view kAtomChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'*+-/=?_`{}|~";
// A display name may be several atoms with blanks between them, so a blank alone does not force
// quotes.
constexpr std::string_view kAtomCharsAndSpace =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'*+-/=?_`{}|~ ";
constexpr std::string_view kBlanks = " \t";

// Appends `c` to a quoted string, escaping the two characters that need it (RFC 5322, 3.2.4).
void AppendQuoted(std::string& q, char c) {
  if (c == '\\' || c == '"') q += '\\';
  q += c;
}

}  // namespace

std::string TNetEMailAddressItem::AddressSpecText() const {
  if (Address.empty()) return Name.empty() ? std::string() : std::string("<>");
  std::string local, domain;
  // Splits at the last '@', which stays with the domain part.
  const std::size_t at = Address.rfind('@');
  if (at != std::string::npos) {
    local = Address.substr(0, at);
    domain = Address.substr(at);
  }
  std::size_t i = FirstOutsideChars(kAtomChars, local);
  // A local part such as "john.smith" needs no quotes. Angle brackets are added only when a name
  // stands before the address.
  if (i == 0 || local[i - 1] == '.') return Name.empty() ? local + domain : "<" + local + domain + ">";
  std::string q = "\"";
  // Each pass moves the text before the special character, then that character, escaped if need
  // be. "john smith" gives i = 5, leaves "smith" for the end, and becomes <"john smith"@...>.
  do {
    q.append(local, 0, i - 1);
    AppendQuoted(q, local[i - 1]);
    local.erase(0, i);
    i = FirstOutsideChars(kAtomChars, local);
  } while (i != 0);
  return "<" + q + local + "\"" + domain + ">";
}

std::string TNetEMailAddressItem::Text() const {
  if (Name.empty() || UpperCase(Address) == Name) return AddressSpecText();
  std::size_t i = FirstOutsideChars(kAtomCharsAndSpace, Name);
  if (i == 0) return Name + " " + AddressSpecText();
  std::string q = "\"" + Name.substr(0, i - 1);
  AppendQuoted(q, Name[i - 1]);
  std::string rest = Name.substr(i);
  while (!rest.empty()) {
    i = FirstOutsideChars(kAtomCharsAndSpace, rest);
    if (i == 0) return q + rest + "\" " + AddressSpecText();
    q.append(rest, 0, i - 1);
    AppendQuoted(q, rest[i - 1]);
    rest.erase(0, i);
  }
  // Reached when the name's last character needed the quotes, as in "J.", which leaves no rest.
  return q + "\" " + AddressSpecText();
}

void TNetEMailAddressItem::SetText(std::string_view text) {
  Address.clear();
  Name.clear();
  std::string s = Trim(text);
  if (s.empty()) return;
  constexpr std::string_view kInitial = "(\"< @\t";
  std::size_t pos = FirstOfChars(kInitial, s);
  if (pos == 0) {
    Address = s;
    return;
  }
  bool inQuote = false, inAddress = false, angleSeen = false, afterAt = false;
  bool escapedInQuote = false;  // the quoted text so far holds an escaped character
  int depth = 0;
  while (pos != 0) {
    const char c = s[pos - 1];
    const std::string head = s.substr(0, pos - 1);
    std::string rest = s.substr(pos);
    switch (c) {
      case ' ':
      case '\t':
        if (pos == 1) {
        } else if (afterAt) {
          Address += Trim(head);
        } else {
          Name += head + c;
        }
        s = rest;
        break;
      case '"':
        if (inQuote) {
          // Blanks after an escaped character are the quoted text's own (RFC 5322, 3.2.4):
          // only those at its edges go.
          (angleSeen ? Address : Name) += escapedInQuote ? TrimRight(head) : Trim(head);
          inQuote = false;
        } else {
          // A quoted string written straight after other text: that text stays with the
          // part being read, and the quoted string follows it.
          (inAddress ? Address : Name) += head;
          inQuote = true;
          escapedInQuote = false;
        }
        s = rest;
        break;
      case '(':
        ++depth;
        if (pos == 1) {
        } else if (inAddress) {
          Address += Trim(head);
        } else if (depth == 1) {
          Name += head;
        }
        s = rest;
        break;
      case ')':
        --depth;  // comment text is dropped
        s = rest;
        break;
      case '.':
        if (angleSeen) {
          Address += StripChars(kBlanks, Trim(head)) + ".";
          s = TrimLeft(rest);
        } else {
          Address += head + ".";
          s = rest;
        }
        break;
      case '<':
        if (pos > 1) Name += head;
        Name = StripChars(kBlanks, Trim(Name));
        angleSeen = inAddress = true;
        s = rest;
        break;
      case '>':
        inAddress = afterAt = false;
        Address += StripChars(kBlanks, Trim(head));
        s = rest;
        break;
      case '@':
        afterAt = true;
        if (!inAddress && angleSeen) throw ENetEmailParseError();
        inAddress = true;
        Address += head + "@";
        s = rest;
        break;
      case '\\':
        if (inQuote) {
          std::string& target = inAddress ? Address : Name;
          target += head;
          if (!rest.empty()) target += rest[0];
          escapedInQuote = true;
        }
        s = rest.empty() ? rest : rest.substr(1);
        break;
      default:
        s = rest;
        break;
    }
    std::string_view set;
    if (depth > 0)
      set = "()\\";
    else if (inQuote)
      set = "\"\\";
    else if (afterAt && angleSeen)
      set = ".>(";
    else if (afterAt)
      set = ".( ";
    else if (inAddress)
      set = "\"(@>";
    else
      set = kInitial;
    pos = FirstOfChars(set, s);
  }
  if (inAddress && !angleSeen) Address += StripChars(kBlanks, Trim(s));
}

}  // namespace tesk
