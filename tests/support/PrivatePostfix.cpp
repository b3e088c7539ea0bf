/*
 * Starts a throwaway Postfix through a Python launcher script and lets a test read what it
 * delivered and logged. The constructor turns the options into the launcher's command line, then
 * blocks for one READY record, whose port, maildir and log fields serve the later calls. After
 * that, mails and log are read straight from the file system, by polling, without asking the
 * launcher. The launcher's stdin is the stop signal, so the object has to keep it open for as long
 * as the server is needed. Stop() closes it, waits for the exit and then looks through /proc for
 * daemons left behind.
 */
#include "tests/support/PrivatePostfix.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/RecordLine.h"

namespace tesk::test {

namespace {

using Clock = std::chrono::steady_clock;

// A start takes about a second and a half (Dovecot, then Postfix's master until smtpd greets);
// the margin is for a loaded machine. The launcher itself gives up on a start after 30 seconds.
constexpr auto kStartDeadline = std::chrono::seconds(45);
// The launcher allows each of Postfix and Dovecot ten seconds to end on SIGTERM.
constexpr auto kStopDeadline = std::chrono::seconds(30);
// How often a wait looks at the Maildir or the log again.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

const std::vector<std::string> kDefaultMailboxes = {"ops@example.com", "sms1@example.com", "sms2@example.com"};

// The words that the launcher's --auth option takes. The switch has no default, so a compiler can
// warn about a new enumerator; the last return covers only a value outside the enumeration.
const char* AuthName(PrivatePostfixOptions::Auth auth) {
  switch (auth) {
    case PrivatePostfixOptions::Auth::kNone:
      return "none";
    case PrivatePostfixOptions::Auth::kOffered:
      return "offered";
    case PrivatePostfixOptions::Auth::kRequired:
      return "required";
  }
  return "none";
}

// An unreadable file counts as empty, so callers cannot tell the two apart. The callers need this:
// a log may not exist yet, and a throw while a failure message is being built would replace the
// real failure, or end the process when it came out of the destructor.
std::string ReadIfThere(const std::string& path) {
  try {
    return ReadFile(path);
  } catch (const std::runtime_error&) {
    return {};
  }
}

// Maildir names begin "<seconds>.M<microseconds>" or, as Postfix's virtual writes them,
// "<seconds>.V<dev>I<inode>M<microseconds>": delivery time, for the order.
std::pair<long long, long long> DeliveryTime(const std::string& name) {
  long long seconds = 0;
  long long micros = 0;
  // from_chars stops at the first character that is no digit, so this reads up to the dot. For
  // "1700000000.V801I5M4321.host" the result is {1700000000, 4321}. Without a dot or an M the
  // microseconds stay 0. Comparing numbers matters: as text, M100 would sort before M90.
  std::from_chars(name.data(), name.data() + name.size(), seconds);
  const std::size_t m = name.find('M', name.find('.'));
  if (m != std::string::npos) std::from_chars(name.data() + m + 1, name.data() + name.size(), micros);
  return {seconds, micros};
}

}  // namespace

// The certificates are written into work_, which the class declares before certificates_ and which
// therefore exists by now. Keep that order of members.
PrivatePostfix::PrivatePostfix(Options options) : certificates_(MakeTestCertificates(work_)) {
  std::vector<std::string> argv = PythonScriptArgv("tests/support/private_postfix.py");
  argv.insert(argv.end(), {"--dir", instance_.Path(), "--tls-cert", certificates_.serverCert, "--tls-key",
                           certificates_.serverKey, "--auth", AuthName(options.auth), "--user", options.user,
                           "--size-limit", std::to_string(options.messageSizeLimit)});
  std::vector<std::string> mailboxes = kDefaultMailboxes;
  mailboxes.insert(mailboxes.end(), options.extraMailboxes.begin(), options.extraMailboxes.end());
  for (const std::string& mailbox : mailboxes) argv.insert(argv.end(), {"--mailbox", mailbox});
  if (options.logDialogue) argv.push_back("--log-dialogue");
  if (!options.oauth2Tokens.empty()) argv.insert(argv.end(), {"--oauth2-tokens", options.oauth2Tokens});
  if (!options.smtpUtf8) argv.push_back("--no-smtputf8");
  // Should everything else fail, Postfix ends by itself well after any test's time limit.
  argv.insert(argv.end(), {"--max-lifetime", "600"});
  // The launcher's stderr goes to a file in work_, not in the instance's folder, so that a failed
  // start and Stop() can both quote it after the launcher has ended.
  const std::string errorPath = work_.File("launcher.err");
  // The password travels in the environment because a command line can be read by other users of
  // the machine.
  launcher_ = std::make_unique<ChildProcess>(
      argv, std::vector<std::string>{"TESK_POSTFIX_PASSWORD=" + options.password}, errorPath);

  std::string line;
  // The outcome of the read needs no check of its own: if the line is still empty,
  // ParseRecordLine() throws and the handler below cleans up.
  launcher_->ReadStdoutLine(line, Clock::now() + kStartDeadline);
  try {
    const RecordLine ready = ParseRecordLine(line);
    if (ready.tag != "READY") throw std::runtime_error("no READY line");
    const std::string port = ready.Get("port");
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole field must be a number: "25x" stops early and is refused, "70000" parses but does
    // not fit a port, and 0 is no port to connect to.
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      throw std::runtime_error("bad port");
    }
    port_ = static_cast<std::uint16_t>(value);
    maildir_ = ready.Get("maildir");
    log_ = ready.Get("log");
  } catch (const std::runtime_error& e) {
    // The destructor does not run for a constructor that throws, so the launcher is stopped here.
    // Waiting for its end before the error file is read lets the message hold all it wrote.
    launcher_->CloseStdin();
    launcher_->Wait(Clock::now() + kStopDeadline);
    launcher_.reset();
    throw std::runtime_error("private_postfix.py did not start (" + std::string(e.what()) +
                             "): " + ReadIfThere(errorPath));
  }
}

