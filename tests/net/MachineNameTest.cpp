#include <gtest/gtest.h>

#include <string>

#include "net/MachineName.h"

using namespace tesk;

namespace {

TEST(IsFullyQualifiedDomainName, DottedNamesOfLettersDigitsAndHyphens) {
  for (const char* name : {"mail.example.com", "vm.local", "a-b.c1.example", "xn--bcher-kva.example",
                           "mail.example.com.", "1.example.com"}) {
    EXPECT_TRUE(IsFullyQualifiedDomainName(name)) << name;
  }
  const std::string longLabel(64, 'a');
  for (const std::string& name :
       {std::string("vm"), std::string("localhost"), std::string(""), std::string("."), std::string("vm."),
        std::string(".example.com"), std::string("a..b"), std::string("a.b.."), std::string("-a.example"),
        std::string("a-.example"), std::string("under_score.example"), std::string("sp ace.example"),
        std::string("127.0.0.1"), std::string("[127.0.0.1]"), longLabel + ".example",
        std::string("mail.example.com\r\nMAIL FROM:<x@y>")}) {
    EXPECT_FALSE(IsFullyQualifiedDomainName(name)) << name;
  }
  EXPECT_TRUE(IsFullyQualifiedDomainName(std::string(63, 'a') + ".example"));
  std::string tooLong;
  while (tooLong.size() < 254) tooLong += "abcdefghi.";
  tooLong += "example";
  EXPECT_FALSE(IsFullyQualifiedDomainName(tooLong));
}

TEST(FullyQualifiedMachineName, TheHostNameThenItsCanonicalName) {
  struct Case {
    const char* name;
    std::string hostName;
    std::string canonicalName;  // what the resolver gives for the host name
    std::string expected;
  };
  const Case cases[] = {
      {"a host name with a dot is used as it is", "mail.example.org", "other.example.org", "mail.example.org"},
      {"a bare host name: its canonical name", "vm", "vm.example.org", "vm.example.org"},
      {"the final dot of the canonical name goes", "vm", "vm.example.org.", "vm.example.org"},
      {"a canonical name without a dot is no better", "vm", "vm", ""},
      {"the lookup fails", "vm", "", ""},
      {"no host name", "", "unused.example.org", ""},
      {"a host name that is no domain name", "my_host.example", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty when no lookup is made, as a dotted host name needs none; the check on the name
    // asked for is then skipped.
    std::string askedFor;
    const TNetMachineNameSource source{[&] { return c.hostName; },
                                       [&](const std::string& host) {
                                         askedFor = host;
                                         return c.canonicalName;
                                       }};
    EXPECT_EQ(FullyQualifiedMachineName(source), c.expected);
    if (!askedFor.empty()) {
      EXPECT_EQ(askedFor, c.hostName);
    }
  }
}

// The result differs from machine to machine, so only the property that must hold everywhere is
// checked.
TEST(FullyQualifiedMachineName, ThisMachinesIsEmptyOrFullyQualified) {
  const std::string name = FullyQualifiedMachineName();
  EXPECT_TRUE(name.empty() || IsFullyQualifiedDomainName(name)) << name;
}

TEST(AddressLiteral, BracketedWithTheIPv6Tag) {
  EXPECT_EQ(AddressLiteral("127.0.0.1"), "[127.0.0.1]");
  EXPECT_EQ(AddressLiteral("192.0.2.25"), "[192.0.2.25]");
  EXPECT_EQ(AddressLiteral("::1"), "[IPv6:::1]");
  EXPECT_EQ(AddressLiteral("2001:db8::5"), "[IPv6:2001:db8::5]");
  EXPECT_EQ(AddressLiteral(""), "");
  EXPECT_EQ(AddressLiteral("vm"), "");
}

}  // namespace
