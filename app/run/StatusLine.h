#pragma once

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
};

}  // namespace tesk