PrivatePostfix::~PrivatePostfix() {
  std::string why;
  // A destructor must not throw, so an unclean end is only printed. After an explicit Stop() this
  // does nothing.
  if (!Stop(&why)) std::fprintf(stderr, "PrivatePostfix: %s\n", why.c_str());
}

bool PrivatePostfix::Stop(std::string* why) {
  if (!launcher_) return true;
  // EOF on its stdin tells the launcher to stop everything and clean up.
  launcher_->CloseStdin();
  // The wait must follow the closing of stdin, or the launcher would have no reason to end.
  // Dropping launcher_ next marks the instance as stopped, whatever the outcome, so a failure is
  // reported once.
  const int status = launcher_->Wait(Clock::now() + kStopDeadline);
  launcher_.reset();
  // A daemon can outlive the launcher, which a status of 0 would not show. The check needs the
  // launcher gone first, or daemons still shutting down would count as left.
  const std::vector<int> left = ProcessesWorkingIn(instance_.Path());
  if (status == 0 && left.empty()) return true;
  if (why != nullptr) {
    *why = "the launcher ended with status " + std::to_string(status) + ": " + ReadIfThere(work_.File("launcher.err"));
    for (int pid : left) *why += " left: " + std::to_string(pid);
  }
  return false;
}

std::vector<std::string> PrivatePostfix::Mails(std::string_view mailbox) const {
  const std::size_t at = mailbox.rfind('@');
  const std::filesystem::path box =
      std::filesystem::path(maildir_) / std::string(mailbox.substr(at + 1)) / std::string(mailbox.substr(0, at));
  std::vector<std::filesystem::path> files;
  // A Maildir has a third folder, tmp, for messages still being written; it is left out so that no
  // half mail is returned.
  for (const char* sub : {"new", "cur"}) {
    std::error_code error;
    // With the error code, a folder that does not exist (before the first delivery, say) gives an
    // empty range instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(box / sub, error)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return DeliveryTime(a.filename().string()) < DeliveryTime(b.filename().string());
  });
  std::vector<std::string> mails;
  for (const auto& file : files) mails.push_back(ReadFile(file.string()));
  return mails;
}

std::vector<std::string> PrivatePostfix::WaitForMails(std::string_view mailbox, std::size_t count,
                                                      std::chrono::milliseconds deadline) const {
  const auto until = Clock::now() + deadline;
  for (;;) {
    std::vector<std::string> mails = Mails(mailbox);
    // The mails are looked at before the clock, so even a deadline of zero gets one full look, and
    // a count of 0 returns at once.
    if (mails.size() >= count || Clock::now() >= until) return mails;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string PrivatePostfix::Log() const { return ReadIfThere(log_); }

bool PrivatePostfix::WaitForLog(std::string_view text, std::chrono::milliseconds deadline) const {
  const auto until = Clock::now() + deadline;
  for (;;) {
    // The whole log is searched each time, so text logged before the call counts too. A test
    // waiting for a second occurrence needs a different text.
    if (Log().find(text) != std::string::npos) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::vector<int> ProcessesWorkingIn(const std::string& dir) {
  std::vector<int> found;
  std::error_code error;
  // /proc shows the working directory with every symbolic link resolved.
  const std::string root = std::filesystem::weakly_canonical(dir, error).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    int pid = 0;
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only names that are numbers throughout are processes; this passes over entries such as
    // "self" and "meminfo".
    if (parsed != std::errc() || end != name.data() + name.size()) continue;
    std::error_code gone;
    // A process may end between the listing and this read, or its link may be closed to us; either
    // sets the error code and leaves the process out.
    const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", gone).string();
    // The added slash keeps siblings apart: for /tmp/a, the folder /tmp/a/queue matches and
    // /tmp/ab does not.
    if (!gone && (cwd == root || cwd.starts_with(root + "/"))) found.push_back(pid);
  }
  return found;
}

}  // namespace tesk::test
