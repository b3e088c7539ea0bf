#pragma once

namespace tesk {

// How a run ends, as its exit status (sysexits.h for the last two).
enum class TExitStatus {
  Ok = 0,          // no error line and no error box
  Failed = 1,      // some error
  Usage = 2,       // a command line that names no run
  MailsWait = 75,  // EX_TEMPFAIL: every failure was a mail or push left waiting in the outbox
  Config = 78,     // EX_CONFIG: a setting keeps the mails in the outbox until it is mended
};

// The worse of two, in this order: 0, then 75 (a later run sends what waits by itself), then 78
// (what waits goes only once someone mends the settings), then 1 (anything else: an error that
// no waiting mail accounts for, which may have cost an alert). 2 ends the program before a run
// and is never weighed.
inline TExitStatus Worse(TExitStatus a, TExitStatus b) {
  const auto rank = [](TExitStatus s) {
    switch (s) {
      case TExitStatus::Ok:
        return 0;
      case TExitStatus::MailsWait:
        return 1;
      case TExitStatus::Config:
        return 2;
      case TExitStatus::Failed:
      case TExitStatus::Usage:
        break;
    }
    return 3;
  };
  return rank(a) >= rank(b) ? a : b;
}

}  // namespace tesk
