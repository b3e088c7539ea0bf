/*
 * Checks IsValidMailbox, which decides whether an address may be used as an SMTP mailbox, against
 * lists of accepted and refused texts. Further tests put each length limit at its largest value
 * and one octet past it, and run the check on addresses taken from a parsed recipient list. That
 * last one matters because the parser accepts more than the check does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/MailboxSyntax.h"
#include "mail/TNetEMailAddressList.h"

using tesk::IsValidMailbox;

namespace {

// Shows control and 8-bit bytes of a failing case readably.
std::string Shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Without the cast a byte such as 0xC3 could be negative where char is signed, and the shift
    // below would index outside kHex.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      // High half first, then low: 0xC3 is shown as \xc3.
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

TEST(IsValidMailbox, Accepts) {
  const std::vector<std::string> valid = {
      "simple@example.com",
      "very.common@example.com",
      "a@b",
      "user+tag@sub.example.co.uk",
      "!#$%&'*+-/=?^_`{|}~@example.com",
      "1@123.example",
      "a-b@a-b.c-d",
      "a@xn--bcher-kva.example",
      // Quoted-string local parts, RFC 5321, 4.1.2.
      "\"quoted local\"@example.com",
      "\"a@b\"@example.com",
      "\"a\\\"b\"@example.com",
      "\"a\\\\b\"@example.com",
      "\"with\\ pair\"@example.com",
      "\".a..b.\"@example.com",
      "\"<angle>\"@example.com",
      // Address literals, RFC 5321, 4.1.3.
      "user@[127.0.0.1]",
      "user@[255.255.255.255]",
      "user@[001.2.3.4]",
      "user@[IPv6:::1]",
      "user@[IPv6:::]",
      "user@[ipv6:::1]",
      "user@[IPv6:2001:db8::1]",
      "user@[IPv6:2001:DB8:0:0:0:0:0:1]",
      "user@[IPv6:1:2:3:4:5:6::]",
      "user@[IPv6:::2:3:4:5:6:7]",
      "user@[IPv6:::ffff:192.0.2.1]",
      "user@[IPv6:1:2:3:4:5:6:1.2.3.4]",
      "user@[IPv6:1:2:3:4::1.2.3.4]",
      "user@[IPv6:1:2::3:4:1.2.3.4]",
      "user@[x-tag:any!content]",
      "user@[x-tag:q\"uote]",
      // UTF-8, RFC 6531, 3.3.
      "Jos\xC3\xA9@ex\xC3\xA4mple.com",
      "\xE7\x94\xA8\xE6\x88\xB7@\xE4\xBE\x8B\xE5\xAD\x90.\xE5\xB9\xBF\xE5\x91\x8A",
      "\"Jos\xC3\xA9 Q\"@example.com",
      "a@\xF0\x9F\x98\x80.example",
  };
  // EXPECT lets the loop go on after a failure, so one run reports every wrong entry.
  for (const std::string& mailbox : valid) EXPECT_TRUE(IsValidMailbox(mailbox)) << Shown(mailbox);
}

TEST(IsValidMailbox, Refuses) {
  const std::vector<std::string> invalid = {
      // What a recipient list let through into RCPT TO.
      "x@y>z",
      "x@y<z",
      "x@y.com>, z@w.com",
      "a@b c",
      "a b@c",
      "a<b@c",
      // Dot-strings.
      ".a@b",
      "a.@b",
      "a..b@c",
      "\"a\"b@example.com",
      "a\"b\"@example.com",
      "a\\b@example.com",
      "a(comment)@example.com",
      // Domains.
      "a@-b.com",
      "a@b-.com",
      "a@b..com",
      "a@.b",
      "a@b.",
      "a@b_c.com",
      "a@b@c",
      "a@b,c",
      // Missing parts.
      "",
      "@",
      "@example.com",
      "example.com",
      "a@",
      "\"\"@example.com",
      "<a@example.com>",
      // Quoted strings.
      "\"unclosed@example.com",
      "\"a\\\"@example.com",
      "\"a\"@",
      // Controls, also when quoted or escaped.
      std::string("a\0b@example.com", 15),
      std::string("a@example.com\0", 14),
      std::string("\"a\0\"@b", 6),
      std::string("\"a\\\0\"@b", 7),
      "a\r@b",
      "a@b\r\n",
      "a@b\r\nRCPT TO:<c@d>",
      "a\n@b",
      "\"a\r\n\"@b",
      "\"a\\\n\"@b",
      "a\tb@c",
      "\"a\tb\"@c",
      "a\x7F@b",
      "a@b\x1B[31m",
      // Not UTF-8: truncated, overlong, a surrogate, past U+10FFFF, a stray byte.
      "\xC3@example.com",
      "\xC0\x80@example.com",
      "\xED\xA0\x80@example.com",
      "\xF4\x90\x80\x80@example.com",
      "a@\xFF.com",
      "\"\xC3\"@example.com",
      // Address literals.
      "user@[256.1.1.1]",
      "user@[1.2.3]",
      "user@[1.2.3.4.5]",
      "user@[1.2.3.1234]",
      "user@[IPv6:1::2::3]",
      "user@[IPv6:12345::1]",
      "user@[IPv6:1:2:3:4:5:6:7::]",
      "user@[IPv6:1:2:3:4:5:6:7]",
      "user@[IPv6:1:2:3:4:5:6:7:8:9]",
      "user@[IPv6:1:2:3:4:5:1.2.3.4]",
      "user@[IPv6:1:2:3:4:5::1.2.3.4]",
      "user@[IPv6::1.2.3.4]",
      "user@[IPv6:1:::2]",
      "user@[IPv6:zz::1]",
      "user@[IPv6:]",
      "user@[IPv6:127.0.0.1]",
      "user@[]",
      "user@[127.0.0.1",
      "user@127.0.0.1]",
      "user@[127.0.0.1]x",
      "user@[a b:c]",
      "user@[-:x]",
      "user@[tag-:x]",
      "user@[tag:]",
      "user@[:x]",
      "user@[tag:a]b]",
      "user@[tag:<x>]",
      "user@[tag:a\\b]",
      "user@[t\xC3\xA9g:x]",
      "user@[tag:\xC3\xA9]",
  };
  for (const std::string& mailbox : invalid) EXPECT_FALSE(IsValidMailbox(mailbox)) << Shown(mailbox);
}

// A domain of `length` octets: labels of 63 'd's (the largest), joined by full stops.
std::string DomainOf(std::size_t length) {
  std::string domain;
  while (domain.size() < length) {
    if (!domain.empty()) domain += '.';
    // The size is read again after the full stop was added. For 252 this gives labels of 63, 63,
    // 63 and 60 with three stops. A length divisible by 64 would end in a full stop with no label
    // after it, so it does not suit a valid domain.
    domain.append(std::min<std::size_t>(63, length - domain.size()), 'd');
  }
  return domain;
}

// RFC 5321, 4.5.3.1, and RFC 1035, 2.3.4: each limit at its largest, then one octet past it.
TEST(IsValidMailbox, LengthLimits) {
  struct Case {
    const char* name;
    std::string largest;
    std::string tooLong;
  };
  const std::string e = "\xC3\xA9";  // two octets
  // Limits count octets, not characters: the quotes are part of the 64, and an é takes two. The
  // path limit of 256 includes the angle brackets around the address, so "a@" with a domain of 252
  // is 254 + 2, and 64 + 1 + 189 reaches the same total.
  const Case cases[] = {
      {"local part of 64 octets", std::string(64, 'a') + "@example.com", std::string(65, 'a') + "@example.com"},
      {"quoted local part of 64 octets", "\"" + std::string(62, 'a') + "\"@example.com",
       "\"" + std::string(63, 'a') + "\"@example.com"},
      {"UTF-8 local part of 64 octets", std::string(62, 'a') + e + "@example.com",
       std::string(63, 'a') + e + "@example.com"},
      {"label of 63 octets", "a@" + std::string(63, 'l') + ".example", "a@" + std::string(64, 'l') + ".example"},
      {"path of 256 octets", "a@" + DomainOf(252), "a@" + DomainOf(253)},
      {"path of 256 octets, local part of 64", std::string(64, 'a') + "@" + DomainOf(189),
       std::string(64, 'a') + "@" + DomainOf(190)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Testing both sides of a limit catches a bound that is too strict as well as one that is too
    // loose; the size is printed because the texts are long and alike.
    EXPECT_TRUE(IsValidMailbox(c.largest)) << c.largest.size();
    EXPECT_FALSE(IsValidMailbox(c.tooLong)) << c.tooLong.size();
  }
  // A U-label is not held to 63 octets: its A-label can be shorter.
  std::string label;
  // Forty times two octets is 80, past the 63 allowed for an ASCII label.
  for (int i = 0; i < 40; ++i) label += e;
  EXPECT_TRUE(IsValidMailbox("a@" + label + ".example"));
}

// The check applies to what the recipient list parser made of a typed list.
TEST(IsValidMailbox, OnParsedRecipients) {
  struct Case {
    const char* typed;
    std::vector<bool> valid;
  };
  // The parser keeps "x@y>z" and "bob" as items, so it is this check that refuses them. A bad
  // entry does not affect its neighbours: the second row gives true, then false.
  const Case cases[] = {
      {"x@y>z", {false}},
      {"Ops <ops@example.com>, x@y>z", {true, false}},
      {"\"Smith, John\" <j@example.com>; <a.b@[127.0.0.1]>", {true, true}},
      {"bob", {false}},
      {"a..b@example.com, .a@example.com", {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    tesk::TNetEMailAddressList list;
    list.ReplaceFromText(c.typed);
    std::vector<bool> valid;
    for (const auto& item : list) valid.push_back(IsValidMailbox(item.Address));
    // Comparing whole vectors also checks the number of items, so an entry that the parser drops
    // or splits fails here too.
    EXPECT_EQ(valid, c.valid);
  }
}

}  // namespace
