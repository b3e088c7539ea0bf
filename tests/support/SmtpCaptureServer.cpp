/*
 * Runs the capture script as a child process and turns the lines it prints into state that a test
 * can wait on. A reader thread takes the port, stall and mail records from the child's stdout,
 * updates the shared members under mutex_ and signals changed_. The constructor and the Wait
 * methods sleep on that condition variable, and the end of the output wakes them as well, so a
 * dead server does not cost the full deadline.
 */
#include "tests/support/SmtpCaptureServer.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "tests/support/ChildProcess.h"
#include "tests/support/RecordLine.h"

namespace tesk::test {

namespace {

// Python and the library start in well under a second; the margin is for a loaded machine.
constexpr auto kStartDeadline = std::chrono::seconds(20);

CapturedMail MailFromRecord(const RecordLine& record) {
  CapturedMail mail;
  mail.mailFrom = record.Get("from");
  mail.rcptTos = record.All("rcpt");
  mail.data = record.Get("data");
  mail.authUser = record.Get("auth");
  mail.tls = record.Get("tls") == "1";
  return mail;
}

}  // namespace

SmtpCaptureServer::SmtpCaptureServer(Options options) {
  std::vector<std::string> argv = PythonScriptArgv("scripts/capture-smtp");
  argv.push_back("serve");
  if (options.requireAuth) argv.push_back("--require-auth");
  if (options.plainOnly) argv.push_back("--plain-only");
  if (!options.tlsCert.empty()) {
    argv.insert(argv.end(), {"--tls-cert", options.tlsCert, "--tls-key", options.tlsKey});
  }
  if (options.implicitTls) argv.push_back("--implicit-tls");
  if (options.injectAfterStartTls) argv.push_back("--inject-after-starttls");
  if (options.stallInData) argv.push_back("--stall-in-data");
  if (options.sizeLimit > 0) argv.insert(argv.end(), {"--size-limit", std::to_string(options.sizeLimit)});
  // Credentials go through the environment rather than the command line, which others can read.
  std::vector<std::string> env;
  // An optional login needs the credentials as well, so a user name alone is enough to pass them
  // on.
  if (options.requireAuth || !options.user.empty()) {
    env.push_back("TESK_CAPTURE_USER=" + options.user);
    env.push_back("TESK_CAPTURE_PASSWORD=" + options.password);
  }
  process_ = std::make_unique<ChildProcess>(argv, env);
  // Started only once process_ is set, because the thread reads from it straight away.
  reader_ = std::thread([this] { ReadOutput(); });

  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kStartDeadline, [this] { return reportedPort_ || ended_; });
  if (reportedPort_) {
    // port_ is written once, before the constructor returns, so Port() can read it without the
    // lock.
    port_ = *reportedPort_;
    return;
  }
  std::string why = ended_ ? "it ended before reporting its port" : "it did not report its port";
  if (!outputError_.empty()) why += " (" + outputError_ + ")";
  // Stop() joins the reader, which needs this mutex to finish; holding it here would deadlock. The
  // call is needed because no destructor runs after the throw, and destroying a thread that is
  // still joinable ends the program.
  lock.unlock();
  Stop();
  throw std::runtime_error("scripts/capture-smtp did not start: " + why);
}

SmtpCaptureServer::~SmtpCaptureServer() { Stop(); }

void SmtpCaptureServer::Stop() {
  // Killing the process group closes the pipe, which ends the reader's blocking read.
  if (process_) process_->Kill();
  // The reader uses process_ until it ends, so the join has to come before the reset. Both checks
  // let Stop() run again without harm.
  if (reader_.joinable()) reader_.join();
  process_.reset();
}

std::vector<CapturedMail> SmtpCaptureServer::WaitForMails(std::size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // Fewer than `count` mails can come back, after the deadline or when the server has ended, so
  // callers should check the size.
  changed_.wait_for(lock, deadline, [&] { return mails_.size() >= count || ended_; });
  return mails_;
}

bool SmtpCaptureServer::WaitUntilStalled(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // The wait also succeeds when the server ends, hence the second look at stalls_. The counter is
  // not reset: after one stall, later calls return true at once.
  return changed_.wait_for(lock, deadline, [&] { return stalls_ > 0 || ended_; }) && stalls_ > 0;
}

std::vector<CapturedMail> SmtpCaptureServer::Mails() const {
  std::lock_guard lock(mutex_);
  return mails_;
}

void SmtpCaptureServer::ReadOutput() {
  std::string pending;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(process_->StdoutFd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A read may end in the middle of a line or hold several. "PORT 25" followed by "25\n" is
    // handled only when the newline arrives, as port 2525.
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      std::lock_guard lock(mutex_);
      try {
        if (line.starts_with("PORT ")) {
          unsigned port = 0;
          auto [last, error] = std::from_chars(line.data() + 5, line.data() + line.size(), port);
          if (error != std::errc() || last != line.data() + line.size() || port == 0 || port > 65535) {
            throw std::runtime_error("bad port");
          }
          reportedPort_ = static_cast<std::uint16_t>(port);
        } else if (line == "STALLED") {
          ++stalls_;
        } else if (RecordLine record = ParseRecordLine(line); record.tag == "MAIL") {
          mails_.push_back(MailFromRecord(record));
        } else {
          throw std::runtime_error("unknown record");
        }
      } catch (const std::exception& e) {
        // A bad line does not stop the reading, which would leave the child blocked on a full
        // pipe. The first error is kept, as later ones may only follow from it.
        if (outputError_.empty()) outputError_ = std::string(e.what()) + ": " + line;
      }
      changed_.notify_all();
    }
  }
  // Reached at end of file or on a read error. A last line without its newline is dropped, since
  // it may be cut short.
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

}  // namespace tesk::test
