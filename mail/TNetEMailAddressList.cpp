/*
 * Splits typed text into addresses, cutting it at one delimiter after another while `acc` gathers
 * the current entry. Quote and comment state decides which delimiters count next, so a comma
 * inside either does not split. A finished entry goes to SetText of a new item, which parses the
 * address itself.
 */
#include "mail/TNetEMailAddressList.h"

#include <string>

#include "mail/MailText.h"

namespace tesk {

namespace {

bool RendersEmpty(const TNetEMailAddressItem& item) {
  const std::string text = Trim(item.Text());
  return text.empty() || text == "<>";
}

}  // namespace

void TNetEMailAddressList::ReplaceFromText(std::string_view input) {
  Clear();
  if (Trim(input).empty()) return;
  constexpr std::string_view kDelimiters = ":;(\", \t";
  std::string text(input);
  // Positions are 1-based and 0 means none found, hence text[pos - 1] below.
  std::size_t pos = FirstOfChars(kDelimiters, text);
  if (pos == 0) {
    AddAddress().SetText(TrimLeft(text));
    return;
  }
  // Adds an item for `acc`; the item stays even when parsing fails, with what it had parsed.
  auto addChecked = [this](const std::string& acc) {
    TNetEMailAddressItem& item = AddAddress();
    item.SetText(acc);
    if (RendersEmpty(item)) Items.pop_back();
  };
  std::string acc;
  bool inQuote = false;
  int depth = 0;
  for (;;) {
    const char c = text[pos - 1];
    const std::string head = text.substr(0, pos - 1);
    std::string rest = text.substr(pos);
    switch (c) {
      case ' ':
      case '\t':
      case '(':
      case ')':
      case '"':
        if (c == '(') ++depth;
        // ')' is searched for only while depth is above 0, so depth cannot go negative.
        if (c == ')') --depth;
        if (c == '"') inQuote = !inQuote;
        acc += head + c;
        text = rest;
        break;
      case ',':
        addChecked(acc + head);
        acc.clear();
        text = rest;
        break;
      case ':':
        acc.clear();  // a group name is dropped
        text = rest;
        break;
      case ';':
        acc += head;
        if (!Trim(acc).empty()) {
          AddAddress().SetText(TrimLeft(acc));
          acc.clear();
        }
        text = rest;
        break;
      // An escaped character is taken together with its backslash, so \" inside quotes does not
      // end them.
      case '\\':
        acc += head + c;
        if (!rest.empty()) acc += rest[0];
        text = rest.empty() ? rest : rest.substr(1);
        break;
      default:
        text = rest;
        break;
    }
    std::string_view set = depth > 0 ? std::string_view("(\\)") : inQuote ? std::string_view("\"\\") : kDelimiters;
    pos = FirstOfChars(set, text);
    if (pos == 0) {
      if (Trim(acc).empty() && Trim(text).empty()) return;
      addChecked(TrimLeft(acc + text));
      return;
    }
  }
}

}  // namespace tesk
