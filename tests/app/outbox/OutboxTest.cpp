// The outbox on a real file system: what a queued mail leaves on disk, the order of the
// queue, the modes of its folders and files, the debris of crashes, the limits, and files
// that cannot be used. Nothing a mail was queued with may be lost: a mail only ever moves to
// "failed", and only a sent mail (Remove), a crash's debris and, to keep the outbox within its
// bound, the oldest mails in "failed" are deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/AppTexts.h"
#include "app/common/StatusLine.h"
#include "app/outbox/TOutbox.h"
#include "tests/support/Skip.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using namespace std::string_literals;
using tesk::test::ReadFile;
using tesk::test::TempDir;
using tesk::test::WriteFile;

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;

TEST(OutboxFolder, IsNamedAfterTheSettingsFile) {
  const struct {
    std::string settings;
    std::string setting;
    std::string folder;
  } cases[] = {
      {"/home/u/.config/tesk-sysmsg/TeskSysMessage.INI", "", "/home/u/.config/tesk-sysmsg/TeskSysMessage.outbox"},
      {"/etc/tesk/settings", "", "/etc/tesk/settings.outbox"},
      {"/etc/tesk/my.settings.ini", "", "/etc/tesk/my.settings.outbox"},
      {"/etc/tesk/.hidden", "", "/etc/tesk/.hidden.outbox"},
      {"TeskSysMessage.INI", "", "TeskSysMessage.outbox"},
      {"./conf/a.ini", "", "./conf/a.outbox"},
      {"/etc/tesk/a.ini", "/var/spool/tesk", "/var/spool/tesk"},
      {"/etc/tesk/a.ini", "/var/spool/tesk//", "/var/spool/tesk"},
      {"/etc/tesk/a.ini", "queue", "/etc/tesk/queue"},
      {"a.ini", "queue/", "queue"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OutboxFolderFor(c.settings, c.setting), c.folder) << c.settings << " " << c.setting;
}

TEST(OutboxTexts, StatusLines) {
  const std::vector<std::string> two = {"ops@example.com", "oncall@example.com"};
  EXPECT_EQ(QueuedForNextRunText("Disk full", two, "421 try later"),
            "Queued for the next run: Disk full to ops@example.com, oncall@example.com (421 try later)");
  EXPECT_EQ(SentQueuedMailText("Tue, 16 Dec 2026 16:53:32 +0100", "Disk full", {"ops@example.com"}),
            "Sent queued mail of Tue, 16 Dec 2026 16:53:32 +0100: Disk full to ops@example.com");
  EXPECT_EQ(
      ErrorLine(GaveUpQueuedMailText("Tue, 16 Dec 2026 16:53:32 +0100", "Disk full", "connection refused")).Shown(),
      "ERROR: gave up on queued mail of Tue, 16 Dec 2026 16:53:32 +0100: Disk full (connection refused)");
  EXPECT_EQ(ErrorLine(AnotherRunText("/home/u/.config/tesk-sysmsg/TeskSysMessage.INI")).Shown(),
            "ERROR: another run is using /home/u/.config/tesk-sysmsg/TeskSysMessage.INI");
  EXPECT_EQ(ErrorLine(UnusableQueuedMailText("00001765904012000000-0a1b2c3d", "empty envelope", "/q/failed")).Shown(),
            "ERROR: queued mail 00001765904012000000-0a1b2c3d cannot be used (empty envelope); its files are in "
            "/q/failed");
  EXPECT_EQ(SupersededQueuedText(QueuedMailWhat("Tue, 16 Dec 2026 16:53:32 +0100", "Disk full", two), 20, "/q/failed"),
            "Queued mail of Tue, 16 Dec 2026 16:53:32 +0100: Disk full to ops@example.com, oncall@example.com stands "
            "for 20 waiting: 19 older ones moved to /q/failed as superseded");
  EXPECT_EQ(SupersededQueuedText(QueuedPushWhat("2026-12-16T15:53:32Z", "https://push.example/***"), 2, "/q/failed"),
            "Queued push of 2026-12-16T15:53:32Z to https://push.example/*** stands for 2 waiting: 1 older one moved "
            "to /q/failed as superseded");
  EXPECT_EQ(WouldSupersedeQueuedText(
                QueuedMailWhat("Tue, 16 Dec 2026 16:53:32 +0100", "Disk full", {"ops@example.com"}), 3, "/q/failed"),
            "Queued mail of Tue, 16 Dec 2026 16:53:32 +0100: Disk full to ops@example.com would stand for 3 waiting: "
            "2 older ones would move to /q/failed as superseded");
  EXPECT_EQ(MovedSupersededText(QueuedMailWhat("Tue, 16 Dec 2026 16:53:32 +0100", "Disk full", {"sms1@example.com"}),
                                "/q/failed"),
            "Queued mail of Tue, 16 Dec 2026 16:53:32 +0100: Disk full to sms1@example.com moved to /q/failed as "
            "superseded: a newer one waiting carries it");
  EXPECT_EQ(WarningLine(DeletedFromFailedText(
                            QueuedMailWhat("Tue, 16 Dec 2026 16:53:32 +0100", "Disk full", {"ops@example.com"}),
                            "/q/failed", 200))
                .Shown(),
            "WARNING: deleted the given-up mail of Tue, 16 Dec 2026 16:53:32 +0100: Disk full to ops@example.com from "
            "/q/failed (the outbox and that folder together are over OutboxMaxMB=200)");
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Every file below `folder`, by path relative to it, with its content.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
  }
  return files;
}

