#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "mail/TNetEMailAddressItem.h"

namespace tesk {

// An ordered list of addresses. Items keep their place in memory while others are added,
// so a reference returned by AddAddress stays valid until that item is removed.
class TNetEMailAddressList {
 public:
  int Count() const { return static_cast<int>(Items.size()); }
  bool Empty() const { return Items.empty(); }
  TNetEMailAddressItem& operator[](int index) { return Items.at(static_cast<std::size_t>(index)); }
  const TNetEMailAddressItem& operator[](int index) const { return Items.at(static_cast<std::size_t>(index)); }
  auto begin() const { return Items.begin(); }
  auto end() const { return Items.end(); }
  // The bare addresses, in order.
  std::vector<std::string> Addresses() const {
    std::vector<std::string> addresses;
    for (const TNetEMailAddressItem& item : Items) addresses.push_back(item.Address);
    return addresses;
  }

  TNetEMailAddressItem& AddAddress() { return Items.emplace_back(); }
  void Clear() { Items.clear(); }
  void Delete(int index) { Items.erase(Items.begin() + index); }

  // Replaces the entries by the addresses of a typed text, separated by commas or
  // semicolons; a group name ("Team:") is dropped, entries that render empty are left out.
  // An ENetEmailParseError ends the parse, keeping the items added before it.
  void ReplaceFromText(std::string_view text);

 private:
  std::deque<TNetEMailAddressItem> Items;
};

}  // namespace tesk
