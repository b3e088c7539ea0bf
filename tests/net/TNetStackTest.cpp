/*
 * Checks the address helpers that work on text alone: recognising dotted quads and loopback
 * addresses, converting between text and binary form, and resolving names that need no lookup. No
 * test here depends on a name server.
 */
#include <gtest/gtest.h>

#include "net/TNetStack.h"

using namespace tesk;

namespace {

TEST(IsDottedQuad, FourIntegerPartsOfZeroTo255) {
  // Leading zeros are accepted, but an empty part, a sign or a trailing blank is not.
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.10", true}, {"010.0.0.1", true},   {"0.0.0.0", true},   {"255.255.255.255", true},
      {"10.0.0", false},      {"10.0.0.1.5", false}, {"10..0.1", false},  {"256.1.1.1", false},
      {"mailhost", false},    {"", false},           {"1.2.3.-1", false}, {"1.2.3.4 ", false},
  };
  for (const auto& [text, dotted] : cases) {
    EXPECT_EQ(TNetStack::IsDottedQuad(text), dotted) << '"' << text << '"';
  }
}

TEST(IsLoopbackAddress, OnlyAddressesThatNeverLeaveTheMachine) {
  // The whole 127 block counts, also when mapped into IPv6. A host name does not, as nothing is
  // resolved here.
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},  {"127.255.0.9", true}, {"::1", true},         {"::ffff:127.0.0.1", true},
      {"128.0.0.1", false}, {"192.0.2.25", false}, {"10.127.0.1", false}, {"::2", false},
      {"0.0.0.0", false},   {"localhost", false},  {"127.0.0.1 ", false}, {"", false},
  };
  for (const auto& [text, loopback] : cases) {
    EXPECT_EQ(TNetStack::IsLoopbackAddress(text), loopback) << '"' << text << '"';
  }
}

TEST(TextToAddress, ReadsEachPartAsInteger) {
  // "010" is read as decimal 10, not as octal 8.
  EXPECT_EQ(TNetStack::AddressToText(TNetStack::TextToAddress("010.0.0.1")), "10.0.0.1");
  EXPECT_EQ(TNetStack::AddressToText(TNetStack::TextToAddress("127.0.0.1")), "127.0.0.1");
}

TEST(ResolveHostAddress, LocalhostAndDottedQuadsNeedNoLookup) {
  TNetStack& stack = SharedStack();
  for (const char* name : {"LOCALHOST", "localhost", "LocalHost"}) {
    EXPECT_EQ(stack.ResolveHostAddress(name), "127.0.0.1") << name;
  }
  EXPECT_EQ(stack.ResolveHostAddress("192.168.1.10"), "192.168.1.10");
  // A dotted quad is returned as it was written, without normalising the leading zero.
  EXPECT_EQ(stack.ResolveHostAddress("010.0.0.1"), "010.0.0.1");
}

}  // namespace