// The contents alone: a mail moved to "failed" keeps its bytes.
std::multiset<std::string> Contents(const std::map<std::string, std::string>& files) {
  std::multiset<std::string> contents;
  for (const auto& [name, content] : files) contents.insert(content);
  return contents;
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes the bytes in pieces of varying size, as the mail writer does line by line.
TWriteMessage WriterOf(std::string bytes) {
  return [bytes = std::move(bytes)](TNetOutputStream& out) {
    std::size_t piece = 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece, piece = piece * 3 % 1000 + 1)
      out.Write(std::string_view(bytes).substr(at, piece));
  };
}

class OutboxTest : public ::testing::Test {
 protected:
  TOutboxEnvelope Envelope(std::string subject, std::int64_t firstFailure) const {
    TOutboxEnvelope envelope;
    envelope.From = "alert@example.com";
    envelope.Recipients = {"ops@example.com"};
    envelope.FirstFailure = firstFailure;
    envelope.LastAttempt = firstFailure;
    envelope.Attempts = 1;
    envelope.LastError = "421 4.3.2 try later";
    envelope.Subject = std::move(subject);
    envelope.DateHeader = "Tue, 16 Dec 2026 16:53:32 +0100";
    return envelope;
  }
  std::string Queue(std::string subject, std::string message = "Subject: x\r\n\r\nbody\r\n") {
    return box.Enqueue(Envelope(std::move(subject), now), WriterOf(std::move(message)));
  }
  std::vector<std::string> Subjects(const std::vector<TOutboxEntry>& entries) const {
    std::vector<std::string> subjects;
    for (const TOutboxEntry& entry : entries) subjects.push_back(entry.Envelope.Subject);
    return subjects;
  }

  TempDir dir;
  std::string folder = dir.File("config/tesk-sysmsg/TeskSysMessage.outbox");
  std::int64_t now = std::time(nullptr);
  TOutbox box{folder};
};

TEST_F(OutboxTest, QueuedMailIsItsMessageByteForByteAndItsEnvelope) {
  // CR LF lines, a lone dot (not stuffed: that is the sending's business), NUL, 8-bit text.
  const std::string message =
      "Date: Tue, 16 Dec 2026 16:53:32 +0100\r\nMessage-ID: <1@tesk>\r\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n\r\n"
      ".\r\n..two\r\nNUL\0inside\r\n\xC3\xBC\r\nno line end"s;
  TOutboxEnvelope envelope = Envelope("Disk full\r\n%41 \x01", now - 30);
  envelope.Recipients = {"ops@example.com", " odd\naddress ", "x@y"};
  envelope.LastError = "550-5.1.1 first\r\n550 5.1.1 second";
  const std::string id = box.Enqueue(envelope, WriterOf(message));

  EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{id + ".eml", id + ".env"}));
  const TOutboxListing listing = box.List(now);
  ASSERT_EQ(listing.Entries.size(), 1u);
  EXPECT_TRUE(listing.GaveUp.empty());
  EXPECT_TRUE(listing.Problems.empty());
  const TOutboxEntry& entry = listing.Entries[0];
  EXPECT_EQ(entry.Id, id);
  EXPECT_EQ(entry.Envelope, envelope);
  EXPECT_EQ(entry.MessagePath, folder + "/" + id + ".eml");
  EXPECT_EQ(entry.MessageSize, message.size());
  EXPECT_EQ(ReadFile(entry.MessagePath), message);
  EXPECT_EQ(ReadFile(folder + "/" + id + ".env"), FormatEnvelope(envelope));
}

