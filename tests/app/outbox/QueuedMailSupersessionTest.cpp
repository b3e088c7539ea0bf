// Which waiting mails and pushes a newer one stands for: the decision that lets a run after an
// outage send one alert, one SMS per phone and one push per URL rather than all of them, and
// that must never drop one whose news the newer one lacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/outbox/QueuedMailSupersession.h"

using namespace tesk;

namespace {

TOutboxEnvelope Queued(std::string kind, std::vector<std::string> recipients, std::string log = "2049 77 5000 -5") {
  TOutboxEnvelope envelope;
  envelope.From = "tesk@example.com";
  envelope.Recipients = std::move(recipients);
  envelope.FirstFailure = 1765904012;
  envelope.Attempts = 1;
  envelope.Kind = std::move(kind);
  envelope.Log = std::move(log);
  if (envelope.Kind == "push") envelope.Priority = "high";
  return envelope;
}

TOutboxEnvelope With(TOutboxEnvelope envelope, void (*change)(TOutboxEnvelope&)) {
  change(envelope);
  return envelope;
}

TEST(QueuedMailSupersession, LogIdentityText) {
  EXPECT_EQ(LogIdentityText({2049, 1835012, 40960, -6129484611666145821}), "2049 1835012 40960 -6129484611666145821");
  EXPECT_EQ(ParseLogIdentity("2049 1835012 40960 -6129484611666145821"),
            (TLogIdentity{2049, 1835012, 40960, -6129484611666145821}));
  // As an older version wrote it: read, without the checksum of the log's first bytes.
  EXPECT_EQ(LogIdentityText({2049, 1835012, 40960, std::nullopt}), "2049 1835012 40960");
  EXPECT_EQ(ParseLogIdentity("2049 1835012 40960"), (TLogIdentity{2049, 1835012, 40960, std::nullopt}));
  for (const char* bad :
       {"", "2049", "2049 1835012", "2049 1835012 -1", "2049  1835012 1", "2049 1835012 1 ", "a b c",
        "2049 1835012 40960 7 8", "2049 1835012 40960 x", "2049 1835012 40960  7", "99999999999999999999 1 1"})
    EXPECT_EQ(ParseLogIdentity(bad), std::nullopt) << '"' << bad << '"';
}

TEST(QueuedMailSupersession, WhatANewerOneStandsFor) {
  const std::vector<std::string> ops = {"ops@example.com"};
  const std::vector<std::string> both = {"ops@example.com", "oncall@example.com"};
  const struct {
    const char* name;
    TOutboxEnvelope newer;
    TOutboxEnvelope older;
    bool supersedes;
  } cases[] = {
      {"alert, same recipients and log", Queued("alert", ops), Queued("alert", ops), true},
      {"alert, the log grew", Queued("alert", ops, "2049 77 9000 -5"), Queued("alert", ops), true},
      {"SMS mail", Queued("sms", {"sms1@example.com"}), Queued("sms", {"sms1@example.com"}), true},
      {"push to the same URL", Queued("push", {"https://push.example/***"}),
       Queued("push", {"https://push.example/***"}), true},
      {"the older one waits for a part of the newer's recipients", Queued("alert", both), Queued("alert", ops), true},
      {"recipients in another order", Queued("alert", {both[1], both[0]}), Queued("alert", both), true},
      {"the newer one waits for a part of the older's", Queued("alert", ops), Queued("alert", both), false},
      {"other recipients", Queued("alert", {"oncall@example.com"}), Queued("alert", ops), false},
      {"another phone", Queued("sms", {"sms2@example.com"}), Queued("sms", {"sms1@example.com"}), false},
      {"another kind", Queued("sms", ops), Queued("alert", ops), false},
      {"an alert does not stand for an SMS mail", Queued("alert", ops), Queued("sms", ops), false},
      {"the log replaced: another inode", Queued("alert", ops, "2049 78 9000 -5"), Queued("alert", ops), false},
      {"the log replaced: another device", Queued("alert", ops, "2050 77 9000 -5"), Queued("alert", ops), false},
      {"the log cut shorter", Queued("alert", ops, "2049 77 4999 -5"), Queued("alert", ops), false},
      {"the log truncated in place and regrown past the older size: other first bytes",
       Queued("alert", ops, "2049 77 9000 -6"), Queued("alert", ops), false},
      {"a log still under the bytes the checksum covers, grown: the sums cover other bytes",
       Queued("alert", ops, "2049 77 3000 -5"), Queued("alert", ops, "2049 77 2000 -5"), false},
      {"a log under the bytes the checksum covers, not grown", Queued("alert", ops, "2049 77 2000 -5"),
       Queued("alert", ops, "2049 77 2000 -5"), true},
      {"grown from under the bytes the checksum covers to past them", Queued("alert", ops, "2049 77 9000 -5"),
       Queued("alert", ops, "2049 77 2000 -5"), false},
      {"the older one from an older version: no checksum of the first bytes", Queued("alert", ops),
       Queued("alert", ops, "2049 77 5000"), false},
      {"neither with the checksum", Queued("alert", ops, "2049 77 9000"), Queued("alert", ops, "2049 77 5000"), false},
      {"the newer one without the checksum", Queued("alert", ops, "2049 77 9000"), Queued("alert", ops), false},
      {"the older one from an older version: no log", Queued("alert", ops), Queued("alert", ops, ""), false},
      {"the older one from an older version: no kind", Queued("alert", ops), Queued("", ops), false},
      {"no kind on either", Queued("", ops), Queued("", ops), false},
      {"an unknown kind", Queued("fax", ops), Queued("fax", ops), false},
      {"the newer one's log unknown", Queued("alert", ops, ""), Queued("alert", ops), false},
      {"a log that cannot be read", Queued("alert", ops, "2049 77 x"), Queued("alert", ops, "2049 77 x"), false},
      {"an urgent push by a high one", Queued("push", {"u"}),
       With(Queued("push", {"u"}), [](TOutboxEnvelope& e) { e.Priority = "urgent"; }), false},
      {"a high push by an urgent one", With(Queued("push", {"u"}), [](TOutboxEnvelope& e) { e.Priority = "urgent"; }),
       Queued("push", {"u"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Supersedes(c.newer, c.older), c.supersedes);
  }
}

std::vector<TOutboxEntry> Entries(const std::vector<TOutboxEnvelope>& envelopes) {
  std::vector<TOutboxEntry> entries;
  for (const TOutboxEnvelope& envelope : envelopes)
    entries.push_back({std::to_string(entries.size()), envelope, "", 100});
  return entries;
}

// A burst as the outbox holds it after an outage, oldest first: each older one is named to the
// newest that stands for it, never to one that is itself superseded.
TEST(QueuedMailSupersession, EachOlderOneGoesToTheNewestThatStandsForIt) {
  const std::vector<std::string> ops = {"ops@example.com"};
  const std::vector<std::string> both = {"ops@example.com", "oncall@example.com"};
  const std::vector<std::string> sms1 = {"sms1@example.com"};
  const std::size_t no = kNotSuperseded;
  const struct {
    const char* name;
    std::vector<TOutboxEnvelope> queued;
    std::vector<std::size_t> by;
    std::vector<bool> newestAlert;
  } cases[] = {
      {"three runs of alert and SMS",
       {Queued("sms", sms1), Queued("alert", ops), Queued("sms", sms1), Queued("alert", ops), Queued("sms", sms1),
        Queued("alert", ops)},
       {4, 5, 4, 5, no, no},
       {false, false, false, false, false, true}},
      {"the log replaced between: both alerts stay",
       {Queued("alert", ops), Queued("alert", ops, "2049 78 5010 -5"), Queued("alert", ops, "2049 78 5020 -5")},
       {no, 2, no},
       {false, false, true}},
      {"a narrower one in the middle",
       {Queued("alert", both), Queued("alert", ops), Queued("alert", both)},
       {2, 2, no},
       {false, false, true}},
      {"the newest waits for fewer", {Queued("alert", both), Queued("alert", ops)}, {no, no}, {true, true}},
      {"an older version's alert between",
       {Queued("alert", ops), Queued("", ops, ""), Queued("alert", ops)},
       {2, no, no},
       {false, false, true}},
      {"one alone", {Queued("alert", ops)}, {no}, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TOutboxEntry> entries = Entries(c.queued);
    EXPECT_EQ(SupersedingEntries(entries), c.by);
    std::vector<bool> newest;
    for (std::size_t i = 0; i < entries.size(); ++i) newest.push_back(IsNewestAlert(entries, i));
    EXPECT_EQ(newest, c.newestAlert);
  }
}

// The run's own alert, SMS mails and pushes, newer than all that waits: which waiting ones wait
// for them. One waits with the newest waiting one that stands for it, so that a chain is never
// split between the run's own and an older head that goes alone.
TEST(QueuedMailSupersession, WhatWaitsForTheRunsOwn) {
  const std::vector<std::string> ops = {"ops@example.com"};
  const std::vector<std::string> both = {"ops@example.com", "oncall@example.com"};
  const std::vector<std::string> sms1 = {"sms1@example.com"};
  const std::vector<std::string> sms2 = {"sms2@example.com"};
  const std::vector<std::string> url = {"https://push.example/***"};
  const auto urgent = [](TOutboxEnvelope e) {
    e.Priority = "urgent";
    return e;
  };
  const struct {
    const char* name;
    std::vector<TOutboxEnvelope> queued;
    std::vector<TOutboxEnvelope> own;
    std::vector<bool> waits;
  } cases[] = {
      {"an outage: the run's own of each kind stands for all",
       {Queued("sms", sms1), Queued("sms", sms2), Queued("push", url), Queued("alert", ops), Queued("sms", sms1),
        Queued("sms", sms2), Queued("push", url), Queued("alert", ops)},
       {Queued("sms", sms1, "2049 77 9000 -5"), Queued("sms", sms2, "2049 77 9000 -5"),
        Queued("push", url, "2049 77 9000 -5"), Queued("alert", ops, "2049 77 9000 -5")},
       {true, true, true, true, true, true, true, true}},
      {"no alert mail of the run's own: the waiting alerts go",
       {Queued("alert", ops), Queued("sms", sms1), Queued("alert", ops)},
       {Queued("sms", sms1)},
       {false, true, false}},
      {"nothing of the run's own", {Queued("alert", ops), Queued("alert", ops)}, {}, {false, false}},
      {"the run's own to fewer recipients than the newest waiting one: the chain goes as today",
       {Queued("alert", ops), Queued("alert", both)},
       {Queued("alert", ops)},
       {false, false}},
      {"the run's own to more recipients",
       {Queued("alert", ops), Queued("alert", ops)},
       {Queued("alert", both)},
       {true, true}},
      {"the log replaced since: the waiting ones go",
       {Queued("alert", ops), Queued("sms", sms1)},
       {Queued("alert", ops, "2049 78 10 -5"), Queued("sms", sms1, "2049 78 10 -5")},
       {false, false}},
      {"the log truncated and regrown since: the waiting ones go",
       {Queued("alert", ops)},
       {Queued("alert", ops, "2049 77 9000 -6")},
       {false}},
      {"the run's own log unknown", {Queued("alert", ops)}, {Queued("alert", ops, "")}, {false}},
      {"an older version's alert waiting", {Queued("alert", ops, "2049 77 5000")}, {Queued("alert", ops)}, {false}},
      {"an urgent push waiting, the run's own only high",
       {urgent(Queued("push", url)), Queued("push", url)},
       {Queued("push", url)},
       {false, true}},
      {"a high push waiting, the run's own urgent", {Queued("push", url)}, {urgent(Queued("push", url))}, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WaitingForOwn(Entries(c.queued), c.own), c.waits);
  }
}

}  // namespace
