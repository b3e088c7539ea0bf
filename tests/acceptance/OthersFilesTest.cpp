// Files that another user on the machine controls, tried as that user would: root runs the
// program while a second user, eve, places files and links beside its own in a shared (sticky)
// folder. Each case is a row; none depends on fs.protected_symlinks or fs.protected_regular
// (the program opens nothing that those would guard), so they hold with the sysctls at 0, as
// many machines and containers run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ProgramFixture.h"
#include "tests/platform/RunAsUser.h"
#include "tests/support/Base64.h"
#include "tests/support/MimeParse.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/RandomText.h"
#include "tests/support/Skip.h"
#include "tests/support/SmtpCaptureServer.h"
#include "tests/support/TestCertificates.h"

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
  using ProgramFixture::Run;
  using ProgramFixture::SetSetting;
  using ProgramFixture::settings;
  using ProgramFixture::start;
  using ProgramFixture::Start;

  void SetUp() override {
    TESK_SKIP_UNLESS(::geteuid() == 0, "needs root, and a second user");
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
        struct pollfd p {
          in, POLLIN, 0
        };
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
  EXPECT_TRUE(Contains(run.err, "ERROR: settings file " + ini +
                                    " may be changed by others (owned by eve); ExtCommand "
                                    "is not used: chown root " +
                                    ini + "\n"))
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
  EXPECT_TRUE(Contains(run.err, "ERROR: settings file " + ini +
                                    " may be changed by others (writable by group and "
                                    "others); Outbox is not used: chmod go-w " +
                                    ini + "\n"))
      << run.err;
  EXPECT_EQ(ModeOf(t.rootFolder), "755");
  EXPECT_TRUE(fs::is_empty(t.rootFolder));
  EXPECT_EQ(fs::exists(t.dir.File("T3.outbox"))
                ? std::distance(fs::directory_iterator(t.dir.File("T3.outbox")), fs::directory_iterator())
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
  EXPECT_TRUE(Contains(run.err, "ERROR: lock file " + lock +
                                    " is a link; not used: remove it (until then runs of "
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
  LoopbackPeer peer(
      Steps({Transcript(UpToData({"ops@example.com"})), {ReadData(), Hold()}, Transcript("S: 250 queued\nC: QUIT\n")}),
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
  LoopbackPeer peer(
      Steps({Transcript(UpToData({"ops@example.com"})), {ReadData(), Hold()}, Transcript("S: 250 queued\nC: QUIT\n")}),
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

// The Base64 text that any encoding carrying `secret` holds, whatever came before it: for each
// of the three places it can start in a group, the characters its bytes alone decide.
std::vector<std::string> Base64Carriers(const std::string& secret) {
  std::vector<std::string> carriers;
  for (std::size_t before = 0; before < 3; ++before) {
    const std::string encoded = Base64(std::string(before, '\0') + secret);
    const std::size_t first = (8 * before + 5) / 6;
    const std::size_t last = 8 * (before + secret.size()) / 6;  // one past
    carriers.push_back(encoded.substr(first, last - first));
  }
  return carriers;
}

// A secret no program holds by chance.
std::string DistinctSecret() {
  std::random_device random;
  std::uint32_t seed = random();
  return RandomText(64, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", seed);
}

// What is searched for: two parts of the secret, its middle and its end, then the same of each
// Base64 carrier. Not the start: a copy that was freed unwiped has its first bytes overwritten by
// the allocator's own pointers, and the rest is still there to be read. The middle alone finds
// the start of a secret left by a buffer that grew while it was filled.
std::vector<std::string> Needles(const std::string& secret) {
  constexpr std::size_t kPart = 32;
  std::vector<std::string> needles;
  std::vector<std::string> texts = Base64Carriers(secret);
  texts.insert(texts.begin(), secret);
  for (const std::string& text : texts) {
    needles.push_back(text.substr(16, kPart));
    needles.push_back(text.substr(text.size() - kPart));
  }
  return needles;
}

// The copies found of the secret itself, middle and end counted apart: one kept copy is one of
// each; a part of one left elsewhere adds to one of them.
std::pair<std::size_t, std::size_t> RawCopies(const std::vector<MemoryHit>& hits) {
  std::pair<std::size_t, std::size_t> copies;
  for (const MemoryHit& hit : hits) {
    if (hit.needle == 0) ++copies.first;
    if (hit.needle == 1) ++copies.second;
  }
  return copies;
}

// How the login whose secret is looked for in memory is made.
struct Login {
  const char* name;
  const char* method;   // AuthMethod
  bool fromCommand;     // PasswordCommand rather than Password
  bool startTls;        // against the capture server with STARTTLS, rather than a scripted peer
  bool queued = false;  // the mail is one that waited in the outbox, sent by the next run
};

// The scripted peer's dialogue of a login with `secret` and the alert mail, held once the mail
// has been sent whole and before the server answers its end.
PeerScript HeldLogin(const Login& login, const std::string& secret) {
  const std::string method = login.method;
  std::string text = "S: 220 peer ready\nC: EHLO *\nS: 250-peer\nS: 250 AUTH LOGIN PLAIN XOAUTH2\n";
  if (method == "login")
    text += "C: AUTH LOGIN\nS: 334 VXNlcm5hbWU6\nC: " + Base64("tesk") + "\nS: 334 UGFzc3dvcmQ6\nC: " + Base64(secret) +
            "\n";
  else if (method == "plain")
    text += "C: AUTH PLAIN " + Base64(std::string("\0tesk\0", 6) + secret) + "\n";
  else
    text += "C: AUTH XOAUTH2 " +
            Base64(
                "user=tesk\x01"
                "auth=Bearer " +
                secret + "\x01\x01") +
            "\n";
  text +=
      "S: 235 ok\nC: RSET\nS: 250 ok\nC: MAIL FROM:<tesk@example.com>\nS: 250 ok\nC: RCPT TO:<ops@example.com>\n"
      "S: 250 ok\nC: DATA\nS: 354 go\n";
  return Steps({Transcript(text), {ReadData(), Hold()}, Transcript("S: 250 queued\nC: QUIT\n")});
}

// A core of the program, or another process that reads its memory, must find no secret it no
// longer needs. After a login that succeeded, while the server holds the mail's end, the memory
// holds no Base64 text that carries the secret; the secret itself only once when it is the
// settings file's Password, which the run keeps for its later logins, and a PasswordCommand's
// answer (a password or a token) not at all. Plain, with STARTTLS, and for a mail of the outbox.
void CopiesOfThePasswordInMemory(OthersFiles& t) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's allocator replaces the one whose leftovers this row looks for, and its
  // shadow maps terabytes that a scan cannot read before the server's deadline.
  std::cerr << "row 7 not run: built with AddressSanitizer\n";
  return;
#endif
  const Login logins[] = {
      {"LOGIN, Password", "login", false, false},
      {"PLAIN, Password", "plain", false, false},
      {"LOGIN, PasswordCommand", "login", true, false},
      {"XOAUTH2, PasswordCommand's token", "xoauth2", true, false},
      {"LOGIN, Password, STARTTLS", "login", false, true},
      {"PLAIN, PasswordCommand, STARTTLS", "plain", true, true},
      {"LOGIN, Password, a mail from the outbox", "login", false, false, true},
  };
  const TestCertificates certs = MakeTestCertificates(t.dir);
  int index = 0;
  for (const Login& login : logins) {
    SCOPED_TRACE(login.name);
    const std::string secret = DistinctSecret();
    const std::vector<std::string> needles = Needles(secret);
    const std::string secretFile = t.dir.Write("secret" + std::to_string(++index), secret + "\n");
    std::unique_ptr<LoopbackPeer> peer;
    std::unique_ptr<SmtpCaptureServer> server;
    if (login.startTls) {
      SmtpCaptureServer::Options options;
      options.requireAuth = true;
      options.user = "tesk";
      options.password = secret;
      options.tlsCert = certs.serverCert;
      options.tlsKey = certs.serverKey;
      options.plainOnly = std::string_view(login.method) == "plain";
      options.stallInData = true;
      server = std::make_unique<SmtpCaptureServer>(options);
    } else {
      peer = std::make_unique<LoopbackPeer>(HeldLogin(login, secret), std::chrono::seconds(30));
    }
    const std::uint16_t port = server ? server->Port() : peer->Port();
    t.Place(t.dir.File("T7-" + std::to_string(index) + ".INI"), login.queued ? ClosedLoopbackPort() : port,
            "MinPriSMS=9\nUseAuthentication=1\nUserName=tesk\nAuthMethod=" + std::string(login.method) + "\n" +
                (login.fromCommand ? "PasswordCommand=cat " + secretFile : "Password=" + secret) + "\n" +
                (login.startTls ? "TLS=starttls\nTLSVerify=0\n" : ""));
    if (login.queued) {
      ASSERT_EQ(t.Run().status, 75);
      t.SetSetting("EmailHost", "127.0.0.1:" + std::to_string(port));
    }
    const std::unique_ptr<StartedRun> run = t.Start();
    ASSERT_TRUE(server ? server->WaitUntilStalled() : peer->WaitUntilHolding()) << run->Finish().err;
    const std::vector<MemoryHit> hits = FindInMemory(run->Pid(), needles);
    const std::size_t kept = login.fromCommand ? 0 : 1;
    EXPECT_EQ(RawCopies(hits), std::make_pair(kept, kept)) << Describe(hits);
    EXPECT_EQ(hits.size(), 2 * kept) << "Base64 forms left:\n" << Describe(hits);
    if (peer) {
      peer->Release();
      EXPECT_EQ(run->Finish().status, 0);
      EXPECT_EQ(peer->Finish(), "");
    } else {
      server.reset();  // the mail's end never answered: it waits in the outbox
      EXPECT_EQ(run->Finish().status, 75);
    }
  }

  // A push's token, once the push has gone and while the alert mail after it is held: the run
  // keeps it in PushTo alone, not in the HTTP library's copies of the request.
  SCOPED_TRACE("a push's token");
  const std::string token = DistinctSecret();
  LoopbackPeer http(
      {ExpectLine("POST /alerts HTTP/1.1"), Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")});
  LoopbackPeer smtp(
      Steps({Transcript(UpToData({"ops@example.com"})), {ReadData(), Hold()}, Transcript("S: 250 queued\nC: QUIT\n")}),
      std::chrono::seconds(30));
  t.Place(t.dir.File("T7-push.INI"), smtp.Port(),
          "SMSTo=\nSMSTo2=\nPushTo=ntfy://" + token + "@127.0.0.1:" + std::to_string(http.Port()) + "/alerts\n");
  const std::unique_ptr<StartedRun> run = t.Start();
  ASSERT_TRUE(smtp.WaitUntilHolding()) << run->Finish().err;
  const std::vector<MemoryHit> hits = FindInMemory(run->Pid(), Needles(token));
  EXPECT_EQ(RawCopies(hits), std::make_pair(std::size_t{1}, std::size_t{1})) << Describe(hits);
  EXPECT_EQ(hits.size(), 2u) << Describe(hits);
  EXPECT_EQ(http.Finish(), "");
  smtp.Release();
  EXPECT_EQ(run->Finish().status, 0);
  EXPECT_EQ(smtp.Finish(), "");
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
  for (int id = 10; text.size() < 200 * 1024; ++id)
    text += Record(1, t.before - 7200, "Routine entry of a long log", id);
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
      {"7: copies of the password in memory", CopiesOfThePasswordInMemory},
      {"8: failed/ within the outbox's bound", FailedFolderWithinTheBound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(*this);
  }
}

// Another user's file where AwayFile points holds nothing back: who is woken is not theirs to
// decide. The user's own there, in the same shared folder, does hold the SMS mails.
TEST_F(OthersFiles, AnAwayFileOfAnotherUserHoldsNothing) {
  struct TRow {
    const char* name;
    bool eves;
    std::size_t mails;  // the alert mail, and the two SMS mails unless held
  };
  const TRow rows[] = {{"eve's", true, 3}, {"the user's own", false, 1}};
  int n = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string away = shared + "/away" + std::to_string(++n);
    if (row.eves) {
      ASSERT_EQ(AsEve([&] {
                  WriteFile(away, "");
                  return std::string("made");
                }),
                "made");
    } else {
      WriteFile(away, "");
    }
    SmtpCaptureServer server;
    Place(dir.File("A" + std::to_string(n) + ".INI"), server.Port(), "AwayFile=" + away + "\n");
    const ProgramResult run = Run();
    EXPECT_EQ(server.WaitForMails(row.mails).size(), row.mails) << run.err;
    EXPECT_EQ(Contains(run.err, "WARNING: away file " + away + " may be changed by others (owned by eve)"), row.eves)
        << run.err;
  }
}

// What the log's writer may put at the log's name while root's run waits for the server's
// greeting, after the run has read the log: the alert still carries the bytes the run read,
// and the run ends in its own time.
TEST_F(OthersFiles, WhatSitsAtTheLogsNameOnceReadIsNeverOpened) {
  const std::string secret = rootFolder + "/secret";
  WriteFile(secret, "ROOT ONLY\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  // The host application's folder, the log's writer's.
  const std::string hostFolder = dir.File("host");
  ASSERT_EQ(::mkdir(hostFolder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(hostFolder.c_str(), eveUid, eveGid), 0);
  struct TSwap {
    const char* name;
    std::function<int(const std::string& beside)> make;  // as eve: what then takes the log's name
  };
  const TSwap swaps[] = {
      {"a link to a file only root may read",
       [&](const std::string& beside) { return ::symlink(secret.c_str(), beside.c_str()); }},
      {"a FIFO, whose open would block", [](const std::string& beside) { return ::mkfifo(beside.c_str(), 0666); }},
  };
  int n = 0;
  for (const TSwap& swap : swaps) {
    SCOPED_TRACE(swap.name);
    log = hostFolder + "/teskvumsgs" + std::to_string(++n) + ".log";
    ASSERT_EQ(AsEve([&] {
                WriteFile(log, logText);
                return std::string("written");
              }),
              "written");
    LoopbackPeer peer({Steps({{Hold()}, MailDialogue({"ops@example.com"}, "250 ok")})}, std::chrono::seconds(30));
    Place(dir.File("H" + std::to_string(n) + ".INI"), peer.Port(), "MinPriSMS=9\n");
    std::unique_ptr<StartedRun> started = Start();
    ASSERT_TRUE(peer.WaitUntilHolding());
    const std::string beside = hostFolder + "/.l";
    EXPECT_EQ(AsEve([&] {
                if (swap.make(beside) != 0) return std::string("cannot make it");
                return std::string(::rename(beside.c_str(), log.c_str()) == 0 ? "in place" : std::strerror(errno));
              }),
              "in place");
    peer.Release();
    const ProgramResult run = started->Finish(std::chrono::seconds(30));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(peer.Finish(), "");
    std::string message;
    for (const std::string& line : peer.DataLines())
      message += (line.starts_with(".") ? line.substr(1) : line) + "\r\n";
    const ParsedMail mail = ParseMime(message);
    ASSERT_EQ(mail.attachments.size(), 1u) << message.substr(0, 2000);
    EXPECT_EQ(mail.attachments[0].bytes, logText);
    EXPECT_FALSE(Contains(message, "ROOT ONLY"));
  }
}

}  // namespace