// Queued alerts may hold private text: whatever the umask, the folders are 0700 and the files
// 0600.
TEST_F(OutboxTest, FoldersAndFilesArePrivate) {
  const mode_t saved = ::umask(0);
  const std::string id = Queue("a");
  ::umask(saved);
  EXPECT_EQ(Mode(dir.File("config")), 0700u);
  EXPECT_EQ(Mode(dir.File("config/tesk-sysmsg")), 0700u);
  EXPECT_EQ(Mode(folder), 0700u);
  EXPECT_EQ(Mode(folder + "/" + id + ".eml"), 0600u);
  EXPECT_EQ(Mode(folder + "/" + id + ".env"), 0600u);
  box.RecordFailure(id, "again", now);
  EXPECT_EQ(Mode(folder + "/" + id + ".env"), 0600u);

  TOutbox strict(folder, {1, 0});
  ASSERT_EQ(strict.ApplyLimits(now + 2 * kDay).GaveUp.size(), 1u);
  EXPECT_EQ(Mode(folder + "/failed"), 0700u);
  EXPECT_EQ(Mode(folder + "/failed/" + id + ".eml"), 0600u);
  EXPECT_EQ(Mode(folder + "/failed/" + id + ".env"), 0600u);
}

// A folder of ours that others may enter is refused with what to do, for queueing and listing
// alike, and left as it is: the outbox changes the mode of no folder it did not create.
TEST_F(OutboxTest, WideFolderOfOursIsRefusedNotNarrowed) {
  ASSERT_TRUE(fs::create_directories(folder));
  const std::string refusal = "folder \"" + folder + "\" is open to others (mode 0755); not used: chmod 700 " + folder;
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  try {
    box.List(now);
    ADD_FAILURE() << "listed a folder open to others";
  } catch (const EOutboxError& e) {
    EXPECT_EQ(std::string(e.what()), refusal);
  }
  EXPECT_EQ(Mode(folder), 0755u);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_THROW(Queue("a"), EOutboxError);
  EXPECT_EQ(Mode(folder), 0777u);
  EXPECT_TRUE(NamesIn(folder).empty());
}

// A shared folder (sticky, like /tmp) is not narrowed: that would break it for everyone else.
TEST_F(OutboxTest, SharedFolderIsRefused) {
  ASSERT_TRUE(fs::create_directories(folder));
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  EXPECT_THROW(Queue("a"), EOutboxError);
  EXPECT_THROW(box.List(now), EOutboxError);
  EXPECT_EQ(Mode(folder), 01777u);
  EXPECT_TRUE(NamesIn(folder).empty());
}

// Nor is a private folder of another user used.
TEST_F(OutboxTest, FolderOfAnotherUserIsRefused) {
  TESK_SKIP_UNLESS(::geteuid() == 0, "only root can give a folder away");
  ASSERT_TRUE(fs::create_directories(folder));
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  try {
    Queue("a");
    ADD_FAILURE() << "queued into another user's folder";
  } catch (const EOutboxError& e) {
    EXPECT_EQ(std::string(e.what()), "folder \"" + folder + "\" belongs to another user");
  }
}

