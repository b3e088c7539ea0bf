// PushTo URLs: what each names, how it is shown, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "push/PushExceptions.h"
#include "push/PushTarget.h"

using namespace tesk;

namespace {

TEST(PushTarget, ParsesEachServiceAndMasksItsSecrets) {
  struct Case {
    std::string url;
    std::string requestUrl;
    std::string user;
    std::string secret;
    std::string masked;
    std::string name;
  };
  const Case cases[] = {
      {"ntfy://ntfy.example.com/alerts", "http://ntfy.example.com/alerts", "", "", "ntfy://ntfy.example.com/alerts",
       "ntfy ntfy.example.com/alerts"},
      {"ntfys://alice:p%40ss:w@ntfy.example.com:8443/ops-1_a", "https://ntfy.example.com:8443/ops-1_a", "alice",
       "p@ss:w", "ntfys://alice:***@ntfy.example.com:8443/ops-1_a", "ntfy ntfy.example.com:8443/ops-1_a"},
      {"ntfys://tk_abc@ntfy.example.com/alerts", "https://ntfy.example.com/alerts", "", "tk_abc",
       "ntfys://***@ntfy.example.com/alerts", "ntfy ntfy.example.com/alerts"},
      {"ntfys://:tk_abc@[::1]:8080/alerts", "https://[::1]:8080/alerts", "", "tk_abc", "ntfys://***@[::1]:8080/alerts",
       "ntfy [::1]:8080/alerts"},
      {"gotify://push.example.com/AbC.dEf", "http://push.example.com/message", "", "AbC.dEf",
       "gotify://push.example.com/***", "gotify push.example.com"},
      {"gotifys://example.com:444/gotify/AbC", "https://example.com:444/gotify/message", "", "AbC",
       "gotifys://example.com:444/gotify/***", "gotify example.com:444/gotify"},
      {"json://127.0.0.1:9000", "http://127.0.0.1:9000/", "", "", "json://127.0.0.1:9000", "json 127.0.0.1:9000"},
      {"jsons://hooks.example.com/tesk", "https://hooks.example.com/tesk", "", "", "jsons://hooks.example.com/tesk",
       "json hooks.example.com/tesk"},
      {"jsons://u:pw@chat.example.com/hooks/T0/B1/s3cret?x=1", "https://chat.example.com/hooks/T0/B1/s3cret?x=1", "u",
       "pw", "jsons://u:***@chat.example.com/hooks/***?***", "json chat.example.com/hooks/***?***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const TPushTarget target = ParsePushTarget(c.url);
    EXPECT_EQ(target.RequestUrl(), c.requestUrl);
    EXPECT_EQ(target.User, c.user);
    EXPECT_EQ(target.Secret, c.secret);
    EXPECT_EQ(target.MaskedUrl(), c.masked);
    EXPECT_EQ(target.Name(), c.name);
  }
}

// A URL that names no push is refused with the reason; the text shown for it keeps only the
// scheme and the host.
TEST(PushTarget, RefusesWhatNamesNoPush) {
  struct Case {
    std::string url;
    std::string error;
    std::string shown;
  };
  const Case cases[] = {
      {"ntfy.example.com/alerts", "not a URL (scheme://host/...)", "***"},
      {"https://u:s3cret@ntfy.example.com/alerts", "unknown push service \"https\"",
       "https://u:***@ntfy.example.com/***"},
      {"ntfys://ntfy.example.com", "no topic (ntfy://host/topic, of letters, digits, '_' and '-')",
       "ntfys://ntfy.example.com"},
      {"ntfys://ntfy.example.com/a/b", "no topic (ntfy://host/topic, of letters, digits, '_' and '-')",
       "ntfys://ntfy.example.com/***"},
      {"ntfys://ntfy.example.com:0/a", "bad port \"0\"", "ntfys://ntfy.example.com:0/***"},
      {"ntfys://ntfy.example.com:99999/a", "bad port \"99999\"", "ntfys://ntfy.example.com:99999/***"},
      {"ntfys://bad_host/a", "bad host \"bad_host\"", "ntfys://bad_host/***"},
      {"ntfys://alice:@ntfy.example.com/a", "a login without its password or token",
       "ntfys://alice:***@ntfy.example.com/***"},
      {"ntfys://alice:a%0D%0AX-Evil:%201@ntfy.example.com/a", "a login with control characters",
       "ntfys://alice:***@ntfy.example.com/***"},
      {"ntfys://al%3Aice:pw@ntfy.example.com/a", "a user name with \":\"", "ntfys://al%3Aice:***@ntfy.example.com/***"},
      {"ntfys://alice:%zz@ntfy.example.com/a", "bad %-escape in the login", "ntfys://alice:***@ntfy.example.com/***"},
      {"gotifys://push.example.com/", "no app token (gotify://host/apptoken)", "gotifys://push.example.com/***"},
      {"gotifys://tok@push.example.com/x", "gotify takes its app token in the path, not as a login",
       "gotifys://***@push.example.com/***"},
      {"jsons://hooks.example.com/a b", "a path with characters that must be %-escaped",
       "jsons://hooks.example.com/***"},
      {"jsons://hooks.example.com/a#frag", "a fragment (#) is no part of a push URL", "jsons://hooks.example.com/***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      ParsePushTarget(c.url);
      ADD_FAILURE() << "accepted";
    } catch (const EPushUrlError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(MaskedPushText(c.url), c.shown);
  }
}

// A password or token goes over plain HTTP only to this machine.
TEST(PushTarget, KnowsWhenASecretWouldCrossTheNetworkInClear) {
  const std::pair<const char*, bool> cases[] = {
      {"ntfy://tk@push.example.com/a", true},   {"gotify://push.example.com/tok", true},
      {"json://u:p@10.0.0.1/x", true},          {"json://u:p@127.example.com/x", true},
      {"ntfys://tk@push.example.com/a", false}, {"ntfy://push.example.com/a", false},
      {"ntfy://tk@localhost:8080/a", false},    {"gotify://127.0.0.1/tok", false},
      {"json://u:p@127.1.2.3:9/x", false},      {"json://u:p@[::1]/x", false},
  };
  for (const auto& [url, inClear] : cases) EXPECT_EQ(ParsePushTarget(url).SecretInClear(), inClear) << url;
}

TEST(PushTarget, SplitsTheListAtCommas) {
  EXPECT_EQ(SplitPushList(" ntfy://a/b ,,\tjson://c ,"), (std::vector<std::string_view>{"ntfy://a/b", "json://c"}));
  EXPECT_TRUE(SplitPushList("  ").empty());
}

}  // namespace
