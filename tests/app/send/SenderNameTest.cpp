// The EmailFrom setting into the message's From: the name for the header, the address alone for
// the envelope and the Message-ID.
#include <gtest/gtest.h>

#include <string>

#include "app/send/SenderName.h"
#include "mail/TMessageWriter.h"
#include "mail/TNetEMailAddressItem.h"

using namespace tesk;

namespace {

TEST(SenderName, NameAndAddress) {
  struct Case {
    const char* setting;
    const char* name;
    const char* address;
    const char* idEnd;  // how a Message-ID made without a domain of its own ends
  };
  const Case cases[] = {
      {"alerts@example.com", "", "alerts@example.com", "@example.com>"},
      {"Tesk Alerts <alerts@example.com>", "Tesk Alerts", "alerts@example.com", "@example.com>"},
      {"\"Alerts, Site 2\" <alerts@site2.example.com>", "Alerts, Site 2", "alerts@site2.example.com",
       "@site2.example.com>"},
      {"Störungsmelder <dépannage@exemple.fr>", "Störungsmelder", "dépannage@exemple.fr", "@exemple.fr>"},
      {"<alerts@example.com>", "", "alerts@example.com", "@example.com>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    TNetEMailAddressItem from;
    from.Name = "left from an earlier mail";
    SetSender(from, c.setting);
    EXPECT_EQ(from.Name, c.name);
    EXPECT_EQ(from.Address, c.address);
    EXPECT_TRUE(NewMessageId("", from.Address).ends_with(c.idEnd)) << NewMessageId("", from.Address);
  }
}

}  // namespace
