#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tesk {

// What a status line reports, beside its text: the window and the exit status of a run
// without one read this, never the text.
enum class TStatusKind {
  Information,
  Warning,
  Error,
  // A failure after which the mail waits in the outbox for a later run: shown as an error; a
  // run whose only failures are of this kind exits with EX_TEMPFAIL (75).
  MailWaits,
  // A setting that keeps the mails from the server (a TLS or AuthMethod value the program does
  // not know, a password it may not use): they wait in the outbox, and no later run sends them
  // until the settings are mended. Shown as an error; a run whose failures are of this kind
  // and the one above exits with EX_CONFIG (78).
  SettingsError,
};

// One status line as a value: its kind and its text. The kind alone says how the line begins
// when shown ("ERROR: ", "WARNING: "), so that no text carries its prefix and none is cut off.
struct TStatusLine {
  TStatusKind Kind = TStatusKind::Information;
  std::string Text;

  // The line as the window and the headless run show it.
  std::string Shown() const;
};

inline std::string_view StatusPrefix(TStatusKind kind) {
  switch (kind) {
    case TStatusKind::Error:
    case TStatusKind::MailWaits:
    case TStatusKind::SettingsError:
      return "ERROR: ";
    case TStatusKind::Warning:
      return "WARNING: ";
    case TStatusKind::Information:
      break;
  }
  return {};
}

inline std::string TStatusLine::Shown() const { return std::string(StatusPrefix(Kind)) + Text; }

inline TStatusLine ErrorLine(std::string text) { return {TStatusKind::Error, std::move(text)}; }
inline TStatusLine WarningLine(std::string text) { return {TStatusKind::Warning, std::move(text)}; }
inline TStatusLine InfoLine(std::string text) { return {TStatusKind::Information, std::move(text)}; }

// Where status lines go: the window's status list, standard error, a test's recorder.
class TStatusSink {
 public:
  virtual ~TStatusSink() = default;
  virtual void Report(const TStatusLine& line) = 0;
};

}  // namespace tesk