TEST_F(OutboxTest, ListsOldestFirst) {
  std::vector<std::string> ids;
  for (const char* subject : {"1", "2", "3", "4", "5"}) ids.push_back(Queue(subject));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(Subjects(box.List(now).Entries), (std::vector<std::string>{"1", "2", "3", "4", "5"}));

  // A mail queued while the clock was an hour ahead: a mail queued now still sorts after it.
  const std::string ahead = std::to_string(std::stoull(ids[4].substr(0, 20)) + 3600000000ULL);
  const std::string aheadId = std::string(20 - ahead.size(), '0') + ahead + ids[4].substr(20);
  fs::rename(folder + "/" + ids[4] + ".eml", folder + "/" + aheadId + ".eml");
  fs::rename(folder + "/" + ids[4] + ".env", folder + "/" + aheadId + ".env");
  const std::string later = Queue("6");
  EXPECT_GT(later, aheadId);
  EXPECT_EQ(Subjects(box.List(now).Entries), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
}

TEST_F(OutboxTest, MissingFolderListsEmptyAndIsNotCreated) {
  const TOutboxListing listing = box.List(now);
  EXPECT_TRUE(listing.Entries.empty());
  EXPECT_TRUE(listing.Problems.empty());
  EXPECT_TRUE(box.ApplyLimits(now).Entries.empty());
  EXPECT_FALSE(fs::exists(dir.File("config")));
}

TEST_F(OutboxTest, WriterErrorPassesThroughAndLeavesNothing) {
  Queue("kept");
  const auto before = FilesBelow(folder);
  const auto failing = [](TNetOutputStream& out) {
    out.Write(std::string(200000, 'x'));
    throw std::runtime_error("attachment gone");
  };
  EXPECT_THROW(box.Enqueue(Envelope("lost", now), failing), std::runtime_error);
  EXPECT_EQ(FilesBelow(folder), before);
  TOutboxEnvelope nobody = Envelope("nobody", now);
  nobody.Recipients.clear();
  EXPECT_THROW(box.Enqueue(nobody, WriterOf("x")), EOutboxError);
  EXPECT_EQ(FilesBelow(folder), before);
}

// A process that dies while it writes the message leaves only its temporary file. A listing
// leaves such a file alone while it may still be written, and clears it after a minute.
TEST_F(OutboxTest, CrashWhileWritingLeavesATemporaryFileThatAListingClears) {
  const std::string kept = Queue("kept");
  WriteFile(folder + "/notes.txt", "the user's");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    box.Enqueue(Envelope("crashed", now), [](TNetOutputStream& out) {
      out.Write(std::string(100000, 'x'));
      ::_exit(0);
    });
    ::_exit(1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> names = NamesIn(folder);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_TRUE(names[0].starts_with(".tmp-")) << names[0];

  EXPECT_EQ(Subjects(box.List(now).Entries), std::vector<std::string>{"kept"});
  EXPECT_EQ(NamesIn(folder), names);
  EXPECT_EQ(Subjects(box.List(now + 3600).Entries), std::vector<std::string>{"kept"});
  EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{kept + ".eml", kept + ".env", "notes.txt"}));
}

// A crash between the message and its envelope leaves a message without envelope: it was
// never queued, and a listing clears it once it is a minute old.
TEST_F(OutboxTest, MessageWithoutEnvelopeIsDebris) {
  const std::string kept = Queue("kept");
  const std::string id = Queue("half");
  fs::remove(folder + "/" + id + ".env");  // as such a crash leaves it
  TOutboxListing listing = box.List(now);
  EXPECT_EQ(Subjects(listing.Entries), std::vector<std::string>{"kept"});
  EXPECT_TRUE(listing.Problems.empty());
  EXPECT_TRUE(fs::exists(folder + "/" + id + ".eml"));
  listing = box.List(now + 3600);  // well after the crash, however slowly the test ran
  EXPECT_EQ(Subjects(listing.Entries), std::vector<std::string>{"kept"});
  EXPECT_TRUE(listing.Problems.empty());
  EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{kept + ".eml", kept + ".env"}));
}

TEST_F(OutboxTest, FailuresAndServedRecipientsRewriteTheEnvelope) {
  TOutboxEnvelope envelope = Envelope("alert", now - 100);
  envelope.Recipients = {"a@example.com", "b@example.com", "c@example.com"};
  const std::string id = box.Enqueue(envelope, WriterOf("m"));
  box.RecordFailure(id, "connection refused", now - 50);
  box.RecordFailure(id, "421 closing\r\nchannel", now);
  box.UpdateRecipients(id, {"c@example.com"});
  envelope.Attempts = 3;
  envelope.LastError = "421 closing\r\nchannel";
  envelope.LastAttempt = now;
  envelope.Recipients = {"c@example.com"};
  TOutboxListing listing = box.List(now);
  ASSERT_EQ(listing.Entries.size(), 1u);
  EXPECT_EQ(listing.Entries[0].Envelope, envelope);
  EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{id + ".eml", id + ".env"})) << "no temporary file left";

  box.UpdateRecipients(id, {});  // all served
  EXPECT_TRUE(NamesIn(folder).empty());
  const std::string other = Queue("other");
  box.Remove(other);
  box.Remove(other);  // not there: nothing to do
  EXPECT_TRUE(NamesIn(folder).empty());
  EXPECT_THROW(box.RecordFailure(other, "x", now), EOutboxError);
  for (const std::string& bad : {"../../config"s, ""s, other + ".env", "x"s}) {
    EXPECT_THROW(box.Remove(bad), EOutboxError) << bad;
    EXPECT_THROW(box.RecordFailure(bad, "x", now), EOutboxError) << bad;
  }
}

