#pragma once

// Runs of the built `tesk-sysmsg --headless` over one directory that holds the settings file,
// the log and the outbox beside them, as cron, a systemd unit or a user's shell runs it.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace tesk::test {

// Whole seconds since 1970 by this machine's clock.
std::int64_t Now();

// One record of the message log; its time fields hold milliseconds.
std::string Record(int priority, std::int64_t seconds, std::string_view message, int id);

// Polls `done` every few milliseconds until it holds or `limit` has passed; returns whether it held.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The lines of a run's standard error, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// Peer scripts joined into one.
PeerScript Steps(std::vector<PeerScript> parts);
// The dialogue of one mail from tesk@example.com up to the server's 354, every recipient taken:
// the program's RSET before MAIL included.
std::string UpToData(const std::vector<std::string>& recipients);
// The whole dialogue of such a mail, ending with `reply` to its content and the client's QUIT.
PeerScript MailDialogue(const std::vector<std::string>& recipients, const std::string& reply);

// A mail waiting in an outbox folder: its two files, as the program wrote them.
struct QueuedMail {
  std::string id;
  std::string message;                    // <id>.eml
  std::string envelope;                   // <id>.env
  std::string messageMode, envelopeMode;  // octal, "600"

  // The value of the envelope's first "Key: value" line; "<none>" when there is none.
  std::string Field(std::string_view key) const;
  std::vector<std::string> Recipients() const;  // every "To" line's address
  // The message's header field (the first), unfolded no further than it is written.
  std::string Header(std::string_view name) const;
};

// The program started in the background, for a test that acts while it runs.
class StartedRun {
 public:
  StartedRun(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd);
  pid_t Pid() const { return child_->Pid(); }
  // Whether the program has `path` open (it has reached the point where it opens it).
  bool HasOpen(const std::string& path) const;
  // Waits for the end (bounded) and collects what it printed.
  ProgramResult Finish(std::chrono::milliseconds deadline = std::chrono::seconds(60));
  // SIGKILL, as the OOM killer, a shutdown or `systemctl kill -s KILL` ends it.
  ProgramResult Kill();

 private:
  TempDir scratch_;
  std::unique_ptr<ChildProcess> child_;
};

// Variables that have a run see the clock stand still at `instant` (seconds since 1970), however
// long the run takes on a busy machine (libfaketime, Debian's faketime); its timeouts keep the
// real monotonic clock.
std::vector<std::string> FakeClockAt(std::int64_t instant);

class ProgramFixture : public ::testing::Test {
 protected:
  // Settings for a run that mails through 127.0.0.1:port: SMS mails to two addresses and the
  // alert mail; `extra` keys come first, so they win over the defaults after them.
  void WriteSettings(std::uint16_t port, const std::string& extra = "") const;
  // Replaces the value of `key` in the settings file, keeping the rest as it is.
  void SetSetting(std::string_view key, std::string_view value) const;
  std::string Settings() const { return ReadFile(settings); }
  std::int64_t LastMessageTime() const;

  ProgramResult Run(const std::vector<std::string>& args = {}) const;
  std::unique_ptr<StartedRun> Start(const std::vector<std::string>& args = {}) const;

  // The mails in the outbox (or its "failed" folder), oldest first.
  std::vector<QueuedMail> Queued() const { return MailsIn(outbox); }
  std::vector<QueuedMail> Failed() const { return MailsIn(outbox + "/failed"); }
  // Every name in the outbox folder but "failed"; empty when there is no folder.
  std::vector<std::string> OutboxNames() const;
  // The outbox folder's names, modes and contents (as sizes and hashes), "failed" included,
  // for "nothing changed".
  std::string OutboxSnapshot() const;

  // Added to every run's environment (see FakeClockAt).
  std::vector<std::string> runEnvironment;

  TempDir dir;
  std::string settings = dir.File("TeskSysMessage.INI");
  std::string log = dir.File("teskvumsgs.log");
  std::string outbox = dir.File("TeskSysMessage.outbox");
  // Two new records since the saved LastMessageTime: a priority-5 one that the phrase
  // matches, then a priority-2 one.
  std::int64_t start = Now();
  std::int64_t before = start - 3600;
  std::int64_t first = start - 600;
  std::int64_t second = start - 300;
  std::int64_t latest = second + 60;  // the newest time in the log: the second record's end
  std::string logText = Record(1, before - 60, "Nightly export finished", 1) +
                        Record(5, first, "Disk full on volume D", 2) + Record(2, second, "Link restored", 3);

 private:
  static std::vector<QueuedMail> MailsIn(const std::string& folder);
};

// The capture server offers no STARTTLS, and TLS=auto sends without it, saying so.
inline constexpr std::string_view kPlain = "WARNING: the server offers no STARTTLS; the mail went unencrypted";

}  // namespace tesk::test
