#include "app/run/THeadlessRun.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/run/AppTexts.h"
#include "app/run/JournalPriority.h"
#include "app/run/TForm1.h"
#include "app/log/TNewRecords.h"
#include "app/run/TerminalText.h"

namespace tesk {
namespace {

constexpr int kExitMailsWait = 75;  // EX_TEMPFAIL

// Whether what is written to `f` is shown on a terminal, which must not be sent the log's
// control bytes (see TerminalText.h); a pipe or a file gets them as they are.
bool IsTerminal(std::FILE* f) {
  const int fd = ::fileno(f);
  return fd >= 0 && ::isatty(fd) == 1;
}

// Texts that hold CR LF (the external command's failure) are written with plain LF; a line
// break at the end (a server reply's) adds no empty line, as in the window. For the journal,
// every line starts with the priority, which also keeps a "<n>" from the text from setting it.
void WriteLine(std::FILE* f, bool terminal, std::string_view priority, std::string_view prefix, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string line(priority);
  line += prefix;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (terminal && IsTerminalControl(text[i])) {
      line += CaretNotation(text[i]);
    } else {
      line += text[i];
    }
    if (text[i] == '\n') line += priority;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

// Standard output for the message lines, which are written while the log is still being read.
// A reader that leaves early (`| head`) must not end the run before its work is done, as
// SIGPIPE would: the signal is ignored for the run (commands it starts get the default back),
// and a failed write only stops the output. On a terminal, control bytes are shown in caret
// notation; the pieces are not copied for that.
class TMessageOutput {
 public:
  explicit TMessageOutput(std::FILE* out) : out_(out), terminal_(IsTerminal(out)) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~TMessageOutput() { ::sigaction(SIGPIPE, &previous_, nullptr); }
  TMessageOutput(const TMessageOutput&) = delete;
  TMessageOutput& operator=(const TMessageOutput&) = delete;

  void Write(std::string_view piece) {
    if (terminal_) {
      WriteForTerminal(piece, [this](std::string_view run) { WriteBytes(run); });
    } else {
      WriteBytes(piece);
    }
  }
  // The errno of the first failed write; 0 when all went out.
  int Finish() {
    if (error_ == 0 && std::fflush(out_) != 0) error_ = errno;
    return error_;
  }

 private:
  void WriteBytes(std::string_view bytes) {
    if (error_ == 0 && std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) error_ = errno;
  }

  std::FILE* out_;
  bool terminal_;
  struct sigaction previous_ {};
  int error_ = 0;
};

class THeadlessHost : public TFormHost {
 public:
  explicit THeadlessHost(std::FILE* err)
      : err_(err), terminal_(IsTerminal(err)), journal_(IsJournalStream(::fileno(err), std::getenv("JOURNAL_STREAM"))) {}

  void MessageBox(const std::string& text, const std::string&, TMsgIcon) override { Report(text); }
  void ShowException(const std::string& text) override { Report(text); }
  void CloseWindow() override {}

  void StatusLine(std::string_view text, TStatusKind kind) {
    if (kind == TStatusKind::Error) failed_ = true;
    if (kind == TStatusKind::MailWaits) mailsWait_ = true;
    WriteLine(err_, terminal_, Priority(kind), "", text);
  }
  void Notice(std::string_view text) const { WriteLine(err_, terminal_, Priority(TStatusKind::Information), "", text); }
  // 1 after any error; EX_TEMPFAIL (75, sysexits.h) when every failure of the run was a mail
  // left waiting in the outbox; 0 otherwise.
  int ExitStatus() const { return failed_ ? 1 : mailsWait_ ? kExitMailsWait : 0; }

 private:
  void Report(const std::string& text) {
    failed_ = true;
    WriteLine(err_, terminal_, Priority(TStatusKind::Error), kHeadlessErrorPrefix, text);
  }
  // The journal's priority prefix, when standard error is the journal.
  std::string_view Priority(TStatusKind kind) const { return journal_ ? JournalPriorityPrefix(kind) : std::string_view(); }

  std::FILE* err_;
  bool terminal_;
  bool journal_;
  bool failed_ = false;
  bool mailsWait_ = false;
};

}  // namespace

int RunHeadless(const TCmdLin& commandLine, const std::string& settingsFileName, std::FILE* out, std::FILE* err,
                bool dryRun, bool allRecords) {
  TMessageOutput output(out);
  THeadlessHost host(err);
  TForm1 form(host, commandLine, settingsFileName);
  form.State.DryRun = dryRun;
  if (dryRun) host.Notice(kDryRunNotice);
  form.StatusMemo.OnLinesChange = [&host](const TMemoChange& change) {
    if (change.Kind == TMemoChange::TKind::InsertedAtTop) host.StatusLine(change.Text, change.Status);
  };
  const auto write = [&output](std::string_view piece) { output.Write(piece); };
  TNewRecords newRecords(write);
  form.StreamMessagesTo = write;
  if (!allRecords) form.StreamMessagesTo = [&newRecords](std::string_view piece) { newRecords.Feed(piece); };
  form.ReadFromLastPosition = !allRecords;
  form.FormCreate();
  // A reader that has gone wanted no more lines; any other failure is the run's.
  if (const int error = output.Finish(); error != 0 && error != EPIPE)
    host.ShowException(CannotWriteMessagesText(std::strerror(error)));
  form.TryClose();
  return host.ExitStatus();
}

}  // namespace tesk
