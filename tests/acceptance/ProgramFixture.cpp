/*
 * Sets up a private directory with a settings file and a message log, runs a command-line program
 * over it, and reads back what the run left behind. WriteSettings has to come first: SetSetting
 * and LastMessageTime work on the file it writes, and Run and Start pass that file's path to the
 * program. Run returns a finished result, while Start hands back a StartedRun that a test can
 * watch, finish or kill. The outbox readers then turn the files on disk into values to compare,
 * and the free functions build log records and mail dialogues for the tests.
 */
#include "ProgramFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

namespace tesk::test {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type bits: a regular file's 0100600 becomes "600", without a leading zero.
std::string OctalMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "<missing>";
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

// Time zone and locale are pinned so that results do not depend on the machine's own. Run and
// Start both begin with these.
const std::vector<std::string> kRunEnvironment = {"TZ=UTC0", "LC_ALL=C.UTF-8"};

}  // namespace

std::vector<std::string> FakeClockAt(std::int64_t instant) {
  // The library's form for programs with threads (the log reader has them).
  const std::string library = "/usr/lib/" TESK_MULTIARCH "/faketime/libfaketimeMT.so.1";
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. The
  // dynamic linker skips a preload it cannot find, so without this check the run would go on with
  // the real clock.
  EXPECT_TRUE(fs::exists(library)) << library << " is missing: install faketime (scripts/deps)";
  // A sanitizer's runtime insists on coming first; the preloaded clock does not disturb it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already in ASAN_OPTIONS are kept in front, joined by a colon: "detect_leaks=0" becomes
  // "detect_leaks=0:verify_asan_link_order=0".
  return {"LD_PRELOAD=" + library, "FAKETIME_FMT=%s", "FAKETIME=" + std::to_string(instant),
          "FAKETIME_DONT_FAKE_MONOTONIC=1",
          "ASAN_OPTIONS=" + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) +
              "verify_asan_link_order=0"};
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string Record(int priority, std::int64_t seconds, std::string_view message, int id) {
  // A record ends 60 seconds after it starts: seconds = 1000 gives time=1000000 and end=1060000.
  // The fixture's `latest` relies on those 60 seconds.
  return "pri=" + std::to_string(priority) + ";src=storage;time=" + std::to_string(seconds * 1000) +
         ";msg=" + std::string(message) + ";end=" + std::to_string((seconds + 60) * 1000) +
         ";id=" + std::to_string(id) + "\n";
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The condition is tested before the deadline, so it is tried at least once even with a zero
    // limit.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // On an unterminated last line `end` is npos and substr stops at the end of the text.
    // "a\n\nb\n" gives "a", "" and "b": blank lines count, but the final newline adds none.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

PeerScript Steps(std::vector<PeerScript> parts) {
  PeerScript steps;
  for (PeerScript& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

std::string UpToData(const std::vector<std::string>& recipients) {
  std::string text =
      "S: 220 peer ready\nC: EHLO *\nS: 250 peer\nC: RSET\nS: 250 ok\n"
      "C: MAIL FROM:<tesk@example.com>\nS: 250 ok\n";
  for (const std::string& recipient : recipients) text += "C: RCPT TO:<" + recipient + ">\nS: 250 ok\n";
  return text + "C: DATA\nS: 354 go\n";
}

PeerScript MailDialogue(const std::vector<std::string>& recipients, const std::string& reply) {
  // `reply` is the bare server line, such as "250 queued"; the "S: " is added here.
  return Steps({Transcript(UpToData(recipients)), {ReadData()}, Transcript("S: " + reply + "\nC: QUIT\n")});
}

std::string QueuedMail::Field(std::string_view key) const {
  const std::string prefix = std::string(key) + ":";
  for (const std::string& line : Lines(envelope)) {
    if (!line.starts_with(prefix)) continue;
    std::string value = line.substr(prefix.size());
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
  return "<none>";
}

std::vector<std::string> QueuedMail::Recipients() const {
  std::vector<std::string> recipients;
  for (const std::string& line : Lines(envelope))
    if (line.starts_with("To: ")) recipients.push_back(line.substr(4));
  return recipients;
}

std::string QueuedMail::Header(std::string_view name) const {
  const std::string prefix = "\r\n" + std::string(name) + ": ";
  // The line break put in front lets the very first header match the same prefix as the others.
  // Cutting at the blank line keeps body text from passing for a header.
  const std::string head = "\r\n" + message.substr(0, message.find("\r\n\r\n"));
  const std::size_t at = head.find(prefix);
  if (at == std::string::npos) return "<none>";
  const std::size_t begin = at + prefix.size();
  return head.substr(begin, head.find("\r\n", begin) - begin);
}

// scratch_ is declared before child_, so the directory for standard error exists when the child
// starts and is removed only after child_ is destroyed.
StartedRun::StartedRun(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& cwd)
    : child_(std::make_unique<ChildProcess>(argv, env, scratch_.File("stderr"), cwd)) {
  child_->CloseStdin();
}

// By device and inode: the link's text may name the file by another path.
bool StartedRun::HasOpen(const std::string& path) const {
  struct stat file {};
  // A file that does not exist yet counts as not open, so this can be polled with WaitUntil.
  if (::stat(path.c_str(), &file) != 0) return false;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(Pid()) + "/fd", error)) {
    struct stat open {};
    if (::stat(fd.path().c_str(), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino) return true;
  }
  return false;
}

ProgramResult StartedRun::Finish(std::chrono::milliseconds deadline) {
  // One absolute deadline covers both reading and waiting, so the two together share the limit.
  // Standard output is drained before the wait, since a child blocked on a full pipe would not
  // exit.
  const auto until = std::chrono::steady_clock::now() + deadline;
  ProgramResult result;
  child_->ReadStdoutToEnd(result.out, until);
  result.status = child_->Wait(until);
  result.err = ReadFile(scratch_.File("stderr"));
  return result;
}

ProgramResult StartedRun::Kill() {
  child_->Kill();
  return Finish(std::chrono::seconds(5));
}

void ProgramFixture::WriteSettings(std::uint16_t port, const std::string& extra) const {
  // `extra` must end with a newline, or LogFile would run on into its last line.
  dir.Write("TeskSysMessage.INI", "[Settings]\n" + extra + "LogFile=" + log +
                                      "\n"
                                      "EmailFrom=tesk@example.com\nEmailTo=ops@example.com\n"
                                      "SMSTo=sms1@example.com\nSMSTo2=sms2@example.com\nEmailSubj=Tesk alert\n"
                                      "EmailHost=127.0.0.1:" +
                                      std::to_string(port) + "\nAutosend=1\nLastMessageTime=" + std::to_string(before) +
                                      "\nMinPri=3\nMinPriSMS=2\nMinPriStay=9\nMatchText=disk full\n"
                                      "ReadTimeout=10000\n");
  ::chmod(settings.c_str(), 0600);
  // An existing log is left alone, so a test can write its own first, or rewrite the settings
  // between runs.
  if (!fs::exists(log)) WriteFile(log, logText);
}

void ProgramFixture::SetSetting(std::string_view key, std::string_view value) const {
  std::string text = Settings();
  // The newline and "=" make the key match whole: "MinPri" does not hit "MinPriSMS=". With a
  // repeated key the first one is changed, which is the one that wins.
  const std::string prefix = "\n" + std::string(key) + "=";
  const std::size_t at = text.find(prefix);
  ASSERT_NE(at, std::string::npos) << key;
  const std::size_t begin = at + prefix.size();
  text.replace(begin, text.find('\n', begin) - begin, value);
  WriteFile(settings, text);
}

std::int64_t ProgramFixture::LastMessageTime() const {
  const std::string text = Settings();
  const std::string prefix = "\nLastMessageTime=";
  const std::size_t at = text.find(prefix);
  if (at == std::string::npos) return -1;
  std::int64_t value = -1;
  // from_chars stops at the line end and leaves -1 in place when no number follows.
  std::from_chars(text.data() + at + prefix.size(), text.data() + text.size(), value);
  return value;
}

ProgramResult ProgramFixture::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {TESK_SYSMSG_PATH, "--headless", "--settings=" + settings};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = kRunEnvironment;
  env.push_back("HOME=" + dir.Path());
  env.insert(env.end(), runEnvironment.begin(), runEnvironment.end());
  return RunProgram(argv, env, dir.Path());
}

std::unique_ptr<StartedRun> ProgramFixture::Start(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {TESK_SYSMSG_PATH, "--headless", "--settings=" + settings};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = kRunEnvironment;
  env.push_back("HOME=" + dir.Path());
  env.insert(env.end(), runEnvironment.begin(), runEnvironment.end());
  return std::make_unique<StartedRun>(argv, env, dir.Path());
}

std::vector<QueuedMail> ProgramFixture::MailsIn(const std::string& folder) {
  std::vector<QueuedMail> mails;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // The envelope decides what counts as a mail: "a1.env" gives id "a1", and an .eml without one
    // shows up in OutboxNames but not here.
    if (!name.ends_with(".env")) continue;
    QueuedMail mail;
    mail.id = name.substr(0, name.size() - 4);
    const std::string base = folder + "/" + mail.id;
    mail.envelope = ReadFile(base + ".env");
    mail.message = fs::exists(base + ".eml") ? ReadFile(base + ".eml") : "<missing>";
    mail.messageMode = OctalMode(base + ".eml");
    mail.envelopeMode = OctalMode(base + ".env");
    mails.push_back(std::move(mail));
  }
  // Directory order is unspecified. Ids compare as text, so oldest first holds as long as they
  // sort by age that way.
  std::sort(mails.begin(), mails.end(), [](const QueuedMail& a, const QueuedMail& b) { return a.id < b.id; });
  return mails;
}

std::vector<std::string> ProgramFixture::OutboxNames() const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(outbox, error))
    if (entry.path().filename() != "failed") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ProgramFixture::OutboxSnapshot() const {
  std::vector<std::string> lines;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(outbox, error)) {
    const std::string path = entry.path().string();
    std::string line = path.substr(outbox.size()) + " " + OctalMode(path);
    if (entry.is_regular_file()) {
      const std::string bytes = ReadFile(path);
      // std::hash is only sure to repeat within one process, so compare snapshots taken in the
      // same test run.
      line += " " + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
    }
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  // The folder's own mode leads, so a missing outbox ("<missing>") differs from an empty one.
  std::string snapshot = OctalMode(outbox) + "\n";
  for (const std::string& line : lines) snapshot += line + "\n";
  return snapshot;
}

}  // namespace tesk::test
