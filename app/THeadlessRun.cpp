#include "app/THeadlessRun.h"

#include <string_view>

#include "app/DryRun.h"
#include "app/TForm1.h"

namespace tesk {
namespace {

// Texts that hold CR LF (the external command's failure) are written with plain LF; a line
// break at the end (a server reply's) adds no empty line, as in the window.
void WriteLine(std::FILE* f, std::string_view prefix, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string line(prefix);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    line += text[i];
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

class THeadlessHost : public TFormHost {
 public:
  explicit THeadlessHost(std::FILE* err) : err_(err) {}

  void MessageBox(const std::string& text, const std::string&, TMsgIcon) override { Report(text); }
  void ShowException(const std::string& text) override { Report(text); }
  void CloseWindow() override {}

  void StatusLine(std::string_view text) {
    if (text.starts_with("ERROR")) failed_ = true;
    WriteLine(err_, "", text);
  }
  bool Failed() const { return failed_; }

 private:
  void Report(const std::string& text) {
    failed_ = true;
    WriteLine(err_, "Error: ", text);
  }

  std::FILE* err_;
  bool failed_ = false;
};

}  // namespace

int RunHeadless(const TCmdLin& commandLine, const std::string& settingsFileName, std::FILE* out, std::FILE* err,
                bool dryRun) {
  THeadlessHost host(err);
  TForm1 form(host, commandLine, settingsFileName);
  form.State.DryRun = dryRun;
  if (dryRun) WriteLine(err, "", DryRunNotice);
  form.StatusMemo.OnLinesChange = [&host](const TMemoChange& change) {
    if (change.Kind == TMemoChange::TKind::InsertedAtTop) host.StatusLine(change.Text);
  };
  const auto write = [out](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), out); };
  form.StreamMessagesTo = write;
  form.FormCreate();
  // What the memo kept (all of it when a mail could be sent) comes after what it passed on.
  form.MessageMemo.ForEachTextPiece(write);
  std::fflush(out);
  form.TryClose();
  return host.Failed() ? 1 : 0;
}

}  // namespace tesk
