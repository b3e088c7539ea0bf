// The address-list parser: any typed text, parsed without a crash. A list of plain addresses,
// rendered and joined with ", ", parses back to the same addresses and names. Plain: a local
// part of visible ASCII, not starting with '.', that is a dot-atom or holds no full stop (a
// full stop before the first other special character leaves the part unquoted); a domain of
// letters, digits, '-', '_' and '.'; a name of visible ASCII without backslash, with single
// blanks, that is not the upper-cased address (such a name is not written). Other text is
// parsed by rules that keep odd input as typed (a stray '>' in a domain) or drop part of it
// (a blank after an escaped character in a quoted name), and has no faithful rendering.
// The mailbox check, on the typed text and on every address parsed from it, never crashes, and
// whatever it accepts can go between the angle brackets of a command line: no CR, LF or NUL,
// no blank, '<' or '>' outside a quoted local part, and no more than the 254 octets a path
// leaves for it.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "mail/MailText.h"
#include "mail/MailboxSyntax.h"
#include "mail/TNetEMailAddressList.h"
#include "net/NetExceptions.h"

using namespace tesk;
using tesk::fuzz::Check;
using tesk::fuzz::Escaped;

namespace {

bool Visible(char c) { return c > ' ' && c < 127; }

bool PlainAddress(const std::string& address) {
  const auto at = address.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == address.size() || address[0] == '.') return false;
  // The renderer quotes a local part from its first character outside the atom set, unless
  // that is a full stop: then the part goes out as it is. So a plain local part holds either
  // atom characters and full stops only, or no full stop at all.
  static constexpr std::string_view kAtom = "!#$%&'*+-/=?_`{|}~";
  bool dotAtom = true;
  bool dot = false;
  for (std::size_t i = 0; i < at; ++i) {
    const char c = address[i];
    if (!Visible(c)) return false;
    dot = dot || c == '.';
    dotAtom =
        dotAtom && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || kAtom.find(c) != std::string_view::npos);
  }
  if (!dotAtom && dot) return false;
  for (std::size_t i = at + 1; i < address.size(); ++i) {
    const char c = address[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

bool PlainName(const std::string& name) {
  if (name.empty()) return true;
  if (name.front() == ' ' || name.back() == ' ' || name.find("  ") != std::string::npos) return false;
  for (char c : name)
    if ((!Visible(c) && c != ' ') || c == '\\') return false;
  return true;
}

void CheckMailboxVerdict(std::string_view mailbox) {
  if (!IsValidMailbox(mailbox)) return;
  const std::string shown = Escaped(mailbox);
  Check(mailbox.size() <= 254, "accepted past the path length: " + shown);
  Check(mailbox.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
        "accepted with CR, LF or NUL: " + shown);
  // Past a quoted local part (DQUOTE, pairs and other characters, DQUOTE) all is outside quotes.
  std::size_t i = 0;
  if (mailbox[0] == '"') {
    for (i = 1; i < mailbox.size() && mailbox[i] != '"'; ++i) {
      if (mailbox[i] == '\\') ++i;
    }
    Check(i < mailbox.size(), "accepted with an open quote: " + shown);
  }
  Check(mailbox.find_first_of(" \t<>", i) == std::string_view::npos,
        "accepted with a blank or angle bracket outside quotes: " + shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckMailboxVerdict(text);
  TNetEMailAddressList list;
  try {
    list.ReplaceFromText(text);
  } catch (const ENetEmailParseError&) {
    return 0;
  }
  for (const auto& item : list) CheckMailboxVerdict(item.Address);
  for (const auto& item : list) {
    if (!PlainAddress(item.Address) || !PlainName(item.Name)) return 0;
    if (item.Name == UpperCase(item.Address)) return 0;
  }
  std::string rendered;
  for (const auto& item : list) {
    if (!rendered.empty()) rendered += ", ";
    rendered += item.Text();
  }
  TNetEMailAddressList again;
  try {
    again.ReplaceFromText(rendered);
  } catch (const ENetEmailParseError&) {
    Check(false, "rendered list does not parse: " + Escaped(rendered));
  }
  Check(again.Count() == list.Count(), "count differs after re-parsing: " + Escaped(rendered));
  for (int i = 0; i < list.Count(); ++i) {
    Check(again[i].Address == list[i].Address, "address differs: [" + Escaped(list[i].Address) + "] [" +
                                                   Escaped(again[i].Address) + "] from " + Escaped(rendered));
    Check(again[i].Name == list[i].Name,
          "name differs: [" + Escaped(list[i].Name) + "] [" + Escaped(again[i].Name) + "] from " + Escaped(rendered));
  }
  return 0;
}
