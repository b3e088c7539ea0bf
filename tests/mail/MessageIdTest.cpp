// The right side of a generated Message-ID (RFC 5322, 3.6.4): a domain, never a bare host name.
#include <gtest/gtest.h>

#include <string>

#include "mail/TNetMessage.h"
#include "mail/TNetMessageClient.h"

using namespace tesk;

namespace {

// Runs pairs of machine name and sender address through the header writer and checks what follows
// the '@' in the Message-ID. MessageId stays empty, so the writer has to generate one; the machine
// name reaches it through the client's WriteOptions(), and no connection is opened.
TEST(NewMessageId, TheMachinesNameThenTheSendersDomain) {
  struct Case {
    const char* name;
    std::string machineName;  // MessageIdDomain, as the SMTP client sets it
    std::string from;
    std::string right;  // after the '@'
  };
  const Case cases[] = {
      {"the machine's fully qualified name", "vm.example.org", "alert@example.com", "vm.example.org"},
      {"its final dot goes", "vm.example.org.", "alert@example.com", "vm.example.org"},
      {"no machine name: the sender's domain", "", "alert@example.com", "example.com"},
      {"a bare machine name: the sender's domain", "vm", "alert@mail.example.com", "mail.example.com"},
      {"neither: a fixed valid domain", "vm", "alert", "localhost.localdomain"},
      {"a sender's domain that is no domain name", "", "alert@vm", "localhost.localdomain"},
      {"a sender's address literal", "", "alert@[192.0.2.1]", "localhost.localdomain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNetMessageClient client;
    client.MessageIdDomain = c.machineName;
    TNetMessage message;
    message.From.Address = c.from;
    const std::string id = TMessageWriter(message, client.WriteOptions()).BuildHeader().ValueOf("Message-ID");
    ASSERT_TRUE(id.starts_with("<") && id.ends_with(">")) << id;
    // The tail runs to the end of the id, so "vm.example.org" is compared as "vm.example.org>".
    // Without an '@', npos + 1 wraps to 0 and the whole id, starting with "<", fails the
    // comparison.
    EXPECT_EQ(id.substr(id.find('@') + 1), c.right + ">");
    EXPECT_EQ(id.find('@'), id.rfind('@')) << id;
  }
}

}  // namespace
