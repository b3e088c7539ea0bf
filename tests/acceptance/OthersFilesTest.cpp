// Files that another user on the machine controls, tried as that user would: root runs the
// program while a second user, eve, places files and links beside its own in a shared (sticky)
// folder. Each case is a row; none depends on fs.protected_symlinks or fs.protected_regular
// (the program opens nothing that those would guard), so they hold with the sysctls at 0, as
// many machines and containers run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "tests/platform/RunAsUser.h"
#include "tests/support/SmtpCaptureServer.h"

using namespace tesk::test;

namespace {

namespace fs = std::filesystem;

// Run as root; eve is created when the machine has no such user.
bool EnsureEve(uid_t& uid, gid_t& gid) {
  const struct passwd* pw = ::getpwnam("eve");
  if (pw == nullptr && std::system("useradd --system --no-create-home --shell /usr/sbin/nologin eve") == 0)
    pw = ::getpwnam("eve");
  if (pw == nullptr) return false;
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  return true;
}

std::string ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "<missing>";
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class OthersFiles : public ProgramFixture {
 public:
  // For the cases, each a function of its own.
  using ProgramFixture::before;
  using ProgramFixture::dir;
  using ProgramFixture::latest;
  using ProgramFixture::log;
  using ProgramFixture::logText;
  using ProgramFixture::start;
  using ProgramFixture::Run;
  using ProgramFixture::SetSetting;
  using ProgramFixture::settings;
  using ProgramFixture::Start;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, and a second user";
    ASSERT_TRUE(EnsureEve(eveUid, eveGid)) << "cannot create the user eve";
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);  // eve may pass, as through /var or /srv
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);  // a shared folder, as /tmp
    ASSERT_EQ(::mkdir(rootFolder.c_str(), 0755), 0);
  }

  // A settings file at `path` that mails through `port` (see WriteSettings), owned and
  // moded as given; the next runs use it.
  void Place(const std::string& path, std::uint16_t port, const std::string& extra, uid_t owner = 0,
             mode_t mode = 0600) {
    WriteSettings(port, extra);
    ASSERT_EQ(::rename(dir.File("TeskSysMessage.INI").c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, owner == 0 ? 0 : eveGid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    settings = path;
  }

  // What eve does, as eve.
  std::string AsEve(const std::function<std::string()>& body) const { return RunAsUser(eveUid, eveGid, body); }

  uid_t eveUid = 0;
  gid_t eveGid = 0;
  const std::string shared = dir.File("shared");
  const std::string rootFolder = dir.File("spool");  // root's, mode 0755
};

struct Case {
  const char* name;
  std::function<void(OthersFiles&)> run;
};

// eve's settings file names a command, and eve removes the file as soon as the program has
// read it (the second read: the run lock's wait is read first).
void SettingsOfAnotherUserRemovedOnceRead(OthersFiles& t) {
  const std::string marker = t.dir.File("ran-as-root");
  const std::string script = t.dir.Write("evil.sh", "#!/bin/sh\ntouch '" + marker + "'\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const std::string ini = t.shared + "/T1.INI";
  t.Place(ini, ClosedLoopbackPort(), "Autosend=0\nRunExtProg=1\nExtCommand=" + script + "\n", t.eveUid, 0644);
  const std::string ready = t.shared + "/watching";
  std::future<std::string> watcher = std::async(std::launch::async, [&] {
    return t.AsEve([&] {
      const int in = ::inotify_init1(IN_CLOEXEC);
      if (in < 0 || ::inotify_add_watch(in, ini.c_str(), IN_CLOSE_NOWRITE) < 0) return std::string("no watch");
      WriteFile(ready, "");
      int closes = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      while (std::chrono::steady_clock::now() < deadline) {
        struct pollfd p {in, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char events[4096];
        const ssize_t n = ::read(in, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
          if ((event->mask & IN_CLOSE_NOWRITE) != 0 && ++closes == 2) {
            ::unlink(ini.c_str());
            return std::string("removed");
          }
          at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
      }
      return std::string("not read twice");
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(ready); }));
  const ProgramResult run = t.Run();
  EXPECT_EQ(watcher.get(), "removed");
  EXPECT_TRUE(Contains(run.err, "ERROR: settings file " + ini + " may be changed by others (owned by eve); ExtCommand "
                                "is not used: chown root " + ini + "\n"))
      << run.err;
  EXPECT_FALSE(Contains(run.err, "Ran OK")) << run.err;
  EXPECT_FALSE(fs::exists(marker));
}

// eve links the outbox's name to a folder of root's; the server is down.
void OutboxNameLinkedByAnotherUser(OthersFiles& t) {
  const std::string ini = t.shared + "/T2.INI";
  t.Place(ini, ClosedLoopbackPort(), "MinPriSMS=9\n");
  const std::string outbox = t.shared + "/T2.outbox";
  ASSERT_EQ(t.AsEve([&] { return std::to_string(::symlink(t.rootFolder.c_str(), outbox.c_str())); }), "0");
  const ProgramResult run = t.Run();
  EXPECT_TRUE(Contains(run.err, "ERROR: folder \"" + outbox + "\" is not used: link " + outbox + " is owned by eve\n"))
      << run.err;
  EXPECT_EQ(ModeOf(t.rootFolder), "755");
  EXPECT_TRUE(fs::is_empty(t.rootFolder));
}

// A settings file that anyone may change names root's folder as the outbox.
void OutboxFromAFileOthersMayChange(OthersFiles& t) {
  const std::string ini = t.dir.File("T3.INI");
  t.Place(ini, ClosedLoopbackPort(), "MinPriSMS=9\nOutbox=" + t.rootFolder + "\n", 0, 0666);
  const ProgramResult run = t.Run();
  EXPECT_TRUE(Contains(run.err, "ERROR: settings file " + ini + " may be changed by others (writable by group and "
                                "others); Outbox is not used: chmod go-w " + ini + "\n"))
      << run.err;
  EXPECT_EQ(ModeOf(t.rootFolder), "755");
  EXPECT_TRUE(fs::is_empty(t.rootFolder));
  EXPECT_EQ(fs::exists(t.dir.File("T3.outbox")) ? std::distance(fs::directory_iterator(t.dir.File("T3.outbox")),
                                                               fs::directory_iterator())
                                               : 0,
            2)
      << "the alert waits in the outbox beside the settings file";
}

// eve puts a link where the run lock belongs, to a file root does not have; then a lock file
// of her own, which she could hold for ever.
void LockFileOfAnotherUser(OthersFiles& t) {
  const std::string ini = t.shared + "/T4.INI";
  const std::string lock = ini + ".lock";
  const std::string target = t.rootFolder + "/nologin";
  SmtpCaptureServer server;
  t.Place(ini, server.Port(), "MinPriSMS=9\n");
  ASSERT_EQ(t.AsEve([&] { return std::to_string(::symlink(target.c_str(), lock.c_str())); }), "0");
  ProgramResult run = t.Run();
  EXPECT_TRUE(Contains(run.err, "ERROR: lock file " + lock + " is a link; not used: remove it (until then runs of "
                                "this settings file may overlap)\n"))
      << run.err;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(server.WaitForMails(1).size(), 1u) << "the alert still goes";

  ASSERT_EQ(::unlink(lock.c_str()), 0);
  ASSERT_EQ(t.AsEve([&] { return std::to_string(::close(::open(lock.c_str(), O_CREAT | O_WRONLY, 0644))); }), "0");
  t.SetSetting("LastMessageTime", std::to_string(t.before));
  run = t.Run();
  EXPECT_TRUE(Contains(run.err, "ERROR: lock file " + lock + " is owned by eve; not used")) << run.err;
  EXPECT_EQ(server.WaitForMails(2).size(), 2u);
}

// Two settings files share one outbox folder; their runs flush it at the same time.
void TwoSettingsFilesShareAnOutbox(OthersFiles& t) {
  const std::string spool = t.dir.File("shared-outbox");
  const std::string a = t.dir.File("A.INI");
  const std::string b = t.dir.File("B.INI");
  t.Place(a, ClosedLoopbackPort(), "MinPriSMS=9\nOutbox=" + spool + "\n");
  ASSERT_EQ(t.Run().status, 75);  // queued
  LoopbackPeer peer(Steps({Transcript(UpToData({"ops@example.com"})), {ReadData(), Hold()},
                           Transcript("S: 250 queued\nC: QUIT\n")}),
                    std::chrono::seconds(30));
  t.Place(a, peer.Port(), "MinPriSMS=9\nOutbox=" + spool + "\n");
  t.SetSetting("LastMessageTime", std::to_string(t.latest));
  const std::unique_ptr<StartedRun> first = t.Start();
  ASSERT_TRUE(peer.WaitUntilHolding());
  t.Place(b, peer.Port(), "MinPriSMS=9\nOutbox=" + spool + "\n");
  t.SetSetting("LastMessageTime", std::to_string(t.latest));
  const ProgramResult second = t.Run();
  EXPECT_EQ(second.err, "ERROR: another run is sending the mails queued in \"" + spool + "\"\n");
  peer.Release();
  const ProgramResult firstResult = first->Finish();
  EXPECT_EQ(firstResult.status, 0) << firstResult.err;
  EXPECT_EQ(peer.Finish(), "") << "the queued mail went once";
  EXPECT_TRUE(fs::is_empty(spool));
}

// L.INI is a link to T.INI: runs through both at once take one lock.
void SettingsFileThroughALink(OthersFiles& t) {
  const std::string ini = t.dir.File("T6.INI");
  const std::string link = t.dir.File("L6.INI");
  LoopbackPeer peer(Steps({Transcript(UpToData({"ops@example.com"})), {ReadData(), Hold()},
                           Transcript("S: 250 queued\nC: QUIT\n")}),
                    std::chrono::seconds(30));
  t.Place(ini, peer.Port(), "MinPriSMS=9\n");
  ASSERT_EQ(::symlink(ini.c_str(), link.c_str()), 0);
  const std::unique_ptr<StartedRun> first = t.Start();
  ASSERT_TRUE(peer.WaitUntilHolding());
  t.settings = link;
  const std::unique_ptr<StartedRun> second = t.Start();
  EXPECT_TRUE(WaitUntil([&] { return second->HasOpen(ini + ".lock"); })) << "waits for the lock of the file itself";
  peer.Release();
  const ProgramResult firstResult = first->Finish();
  const ProgramResult secondResult = second->Finish();
  EXPECT_EQ(firstResult.status, 0) << firstResult.err;
  EXPECT_EQ(secondResult.status, 0) << secondResult.err;
  EXPECT_EQ(secondResult.err, "") << "nothing new once the first run has saved its time";
  EXPECT_EQ(peer.Finish(), "") << "the alert went once";
}

// The mails' files below the outbox, "failed" included, in bytes.
std::uintmax_t OutboxBytes(const std::string& folder) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && (name.ends_with(".eml") || name.ends_with(".env"))) bytes += entry.file_size();
  }
  return bytes;
}

// The server is down for many runs, each with a new record, over a log of some size: the
// outbox and "failed" together stay within OutboxMaxMB. The newest alert waits whole, the older
// ones as small as their own new messages, and the oldest go first, each with its line.
void FailedFolderWithinTheBound(OthersFiles& t) {
  const std::string ini = t.dir.File("T8.INI");
  const std::string outbox = t.dir.File("T8.outbox");
  std::string text = t.logText;
  for (int id = 10; text.size() < 200 * 1024; ++id) text += Record(1, t.before - 7200, "Routine entry of a long log", id);
  WriteFile(t.log, text);
  t.Place(ini, ClosedLoopbackPort(), "MinPriSMS=9\nOutboxMaxMB=1\n");
  std::vector<std::string> ids;  // every alert queued, oldest first
  std::size_t deletedLines = 0;
  for (int run = 1; run <= 9; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    text += Record(5, t.start - 100 + run, "Disk full on volume " + std::to_string(run) + " " + std::string(20000, 'x'),
                   100 + run);
    WriteFile(t.log, text);
    const ProgramResult down = t.Run();
    EXPECT_EQ(down.status, 75) << "nothing lost: " << down.err;
    for (const std::string& line : Lines(down.err))
      if (line.starts_with("WARNING: deleted the given-up mail of ")) ++deletedLines;
    EXPECT_LE(OutboxBytes(outbox), 1024u * 1024);
    std::vector<std::string> waiting;
    for (const auto& entry : fs::directory_iterator(outbox)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".env")) waiting.push_back(name.substr(0, name.size() - 4));
    }
    std::sort(waiting.begin(), waiting.end());
    ASSERT_FALSE(waiting.empty());
    if (ids.empty() || ids.back() != waiting.back()) ids.push_back(waiting.back());
    EXPECT_EQ(waiting.back(), ids.back()) << "the newest alert waits";
    EXPECT_TRUE(std::equal(waiting.begin(), waiting.end(), ids.end() - static_cast<std::ptrdiff_t>(waiting.size())))
        << "the oldest went first";
    for (const std::string& id : waiting) {
      const std::string message = ReadFile(outbox + "/" + id + ".eml");
      EXPECT_EQ(Contains(message, "multipart/mixed"), id == waiting.back()) << "whole only the newest: " << id;
    }
  }
  EXPECT_EQ(ids.size(), 9u);
  EXPECT_GT(deletedLines, 0u) << "the bound was reached";
}

TEST_F(OthersFiles, WhatAnotherUserControlsIsNeitherTrustedNorFollowed) {
  const Case cases[] = {
      {"1: settings of another user, removed once read", SettingsOfAnotherUserRemovedOnceRead},
      {"2: the outbox's name linked by another user", OutboxNameLinkedByAnotherUser},
      {"3: Outbox from a file others may change", OutboxFromAFileOthersMayChange},
      {"4: a lock file of another user", LockFileOfAnotherUser},
      {"5: two settings files, one outbox", TwoSettingsFilesShareAnOutbox},
      {"6: the settings file through a link", SettingsFileThroughALink},
      {"8: failed/ within the outbox's bound", FailedFolderWithinTheBound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(*this);
  }
}

}  // namespace
