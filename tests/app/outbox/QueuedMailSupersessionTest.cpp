// Which waiting mails and pushes a newer one stands for: the decision that lets a run after an
// outage send one alert, one SMS per phone and one push per URL rather than all of them, and
// that must never drop one whose news the newer one lacks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/log/TLogPosition.h"
#include "app/outbox/QueuedMailSupersession.h"
#include "tests/support/TempDir.h"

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

// A log as the host application writes it, in a file of the test's own: it grows, is truncated
// in place and written anew, or is replaced by a new file; and each alert's Log as a run that
// read it then notes it, with the sum of its first bytes as HeadChecksum takes it.
class SmallLog : public ::testing::Test {
 public:  // the changes are named by the cases' table
  // The log holds the first `bytes` of the current text, in the same file.
  void GrowTo(std::size_t bytes) { tesk::test::WriteFile(path, text.substr(0, bytes)); }
  // Truncated in place and written anew with other first bytes: the same device and inode.
  void WriteAnew(std::size_t bytes) {
    text = "pri=1;x;time=1;msg=Log restarted;end=;more\n" + text;
    GrowTo(bytes);
  }

 protected:
  // A new file in its place, with the same bytes.
  void Rotate() {
    const std::string fresh = dir.Write("messages.log.new", tesk::test::ReadFile(path));
    ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
  }
  // The log as a run that reads it now notes it beside what it queues.
  std::string LogNow() const {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    const TLogIdentity log{static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino), st.st_size,
                           HeadChecksum(fd, st.st_size)};
    ::close(fd);
    return LogIdentityText(log);
  }
  // The log as a run reads it now, held open.
  TRunLog Held() const {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    return TRunLog(ParseLogIdentity(LogNow()),
                   std::make_shared<const THeldFile>(fd, static_cast<std::uint64_t>(st.st_size), path));
  }

  tesk::test::TempDir dir;
  std::string path = dir.File("messages.log");
  const std::string base = [] {
    std::string t;
    for (int id = 0; t.size() < 3 * kLogHeadBytes; ++id)
      t += "pri=5;x;time=" + std::to_string(1700000000000 + id) + ";msg=Disk full on volume " + std::to_string(id) +
           ";end=;id=" + std::to_string(id) + "\n";
    return t;
  }();
  std::string text = base;
};

// An older alert from a log still under the bytes a checksum covers: a newer one stands for it
// when the log the run holds begins with all that each of the two saw, never on the two sums
// alone, which cover other bytes.
TEST_F(SmallLog, ANewerAlertStandsForOneFromASmallLogThatTheRunsLogBeginsWith) {
  const std::vector<std::string> ops = {"ops@example.com"};
  const auto small = static_cast<std::size_t>(kLogHeadBytes / 8);
  const auto past = static_cast<std::size_t>(kLogHeadBytes + 600);
  using TChange = void (SmallLog::*)(std::size_t);
  const struct {
    const char* name;
    std::size_t olderAt, newerAt, runAt;  // bytes of the log when each read it
    TChange beforeNewer, beforeRun;       // what became of the log then; null: it grew
    bool rotated;                         // the run reads a new file with the same bytes
    bool supersedes;
    bool ownSupersedes;  // the run's own alert, from the log as it holds it
  } cases[] = {
      {"grown under the covered bytes", small, 2 * small, 3 * small, nullptr, nullptr, false, true, true},
      {"the run's log as the newer one saw it", small, 2 * small, 2 * small, nullptr, nullptr, false, true, true},
      {"grown from under the covered bytes to past them", small, past, past + small, nullptr, nullptr, false, true,
       true},
      {"from a log of one byte", 1, 2 * small, 3 * small, nullptr, nullptr, false, true, true},
      {"truncated in place and written anew between the two", small, 2 * small, 3 * small, &SmallLog::WriteAnew,
       nullptr, false, false, false},
      {"truncated in place and written anew after the newer one", small, 2 * small, 3 * small, nullptr,
       &SmallLog::WriteAnew, false, false, false},
      {"cut shorter than the newer one saw it", small, 3 * small, 2 * small, nullptr, &SmallLog::GrowTo, false, false,
       true},
      {"the run's log another file", small, 2 * small, 3 * small, nullptr, nullptr, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    text = base;
    GrowTo(c.olderAt);
    const TOutboxEnvelope older = Queued("alert", ops, LogNow());
    c.beforeNewer ? (this->*c.beforeNewer)(c.newerAt) : GrowTo(c.newerAt);
    const TOutboxEnvelope newer = Queued("alert", ops, LogNow());
    c.beforeRun ? (this->*c.beforeRun)(c.runAt) : GrowTo(c.runAt);
    if (c.rotated) Rotate();
    const TRunLog runLog = Held();
    EXPECT_EQ(Supersedes(newer, older, &runLog), c.supersedes);
    EXPECT_FALSE(Supersedes(newer, older)) << "the two sums alone cover other bytes";
    EXPECT_FALSE(Supersedes(older, newer, &runLog)) << "never the other way";
    EXPECT_EQ(Supersedes(Queued("alert", ops, LogNow()), older, &runLog), c.ownSupersedes);
  }
}

// A burst over a small log, a run with the server down each: the newest stands for them all, so
// one alert and one SMS mail go. A log truncated in place and written anew during it splits
// them: the alerts from before it, which the log no longer begins with, each go on their own.
TEST_F(SmallLog, ABurstGoesToItsNewestWhileTheLogBeginsWithIt) {
  const std::vector<std::string> ops = {"ops@example.com"};
  const std::vector<std::string> sms1 = {"sms1@example.com"};
  const std::size_t no = kNotSuperseded;
  for (const bool writtenAnew : {false, true}) {
    SCOPED_TRACE(writtenAnew ? "written anew before the fourth run" : "grown");
    ::unlink(path.c_str());
    text = base;
    std::vector<TOutboxEnvelope> queued;
    for (std::size_t run = 1; run <= 6; ++run) {
      const std::size_t bytes = run * static_cast<std::size_t>(kLogHeadBytes / 10);
      writtenAnew&& run == 4 ? WriteAnew(bytes) : GrowTo(bytes);
      queued.push_back(Queued("alert", ops, LogNow()));
      queued.push_back(Queued("sms", sms1, LogNow()));
    }
    const TRunLog runLog = Held();
    const std::vector<TOutboxEntry> entries = Entries(queued);
    EXPECT_EQ(SupersedingEntries(entries, &runLog),
              writtenAnew ? (std::vector<std::size_t>{no, no, no, no, no, no, 10, 11, 10, 11, no, no})
                          : (std::vector<std::size_t>{10, 11, 10, 11, 10, 11, 10, 11, 10, 11, no, no}));
    EXPECT_EQ(SupersedingEntries(entries), std::vector<std::size_t>(entries.size(), no)) << "without the run's log";
    // The run's own, newer than all: they wait for it while the log begins with them.
    const std::vector<TOutboxEnvelope> own = {Queued("sms", sms1, LogNow()), Queued("alert", ops, LogNow())};
    const std::vector<bool> waits = WaitingForOwn(entries, own, &runLog);
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(waits[i], !writtenAnew || i >= 6) << i;
  }
}

}  // namespace
