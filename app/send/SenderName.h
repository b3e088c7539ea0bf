#pragma once

#include <string_view>

namespace tesk {

class TNetEMailAddressItem;

// The "EmailFrom" setting into the message's From: "Name <address>" or "\"Name\" <address>"
// give the From header its display name, and MAIL FROM and the Message-ID take the address
// alone. A text without an angle bracket is the address as written, as it always was.
// ENetEmailParseError for a text that cannot be parsed.
void SetSender(TNetEMailAddressItem& from, std::string_view setting);

}  // namespace tesk