// The age moves mails to "failed". The bound counts the files of the queued mails and of
// "failed" together: it deletes from "failed" oldest first, and only when "failed" is empty
// moves the oldest queued mail there (to be deleted in turn); a mail that may not be given up
// still counts. Whatever is neither deleted nor moved keeps every byte.
TEST_F(OutboxTest, LimitsMoveMailsToFailedAndTheBoundDeletesFromFailedOldestFirst) {
  const std::string big(400 * 1024, 'b');
  constexpr std::size_t kMB = 1024 * 1024;
  const struct {
    const char* name;
    TOutboxLimits limits;
    std::vector<std::pair<std::int64_t, std::size_t>> mails;  // days before now of the first failure, size
    std::vector<std::size_t> failed;                          // sizes of mails already in "failed", "f0" the oldest
    std::vector<std::string> gaveUp;                          // subjects, "0" the oldest
    std::vector<std::string> deleted;
    std::string kept = "";  // a subject that may not be given up
  } cases[] = {
      {"by age", {7, 0}, {{10 * kDay, 1}, {7 * kDay + 1, 1}, {7 * kDay, 1}, {kDay, 1}}, {}, {"0", "1"}, {}},
      {"by size, oldest first",
       {0, 1},
       {{0, big.size()}, {0, big.size()}, {0, big.size()}, {0, big.size()}},
       {},
       {"0", "1"},
       {"0", "1"}},
      {"by size, within the bound with the envelopes", {0, 1}, {{0, kMB - 4096}, {0, 1}}, {}, {}, {}},
      {"one mail beyond the size", {0, 1}, {{0, kMB + 1}}, {}, {"0"}, {"0"}},
      {"by age, then by size",
       {7, 1},
       {{8 * kDay, 1}, {0, big.size()}, {0, big.size()}, {0, big.size()}},
       {},
       {"0", "1"},
       {"0", "1"}},
      {"failed gives up its oldest first",
       {0, 1},
       {{0, big.size()}, {0, big.size()}},
       {big.size(), big.size(), 1},
       {},
       {"f0", "f1"}},
      {"failed alone over the bound", {0, 1}, {}, {kMB, kMB, 1}, {}, {"f0", "f1"}},
      {"failed within the bound with the queue", {0, 1}, {{0, big.size()}}, {big.size()}, {}, {}},
      {"a mail that may not go still counts",
       {0, 1},
       {{0, big.size()}, {0, kMB}},
       {big.size()},
       {"0"},
       {"f0", "0"},
       "1"},
      {"no limits", {0, 0}, {{400 * kDay, big.size()}, {0, big.size()}, {0, big.size()}}, {kMB, kMB}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    TOutbox limited(folder, c.limits);
    for (std::size_t i = 0; i < c.failed.size(); ++i) {
      const std::string id =
          limited.Enqueue(Envelope("f" + std::to_string(i), now), WriterOf(std::string(c.failed[i], 'f')));
      limited.GiveUp(id);
    }
    std::vector<std::string> all;
    for (std::size_t i = 0; i < c.mails.size(); ++i) {
      limited.Enqueue(Envelope(std::to_string(i), now - c.mails[i].first),
                      WriterOf(std::string(c.mails[i].second, static_cast<char>('a' + i))));
      all.push_back(std::to_string(i));
    }
    const auto before = FilesBelow(folder);
    const TOutboxListing listing =
        limited.ApplyLimits(now, [&c](const TOutboxEntry& entry) { return entry.Envelope.Subject != c.kept; });
    EXPECT_EQ(Subjects(listing.GaveUp), c.gaveUp);
    EXPECT_EQ(Subjects(listing.Deleted), c.deleted);
    std::vector<std::string> rest;
    for (const std::string& subject : all)
      if (std::find(c.gaveUp.begin(), c.gaveUp.end(), subject) == c.gaveUp.end()) rest.push_back(subject);
    EXPECT_EQ(Subjects(listing.Entries), rest);
    EXPECT_TRUE(listing.Problems.empty());
    std::multiset<std::string> expected;
    std::set<std::string> deletedIds;
    for (const TOutboxEntry& entry : listing.Deleted) {
      deletedIds.insert(entry.Id);
      EXPECT_FALSE(fs::exists(folder + "/failed/" + entry.Id + ".eml"));
      EXPECT_FALSE(fs::exists(folder + "/failed/" + entry.Id + ".env"));
      EXPECT_EQ(entry.Envelope.LastError, "421 4.3.2 try later");
    }
    for (const auto& [name, content] : before)
      if (!deletedIds.contains(fs::path(name).stem().string())) expected.insert(content);
    EXPECT_EQ(Contents(FilesBelow(folder)), expected) << "the rest keeps every byte";
    for (const TOutboxEntry& entry : listing.GaveUp) {
      if (deletedIds.contains(entry.Id)) continue;
      EXPECT_TRUE(fs::exists(folder + "/failed/" + entry.Id + ".eml"));
      EXPECT_EQ(entry.Envelope.DateHeader, "Tue, 16 Dec 2026 16:53:32 +0100");
      EXPECT_EQ(entry.Envelope.LastError, "421 4.3.2 try later");
    }
    EXPECT_EQ(Subjects(limited.List(now).Entries), rest);
  }
}

// An envelope that cannot be read is reported once and moves, with its message, to
// "failed"; the other mails go on; nothing hangs on a FIFO or reads a huge file whole.
TEST_F(OutboxTest, UnusableEnvelopeIsReportedAndMovedNotDeleted) {
  const struct {
    const char* name;
    std::function<void(const std::string& envelope)> spoil;
    std::string reason;  // the end of the problem's text
  } cases[] = {
      {"garbage",
       [](const std::string& p) {
         WriteFile(p,
                   "\x7F"
                   "ELF\x01\x02\n");
       },
       "line 1: not an envelope"},
      {"cut off",
       [](const std::string& p) {
         const std::string text = ReadFile(p);
         WriteFile(p, text.substr(0, text.size() / 2));
       },
       "envelope ends in the middle of a line"},
      {"empty", [](const std::string& p) { WriteFile(p, ""); }, "empty envelope"},
      {"huge", [](const std::string& p) { WriteFile(p, std::string(3 * 1024 * 1024, '\n')); },
       "too big for an envelope"},
      {"a FIFO",
       [](const std::string& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       "not a regular file"},
      {"a symbolic link",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_symlink("/etc/passwd", p);
       },
       "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    Queue("before");
    const std::string id = Queue("spoilt", "the alert itself");
    Queue("after");
    c.spoil(folder + "/" + id + ".env");

    TOutboxListing listing = box.List(now);
    EXPECT_EQ(Subjects(listing.Entries), (std::vector<std::string>{"before", "after"}));
    ASSERT_EQ(listing.Problems.size(), 1u);
    EXPECT_EQ(listing.Problems[0].Id, id);
    EXPECT_TRUE(listing.Problems[0].Reason.ends_with(c.reason)) << listing.Problems[0].Reason;
    EXPECT_EQ(listing.Problems[0].Folder, folder + "/failed");
    EXPECT_EQ(ReadFile(folder + "/failed/" + id + ".eml"), "the alert itself");
    struct stat st {};
    EXPECT_EQ(::lstat((folder + "/failed/" + id + ".env").c_str(), &st), 0);

    listing = box.List(now);
    EXPECT_TRUE(listing.Problems.empty()) << "reported once";
    EXPECT_EQ(listing.Entries.size(), 2u);
  }
}

// A dry run looks without touching: debris stays, an unusable mail is reported where it is,
// and a folder that a listing would make private keeps its mode.
TEST_F(OutboxTest, PeekChangesNothing) {
  Queue("first");
  const std::string spoilt = Queue("spoilt");
  Queue("last");
  const std::string debris = Queue("debris");
  WriteFile(folder + "/" + spoilt + ".env", "not an envelope\n");
  fs::remove(folder + "/" + debris + ".env");
  WriteFile(folder + "/.tmp-cut", "half a message");
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  const std::vector<std::string> names = NamesIn(folder);

  const TOutboxListing peeked = box.Peek();
  EXPECT_EQ(Subjects(peeked.Entries), (std::vector<std::string>{"first", "last"}));
  ASSERT_EQ(peeked.Problems.size(), 1u);
  EXPECT_EQ(peeked.Problems[0].Id, spoilt);
  EXPECT_EQ(peeked.Problems[0].Folder, folder);
  EXPECT_EQ(NamesIn(folder), names);
  EXPECT_EQ(Mode(folder), 0750u);

  // A folder open to others is refused, not narrowed: its owner chose its mode. Two minutes on,
  // the debris is old enough to go, even where the files' second began after `now`.
  const std::int64_t later = now + 120;
  EXPECT_THROW(box.List(later), EOutboxError);
  EXPECT_EQ(NamesIn(folder), names);
  EXPECT_EQ(Mode(folder), 0750u);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  const TOutboxListing listed = box.List(later);
  EXPECT_EQ(Subjects(listed.Entries), (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(listed.Problems.size(), 1u);
  EXPECT_EQ(NamesIn(folder).size(), 5u) << "two mails and \"failed\"";
  EXPECT_TRUE(TOutbox(dir.File("none")).Peek().Entries.empty());
  EXPECT_FALSE(fs::exists(dir.File("none")));
}

// An envelope whose message is gone: a move to "failed" cut short between its two renames,
// or a message removed by hand. The envelope follows to "failed".
TEST_F(OutboxTest, EnvelopeWithoutMessageMovesToFailed) {
  const std::string cutShort = Queue("cut short", "moved already");
  const std::string removed = Queue("removed by hand");
  ASSERT_EQ(::mkdir((folder + "/failed").c_str(), 0700), 0);
  fs::rename(folder + "/" + cutShort + ".eml", folder + "/failed/" + cutShort + ".eml");
  fs::remove(folder + "/" + removed + ".eml");
  const TOutboxListing listing = box.List(now);
  EXPECT_TRUE(listing.Entries.empty());
  ASSERT_EQ(listing.Problems.size(), 2u);
  EXPECT_EQ(listing.Problems[0].Reason, "an earlier move to \"failed\" was cut short");
  EXPECT_EQ(listing.Problems[1].Reason, "its message is missing");
  EXPECT_TRUE(NamesIn(folder) == std::vector<std::string>{"failed"});
  EXPECT_EQ(NamesIn(folder + "/failed"),
            (std::vector<std::string>{cutShort + ".eml", cutShort + ".env", removed + ".env"}));
}

// A big message goes to disk as it is written: halfway through, the file already holds what
// was written but for one buffer, so the outbox never holds the message in memory.
TEST_F(OutboxTest, BigMessageStreamsToDisk) {
  constexpr std::size_t kBlock = 64 * 1024;
  constexpr std::size_t kBlocks = 48 * 16;  // 48 MiB
  const auto block = [](std::size_t i) {
    std::string bytes(kBlock, static_cast<char>('A' + i % 26));
    std::memcpy(bytes.data(), &i, sizeof i);
    return bytes;
  };
  std::uint64_t onDiskHalfway = 0;
  const std::string id = box.Enqueue(Envelope("big", now), [&](TNetOutputStream& out) {
    for (std::size_t i = 0; i < kBlocks; ++i) {
      if (i == kBlocks / 2) {
        for (const std::string& name : NamesIn(folder))
          if (name.starts_with(".tmp-")) onDiskHalfway = fs::file_size(folder + "/" + name);
      }
      // Many small writes, as the mail writer makes them.
      const std::string bytes = block(i);
      for (std::size_t at = 0; at < kBlock; at += 78) out.Write(std::string_view(bytes).substr(at, 78));
    }
  });
  EXPECT_GE(onDiskHalfway + kBlock, kBlocks / 2 * kBlock);
  const TOutboxListing listing = box.List(now);
  ASSERT_EQ(listing.Entries.size(), 1u);
  EXPECT_EQ(listing.Entries[0].MessageSize, kBlocks * kBlock);
  std::ifstream in(listing.Entries[0].MessagePath, std::ios::binary);
  std::string read(kBlock, '\0');
  for (std::size_t i = 0; i < kBlocks; ++i) {
    ASSERT_TRUE(in.read(read.data(), kBlock)) << i;
    ASSERT_EQ(read, block(i)) << i;
  }
  EXPECT_EQ(in.peek(), EOF);
  EXPECT_EQ(listing.Entries[0].Id, id);
}

}  // namespace
