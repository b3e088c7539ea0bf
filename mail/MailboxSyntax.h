#pragma once

#include <string_view>

namespace tesk {

// Whether `mailbox` is a Mailbox as a MAIL FROM or RCPT TO path holds it, between the angle
// brackets (RFC 5321, 4.1.2): Local-part "@" ( Domain / address-literal ).
// - Local-part: a Dot-string (atoms joined by single full stops, none at either end) or a
//   Quoted-string (printable ASCII, with '"' and '\' escaped by '\'), not the empty one.
// - Domain: labels of letters, digits and '-', neither first nor last, joined by single full
//   stops; at most 63 octets a label (RFC 1035, 2.3.4).
// - address-literal (4.1.3): "[" IPv4 "]", "[IPv6:" IPv6 "]", or a General-address-literal
//   "[tag:text]" whose tag is not IPv6 and whose text holds no '<' or '>'.
// - Lengths (4.5.3.1): Local-part at most 64 octets, Domain 255, the path with its angle
//   brackets 256.
// UTF-8 (RFC 6531, 3.3): well-formed non-ASCII characters count as atom characters, quoted
// characters and domain label characters, since servers that offer SMTPUTF8 take them; such
// an address needs that extension (RFC 6531, 3.4), which is for the sender to check, not the
// syntax. A label holding them is not checked further against IDNA, and the 63-octet limit
// applies to ASCII labels only: a U-label's A-label form may be shorter than its UTF-8.
// Address literals stay ASCII.
// The address parser (TNetEMailAddressItem) keeps a quoted local part without its quotes, so
// such an Address is not accepted: it would go into the path unquoted.
// Anything accepted holds no CR, LF, NUL, other control, and no space, '<' or '>' outside a
// quoted local part, so it cannot break out of the command line it is written into.
bool IsValidMailbox(std::string_view mailbox);

}  // namespace tesk
