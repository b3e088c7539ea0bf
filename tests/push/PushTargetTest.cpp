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
      // A webhook's only path segment may be its token.
      {"jsons://hooks.example.com/tesk", "https://hooks.example.com/tesk", "", "", "jsons://hooks.example.com/***",
       "json hooks.example.com/***"},
      {"json://127.0.0.1:8080/tok/", "http://127.0.0.1:8080/tok/", "", "", "json://127.0.0.1:8080/***",
       "json 127.0.0.1:8080/***"},
      {"json://127.0.0.1:8080/", "http://127.0.0.1:8080/", "", "", "json://127.0.0.1:8080/", "json 127.0.0.1:8080/"},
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

// A URL that names no push is refused with the reason, which quotes no part of the URL; the
// text shown for it keeps only the scheme, when it is a service's.
TEST(PushTarget, RefusesWhatNamesNoPush) {
  struct Case {
    std::string url;
    std::string error;
    std::string shown;
  };
  const std::string noTopic = "no topic (ntfy://host/topic, of letters, digits, '_' and '-')";
  const std::string atAfterHost =
      "an '@' after the host (write '/', '?' and '#' in a login as %2F, %3F and %23, and '@' after the login as %40)";
  const std::string badPort = "bad port (a number from 1 to 65535)";
  const Case cases[] = {
      {"ntfy.example.com/alerts", "not a URL (scheme://host/...)", "***"},
      {"https://u:s3cret@ntfy.example.com/alerts", "unknown push service (ntfy, ntfys, gotify, gotifys, json or jsons)",
       "***"},
      {"ntfys://ntfy.example.com", noTopic, "ntfys://***"},
      {"ntfys://ntfy.example.com/a/b", noTopic, "ntfys://***"},
      {"ntfys://ntfy.example.com:0/a", badPort, "ntfys://***"},
      {"ntfys://ntfy.example.com:99999/a", badPort, "ntfys://***"},
      {"ntfys://bad_host/a", "bad host (letters, digits, '-' and '.', or an IPv6 address in brackets)", "ntfys://***"},
      {"ntfys://alice:@ntfy.example.com/a", "a login without its password or token", "ntfys://***"},
      {"ntfys://alice:a%0D%0AX-Evil:%201@ntfy.example.com/a", "a login with control characters", "ntfys://***"},
      {"ntfys://al%3Aice:pw@ntfy.example.com/a", "a user name with \":\"", "ntfys://***"},
      {"ntfys://alice:%zz@ntfy.example.com/a", "bad %-escape in the login", "ntfys://***"},
      // A password's '/', '?' or '#' ends the authority early (RFC 3986, 3.2).
      {"ntfys://alice:pw/x@ntfy.example.com/a", atAfterHost, "ntfys://***"},
      {"jsons://alice:12?x@hooks.example.com/a", atAfterHost, "jsons://***"},
      {"jsons://hooks.example.com/a?to=ops@example.com", atAfterHost, "jsons://***"},
      {"gotifys://push.example.com/", "no app token (gotify://host/apptoken)", "gotifys://***"},
      {"gotifys://tok@push.example.com/x", "gotify takes its app token in the path, not as a login", "gotifys://***"},
      {"jsons://hooks.example.com/a b", "a path with characters that must be %-escaped", "jsons://***"},
      {"jsons://hooks.example.com/a#frag", "a fragment (#) is no part of a push URL", "jsons://***"},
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
  // One that parses is shown as its MaskedUrl().
  EXPECT_EQ(MaskedPushText("ntfys://alice:pw@ntfy.example.com/a"), "ntfys://alice:***@ntfy.example.com/a");
}

// PushTo values whose login or path token, the secret S3CR3T, holds a character that ends or
// splits a part of the URL: `{c}` stands for each of "/?#@:,%" in turn.
std::vector<std::string> MangledPushTo() {
  // As they were once shown, each in its own way.
  std::vector<std::string> values = {
      "ntfy://user:S3CR3T/x@127.0.0.1:8080/topic", "ntfy://user:S3CR3T#x@127.0.0.1:8080/topic",
      "ntfy://S3CR3T?x@127.0.0.1:8080/topic",      "ntfy://us:S3,CR3T@127.0.0.1:8080/topic",
      "ntfy://S3CR3T:@127.0.0.1:8080/topic",       "json://127.0.0.1:8080/S3CR3T",
      "json://us:9753,8642@127.0.0.1:8080/hook",
  };
  const std::string_view templates[] = {
      "ntfy://us{c}er:S3CR3T@127.0.0.1:8080/topic",
      "json://us{c}er:S3CR3T@127.0.0.1:8080/hook",
      "ntfy://user:S3C{c}R3T@127.0.0.1:8080/topic",
      "jsons://user:S3C{c}R3T@127.0.0.1:8080/a/b",
      "ntfy://S3CR3T{c}@127.0.0.1:8080/topic",
      "json://S3CR3T{c}@127.0.0.1:8080/hook",
      "json://127.0.0.1:8080/S3CR3T{c}",
      "json://127.0.0.1:8080/{c}S3CR3T",
      "json://127.0.0.1:8080/hooks/S3C{c}R3T",
      "gotify://127.0.0.1:8080/S3CR3T{c}",
      "gotify://127.0.0.1:8080/{c}S3CR3T",
      "gotify://127.0.0.1:8080/app/S3C{c}R3T?x",
  };
  for (const char c : std::string_view("/?#@:,%")) {
    for (const std::string_view form : templates) {
      std::string value(form);
      value.replace(value.find("{c}"), 3, 1, c);
      values.push_back(value);
    }
  }
  return values;
}

// Pieces of the secrets above, any of which would give them away: the halves a character splits
// S3CR3T into, and the digits of the password that a comma splits.
constexpr const char* kSecretPieces[] = {"S3C", "R3T", "9753", "8642"};

TEST(PushTarget, NoPartOfASecretShowsWhereverTheParseStops) {
  for (const std::string& pushTo : MangledPushTo()) {
    SCOPED_TRACE(pushTo);
    std::vector<std::string> shown;
    for (const std::string_view url : SplitPushList(pushTo)) {
      shown.push_back(MaskedPushText(url));
      try {
        const TPushTarget target = ParsePushTarget(url);
        shown.push_back(target.MaskedUrl());
        shown.push_back(target.Name());
      } catch (const EPushUrlError& e) {
        shown.push_back(e.what());
      }
    }
    for (const std::string& text : shown)
      for (const char* piece : kSecretPieces) EXPECT_EQ(text.find(piece), std::string::npos) << text;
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

// A comma that a login holds (RFC 3986, 3.2.1) stays in its URL; any other separates.
TEST(PushTarget, SplitsTheListAtCommas) {
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {" ntfy://a/b ,,\tjson://c ,", {"ntfy://a/b", "json://c"}},
      {"  ", {}},
      {"ntfys://u:p,w@h/t, json://c", {"ntfys://u:p,w@h/t", "json://c"}},
      {"ntfys://u:a,b,,c@h/t,ntfy://h/u", {"ntfys://u:a,b,,c@h/t", "ntfy://h/u"}},
      {"ntfys://tk,1@h/t", {"ntfys://tk,1@h/t"}},
      // After the host, before a blank, before a URL of its own, or with no '@' to end a login.
      {"json://h/a,b@c", {"json://h/a", "b@c"}},
      {"ntfys://u:p, w@h/t", {"ntfys://u:p", "w@h/t"}},
      {"ntfys://u:p,ntfy://tk@h/t", {"ntfys://u:p", "ntfy://tk@h/t"}},
      {"ntfys://h,json://c/d", {"ntfys://h", "json://c/d"}},
      {"ntfys://h,x", {"ntfys://h", "x"}},
  };
  for (const auto& [list, urls] : cases) EXPECT_EQ(SplitPushList(list), urls) << list;
  EXPECT_EQ(ParsePushTarget(SplitPushList("ntfys://u:p,w@h/t")[0]).Secret, "p,w");
}

}  // namespace
