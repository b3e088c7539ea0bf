#include "app/run/THeadlessRun.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/common/AppTexts.h"
#include "app/log/TNewRecords.h"
#include "app/run/JournalPriority.h"
#include "app/run/TRun.h"
#include "app/run/TRunView.h"
#include "app/run/TerminalText.h"

namespace tesk {
namespace {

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

// The view of a run without a window: status lines and boxes to `err` as they come, the
// message lines to the output, none of them kept.
class THeadlessView : public TRunView {
 public:
  THeadlessView(std::FILE* err, std::function<void(std::string_view)> messages)
      : err_(err),
        terminal_(IsTerminal(err)),
        journal_(IsJournalStream(::fileno(err), std::getenv("JOURNAL_STREAM"))),
        messages_(std::move(messages)) {}

  void Report(const TStatusLine& line) override { WriteLine(err_, terminal_, Priority(line.Kind), "", line.Shown()); }
  void ClearMessages() override {}
  void AddMessageLine(std::string_view line) override {
    messages_(line);
    messages_("\n");
  }
  void AddMessageLines(std::string_view lines, std::size_t) override { messages_(lines); }
  void LogUnreadable(const std::string& text) override { Error(text); }
  void MessageBox(const std::string& text, const std::string&, TMsgIcon) override { Error(text); }
  bool KeepsMessages() const override { return false; }

  void Notice(std::string_view text) const { WriteLine(err_, terminal_, Priority(TStatusKind::Information), "", text); }
  // An error box, or an error no step caught, as "Error: " and its text.
  void Error(const std::string& text) {
    WriteLine(err_, terminal_, Priority(TStatusKind::Error), kHeadlessErrorPrefix, text);
  }

 private:
  // The journal's priority prefix, when standard error is the journal.
  std::string_view Priority(TStatusKind kind) const {
    return journal_ ? JournalPriorityPrefix(kind) : std::string_view();
  }

  std::FILE* err_;
  bool terminal_;
  bool journal_;
  std::function<void(std::string_view)> messages_;
};

}  // namespace

int RunHeadless(const TCmdLin& commandLine, const std::string& settingsFileName, std::FILE* out, std::FILE* err,
                bool dryRun, bool allRecords) {
  TMessageOutput output(out);
  const auto write = [&output](std::string_view piece) { output.Write(piece); };
  TNewRecords newRecords(write);
  THeadlessView view(
      err, allRecords ? std::function<void(std::string_view)>(write)
                      : [&newRecords](std::string_view piece) { newRecords.Feed(piece); });
  TRun run(view, commandLine, settingsFileName, {dryRun, !allRecords});
  if (dryRun) view.Notice(kDryRunNotice);
  const TRunResult result = run.Start();
  for (const std::string& error : result.Errors) view.Error(error);
  // A reader that has gone wanted no more lines; any other failure is the run's.
  if (const int error = output.Finish(); error != 0 && error != EPIPE) {
    run.CountFailure();
    view.Error(CannotWriteMessagesText(std::strerror(error)));
  }
  // The close of a window: the settings are saved when the log file exists.
  try {
    run.SaveAtClose();
  } catch (const std::exception& e) {
    run.CountFailure();
    view.Error(e.what());
  }
  return static_cast<int>(run.ExitStatus());
}

}  // namespace tesk
