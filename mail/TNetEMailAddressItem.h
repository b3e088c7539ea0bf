#pragma once

#include <string>
#include <string_view>

namespace tesk {

// One mail address with an optional display name.
class TNetEMailAddressItem {
 public:
  std::string Address;  // local part, "@", domain; no angle brackets
  std::string Name;     // display name; empty when there is none

  TNetEMailAddressItem() = default;
  explicit TNetEMailAddressItem(std::string_view text) { SetText(text); }

  // The address as written in a header: "Name <local@domain>", the name quoted when it
  // holds a non-atom character, the local part quoted likewise (RFC 5322, 3.4).
  std::string Text() const;
  // Parses a typed address into Name and Address; throws ENetEmailParseError for an '@'
  // after an address in angle brackets was closed.
  void SetText(std::string_view text);

 private:
  std::string AddressSpecText() const;
};

}  // namespace tesk
